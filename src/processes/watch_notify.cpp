#include "processes/watch_notify.h"

#include "tilo/log.h"
#include "tilo/sms.h"

#include <exception>

namespace processes {

bool watch_notify(tilo::JobChannel* ui, const QString& message, const QString& hook,
                  const NotifySender& send) {
    QString reason;
    try {
        if (send) {
            send(message, hook, ui);
            return true;
        }
        // The sender has already tried again where a later try could succeed; it raises the
        // last error of a URL hook and answers the rest (a Discord hook) with the reason.
        const tilo::sms::Delivery d = tilo::sms::send(message, hook, ui);
        if (d)
            return true;
        reason = d.reason;
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    // A cancelled job broke its own request off: nothing went wrong with the hook.
    if (!tilo::cancelled(ui))
        tilo::log::ko(
            ui,
            QStringLiteral("Notification not sent: %1 (%2). Still watching.").arg(message, reason));
    return false;
}

} // namespace processes
