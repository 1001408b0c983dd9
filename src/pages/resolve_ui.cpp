#include "pages/resolve_ui.h"

#include "shell/dialogs.h"
#include "shell/forms.h"
#include "tilo/log.h"

#include <stdexcept>

namespace tlog = tilo::log;

namespace {

void not_running() {
    TlvResolveUI::_dialog(QStringLiteral("DaVinci Resolve is not running\n\nOr if it is, check you "
                                         "have Studio version with local scripting enabled"));
    tlog::ko(nullptr, "Error: DaVinci Resolve is not running.");
    tlog::ko(nullptr,
             "(Or if it is, check you have Studio version with local scripting enabled...)");
}

void could_not_open(const std::exception& e) {
    tlog::ko(nullptr, "Could not open project...");
    tlog::ko(nullptr, e);
}

} // namespace

void TlvResolveUI::_dialog(const QString& message) {
    TlvDialogs::current().message(TlvDialogs::Box::ConnectionError, message);
}

TlvResolveUI::ProjectPtr TlvResolveUI::connect(const QString& name) {
    if (!DaVinciAccess::init()) {
        not_running();
        return nullptr;
    }
    tlog::shiny(nullptr, "Connecting to Davinci Resolve...");
    try {
        if (!name.isEmpty()) {
            tlog::info(nullptr, QStringLiteral("Opening Resolve project %1...").arg(name));
            return std::make_shared<DaVinciAccess::Project>(name);
        }
        auto handle = std::make_shared<DaVinciAccess::Project>(DaVinciAccess::getCurrentProject());
        tlog::info(nullptr, QStringLiteral("Opening Resolve project %1 (current project)...")
                                .arg(handle->projectName));
        return handle;
    } catch (const std::exception& e) {
        could_not_open(e);
        return nullptr;
    }
}

TlvResolveUI::ProjectPtr TlvResolveUI::connect_dialog(const QString& name) {
    if (!DaVinciAccess::init()) {
        not_running();
        return nullptr;
    }
    tlog::shiny(nullptr, "Connecting to Davinci Resolve...");
    QStringList projects;
    try {
        projects = DaVinciAccess::getProjects();
    } catch (const std::exception& e) {
        could_not_open(e);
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
                tlog::info(nullptr, QStringLiteral("Opening Resolve project %1...").arg(entry));
                return std::make_shared<DaVinciAccess::Project>(entry);
            }
        throw std::runtime_error("No DaVinci Resolve project contains '" + wanted.toStdString() +
                                 "'");
    } catch (const std::exception& e) {
        could_not_open(e);
        return nullptr;
    }
}
