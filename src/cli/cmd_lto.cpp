// talvoren-cli lto check: an LTO checksum report against a Silverstack folder, with the
// PDF report written (and opened) as in the application.

#include "cli/cli.h"
#include "processes/lto.h"
#include "processes/silverstack.h"
#include "tilo/log.h"
#include "tilo/silverstack_access.h"

#include <optional>

namespace {

// Used as the command's usage, the usage error and the help synopsis, so all three stay the same.
const QString USAGE = QStringLiteral(
    "lto check --instance NAME --project NAME [--volume PATH] --folder PATH-IN-TREE --csv FILE "
    "[--method auto|xxh|md5|sha1]");

// Reads the options, resolves --method, opens the configured Silverstack project, finds the
// folder's key by its name, then runs the CSV check as a job. Each failure before the job returns
// early.
int check(const cli::Args& a) {
    const QString instance = a.required(QStringLiteral("--instance"));
    const QString project_name = a.required(QStringLiteral("--project"));
    const QString folder = a.required(QStringLiteral("--folder"));
    const QString csv = a.required(QStringLiteral("--csv"));
    // With no --volume, an empty string is passed on to open_configured.
    const QString volume = a.value_or(QStringLiteral("--volume"), QString());
    const QString method_text = a.value_or(QStringLiteral("--method"), QStringLiteral("auto"));

    // Left empty for "auto", which lets the check detect the method from the CSV; set only for an
    // explicit method.
    std::optional<QString> method;
    if (method_text != QLatin1String("auto")) {
        bool known = false;
        // A method is known when some entry of USER_CHECKSUM_METHODS has a code equal to the text.
        // Entries without a code never match.
        for (const auto& m : processes::lto::USER_CHECKSUM_METHODS)
            known = known || (m.code && *m.code == method_text);
        if (!known)
            return cli::usage_error(
                QStringLiteral("--method takes auto, xxh, md5 or sha1, not '%1'").arg(method_text));
        method = method_text;
    }

    auto handle = tilo::silverstack_access::open_configured(volume, instance, project_name);
    // open_configured gives an empty handle when the project cannot be opened, and the command
    // ends with 1 before anything is listed.
    if (!handle)
        return 1;
    // When the folder list cannot be read, key stays empty and the run ends with the same "No
    // folder" message.
    const auto folders = processes::silverstack::get_folder_list(handle);
    std::optional<qint64> key;
    if (folders)
        for (const auto& e : *folders)
            if (e.name == folder) {
                key = e.PK;
                break;
            }
    if (!key) {
        tilo::log::ko(nullptr, QStringLiteral("No folder '%1' in Silverstack project %2.")
                                   .arg(folder, handle->projectName));
        return 1;
    }
    // Aggregate order: project handle, folder key, CSV path, then the method (empty meaning auto).
    const processes::lto::CheckParams p{handle, *key, csv, method};
    return cli::run_job([&](tilo::JobChannel* ui) { return processes::lto::check_csv(ui, p); });
}

// Only "check" exists. The remaining words are parsed with no flag options, because check reads
// values only.
int run(const QStringList& args) {
    if (args.isEmpty() || args.first() != QLatin1String("check"))
        return cli::usage_error(USAGE);
    return check(cli::Args(args.mid(1)));
}

const cli::Registrar registrar(cli::Command{
    .name = QStringLiteral("lto"),
    .usage = USAGE,
    .run = run,
    .about = QStringLiteral("compares an LTO archive's checksum report with the checksums "
                            "Silverstack stored at offload time, and writes a PDF report."),
    .help = {{
        {QStringLiteral("check")},
        USAGE,
        QStringLiteral(
            "  --instance NAME   the Silverstack instance (part of its folder name)\n"
            "  --project NAME    the Silverstack project (part of its name)\n"
            "  --volume PATH     the volume to prefer for clip paths\n"
            "  --folder PATH-IN-TREE  the folder of the project's tree to check, as\n"
            "                    `talvoren-cli silverstack folders` names it (\"DAY 01/UNIT B\")\n"
            "  --csv FILE        the LTO software's checksum report (comma, semicolon or tab)\n"
            "  --method M        the checksum to compare: xxh, md5 or sha1; auto (the default)\n"
            "                    detects it from the CSV\n"
            "Writes FILE_verif.pdf beside the CSV (replacing an earlier one), opens it and ends\n"
            "with the line \"Report: PATH\". Each clip is listed as matching, different or not\n"
            "found; a report row matches a clip when it names the clip's file whole\n"
            "(A001C001.mov.part is not A001C001.mov). Exit status 0 when every clip of the\n"
            "folder was found in the report with the checksum Silverstack stored; 1 when a clip\n"
            "is missing, a checksum differs, or nothing could be compared (no clip in the\n"
            "folder, no readable checksum)."),
        QStringLiteral("talvoren-cli lto check --instance Silverstack --project MYFILM "
                       "--folder 'Day 1' --csv ~/LTO/TAPE001.csv"),
    }},
});

} // namespace
