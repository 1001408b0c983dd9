#include "processes/watch_notify.h"

#include "tilo/log.h"
#include "tilo/sms.h"

#include <exception>

namespace processes {

bool watch_notify(tilo::JobChannel* ui, const QString& message, const QString& hook,
                  const NotifySender& send) {
    try {
        if (send)
            send(message, hook, ui);
        else
            tilo::sms::send(message, hook, ui);
        return true;
    } catch (const std::exception& e) {
        // A cancelled job broke its own request off: nothing went wrong with the hook.
        if (!tilo::cancelled(ui))
            tilo::log::ko(ui, QStringLiteral("Notification not sent: %1 (%2). Still watching.")
                                  .arg(message, QString::fromUtf8(e.what())));
        return false;
    }
}

} // namespace processes
