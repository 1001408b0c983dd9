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

const cli::Registrar reg({QStringLiteral("notify"),
                          QStringLiteral("notify --hook HOOK MESSAGE   send one notification "
                                         "(HOOK: url:PREFIX or discord:USER)"),
                          &notify});

} // namespace
