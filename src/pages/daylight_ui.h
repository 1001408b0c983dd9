#pragma once
// Linking the application to one Daylight job and one template scene, and starting the
// sync of the dailies page. Runs on the interface thread only: it may show dialogs.

#include <QString>

#include <functional>

class TlvProcess;
class TlvSettingsWindow;
class TlvStatusBar;

class TlvDaylightUI {
public:
    // A failed or abandoned connection has an empty job.
    struct Choice {
        QString job;
        QString template_scene;
    };

    // Checks that Daylight answers (error dialog when not) and probes a given job.
    // Without a job it links nothing: (empty, template).
    static Choice connect(const QString& job = {}, const QString& template_scene = {});
    // Asks for the job (when several) and for the template scene.
    static Choice connect_dialog(const QString& job = {}, const QString& template_scene = {});
};

namespace daylight_ui {

// The dailies page's "Sync Daylight from Silverstack library": opens the Silverstack project
// and the Daylight job of the settings (asking when one is missing) and starts the sync job.
// `release` runs when the job ends. Returns the job index, or -1 when nothing was started.
int daylight_sync(TlvProcess* runner, TlvSettingsWindow* settings, TlvStatusBar* status_bar,
                  std::function<void()> release);

} // namespace daylight_ui
