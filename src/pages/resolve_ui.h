#pragma once
// Linking a project of the editing application from the interface: the stored project, the
// project open in the application, or one chosen from the project list. Errors go to the
// console and, when the application cannot be reached, to an error box.

#include "processes/DailiesPipe/DaVinciAccess.h"

#include <QString>

#include <memory>

class TlvResolveUI {
public:
    using ProjectPtr = std::shared_ptr<DaVinciAccess::Project>;

    // With a name: opens that project. Without: the project open in the application.
    // No value when the application cannot be reached or the project cannot be opened.
    static ProjectPtr connect(const QString& name = QString());
    // Without a name and with several projects: asks which one in a selector. No value when
    // nothing was chosen or the project cannot be opened.
    static ProjectPtr connect_dialog(const QString& name = QString());
};
