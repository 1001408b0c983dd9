#include "processes/DailiesPipe/DaVinciAccess.h"

#include "tilo/log.h"

#include <mutex>
#include <stdexcept>

namespace DaVinciAccess {

namespace {
struct Refs {
    dvr::Resolve resolve;
    dvr::ProjectManager projectManager;
    dvr::MediaStorage mediaStorage;
};
// The interface thread (status bar) and job threads (render watch) refresh these at the
// same time; the lock keeps a reader from seeing half of one init and half of another.
std::mutex g_mutex;
Refs g_refs;

Refs refs() {
    std::lock_guard lock(g_mutex);
    return g_refs;
}
} // namespace

bool init() {
    try {
        Refs fresh;
        fresh.resolve = dvr::GetResolve();
        if (!fresh.resolve)
            return false;
        fresh.projectManager = fresh.resolve.GetProjectManager();
        fresh.mediaStorage = fresh.resolve.GetMediaStorage();
        if (!fresh.projectManager || !fresh.mediaStorage)
            return false;
        {
            std::lock_guard lock(g_mutex);
            g_refs = fresh;
        }
        fresh.projectManager.GotoRootFolder();
        return true;
    } catch (const std::exception& e) {
        tilo::log::simple(nullptr, e.what());
        return false;
    }
}

dvr::Resolve resolve() {
    return refs().resolve;
}
dvr::ProjectManager projectManager() {
    return refs().projectManager;
}
dvr::MediaStorage mediaStorage() {
    return refs().mediaStorage;
}

QString getCurrentProject() {
    dvr::ProjectManager pm = projectManager();
    if (!pm)
        throw std::runtime_error("DaVinci Resolve is not connected");
    dvr::Project p = pm.GetCurrentProject();
    if (!p)
        throw std::runtime_error("DaVinci Resolve has no project open");
    return p.GetName();
}

QStringList getProjects() {
    dvr::ProjectManager pm = projectManager();
    if (!pm)
        throw std::runtime_error("DaVinci Resolve is not connected");
    return pm.GetProjectListInCurrentFolder().value_or(QStringList());
}

QStringList getSubfolderNames(const dvr::Folder& folder) {
    QStringList names;
    for (const dvr::Folder& f : folder.GetSubFolderList())
        names << f.GetName();
    return names;
}

std::optional<dvr::Folder> getSubfolderByName(const dvr::Folder& folder, const QString& name) {
    std::vector<dvr::Folder> subs;
    try {
        subs = folder.GetSubFolderList();
    } catch (const dvr::MissingAnswer&) {
        return std::nullopt; // a folder without a sub-folder list has no such sub-folder
    }
    for (const dvr::Folder& f : subs)
        if (f.GetName() == name)
            return f;
    return std::nullopt;
}

Project::Project(const QString& name) : projectName(name) {
    dvr::ProjectManager pm = projectManager();
    if (!pm)
        throw std::runtime_error("DaVinci Resolve is not connected");
    project = pm.LoadProject(name);
    if (!project)
        throw std::runtime_error("Project '" + name.toStdString() +
                                 "' could not be loaded in DaVinci Resolve");
    mediaPool = project.GetMediaPool();
    if (mediaPool)
        RootFolder = mediaPool.GetRootFolder();
    if (!RootFolder)
        throw std::runtime_error("The media pool of project '" + name.toStdString() +
                                 "' could not be read");
    const QStringList present = getSubfolderNames(RootFolder);
    for (const char* sub : {"Source", "Timelines"})
        if (!present.contains(QString::fromUtf8(sub)))
            CreateFolder(RootFolder, QString::fromUtf8(sub));
    SourceFolder = getSubfolderByName(RootFolder, QStringLiteral("Source")).value_or(dvr::Folder());
}

QString Project::GetName() const {
    return project.GetName();
}

bool Project::checkConnection() const {
    dvr::Resolve app = resolve();
    if (!app)
        return false;
    try {
        dvr::ProjectManager pm = app.GetProjectManager();
        if (!pm)
            return false;
        dvr::Project current = pm.GetCurrentProject();
        return current && current.GetName() == projectName;
    } catch (const dvr::MissingAnswer&) {
        return false; // the application went away while we asked
    }
}

dvr::Folder Project::CreateFolder(const dvr::Folder& parent, const QString& name) const {
    return mediaPool.AddSubFolder(parent, name);
}

std::vector<dvr::Clip> Project::AddToMediaPool(const QStringList& items) const {
    if (!checkConnection())
        return {};
    dvr::MediaStorage storage = mediaStorage();
    return storage ? storage.AddItemListToMediaPool(items) : std::vector<dvr::Clip>{};
}

std::vector<dvr::Clip> Project::AddToMediaPool(const QString& item) const {
    if (!checkConnection())
        return {};
    dvr::MediaStorage storage = mediaStorage();
    return storage ? storage.AddItemListToMediaPool(item) : std::vector<dvr::Clip>{};
}

} // namespace DaVinciAccess
