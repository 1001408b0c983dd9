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
// The project manager's current folder is one for the whole application: a walk through its
// folders (listing, loading) must not be sent elsewhere halfway by another thread's.
std::mutex g_folder_walk;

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
        {
            std::lock_guard walk(g_folder_walk);
            fresh.projectManager.GotoRootFolder();
        }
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

namespace {

// Projects may sit in folders of the project manager: a linked name carries its folder path
// ("Archive/2022/Day 1"). Walks the folders depth first from the current one, in the
// application's order, and comes back to where it started.
void walk_projects(const dvr::ProjectManager& pm, const QString& prefix, QStringList& out) {
    for (const QString& name : pm.GetProjectListInCurrentFolder().value_or(QStringList()))
        out << prefix + name;
    for (const QString& folder : pm.GetFolderListInCurrentFolder().value_or(QStringList())) {
        if (!pm.OpenFolder(folder))
            continue;
        walk_projects(pm, prefix + folder + QLatin1Char('/'), out);
        pm.GotoParentFolder();
    }
}

dvr::ProjectManager connected_manager() {
    dvr::ProjectManager pm = projectManager();
    if (!pm)
        throw std::runtime_error("DaVinci Resolve is not connected");
    return pm;
}

} // namespace

QStringList getProjects() {
    const dvr::ProjectManager pm = connected_manager();
    std::lock_guard walk(g_folder_walk);
    pm.GotoRootFolder();
    QStringList out;
    walk_projects(pm, QString(), out);
    pm.GotoRootFolder();
    return out;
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

namespace {

// Loads a project by its name in the root folder, by its folder path, or, for a plain name
// not in the root folder, wherever the folder tree holds it first. The project manager is
// back at its root afterwards.
dvr::Project load(const dvr::ProjectManager& pm, const QString& name) {
    std::lock_guard walk(g_folder_walk);
    pm.GotoRootFolder();
    dvr::Project p = pm.LoadProject(name);
    QString path = name;
    if (!p && !name.contains(QLatin1Char('/'))) {
        QStringList all;
        walk_projects(pm, QString(), all);
        pm.GotoRootFolder();
        for (const QString& entry : all)
            if (entry.section(QLatin1Char('/'), -1) == name) {
                path = entry;
                break;
            }
    }
    if (!p && path.contains(QLatin1Char('/'))) {
        QStringList parts = path.split(QLatin1Char('/'));
        const QString leaf = parts.takeLast();
        bool there = true;
        for (const QString& folder : parts)
            there = there && pm.OpenFolder(folder);
        if (there)
            p = pm.LoadProject(leaf);
    }
    pm.GotoRootFolder();
    return p;
}

} // namespace

Project::Project(const QString& name) : projectName(name) {
    const dvr::ProjectManager pm = connected_manager();
    project = load(pm, name);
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
        // The application knows the project by its own name, without the folder path.
        return current && current.GetName() == projectName.section(QLatin1Char('/'), -1);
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
