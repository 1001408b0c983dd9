// The Daylight render watch: one pass over the local render queue, following each queued or
// active render to its end and notifying the phone.

#include "bridge/flapi.h"
#include "processes/daylight.h"
#include "processes/watch_notify.h"
#include "tilo/json_text.h"
#include "tilo/log.h"

#include <cmath>

namespace processes::daylight {

namespace flapi = bridge::flapi;

namespace {

// The two states in which a render is still pending; any other status text ends a wait in
// _wait_for_render and is sorted into stopped, done or ignored by _watch_render.
const QString QUEUED = QStringLiteral("Queued");
const QString ACTIVE = QStringLiteral("Active");

// Returns the value as text through tilo::json_text, or an empty string when the record is not an
// object or lacks the key, so callers can format missing fields without checks.
QString field(const nlohmann::json& record, const char* key) {
    if (!record.is_object() || !record.contains(key))
        return {};
    return tilo::json_text(record.at(key));
}

// A missing or non-numeric value reads as 0, so a status without Progress shows 0% and one without
// TimeRemaining shows 00:00:00.
double number(const nlohmann::json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record.at(key).is_number())
        return 0;
    return record.at(key).get<double>();
}

// An absent status gives an empty state, which matches neither QUEUED nor ACTIVE.
QString status_of(const std::optional<nlohmann::json>& status) {
    return status ? field(*status, "Status") : QString();
}

} // namespace

// Formats a count of seconds as HH:MM:SS within one day: 3661.7 floors to 3661 and gives
// "01:01:01", 90061 wraps to the same, and -1 becomes 86399, "23:59:59".
QString _remaining_time(double seconds) {
    constexpr long long DAY = 24 * 3600;
    long long s = static_cast<long long>(std::floor(seconds));
    // C++ % keeps the dividend's sign, so DAY is added before the second % to bring a negative
    // count into 0..86399.
    s = ((s % DAY) + DAY) % DAY;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

void _wait_for_render(tilo::JobChannel* ui, const flapi::QueueManager& queue,
                      long long operation_id, const QString& hook) {
    // Description, status and log are read once before the loop so the loop has a state to test
    // and the closing messages have a name.
    const QString description = field(queue.get_operation(operation_id), "Description");
    std::optional<nlohmann::json> status = queue.get_operation_status(operation_id);
    nlohmann::json log = queue.get_operation_log(operation_id);
    QString state = status_of(status);
    QString report;

    // A status that goes missing, at the start as later, changes nothing: keep polling. Only a
    // status that is there and neither queued nor active ends the wait.
    while (!status || state == QUEUED || state == ACTIVE) {
        status = queue.get_operation_status(operation_id);
        log = queue.get_operation_log(operation_id);
        if (status) {
            // Progress is a fraction: 0.456 becomes 45 after truncation.
            const int percent = static_cast<int>(number(*status, "Progress") * 100);
            const QString remaining = _remaining_time(number(*status, "TimeRemaining"));
            // The report is rebuilt from the whole log on each pass, so after the loop it holds
            // the latest log and progress line, which the failure branch sends.
            report.clear();
            if (log.is_array())
                for (const auto& entry : log)
                    report += QStringLiteral("\t%1 %2: %3\n")
                                  .arg(field(entry, "Time"), field(entry, "Message"),
                                       field(entry, "Detail"));
            report += QStringLiteral("\tProgress: %1%\t %2").arg(percent).arg(remaining);
            tilo::status(
                ui, QStringLiteral("%1\t%2% (%3)").arg(description).arg(percent).arg(remaining));
            tilo::progress(ui, percent);
        }
        // When sleep_ms returns false the wait ends at once and no notification is sent;
        // _watch_render then checks for cancellation.
        if (!tilo::sleep_ms(ui, 1000))
            return;
        if (status)
            state = status_of(status);
    }

    // Success needs both the Done state and no "failure" in the last report; a Done render whose
    // log mentions failure is notified as [KO].
    if (state == QStringLiteral("Done") && !report.contains(QLatin1String("failure"))) {
        const QString done = QStringLiteral("%1 was successfully completed.").arg(description);
        tilo::log::ok_status(ui, done);
        tilo::log::shiny(
            ui, QStringLiteral("%1 just finished. Sending notification.").arg(description));
        watch_notify(ui, QStringLiteral("[OK] ") + description, hook);
    } else {
        tilo::log::info_status(
            ui,
            QStringLiteral("%1 was just interrupted... Sending notification.").arg(description));
        watch_notify(
            ui,
            QStringLiteral("[KO] %1 was just interrupted. See Baselight/Daylight for error log.")
                .arg(description),
            hook);
        // The second notification carries the log lines and last progress; it is empty if no
        // status was read inside the loop.
        watch_notify(ui, report, hook);
    }
}

// Follows the queue's renders in id order and returns false only when the job is cancelled during
// a wait.
bool _watch_render(tilo::JobChannel* ui, const flapi::QueueManager& queue, const QString& hook) {
    tilo::log::shiny(ui, "Watching Baselight/Dalylight render queue...");
    long long last_waited = 0;
    bool waited = false;
    std::vector<long long> ids = queue.get_operation_ids();
    // The id list is fetched again after each position so renders added during a wait are seen;
    // ids not above the last one waited on are skipped, so a render is not followed twice when the
    // list shifts.
    for (size_t pos = 0; pos < ids.size(); ++pos, ids = queue.get_operation_ids()) {
        const long long id = ids[pos];
        if (id <= last_waited)
            continue;
        const nlohmann::json operation = queue.get_operation(id);
        const auto status = queue.get_operation_status(id);
        const nlohmann::json log = queue.get_operation_log(id);
        // An operation without a status is passed over without a message.
        if (!status)
            continue;
        const QString description = field(operation, "Description");
        const QString state = status_of(status);
        if (state == QUEUED || state == ACTIVE) {
            tilo::log::info(ui, QStringLiteral("%1 is %2.").arg(description, state.toLower()));
            _wait_for_render(ui, queue, id, hook);
            if (tilo::cancelled(ui))
                return false;
            last_waited = id;
            waited = true;
        } else if (state == QStringLiteral("Stopped")) {
            // The stop time is the latest log entry's; a log without entries has none.
            const QString when = log.is_array() && !log.empty() ? field(log.back(), "Time")
                                                                : QStringLiteral("an unknown date");
            tilo::log::info_status(ui,
                                   QStringLiteral("%1 was stopped on %2.").arg(description, when));
        } else if (state == QStringLiteral("Done")) {
            const QString text = QStringLiteral("%1 was already completed.").arg(description);
            tilo::log::ok_status(ui, text);
        }
    }
    // This is logged whenever nothing was waited on, even if stopped or done renders were listed
    // above.
    if (!waited)
        tilo::log::info_status(ui, QStringLiteral("Render queue is empty."));
    return true;
}

// Connects to the local server, builds its local queue and runs one watch pass; any std::exception
// thrown on the way is logged and turned into false.
bool watch(tilo::JobChannel* ui, const QString& hook) {
    try {
        flapi::Connection conn(LOCALHOST);
        conn.connect();
        const flapi::QueueManager queue = conn.create_local_queue();
        return _watch_render(ui, queue, hook);
    } catch (const std::exception& e) {
        tilo::log::ko(ui, e);
        return false;
    }
}

} // namespace processes::daylight
