#include "pages/resolve_ui.h"

#include "shell/dialogs.h"
#include "shell/forms.h"
#include "tilo/log.h"
#include "tilo/resolve_access.h"

#include <stdexcept>

namespace tlog = tilo::log;

namespace ra = tilo::resolve_access;

namespace {

// Connects, or shows and logs that the application does not run.
bool connected() {
    if (ra::connect())
        return true;
    TlvResolveUI::_dialog(QStringLiteral("DaVinci Resolve is not running\n\nOr if it is, check you "
                                         "have Studio version with local scripting enabled"));
    return false;
}

} // namespace

void TlvResolveUI::_dialog(const QString& message) {
    TlvDialogs::current().message(TlvDialogs::Box::ConnectionError, message);
}

TlvResolveUI::ProjectPtr TlvResolveUI::connect(const QString& name) {
    if (!connected())
        return nullptr;
    try {
        if (!name.isEmpty()) {
            return ra::open_entry(name);
        }
        auto handle = std::make_shared<DaVinciAccess::Project>(DaVinciAccess::getCurrentProject());
        tlog::info(nullptr, QStringLiteral("Opening Resolve project %1 (current project)...")
                                .arg(handle->projectName));
        return handle;
    } catch (const std::exception& e) {
        ra::could_not_open(e);
        return nullptr;
    }
}

TlvResolveUI::ProjectPtr TlvResolveUI::connect_dialog(const QString& name) {
    if (!connected())
        return nullptr;
    QStringList projects;
    try {
        projects = DaVinciAccess::getProjects();
    } catch (const std::exception& e) {
        ra::could_not_open(e);
        return nullptr;
    }
    QString wanted = name;
    if (projects.size() > 1 && wanted.isEmpty()) {
        const auto chosen = TlvSelector().select_dialog(
            projects, QStringLiteral("DaVinci Resolve Projects"),
            QStringLiteral("Select DaVinci Resolve project to connect to"));
        if (chosen)
            wanted = *chosen;
    }
    if (wanted.isEmpty())
        return nullptr;
    try {
        for (const QString& entry : projects)
            if (entry.contains(wanted)) {
                return ra::open_entry(entry);
            }
        throw std::runtime_error("No DaVinci Resolve project contains '" + wanted.toStdString() +
                                 "'");
    } catch (const std::exception& e) {
        ra::could_not_open(e);
        return nullptr;
    }
}
