// talvoren-cli eod sync: the end-of-day mirror of the master volume.

#include "cli/cli.h"
#include "processes/filesync.h"

namespace {

int eod(const QStringList& raw) {
    const cli::Args args(raw);
    if (args.positional() != QStringList{QStringLiteral("sync")})
        return cli::usage_error(QStringLiteral("eod: expected the sub-command 'sync'"));
    tlv::SettingsValues values;
    values.volume = args.required(QStringLiteral("--volume"));
    values.clouds = args.values(QStringLiteral("--cloud"));
    values.shuttles = args.values(QStringLiteral("--shuttle"));
    values.cloud_exclude = args.values(QStringLiteral("--cloud-exclude"));
    values.shuttles_exclude = args.values(QStringLiteral("--shuttle-exclude"));
    // A sync that left a destination incomplete is no success for a script either.
    return cli::run_job([&](tilo::JobChannel* ui) {
        const auto outcome = processes::filesync::all_with_outcome(ui, values);
        return outcome.reached && outcome.incomplete == 0;
    });
}

const QString SYNOPSIS =
    QStringLiteral("eod sync --volume PATH [--cloud PATH]... [--shuttle PATH]... "
                   "[--cloud-exclude TEXT]... [--shuttle-exclude TEXT]...");

const cli::Registrar registrar(cli::Command{
    .name = QStringLiteral("eod"),
    .usage = SYNOPSIS,
    .run = eod,
    .gui = false,
    .about = QStringLiteral("the end-of-day mirror of the master volume onto cloud folders, then "
                            "shuttle drives."),
    .help = {{
        {QStringLiteral("sync")},
        SYNOPSIS,
        QStringLiteral(
            "  --volume PATH           the master volume (or any folder) to mirror\n"
            "  --cloud PATH            a cloud folder; repeat for several; mirrored first\n"
            "  --shuttle PATH          a shuttle drive; repeat for several\n"
            "  --cloud-exclude TEXT    folders whose name holds TEXT (any case) are not copied to\n"
            "  --shuttle-exclude TEXT  the clouds (the shuttles); repeat for several\n"
            "Each destination that exists as a folder becomes a mirror of the volume: new and\n"
            "changed files are copied, and entries the volume no longer holds go to the Trash,\n"
            "listed in trashed.txt of the data folder. A destination that is not there (an\n"
            "offline drive) is reported and skipped. Prints the path of each copied file;\n"
            "log, progress and status lines go to standard error. Closing standard output\n"
            "(`| head`) stops the printing, not the sync. Exit status 0 when at least one\n"
            "destination existed and every one reached was mirrored whole, 1 when none existed\n"
            "or one ended incomplete (a file that could not be copied), 130 when cancelled\n"
            "with Ctrl-C (the file being copied is removed, not left half-written)."),
        QStringLiteral(
            "talvoren-cli eod sync --volume /Volumes/MASTER --shuttle /Volumes/SHUTTLE_A "
            "--shuttle /Volumes/SHUTTLE_B --cloud ~/Cloud/MYFILM --cloud-exclude PROXY"),
    }},
});

} // namespace
