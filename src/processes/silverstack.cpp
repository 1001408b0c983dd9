/*
 * Watches a Silverstack project's offload bins and rendering jobs and sends a notification to the
 * hook as each one ends, lists and looks up the project's folder tree, and matches clip names
 * against media item names. watch rebuilds the folder tree and hands a copy to a Pass:
 * offload_walk visits every bin first, then render_walk sweeps the rendering jobs. Each wait polls
 * once a second. A cancel during a wait throws Cancelled, which watch turns into false. The folder
 * functions use the given handle, or connect when none is given.
 */
#include "processes/silverstack.h"

#include "processes/watch_notify.h"
#include "tilo/log.h"
#include "tilo/silverstack_access.h"

#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace processes::silverstack {
namespace {

using SilverstackAccess::TreeNode;
namespace log = tilo::log;

ProjectPtr handle_or_console(ProjectPtr handle) {
    return handle ? handle : tilo::silverstack_access::connect();
}

// Adds entries depth-first, each parent before its children, with paths joined by '/' from the
// root; a folder "Day1" holding "A" yields "Day1" and then "Day1/A". A bin node is skipped
// together with everything under it.
void list_folders(const std::vector<TreeNode>& nodes, const QString& prefix,
                  QList<FolderListEntry>& out) {
    for (const TreeNode& n : nodes) {
        if (n.type == QLatin1String("bin"))
            continue;
        const QString path =
            prefix.isEmpty() ? n.name.toString() : prefix + QLatin1Char('/') + n.name.toString();
        out << FolderListEntry{path, n.PK};
        if (n.subFolders)
            list_folders(*n.subFolders, path, out);
    }
}

// Returns the first match in pre-order. The pointer points into `nodes`, so it is only valid while
// that tree is alive and unchanged.
const TreeNode* find_node(const std::vector<TreeNode>& nodes, qint64 key) {
    for (const TreeNode& n : nodes) {
        if (n.PK == key)
            return &n;
        if (n.subFolders && !n.subFolders->empty())
            if (const TreeNode* hit = find_node(*n.subFolders, key))
                return hit;
    }
    return nullptr;
}

// Ends the pass when the job is cancelled during a wait.
struct Cancelled {};

class Pass {
public:
    Pass(tilo::JobChannel* ui, const QString& hook, SilverstackAccess::Project& project,
         const Sender& send)
        : _ui(ui), _hook(hook), _p(project), _send(send) {}

    void offload_walk(const std::vector<TreeNode>& nodes) {
        for (const TreeNode& n : nodes) {
            if (n.type == QLatin1String("bin"))
                bin(n);
            else if (n.subFolders)
                offload_walk(*n.subFolders);
        }
    }

    // The number of sweeps is the count of rendering jobs at the start. Each sweep reads the jobs
    // again, so a job that starts during an earlier wait is still reached. A finished job is
    // logged again on every sweep. A job that is neither finished nor running is passed over
    // without a line.
    void render_walk() {
        const int sweeps = static_cast<int>(renders_newest_first(jobs()).size());
        if (sweeps == 0) {
            tilo::status(_ui, QStringLiteral("No render job found in project. Nothing to watch!"));
            log::shiny(_ui, "No render job found in project.");
            return;
        }
        for (int sweep = 0; sweep < sweeps; ++sweep) {
            for (const auto& job : renders_newest_first(jobs())) {
                const QString name = job.name.toString();
                if (SilverstackAccess::state_finished(job.state))
                    log::ok(_ui, QStringLiteral("'%1' was already rendered.").arg(name));
                else if (SilverstackAccess::state_running(job.state))
                    wait_render(name);
            }
        }
    }

private:
    // Four outcomes: finished is logged, running is waited for, never-offloaded gets an
    // information line, and any other state counts as interrupted and sends a notification.
    void bin(const TreeNode& n) {
        const QString name = n.name.toString();
        const QString state = _p.MediaBinOffloadState(n.PK);
        if (SilverstackAccess::state_finished(state)) {
            log::ok(_ui, QStringLiteral("'%1' was already offloaded.").arg(name));
        } else if (SilverstackAccess::state_running(state)) {
            wait_bin(n);
        } else if (SilverstackAccess::state_never_offloaded(state)) {
            const QString text =
                QStringLiteral(
                    "'%1' was never offloaded! Make sure to verify it when you have time")
                    .arg(name);
            log::info_status(_ui, text);
        } else {
            const QString text = QStringLiteral("'%1' was interrupted...").arg(name);
            log::ko_status(_ui, text);
            notify(
                QStringLiteral("[KO] Bin %1 has been interrupted. See Silverstack for error log.")
                    .arg(name));
        }
    }

    // The pause comes before the first read, so a wait lasts at least one second. Every state that
    // follows running and is not finished counts as interrupted.
    void wait_bin(const TreeNode& n) {
        const QString name = n.name.toString();
        const QString waiting = QStringLiteral("Waiting for bin : %1").arg(name);
        log::shiny_status(_ui, waiting);
        QString state;
        do {
            pause();
            state = _p.MediaBinOffloadState(n.PK);
        } while (SilverstackAccess::state_running(state));
        if (SilverstackAccess::state_finished(state)) {
            const QString done = QStringLiteral("'%1' was successfully offloaded.").arg(name);
            log::ok_status(_ui, done);
            log::shiny(_ui, QStringLiteral("'%1' just finished. Sending notification.").arg(name));
            notify(QStringLiteral("[OK] Silverstack is done offloading: ") + name);
        } else {
            const QString text =
                QStringLiteral("'%1' was interrupted... Sending notification.").arg(name);
            log::ko_status(_ui, text);
            notify(
                QStringLiteral("[KO] Bin %1 was just interrupted. See Silverstack for error log.")
                    .arg(name));
        }
    }

    // Jobs are matched by name, so two jobs with the same name share a wait. The reverse scan
    // picks the job furthest down the list.
    void wait_render(const QString& name) {
        const QString waiting = QStringLiteral("Waiting for render : %1").arg(name);
        log::shiny_status(_ui, waiting);
        QString state;
        do {
            pause();
            state.clear();
            const auto all = jobs();
            // The newest job of that name; one that is gone has the empty state.
            for (auto it = all.crbegin(); it != all.crend(); ++it)
                if (it->name.toString() == name) {
                    state = it->state;
                    break;
                }
        } while (SilverstackAccess::state_running(state));
        if (SilverstackAccess::state_finished(state)) {
            const QString done = QStringLiteral("'%1' was successfully rendered.").arg(name);
            log::ok_status(_ui, done);
            log::shiny(_ui, QStringLiteral("'%1' just finished. Sending notification.").arg(name));
            notify(QStringLiteral("[OK] Silverstack is done rendering: ") + name);
        } else {
            tilo::status(_ui, QStringLiteral("'%1' was interrupted...").arg(name));
            log::ko(_ui, QStringLiteral("'%1' was interrupted... Sending notification.").arg(name));
            notify(QStringLiteral(
                       "[KO] Rendering %1 was just interrupted. See Silverstack for error log.")
                       .arg(name));
        }
    }

    // A failed read is thrown as std::runtime_error. watch catches only Cancelled, so this error
    // leaves watch.
    QList<SilverstackAccess::JobRecord> jobs() {
        auto all = _p.getJobs();
        if (!all)
            throw std::runtime_error(all.error().toStdString());
        return *all;
    }

    // Reverses the list order and keeps only jobs whose queue name is "rendering".
    static QList<SilverstackAccess::JobRecord>
    renders_newest_first(const QList<SilverstackAccess::JobRecord>& all) {
        QList<SilverstackAccess::JobRecord> out;
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if (it->jobquename.toString() == QLatin1String("rendering"))
                out << *it;
        return out;
    }

    // sleep_ms returning false means the job was cancelled. Throwing unwinds the whole walk back
    // to watch.
    void pause() {
        if (!tilo::sleep_ms(_ui, 1000))
            throw Cancelled{};
    }

    void notify(const QString& message) { watch_notify(_ui, message, _hook, _send); }

    tilo::JobChannel* _ui;
    QString _hook;
    SilverstackAccess::Project& _p;
    // _p and _send are references, so the Pass must not outlive the project or the Sender. In
    // watch both outlive the Pass.
    const Sender& _send;
};

} // namespace

// The fetch result only supplies the failure text. If the fetch fails but a tree read earlier is
// still held, that tree is listed without an error.
tilo::Result<QList<FolderListEntry>> get_folder_list(ProjectPtr handle) {
    using Answer = tilo::Result<QList<FolderListEntry>>;
    handle = handle_or_console(handle);
    if (!handle)
        return Answer::failure(QStringLiteral("No Silverstack project was chosen."));
    // A tree read before stands when the database cannot be read now.
    const auto fetched = handle->fetchFolderStructure();
    if (!handle->FolderStructure || handle->FolderStructure->empty())
        return Answer::failure(fetched ? QStringLiteral("The Silverstack project has no folders.")
                                       : fetched.error());
    QList<FolderListEntry> out;
    list_folders(*handle->FolderStructure, QString(), out);
    return out;
}

// A missing key or a key of 0 gives nothing. A match is returned as a copy, so it stays valid
// after the tree is rebuilt.
std::optional<TreeNode> get_folder(ProjectPtr handle, std::optional<qint64> key) {
    handle = handle_or_console(handle);
    if (!handle)
        return std::nullopt;
    handle->fetchFolderStructure();
    if (!handle->FolderStructure || handle->FolderStructure->empty() || !key || *key == 0)
        return std::nullopt;
    if (const TreeNode* n = find_node(*handle->FolderStructure, *key))
        return *n;
    return std::nullopt;
}

// False both when the instance lookup fails and when it finds no instance.
bool status_check() {
    const auto found = SilverstackAccess::findSilverstackInstances();
    return found && !found->isEmpty();
}

// Returns false when there is no project, no bins, or the job is cancelled. It returns true after
// a full pass even when bins or renders were interrupted, because those only produce lines and
// notifications.
bool watch(tilo::JobChannel* ui, const WatchParams& p) {
    const QString& hook = p.hook;
    const Sender& send = p.send;
    const ProjectPtr handle = handle_or_console(p.handle);
    if (!handle)
        return false;
    // Unreachable database: the previous tree stands, and its bins read as interrupted.
    if (auto rebuilt = handle->fetchFolderStructure(); !rebuilt)
        log::ko(ui, rebuilt.error());
    if (!handle->FolderStructure || handle->FolderStructure->empty()) {
        tilo::status(ui, QStringLiteral("No bin found in project. Nothing to watch!"));
        log::shiny(ui, "No bin found in project.");
        return false;
    }
    // The walk goes over its own copy, so it does not depend on the project's tree staying
    // unchanged while the Pass calls into the project.
    const SilverstackAccess::FolderTree tree = *handle->FolderStructure;
    Pass pass(ui, hook, *handle, send);
    try {
        log::shiny(ui, "Watching Silverstack offload jobs...");
        pass.offload_walk(tree);
        log::shiny(ui, "Watching Silverstack render queue...");
        pass.render_walk();
    } catch (const Cancelled&) {
        return false;
    }
    return true;
}

// "/a//" becomes "/a". A lone "/" is kept, because the loop stops at size 1.
QString without_trailing_slashes(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

namespace {

// The clip's part of a name ends at the end of the string or at '.', ' ' or '['.
bool ends_part(const QString& name, qsizetype at) {
    return at == name.size() || name[at] == u'.' || name[at] == u' ' || name[at] == u'[';
}

} // namespace

// With clip "A001C003": "A001C003.mov" and "A001C003_[0001]" match. "A001C003_230512_R1AB" matches
// because six digits are followed by '_'. "A001C003_12" has only two digits and does not match.
// "A001C0031" does not match because '1' does not end the part. An empty clip never matches.
bool names_clip(const QString& name, const QString& clip) {
    if (clip.isEmpty() || !name.startsWith(clip))
        return false;
    const qsizetype at = clip.size();
    if (ends_part(name, at))
        return true;
    if (name[at] != u'_')
        return false;
    if (at + 1 < name.size() && name[at + 1] == u'[')
        return true;
    qsizetype end = at + 1;
    while (end < name.size() && name[end].isDigit())
        ++end;
    // A camera's long clip name goes on with its date and card after the short one
    // (A001C003_230512_R1AB): digits, then "_".
    return end - (at + 1) >= 3 && (ends_part(name, end) || name[end] == u'_');
}

// Tries both directions, so either name may be the longer form.
bool same_clip(const QString& a, const QString& b) {
    return names_clip(a, b) || names_clip(b, a);
}

// Only the item's own name and its parent folder's name are compared. "/cards/A001C003_230512/"
// checks "A001C003_230512" and "cards". An empty clip list gives false.
bool holds_item(const QStringList& clip_names, const QString& item) {
    const QFileInfo info(without_trailing_slashes(item));
    const QString own = info.fileName();
    const QString holder = QFileInfo(info.path()).fileName();
    return std::any_of(clip_names.begin(), clip_names.end(), [&](const QString& clip) {
        return names_clip(own, clip) || names_clip(holder, clip);
    });
}

} // namespace processes::silverstack
