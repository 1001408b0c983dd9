// talvoren-cli notify: one notification through a hook, as the watchers send it.

#include "cli/cli.h"
#include "tilo/sms.h"

#include <stdexcept>

namespace {

int notify(const QStringList& argv) {
    const cli::Args args(argv);
    QString hook;
    try {
        hook = args.required(QStringLiteral("--hook"));
    } catch (const std::invalid_argument& e) {
        return cli::usage_error(QString::fromUtf8(e.what()));
    }
    if (args.positional().isEmpty())
        return cli::usage_error(QStringLiteral("notify: a MESSAGE is needed"));
    const QString message = args.positional().join(QLatin1Char(' '));
    // Exit 0 when send raised nothing; what it could not deliver it has logged already.
    return cli::run_job([&](tilo::JobChannel* ui) {
        tilo::sms::send(message, hook, ui);
        return true;
    });
}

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
            "Prints the delivery notes. Exit status 0 when the message went out (a Discord user\n"
            "that cannot be found is only logged), 1 when the URL did not answer or answered\n"
            "with an error status."),
        QStringLiteral("talvoren-cli notify --hook 'url:https://hooks.example.com/dit?text=' "
                       "'[OK] Offload A001 finished'"),
    }},
});

} // namespace
