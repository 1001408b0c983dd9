#pragma once
// The silverstack work module: selection lists from the folder tree, the availability
// check, and the offload and render watcher.

#include "processes/DailiesPipe/silverstack_access.h"
#include "tilo/job_channel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace processes::silverstack {

struct FolderListEntry {
    QString name; // path from the top of the tree, joined with "/"
    qint64 PK = 0;
};

using ProjectPtr = std::shared_ptr<SilverstackAccess::Project>;

// Both rebuild the tree first. Without a handle they ask on the console for one.
// The folders of the tree, or why there are none to choose from.
tilo::Result<QList<FolderListEntry>> get_folder_list(ProjectPtr handle);
// The folder or bin of that key; nothing when the tree has no such entry.
std::optional<SilverstackAccess::TreeNode> get_folder(ProjectPtr handle, std::optional<qint64> key);

// A library item (a file, or a folder of frames; trailing slashes allowed) without its
// trailing slashes.
QString without_trailing_slashes(QString path);
// True when `name` is the clip `clip` itself or one of its files: equal, or `clip`
// followed by a separator that no clip name continues with: "." (extension, frame
// number), " " or "[" (frame range), "_[" or "_" with three or more digits that end the
// name or meet one of those separators or "_" (frame or span number, a camera's date). "CLIP_10" is not
// "CLIP_1"; an empty clip name names nothing. Letter case counts.
bool names_clip(const QString& name, const QString& clip);
// True when either name names the other's clip (see names_clip): the two applications
// may each carry the shorter or the longer form of a clip's name.
bool same_clip(const QString& a, const QString& b);
// True when a project already holds the library item: its own name, or its folder's
// name, names one of the project's clips.
bool holds_item(const QStringList& clip_names, const QString& item);

// True when at least one Silverstack instance is found. Opens no project.
bool status_check();

// How the watcher sends a notification; the default is tilo::sms::send.
using Sender =
    std::function<void(const QString& message, const QString& hook, tilo::JobChannel* ui)>;

// What the watch page (or the command line) hands a watch pass.
struct WatchParams {
    QString hook;
    ProjectPtr handle; // none: asked for on the console
    Sender send;       // empty: tilo::sms::send
};

// One watch pass: reports every bin and render job, waits for those still running and
// notifies the hook when each one ends. True when the project's tree has an entry.
bool watch(tilo::JobChannel* ui, const WatchParams& p);

} // namespace processes::silverstack
