#pragma once
// The `daylight` work module: FLAPI connection, jobs and scenes of the grading application,
// the sync of a Silverstack library into its scenes, and the watch of its render queue.

#include "tilo/result.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace tilo {
class JobChannel;
}
namespace SilverstackAccess {
class Project;
struct LibraryRecord;
struct TreeNode;
} // namespace SilverstackAccess
namespace bridge::flapi {
class Connection;
class QueueManager;
class Shot;
struct ScenePath;
} // namespace bridge::flapi

namespace processes::daylight {

inline const QString LOCALHOST = QStringLiteral("localhost");
inline const QString FLAPI_SEPARATOR = QStringLiteral(":");
// Every series of edits the sync makes to a scene goes under this delta name.
inline const QString DELTA_NAME = QStringLiteral("flapi-talvoren");

// True when a FLAPI connection to LOCALHOST opens; any error is printed and gives false.
bool status_check();
// Job names, or the FLAPI error's text (other errors reach the caller).
tilo::Result<QStringList> get_jobs();
// Scene names of a job, or the FLAPI error's text (other errors reach the caller).
tilo::Result<QStringList> get_scenes(const QString& job);

// ---- Sync from a Silverstack library (work function and its steps)

using ProjectPtr = std::shared_ptr<SilverstackAccess::Project>;

// What the dailies page (or the command line) hands the sync.
struct SyncParams {
    ProjectPtr project; // the Silverstack project
    QString job;        // the Daylight job
    QString template_scene;
    bool metadata_only = false;   // skips the media step
    bool clip_files_only = false; // skips metadata and cue points
};

// Media, then metadata and cue points, from the library into the job's scenes. A cancel is
// seen between clips, shots and marks (the steps throw tilo::JobCancelled); the run then ends
// false with a line saying what it did.
bool sync(tilo::JobChannel* ui, const SyncParams& p);

// The date a folder name holds, as YYYY-MM-DD; nothing when it holds none.
std::optional<QString> _get_date(const QString& name);
// True when the path names a sound file (by its extension's media type).
bool _is_audio_file(const QString& path);
// One list of tree nodes into the job's scenes; true when nothing failed. `nodes` is the
// project's own FolderStructure at the top level (every folder there names a scene).
bool _media_sync(tilo::JobChannel* ui, const bridge::flapi::Connection& conn, const QString& job,
                 std::optional<bridge::flapi::ScenePath> current_scene,
                 const bridge::flapi::ScenePath& template_path, SilverstackAccess::Project& project,
                 const std::vector<SilverstackAccess::TreeNode>& nodes);
// The library record matching a shot's clip name (name substrings both ways), or null.
const SilverstackAccess::LibraryRecord*
_find_silverstack_clip(const QString& clip_name, const SilverstackAccess::Project& project);
// Metadata of every shot of the job; true when every shot found its clip.
bool _metadata_sync(tilo::JobChannel* ui, const bridge::flapi::Connection& conn, const QString& job,
                    SilverstackAccess::Project& project);
// One mark per cue point of the clip, in the given category.
void _cue_sync(tilo::JobChannel* ui, const bridge::flapi::Shot& shot, const QString& category,
               const SilverstackAccess::LibraryRecord& record, SilverstackAccess::Project& project);
// Marks for every matched shot of the job.
void _project_cue_sync(tilo::JobChannel* ui, const bridge::flapi::Connection& conn,
                       const QString& job, SilverstackAccess::Project& project);

// ---- Render queue watch (daylight_watch.cpp)

// One pass over the local render queue, notifying through `hook` when a watched render ends.
// True when the run ended normally, false on any error.
bool watch(tilo::JobChannel* ui, const QString& hook);
bool _watch_render(tilo::JobChannel* ui, const bridge::flapi::QueueManager& queue,
                   const QString& hook);
void _wait_for_render(tilo::JobChannel* ui, const bridge::flapi::QueueManager& queue,
                      long long operation_id, const QString& hook);
// Seconds left as a clock reading "HH:MM:SS" (wraps at a day).
QString _remaining_time(double seconds);

} // namespace processes::daylight
