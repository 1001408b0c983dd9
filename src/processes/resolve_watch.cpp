// The render watch of the editing application: one run follows the project's render jobs
// while the application renders and notifies the hook when rendering stops.

#include "processes/resolve.h"
#include "tilo/json_text.h"

#include "processes/watch_notify.h"
#include "tilo/log.h"

namespace processes::resolve {

namespace log = tilo::log;

namespace {

const QString DISCONNECTED = QStringLiteral("Error: DaVinci Resolve was disconnected.");

// A field the status record owes; a record without it counts as no answer.
long long number_of(const nlohmann::json& record, const char* key, bool owed) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) {
        if (owed)
            throw dvr::MissingAnswer(std::string("GetRenderJobStatus (") + key + ")");
        return 0;
    }
    if (it->is_number())
        return static_cast<long long>(it->get<double>());
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>()).toDouble();
    throw dvr::MissingAnswer(std::string("GetRenderJobStatus (") + key + ")");
}

} // namespace

QString report_line(const QString& codec, const QString& status, int percent,
                    long long remaining_ms) {
    QString line = codec + QStringLiteral("\t\t") + status + QStringLiteral(": ") +
                   QString::number(percent) + QStringLiteral("%\t\t");
    if (status != QLatin1String("Cancelled") && status != QLatin1String("Failed") && percent > 0 &&
        percent < 100) {
        const long long seconds = std::max(0LL, remaining_ms) / 1000;
        line += QStringLiteral(" %1:%2:%3")
                    .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                    .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                    .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return line + QLatin1Char('\n');
}

bool _watch_render(tilo::JobChannel* ui, const ResolvePtr& handle, const QString& hook) {
    log::shiny(ui, "Watching DaVinci Resolve render queue...");
    const dvr::Project& project = handle->project;
    bool seen = false;
    std::optional<QString> last_status;
    int progress = 0;

    if (project.IsRenderingInProgress())
        log::info(ui, QStringLiteral("Rendering in progress... ") + project.GetName());
    while (project.IsRenderingInProgress()) {
        QString report;
        for (const auto& [position, job] : project.GetRenderJobs()) {
            const QString id = tilo::json_text(job.value("JobId", nlohmann::json()));
            const nlohmann::json st = project.GetRenderJobStatus(id);
            const auto status_it = st.find("JobStatus");
            if (status_it == st.end() || status_it->is_null())
                throw dvr::MissingAnswer("GetRenderJobStatus (JobStatus)");
            const QString status = tilo::json_text(*status_it);
            const int percent = static_cast<int>(number_of(st, "CompletionPercentage", true));
            const long long remaining = number_of(st, "EstimatedTimeRemainingInMs", false);
            report += report_line(tilo::json_text(job.value("VideoCodec", nlohmann::json())),
                                  status, percent, remaining);
            if (percent > 0 && percent < 100)
                progress = percent;
            last_status = status;
        }
        tilo::status(ui, report);
        tilo::progress(ui, progress);
        // A cancelled job stops here, without a notification.
        if (!tilo::sleep_ms(ui, 1000))
            return false;
        seen = true;
    }

    if (!seen) {
        log::ok_status(ui, QStringLiteral("No render job currently running. Nothing to watch."));
        return true;
    }
    // A render can end between two looks: how its jobs ended is read once more, so that a
    // cancelled or failed render is never reported as complete. Without an answer the last
    // look decides.
    try {
        for (const auto& [position, job] : project.GetRenderJobs()) {
            const QString id = tilo::json_text(job.value("JobId", nlohmann::json()));
            const nlohmann::json st = project.GetRenderJobStatus(id);
            const auto status_it = st.find("JobStatus");
            if (status_it != st.end() && !status_it->is_null())
                last_status = tilo::json_text(*status_it);
        }
    } catch (const dvr::MissingAnswer&) {
    }
    // Rendering went on without a single job to read: nothing tells how it ended.
    if (!last_status)
        throw dvr::MissingAnswer("GetRenderJobs");
    const QString name = project.GetName();
    if (*last_status == QLatin1String("Cancelled")) {
        log::ok_status(ui, QStringLiteral("Render was cancelled"));
        watch_notify(ui, QStringLiteral("[KO] Render cancelled in DaVinci Resolve ") + name, hook);
        return false;
    }
    if (*last_status == QLatin1String("Failed")) {
        log::ok_status(ui, QStringLiteral("Render whas failed!"));
        watch_notify(ui, QStringLiteral("[KO] Render failed in DaVinci Resolve ") + name, hook);
        return false;
    }
    log::ok_status(ui, QStringLiteral("Render is done!"));
    log::shiny(ui, QStringLiteral("%1 just finished rendering. Sending notification.").arg(name));
    watch_notify(ui, QStringLiteral("[OK] Render complete in DaVinci Resolve ") + name, hook);
    return true;
}

bool watch(tilo::JobChannel* ui, const WatchParams& p) {
    const ResolvePtr& project = p.project;
    const QString& hook = p.hook;
    if (!status_check()) {
        log::ko(ui, DISCONNECTED);
        return false;
    }
    if (!project)
        return false;
    try {
        return _watch_render(ui, project, hook);
    } catch (const dvr::MissingAnswer&) {
        // The application quit or the project was closed during the run.
        log::ko(ui, DISCONNECTED);
        return false;
    }
}

} // namespace processes::resolve
