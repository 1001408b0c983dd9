// talvoren-cli notify: one notification through a hook, as the watchers send it.

#include "cli/cli.h"
#include "tilo/log.h"
#include "tilo/sms.h"

#include <stdexcept>

namespace {

// Unlike the other commands, this one catches required()'s invalid_argument itself and turns a
// missing --hook into a usage error.
int notify(const QStringList& argv) {
    // No flag options, so every dash option is read as taking a value.
    const cli::Args args(argv);
    QString hook;
    try {
        hook = args.required(QStringLiteral("--hook"));
    } catch (const std::invalid_argument& e) {
        return cli::usage_error(QString::fromUtf8(e.what()));
    }
    if (args.positional().isEmpty())
        return cli::usage_error(QStringLiteral("notify: a MESSAGE is needed"));
    // Every positional word is joined with one blank, so "notify --hook H all done" sends "all
    // done" without needing quotes.
    const QString message = args.positional().join(QLatin1Char(' '));
    // Exit 0 only when the message went out; otherwise the reason is on standard error.
    return cli::run_job([&](tilo::JobChannel* ui) {
        const tilo::sms::Delivery d = tilo::sms::deliver(message, hook, ui);
        // The reason is logged here only when delivery failed and deliver() had not logged it
        // already, so a failure is never reported twice and a sent message logs nothing here.
        if (!d.sent && !d.logged)
            tilo::log::ko(nullptr, d.reason);
        // A sent message gives true and so exit status 0; anything else gives false.
        return d.sent;
    });
}

// Registers "notify" at start-up. The help entry has an empty sub-command list because the command
// has no sub-commands.
const cli::Registrar reg(cli::Command{
    .name = QStringLiteral("notify"),
    .usage = QStringLiteral("notify --hook HOOK MESSAGE   send one notification "
                            "(HOOK: url:PREFIX or discord:USER)"),
    .run = &notify,
    .about = QStringLiteral("sends one notification, as the watchers send theirs."),
    .help = {{
        {},
        QStringLiteral("notify --hook HOOK MESSAGE"),
        QStringLiteral(
            "  --hook url:PREFIX     an HTTP GET of PREFIX followed by the percent-encoded "
            "message\n"
            "  --hook discord:USER   a direct message to USER (user name or id) from the Discord\n"
            "                        bot of the settings (TLV_DISCORD_BOT_TOKEN and\n"
            "                        TLV_DISCORD_SERVER_ID replace them on a headless machine)\n"
            "  MESSAGE               the text; several words are joined with blanks\n"
            "Prints nothing on standard output; the delivery notes go to standard error. What\n"
            "may pass (no answer, a time-out, HTTP 5xx or 429) is tried three times over about\n"
            "20 s. Exit status 0 when the message went out; 1 when it did not (no hook, a hook\n"
            "that is neither url: nor discord:, no Discord bot token, a Discord user that\n"
            "cannot be found, a redirect to an address that is not http or https, an HTTP\n"
            "error status, no answer), with the reason on standard error; 130 when cancelled."),
        QStringLiteral("talvoren-cli notify --hook 'url:https://hooks.example.com/dit?text=' "
                       "'[OK] Offload A001 finished'"),
    }},
});

} // namespace
