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
        processes::filesync::Outcome outcome;
        const bool ok = processes::filesync::all_with_outcome(ui, values, outcome);
        return ok && outcome.incomplete == 0;
    });
}

const cli::Registrar registrar{{
    QStringLiteral("eod"),
    QStringLiteral("eod sync --volume PATH [--cloud PATH]... [--shuttle PATH]... "
                   "[--cloud-exclude TEXT]... [--shuttle-exclude TEXT]..."),
    eod,
    false,
}};

} // namespace
