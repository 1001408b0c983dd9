/*
 * Opens a Silverstack project either by stored names, passed straight to tilo::silverstack_access,
 * or through selection dialogs. connect_dialog finds the installed instances and asks for one when
 * there are several. It then lists that instance's projects, asks for one when there are several,
 * and wraps the chosen entry in a new Project whose preferred volume is the given one. A failure
 * or a cancelled selector returns an empty handle, with a console message at the points that log
 * one.
 */
#include "pages/silverstack_ui.h"

#include "shell/forms.h"
#include "tilo/log.h"
#include "tilo/silverstack_access.h"

TlvSilverstackUI::ProjectPtr
TlvSilverstackUI::connect(const QString& volume, const QString& instance, const QString& project) {
    return tilo::silverstack_access::open_configured(volume, instance, project);
}

TlvSilverstackUI::ProjectPtr TlvSilverstackUI::connect_dialog(const QString& volume) {
    namespace ssa = SilverstackAccess;
    const auto instances = ssa::findSilverstackInstances();
    if (!instances || instances->isEmpty()) {
        tilo::log::ko(
            nullptr,
            "Error: No compatible Silverstack instance has been found installed on your system");
        return nullptr;
    }
    int index = 0;
    if (instances->size() > 1) {
        const auto chosen = TlvSelector().select_dialog(
            *instances, QStringLiteral("Silverstack instances"),
            QStringLiteral("Select Silverstack instance to connect to"));
        if (!chosen)
            return nullptr;
        // The selector answers one of the names exactly: that name wins over an earlier
        // one that merely contains it ("Silverstack" vs "Silverstack Lab").
        index = static_cast<int>(instances->indexOf(*chosen));
        for (int i = 0; i < instances->size() && index < 0; ++i)
            if ((*instances)[i].contains(*chosen))
                index = i;
        if (index < 0)
            return nullptr;
    }
    // The instance is passed by its position in the found list; with one instance the position
    // stays 0.
    const auto listed = ssa::getProjectList(index);
    if (!listed) {
        tilo::log::ko(nullptr, "Error: Silverstack database is unreachable.");
        tilo::log::ko(nullptr, listed.error());
        return nullptr;
    }
    const QList<ssa::ProjectEntry>& projects = *listed;
    // An instance without projects returns no handle and logs nothing.
    if (projects.isEmpty())
        return nullptr;
    const ssa::ProjectEntry* entry = &projects.first();
    if (projects.size() > 1) {
        QStringList names;
        for (const auto& p : projects)
            names << p.name;
        const auto chosen =
            TlvSelector().select_dialog(names, QStringLiteral("Silverstack projects"),
                                        QStringLiteral("Select Silverstack project"));
        if (!chosen)
            return nullptr;
        // Reset so that the exact-name pass and then the containing-name pass decide, in that
        // order, as for the instance.
        entry = nullptr;
        for (const auto& p : projects)
            if (p.name == *chosen) {
                entry = &p;
                break;
            }
        for (const auto& p : projects)
            if (!entry && p.name.contains(*chosen)) {
                entry = &p;
                break;
            }
        if (!entry) {
            tilo::log::simple(nullptr, "Error: Project could not be opened.");
            return nullptr;
        }
    }
    // entry points into the local list, which goes away with this call, so the Project is built
    // from it here.
    auto handle = std::make_shared<ssa::Project>(*entry);
    handle->setPreferredVolume(volume);
    return handle;
}
