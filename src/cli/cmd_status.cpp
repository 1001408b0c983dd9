// talvoren-cli status: the three reachability checks of the status bar, as JSON.

#include "cli/cli.h"
#include "processes/daylight.h"
#include "processes/resolve.h"
#include "processes/silverstack.h"
#include "tilo/log.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// Any argument at all is a usage error. Each check fills a fixed key, and ordered_json prints them
// in flapi, resolve, silverstack order on one compact line. The status is 0 whatever the checks
// answer.
int run_status(const QStringList& args) {
    if (!args.isEmpty())
        return cli::usage_error(QStringLiteral("status takes no arguments"));
    nlohmann::ordered_json out;
    out["flapi"] = processes::daylight::status_check();
    out["resolve"] = processes::resolve::status_check();
    out["silverstack"] = processes::silverstack::status_check();
    cli::print(out.dump());
    return 0;
}

// The single help entry has an empty name list, since status has no sub-commands.
const cli::Registrar reg(cli::Command{
    .name = QStringLiteral("status"),
    .usage = QStringLiteral("status    reachability of Daylight (flapi), DaVinci "
                            "Resolve and Silverstack as JSON"),
    .run = run_status,
    .about = QStringLiteral("the three checks of the status bar: can Daylight (flapi), DaVinci "
                            "Resolve and Silverstack be reached."),
    .help = {{
        {},
        QStringLiteral("status"),
        QStringLiteral("Takes no options. Prints one JSON object on standard output, true for a "
                       "service that answers:\n"
                       "  {\"flapi\":true,\"resolve\":false,\"silverstack\":true}\n"
                       "Notes of the checks go to standard error. Exit status 0."),
        QStringLiteral("talvoren-cli status"),
    }},
});

} // namespace
