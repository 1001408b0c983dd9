// talvoren-cli daylight: the jobs and scenes of the grading application as JSON, the sync of
// a Silverstack library into a job, and one pass of the render queue watch.

#include "cli/cli.h"
#include "processes/daylight.h"
#include "tilo/log.h"
#include "tilo/silverstack_access.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

namespace {

namespace dl = processes::daylight;

const QString USAGE = QStringLiteral(
    "daylight jobs | scenes --job NAME | sync --instance NAME --project NAME [--volume PATH] "
    "--job NAME --template NAME [--metadata-only] [--clip-files-only] | watch --hook HOOK");

// On a failed result, logs a KO naming what was read and the error, then returns exit status 1;
// otherwise prints every name as one compact JSON array on one standard-output line, for example
// ["A","B"], or [] for an empty list.
int print_list(const tilo::Result<QStringList>& list, const QString& what) {
    if (!list) {
        tilo::log::ko(
            nullptr, QStringLiteral("Could not read %1 from Daylight: %2").arg(what, list.error()));
        return 1;
    }
    nlohmann::json out = nlohmann::json::array();
    for (const QString& s : *list)
        out.push_back(s.toStdString());
    cli::print(out.dump());
    return 0;
}

// Reads no options; any option given after "jobs" is parsed but ignored.
int jobs(const cli::Args&) {
    return print_list(dl::get_jobs(), QStringLiteral("the list of projects"));
}

// A missing --job makes required() throw std::invalid_argument before Daylight is asked anything.
int scenes(const cli::Args& a) {
    const QString job = a.required(QStringLiteral("--job"));
    return print_list(dl::get_scenes(job), QStringLiteral("the scenes of project %1").arg(job));
}

// All four required options are read first, so a missing one throws before the Silverstack library
// is opened; --volume is an empty string when absent.
int sync(const cli::Args& a) {
    const QString instance = a.required(QStringLiteral("--instance"));
    const QString project = a.required(QStringLiteral("--project"));
    const QString job = a.required(QStringLiteral("--job"));
    const QString template_scene = a.required(QStringLiteral("--template"));
    const QString volume = a.value_or(QStringLiteral("--volume"), QString());
    const bool metadata_only = a.flag(QStringLiteral("--metadata-only"));
    const bool clip_files_only = a.flag(QStringLiteral("--clip-files-only"));
    const auto handle = tilo::silverstack_access::open_configured(volume, instance, project);
    // A failed open ends with exit status 1 without starting a job.
    if (!handle)
        return 1;
    const dl::SyncParams p{handle, job, template_scene, metadata_only, clip_files_only};
    // The lambda captures p by reference; this holds because run_job calls the work before it
    // returns. The exit status is run_job's: 0, 130 when cancelled, else 1.
    return cli::run_job([&](tilo::JobChannel* ui) { return dl::sync(ui, p); });
}

// One pass of the watch, run as a cancellable job like sync.
int watch(const cli::Args& a) {
    const QString hook = a.required(QStringLiteral("--hook"));
    return cli::run_job([&](tilo::JobChannel* ui) { return dl::watch(ui, hook); });
}

// Maps each sub-command word to its handler; run scans it in order.
struct Sub {
    const char* name;
    int (*run)(const cli::Args&);
};
const Sub SUBS[] = {{"jobs", jobs}, {"scenes", scenes}, {"sync", sync}, {"watch", watch}};

// args.first() is the sub-command, and the rest is parsed as options.
int run(const QStringList& args) {
    if (args.isEmpty())
        return cli::usage_error(USAGE);
    // The two flags must be declared, or Args would read the next word as their value: "sync
    // --metadata-only --job X" would give --metadata-only the value "--job" and leave X
    // positional.
    const cli::Args a(args.mid(1),
                      {QStringLiteral("--metadata-only"), QStringLiteral("--clip-files-only")});
    // Stray words are rejected before the sub-command is matched, so "daylight jobs extra" fails
    // even though "jobs" is known; unknown options are not rejected.
    if (!a.positional().isEmpty())
        return cli::usage_error(
            QStringLiteral("unexpected argument '%1'").arg(a.positional().first()));
    // Matching is exact and case-sensitive.
    for (const Sub& s : SUBS)
        if (args.first() == QLatin1String(s.name))
            return s.run(a);
    return cli::usage_error(QStringLiteral("unknown daylight command '%1'").arg(args.first()));
}

// The options that choose the Silverstack library, the same three passed to open_configured; they
// head the sync section's details.
const QString FROM =
    QStringLiteral("  --instance NAME   the Silverstack instance (part of its folder name)\n"
                   "  --project NAME    the Silverstack project (part of its name)\n"
                   "  --volume PATH     the volume to prefer for clip paths\n");

// A namespace-scope Registrar registers the command during static initialization. With gui false
// it starts on a plain core application, and the order of the help sections sets the order of the
// --help output and the sub-command named in its closing hint.
const cli::Registrar registrar(cli::Command{
    .name = QStringLiteral("daylight"),
    .usage = USAGE,
    .run = run,
    .gui = false,
    .about = QStringLiteral("the grading application (Daylight, reached through FLAPI on this "
                            "machine): its jobs and scenes, the sync from Silverstack, the "
                            "render watch."),
    .help =
        {
            {
                {QStringLiteral("jobs")},
                QStringLiteral("daylight jobs"),
                QStringLiteral(
                    "Prints the names of Daylight's jobs as a JSON array. Exit status 0, "
                    "1 when\nDaylight cannot be reached."),
                QStringLiteral("talvoren-cli daylight jobs"),
            },
            {
                {QStringLiteral("scenes")},
                QStringLiteral("daylight scenes --job NAME"),
                QStringLiteral(
                    "  --job NAME   the Daylight job\n"
                    "Prints the names of the job's scenes as a JSON array. Exit status 0, "
                    "1 when\nDaylight or the job cannot be reached."),
                QStringLiteral("talvoren-cli daylight scenes --job MYFILM"),
            },
            {
                {QStringLiteral("sync")},
                QStringLiteral("daylight sync --instance NAME --project NAME [--volume PATH] "
                               "--job NAME --template NAME [--metadata-only] [--clip-files-only]"),
                FROM +
                    QStringLiteral(
                        "  --job NAME        the Daylight job to fill\n"
                        "  --template NAME   the scene copied for each new day folder\n"
                        "  --metadata-only   update the metadata and marks of clips already "
                        "there\n"
                        "  --clip-files-only insert the clips, write no metadata\n"
                        "Makes a scene per day folder of the Silverstack project, inserts the "
                        "clips of\n"
                        "every finished offload and writes scene, take, camera, date, circled "
                        "take, tape\n"
                        "and comment, and marks from cue points. Prints each step; exit status 0 "
                        "when\nthe sync ended well, 1 otherwise."),
                QStringLiteral("talvoren-cli daylight sync --instance Silverstack --project MYFILM "
                               "--job MYFILM --template TEMPLATE"),
            },
            {
                {QStringLiteral("watch")},
                QStringLiteral("daylight watch --hook HOOK"),
                QStringLiteral(
                    "  --hook HOOK   where notifications go: url:PREFIX or discord:USER\n"
                    "One run of the watch: follows Daylight's render queue, waits for "
                    "the running\nrender and notifies when it ends (\"[OK] ...\") or "
                    "fails (\"[KO] ...\" with its log).\n"
                    "Exit status 0 when the run ended normally, 1 otherwise."),
                QStringLiteral(
                    "talvoren-cli daylight watch --hook 'url:http://localhost:8080/notify?m='"),
            },
        },
});

} // namespace
