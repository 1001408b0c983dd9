#pragma once
// Opening a Silverstack project from the interface: by the stored names, or by choosing an
// instance and a project in selection dialogs. Messages go to the console only.

#include "processes/DailiesPipe/silverstack_access.h"

#include <QString>

#include <memory>

class TlvSilverstackUI {
public:
    using ProjectPtr = std::shared_ptr<SilverstackAccess::Project>;

    // The first project containing `project` in the first instance containing `instance`,
    // with `volume` as its preferred volume; no value when there is none.
    static ProjectPtr connect(const QString& volume, const QString& instance,
                              const QString& project);
    // Asks for the instance and the project when there is more than one to choose from.
    static ProjectPtr connect_dialog(const QString& volume);
};
