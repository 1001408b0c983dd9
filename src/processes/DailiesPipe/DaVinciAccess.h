#pragma once
// Access to the editing application: its module-wide application objects, refreshed by
// every init(), and the project handle that the sync and the render watch work through.

#include "bridge/resolve_script.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace DaVinciAccess {

namespace dvr = bridge::resolve;

// Loads the scripting module and refreshes the three module-wide references; sends the
// project manager to its root folder. False when the application cannot be reached.
// Safe from any thread: the references are swapped as a whole under a lock.
bool init();

// Copies of the module-wide references (empty before the first successful init).
dvr::Resolve resolve();
dvr::ProjectManager projectManager();
dvr::MediaStorage mediaStorage();

QString getCurrentProject();
// The projects of the project manager: those of the root folder by name, then those of its
// folders (depth first) as "Folder/Sub/Name".
QStringList getProjects();
QStringList getSubfolderNames(const dvr::Folder& folder);
std::optional<dvr::Folder> getSubfolderByName(const dvr::Folder& folder, const QString& name);

// A linked project, named as getProjects() lists it (a plain name is also looked for in the
// folders): creating it loads the project in the application and adds "Source"
// and "Timelines" under the media pool's root when missing. Throws std::runtime_error
// when the project cannot be loaded.
class Project {
public:
    explicit Project(const QString& name);

    QString projectName;
    dvr::Project project;
    dvr::MediaPool mediaPool;
    dvr::Folder RootFolder;
    dvr::Folder SourceFolder;

    QString GetName() const;
    // True while the application hands out its project manager and still has this project open.
    bool checkConnection() const;
    dvr::Folder getSourceFolder() const { return SourceFolder; }
    dvr::Folder CreateFolder(const dvr::Folder& parent, const QString& name) const;
    // Imports only while checkConnection() holds; the application's answer otherwise nothing.
    std::vector<dvr::Clip> AddToMediaPool(const QStringList& items) const;
    std::vector<dvr::Clip> AddToMediaPool(const QString& item) const;
};

} // namespace DaVinciAccess
