/*
 * Opens a project of the editing application through tilo::resolve_access. Both entry points first
 * call connected(), which shows the not-running box when the connection fails. connect opens the
 * named entry, or wraps the current project when no name is given. connect_dialog reads the
 * project list, asks for a choice when there are several and no name, then opens the first entry
 * containing the wanted text. Exceptions from opening go to could_not_open and turn into an empty
 * handle.
 */
#include "pages/resolve_ui.h"

#include "pages/connection_dialogs.h"
#include "shell/forms.h"
#include "tilo/log.h"
#include "tilo/resolve_access.h"

#include <stdexcept>

namespace tlog = tilo::log;

namespace ra = tilo::resolve_access;

namespace {

const QString NOT_RUNNING = QStringLiteral(
    "DaVinci Resolve is not running\n\nOr if it is, check you have Studio version with local "
    "scripting enabled");

// Connects, or shows and logs that the application does not run.
bool connected() {
    if (ra::connect())
        return true;
    connection_dialogs::_dialog(NOT_RUNNING);
    return false;
}

} // namespace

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
    const auto listed = ra::read_projects();
    if (!listed)
        return nullptr;
    const QStringList& projects = *listed;
    QString wanted = name;
    // With a single project and no name, wanted stays empty and the call ends below with no
    // handle.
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
        // Substring match in list order: with wanted "Day", whichever of "Day 1" or "Day 12" comes
        // first is opened.
        for (const QString& entry : projects)
            if (entry.contains(wanted)) {
                return ra::open_entry(entry);
            }
        // Thrown so that a name found in no entry reaches the same could_not_open report as a
        // failed open.
        throw std::runtime_error("No DaVinci Resolve project contains '" + wanted.toStdString() +
                                 "'");
    } catch (const std::exception& e) {
        ra::could_not_open(e);
        return nullptr;
    }
}
