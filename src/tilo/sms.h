#pragma once

#include "tilo/job_channel.h"

#include <QString>

namespace tilo::sms {
void send(const QString& message, const QString& hook, tilo::JobChannel* ui = nullptr);
}
