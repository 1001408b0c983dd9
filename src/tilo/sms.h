#pragma once
// The notification sender: a text to a web hook ("url:") or a Discord user ("discord:").

#include "tilo/job_channel.h"

#include <QString>

namespace tilo::sms {
void send(const QString& message, const QString& hook, tilo::JobChannel* ui = nullptr);
}
