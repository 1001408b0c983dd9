// talvoren-cli resolve: the editing application's projects, the library sync and one run of
// the render watch.

#include "cli/cli.h"
#include "processes/resolve.h"
#include "tilo/log.h"
#include "tilo/resolve_access.h"
#include "tilo/silverstack_access.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

namespace {

namespace resolve = processes::resolve;

// Takes no positionals and prints the project names as one compact JSON array.
int projects(const cli::Args& a) {
    if (!a.positional().isEmpty())
        return cli::usage_error(QStringLiteral("resolve projects takes no arguments"));
    const auto listed = tilo::resolve_access::list_projects();
    // list_projects gives an empty result when Resolve cannot be reached, and the exit status is
    // then 1.
    if (!listed)
        return 1;
    nlohmann::json out = nlohmann::json::array();
    for (const QString& name : *listed)
        out.push_back(name.toStdString());
    cli::print(out.dump());
    return 0;
}

int sync(const cli::Args& a) {
    const QString instance = a.required(QStringLiteral("--instance"));
    const QString project = a.required(QStringLiteral("--project"));
    const QString volume = a.value_or(QStringLiteral("--volume"), QString());
    // value() keeps "not given" apart from an empty name, and only a given name opens a project
    // below.
    const auto resolve_project = a.value(QStringLiteral("--resolve-project"));
    const bool metadata_only = a.flag(QStringLiteral("--metadata-only"));
    const bool clip_files_only = a.flag(QStringLiteral("--clip-files-only"));
    auto silverstack = tilo::silverstack_access::open_configured(volume, instance, project);
    // Silverstack is opened before Resolve, so a bad Silverstack setting ends the run before
    // Resolve is touched.
    if (!silverstack)
        return 1;
    // Without a project name the sync opens the first project of the root folder itself.
    resolve::ResolvePtr handle;
    // A named project that cannot be opened ends the run with 1. Without a name the handle stays
    // empty and goes to sync() as it is.
    if (resolve_project) {
        handle = tilo::resolve_access::open_named(*resolve_project);
        if (!handle)
            return 1;
    }
    // Aggregate order: Silverstack handle, Resolve project (possibly empty), then the two mode
    // flags.
    const resolve::SyncParams p{silverstack, handle, metadata_only, clip_files_only};
    return cli::run_job([&](tilo::JobChannel* ui) { return resolve::sync(ui, p); });
}

// Opens the named or current project only when status_check() passes. The watch job runs whether
// or not a project was opened.
int watch(const cli::Args& a) {
    const QString hook = a.required(QStringLiteral("--hook"));
    const auto resolve_project = a.value(QStringLiteral("--resolve-project"));
    // As the watch page does: the named project, or the one open in the application. Without
    // one the run reports the application as disconnected.
    resolve::ResolvePtr handle;
    if (resolve::status_check()) {
        try {
            // A throwing constructor or getCurrentProject() is caught and logged, and handle stays
            // empty. The run then goes on, reporting the application as disconnected instead of
            // failing here.
            handle = std::make_shared<DaVinciAccess::Project>(
                resolve_project ? *resolve_project : DaVinciAccess::getCurrentProject());
        } catch (const std::exception& e) {
            tilo::log::ko(nullptr, "Could not open project...");
            tilo::log::ko(nullptr, e);
        }
    }
    return cli::run_job([&](tilo::JobChannel* ui) { return resolve::watch(ui, {handle, hook}); });
}

// One sub-command: its name as typed, its usage text, and the function that handles its remaining
// arguments.
struct Sub {
    const char* name;
    const char* usage;
    int (*run)(const cli::Args&);
};
// The help below reads SUBS[1] and SUBS[2] as sync and watch, so reordering this table changes
// which usage each help shows.
const std::array<Sub, 3> SUBS = {{
    {"projects", "projects", projects},
    {"sync",
     "sync --instance NAME --project NAME [--volume PATH] [--resolve-project NAME] "
     "[--metadata-only] [--clip-files-only]",
     sync},
    {"watch", "watch [--resolve-project NAME] --hook HOOK", watch},
}};

// Joins each sub-command's usage with " | " after "resolve ", in table order.
QString usage() {
    QStringList parts;
    for (const Sub& s : SUBS)
        parts << QString::fromUtf8(s.usage);
    return QStringLiteral("resolve ") + parts.join(QStringLiteral(" | "));
}

// Dispatches on the first word. The remaining words are parsed with the same two flag options for
// every sub-command, whether or not it reads them.
int run(const QStringList& args) {
    if (args.isEmpty())
        return cli::usage_error(usage());
    for (const Sub& s : SUBS)
        if (args.first() == QLatin1String(s.name))
            return s.run(cli::Args(args.mid(1), {QStringLiteral("--metadata-only"),
                                                 QStringLiteral("--clip-files-only")}));
    // An unknown first word is named in the error rather than answered with the full usage.
    return cli::usage_error(QStringLiteral("unknown resolve command '%1'").arg(args.first()));
}

// SUBS is defined earlier in this file, so it is already initialised when usage() and SUBS[1] and
// SUBS[2] are read while building this object at start-up.
const cli::Registrar registrar(cli::Command{
    .name = QStringLiteral("resolve"),
    .usage = usage(),
    .run = run,
    .gui = false,
    .about = QStringLiteral("the editing application (DaVinci Resolve, reached through its "
                            "scripting module): its projects, the sync from Silverstack, the "
                            "render watch."),
    .help =
        {
            {
                {QStringLiteral("projects")},
                QStringLiteral("resolve projects"),
                QStringLiteral("Prints the names of the projects of Resolve's current folder as a "
                               "JSON array.\nExit status 0, 1 when Resolve cannot be reached."),
                QStringLiteral("talvoren-cli resolve projects"),
            },
            {
                {QStringLiteral("sync")},
                QStringLiteral("resolve ") + QString::fromUtf8(SUBS[1].usage),
                QStringLiteral(
                    "  --instance NAME        the Silverstack instance (part of its folder name)\n"
                    "  --project NAME         the Silverstack project (part of its name)\n"
                    "  --volume PATH          the volume to prefer for clip paths\n"
                    "  --resolve-project NAME the Resolve project to open (default: the first "
                    "project\n"
                    "                         of Resolve's root folder)\n"
                    "  --metadata-only        update the metadata of clips already imported\n"
                    "  --clip-files-only      import the clips, write no metadata\n"
                    "Mirrors the Silverstack folder tree under the project's \"Source\" folder, "
                    "imports\n"
                    "what is missing, writes the clips' metadata, the green flag of circled takes "
                    "and\n"
                    "blue markers from cue points. Prints each step; exit status 0 when the sync "
                    "ended\nwell, 1 otherwise."),
                QStringLiteral("talvoren-cli resolve sync --instance Silverstack --project MYFILM "
                               "--resolve-project MYFILM_DAILIES"),
            },
            {
                {QStringLiteral("watch")},
                QStringLiteral("resolve ") + QString::fromUtf8(SUBS[2].usage),
                QStringLiteral(
                    "  --resolve-project NAME the project whose renders to follow (default: the "
                    "one\n"
                    "                         open in Resolve)\n"
                    "  --hook HOOK            where notifications go: url:PREFIX or discord:USER\n"
                    "One run of the watch: follows the project's render jobs until rendering stops "
                    "and\nnotifies \"[OK] ...\" or \"[KO] ...\". Exit status 0 when the run ended "
                    "normally, 1\notherwise."),
                QStringLiteral("talvoren-cli resolve watch --hook discord:ann.grader"),
            },
        },
});

} // namespace
