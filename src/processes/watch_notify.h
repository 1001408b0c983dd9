#pragma once
// How the watches send their notifications. A send that finally failed (the hook unreachable
// for a moment) is reported on the watch's card and in the log, and the watch goes on: one
// lost message must not leave every later render unnoticed.

#include <QString>

#include <functional>

namespace tilo {
class JobChannel;
}

namespace processes {

// The sender a watch uses (a test's stand-in raises to fail); empty means tilo::sms::send.
using NotifySender =
    std::function<void(const QString& message, const QString& hook, tilo::JobChannel* ui)>;

// Sends one notification of a watch; true when it went out.
bool watch_notify(tilo::JobChannel* ui, const QString& message, const QString& hook,
                  const NotifySender& send = {});

} // namespace processes
