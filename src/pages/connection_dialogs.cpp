/*
 * Fills the settings window's three connection callbacks with lambdas that run each tool's own
 * connect dialog and turn its answer into the settings window's choice type. Each callback returns
 * nullopt when the dialog yields no project (Silverstack, Resolve) or an empty job (Daylight), so
 * the settings window can tell an abandoned connection from a linked one.
 */
#include "pages/connection_dialogs.h"

#include "pages/daylight_ui.h"
#include "pages/resolve_ui.h"
#include "pages/silverstack_ui.h"
#include "shell/dialogs.h"
#include "shell/settings_window.h"

namespace connection_dialogs {

void _dialog(const QString& message) {
    TlvDialogs::current().message(TlvDialogs::Box::ConnectionError, message);
}

void install(TlvSettingsWindow* settings) {
    settings->silverstack_dialog =
        [](const QString& volume) -> std::optional<TlvSettingsWindow::SilverstackChoice> {
        auto project = TlvSilverstackUI::connect_dialog(volume);
        if (!project)
            return std::nullopt;
        return TlvSettingsWindow::SilverstackChoice{project, project->instance,
                                                    project->projectName};
    };
    settings->daylight_dialog = []() -> std::optional<TlvSettingsWindow::DaylightChoice> {
        const auto choice = TlvDaylightUI::connect_dialog();
        // An empty job marks a failed or abandoned Daylight dialog, so its template scene is
        // dropped with it.
        if (choice.job.isEmpty())
            return std::nullopt;
        return TlvSettingsWindow::DaylightChoice{choice.job, choice.template_scene};
    };
    settings->resolve_dialog = []() -> std::optional<TlvSettingsWindow::ResolveChoice> {
        auto project = TlvResolveUI::connect_dialog();
        if (!project)
            return std::nullopt;
        return TlvSettingsWindow::ResolveChoice{project, project->projectName};
    };
}

} // namespace connection_dialogs
