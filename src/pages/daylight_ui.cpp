/*
 * Links the application to Daylight through processes::daylight and starts the Daylight sync job.
 * connect checks that Daylight answers and probes a stored job without asking anything.
 * connect_dialog lists the jobs, lets the user pick one and a template scene, and shows the
 * connection error box when Daylight or its jobs cannot be reached. daylight_sync gathers the
 * Silverstack project and the Daylight job from the settings, falling back to the settings
 * window's connect paths, and hands a sync job to the runner.
 */
#include "pages/daylight_ui.h"

#include "pages/connection_dialogs.h"
#include "pages/silverstack_ui.h"
#include "processes/daylight.h"
#include "shell/forms.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "tilo/log.h"

namespace dl = processes::daylight;

namespace {

const QString NOT_RESPONDING =
    QStringLiteral("Could not connect to Daylight database. Flapi not responding.");
const QString NOT_RESPONDING_LICENSE =
    QStringLiteral("Could not connect to Daylight database. Flapi not responding. Check that you "
                   "have a valid Daylight/Baselight license installed.");
const QString NO_LICENSE_LOG = QStringLiteral(
    "Could not connect to Daylight database. Check that you have a valid Baselight license "
    "installed.");

} // namespace

TlvDaylightUI::Choice TlvDaylightUI::connect(const QString& job, const QString& template_scene) {
    // If Daylight does not answer, the connection ends before anything is logged as connecting;
    // the box and the log carry the same text.
    if (!dl::status_check()) {
        connection_dialogs::_dialog(NOT_RESPONDING);
        tilo::log::ko(nullptr, NOT_RESPONDING);
        return {};
    }
    tilo::log::shiny(nullptr, "Connecting to Baselight/Daylight...");
    if (!job.isEmpty()) {
        tilo::log::info(nullptr, QStringLiteral("Opening Daylight project %1...").arg(job));
        try {
            // A probe only: an unknown job answers nothing without failing.
            dl::get_scenes(job);
        } catch (const std::exception& e) {
            tilo::log::ko(nullptr, "Could not open project...");
            tilo::log::ko(nullptr, e);
            return {};
        }
    }
    // A job that opened, or no job at all, is returned as given; with no job the result links
    // nothing.
    return {job, template_scene};
}

TlvDaylightUI::Choice TlvDaylightUI::connect_dialog(const QString& job,
                                                    const QString& template_scene) {
    // The result starts with no job and the caller's template, so every early return reads as an
    // abandoned connection.
    Choice result{QString(), template_scene};
    if (!dl::status_check()) {
        connection_dialogs::_dialog(NOT_RESPONDING_LICENSE);
        tilo::log::ko(nullptr, NO_LICENSE_LOG);
        return result;
    }
    tilo::log::shiny(nullptr, "Connecting to Baselight/Daylight...");
    QStringList jobs;
    try {
        // Both an empty answer and a thrown error leave the list empty and lead to the no-license
        // box; the error's own text is logged first.
        if (const auto found = dl::get_jobs())
            jobs = *found;
    } catch (const std::exception& e) {
        tilo::log::simple(nullptr, e.what());
    }
    if (jobs.isEmpty()) {
        connection_dialogs::_dialog(NOT_RESPONDING_LICENSE);
        tilo::log::ko(nullptr, NO_LICENSE_LOG);
        return result;
    }
    QString chosen = job;
    if (chosen.isEmpty()) {
        if (jobs.size() > 1) {
            if (const auto c = TlvSelector().select_dialog(
                    jobs, QStringLiteral("Daylight Projects"),
                    QStringLiteral("Select Daylight project to connect to")))
                chosen = *c;
        } else {
            // A single job needs no choice; without it, Connect could never link that job.
            chosen = jobs.first();
        }
    }
    // A dismissed job selector leaves chosen empty, and nothing is linked.
    if (chosen.isEmpty())
        return result;
    try {
        tilo::log::info(nullptr, QStringLiteral("Opening Daylight project %1...").arg(chosen));
        const auto scenes = dl::get_scenes(chosen);
        // The job is set before the scenes are checked, so a job whose scenes cannot be read is
        // still returned, with the caller's template.
        result.job = chosen;
        if (!scenes)
            throw std::runtime_error(
                QStringLiteral("The scenes of Daylight project %1 could not be read.")
                    .arg(chosen)
                    .toStdString());
        const auto tmpl = TlvSelector().select_dialog(
            *scenes, QStringLiteral("Daylight scene template"),
            QStringLiteral("Select Daylight scene template\n(to be used as reference when "
                           "creating new scenes)"));
        // A dismissed template selector leaves the template empty while the job stays linked.
        result.template_scene = tmpl.value_or(QString());
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, "Could not open project...");
        tilo::log::ko(nullptr, e);
    }
    return result;
}

namespace daylight_ui {

int daylight_sync(TlvProcess* runner, TlvSettingsWindow* settings, TlvStatusBar* status_bar,
                  std::function<void()> release) {
    using tlv::SettingsValues;
    const auto& values = settings->values;
    const QString volume = SettingsValues::text(values.volume);
    const QString instance = SettingsValues::text(values.silverstack_instance);
    const QString project = SettingsValues::text(values.silverstack_project);
    // The stored Silverstack instance and project are used when both are set, else the settings
    // window asks.
    const dl::ProjectPtr handle = !instance.isEmpty() && !project.isEmpty()
                                      ? TlvSilverstackUI::connect(volume, instance, project)
                                      : settings->silverstack_connect();

    QString job = SettingsValues::text(settings->values.daylight_project);
    QString template_scene = SettingsValues::text(settings->values.daylight_template);
    // When job and template are both stored, connect only re-checks them, and a failed check
    // empties the job.
    if (!job.isEmpty() && !template_scene.isEmpty()) {
        const auto choice = TlvDaylightUI::connect(job, template_scene);
        job = choice.job;
        template_scene = choice.template_scene;
    } else {
        // The connection dialog stores its choice in the settings; take it from there.
        settings->daylight_connect();
        job = SettingsValues::text(settings->values.daylight_project);
        template_scene = SettingsValues::text(settings->values.daylight_template);
    }
    // When either connection is missing nothing starts, and release is never called, since only
    // the runner calls it.
    if (!handle || job.isEmpty())
        return -1;

    if (status_bar) {
        status_bar->set_watching(QStringLiteral("flapi"));
        status_bar->set_watching(QStringLiteral("silverstack"));
    }
    // Captured by value, so the job thread reads no settings while the sync runs.
    const dl::SyncParams p{handle, job, template_scene};
    return runner->add(QStringLiteral("Syncing Daylight with Silverstack library..."),
                       std::move(release), [p](tilo::JobChannel* ui) { return dl::sync(ui, p); });
}

} // namespace daylight_ui
