// talvoren-cli eod sync: the end-of-day mirror of the master volume.

#include "cli/cli.h"
#include "processes/filesync.h"

namespace {

// Accepts only the positional word "sync", so both "eod" alone and "eod sync extra" are refused.
// It gathers the repeatable path and exclude options into the settings filesync reads, then runs
// the sync as a job whose boolean result becomes the exit status.
int eod(const QStringList& raw) {
    // The second list names the two options read below through flag(); every other option is read
    // as a value.
    const cli::Args args(raw, {QStringLiteral("--no-verify"), QStringLiteral("--md5")});
    // The whole positional list is compared, so a missing sub-command and trailing words are both
    // refused here.
    if (args.positional() != QStringList{QStringLiteral("sync")})
        return cli::usage_error(QStringLiteral("eod: expected the sub-command 'sync'"));
    tlv::SettingsValues values;
    values.volume = args.required(QStringLiteral("--volume"));
    // values() collects every occurrence, so "--cloud A --cloud B" gives two clouds, and leaving
    // the option out gives an empty list.
    values.clouds = args.values(QStringLiteral("--cloud"));
    values.shuttles = args.values(QStringLiteral("--shuttle"));
    values.cloud_exclude = args.values(QStringLiteral("--cloud-exclude"));
    values.shuttles_exclude = args.values(QStringLiteral("--shuttle-exclude"));
    // A sync that left a destination incomplete is no success for a script either.
    processes::filesync::Options options;
    // Verification is on unless it is asked off, and MD5 only adds to it.
    options.verify = !args.flag(QStringLiteral("--no-verify"));
    options.md5 = args.flag(QStringLiteral("--md5"));
    // The combination is refused before any work starts, rather than running with an MD5 setting
    // that nothing would check.
    if (!options.verify && options.md5)
        return cli::usage_error(QStringLiteral("eod: --md5 needs the verification that --no-verify "
                                               "turns off"));
    // Standard output is the list of the files this run copied, one path a line.
    options.on_copied = [](const QString& path) { cli::print(path); };
    // Whatever the job returns becomes this command's exit status through run_job.
    return cli::run_job([&](tilo::JobChannel* ui) {
        const auto outcome = processes::filesync::all_with_outcome(ui, values, options);
        // Success needs the sync to have been reached and no destination left incomplete. With two
        // shuttles of which one ended incomplete, incomplete is 1 and the result is false, which
        // the help text documents as exit status 1.
        return outcome.reached && outcome.incomplete == 0;
    });
}

// Used both as the command's usage line and as the sync help's synopsis, so the two read the same.
const QString SYNOPSIS =
    QStringLiteral("eod sync --volume PATH [--cloud PATH]... [--shuttle PATH]... "
                   "[--cloud-exclude TEXT]... [--shuttle-exclude TEXT]... [--no-verify] [--md5]");

// A namespace-scope object, so it is constructed at program start-up. The help entry is keyed by
// the sub-command "sync" and gives its options, the notes on verification, mirroring and exit
// status, and an example.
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
            "  --no-verify             copy without checksums: no read-back, no ASC MHL history\n"
            "  --md5                   MD5 as well as XXH128, checked and recorded\n"
            "Each copied file is hashed (XXH128) as it is copied, read back from the disk and\n"
            "compared; a mismatch is copied once more, and a second one removes the copy and\n"
            "fails the run. Every top-level folder of a destination keeps an ASC MHL history\n"
            "(FOLDER/ascmhl/) with a generation for each run that changed it.\n"
            "Each destination that exists as a folder becomes a mirror of the volume: new and\n"
            "changed files are copied, and entries the volume no longer holds go to the Trash,\n"
            "listed in trashed.txt of the data folder. A destination that is not there (an\n"
            "offline drive) is reported and skipped, and so is one that overlaps the volume.\n"
            "Nothing is cleared below a volume folder that could not be listed whole or that\n"
            "changed during the run (a drive pulled), nor when the volume is empty. Prints the\n"
            "path of each file copied (and verified) in this run; progress (bytes, speed, time\n"
            "left) and status lines go to standard error; a summary per destination ends the\n"
            "run. Closing standard output (`| head`) stops the printing, not the sync. Exit status 0\n"
            "when every destination that existed ended complete, 1 when none existed or one\n"
            "ended incomplete, 130 when cancelled with Ctrl-C (the file being copied is removed,\n"
            "not left half-written)."),
        QStringLiteral(
            "talvoren-cli eod sync --volume /Volumes/MASTER --shuttle /Volumes/SHUTTLE_A "
            "--shuttle /Volumes/SHUTTLE_B --cloud ~/Cloud/MYFILM --cloud-exclude PROXY"),
    }},
});

} // namespace
