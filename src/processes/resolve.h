#pragma once
// The `resolve` work module: reachability of the editing application, the sync of the
// Silverstack library into a linked project, and the render watch.

#include "processes/DailiesPipe/DaVinciAccess.h"
#include "processes/DailiesPipe/silverstack_access.h"
#include "tilo/job_channel.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace processes::resolve {

using ResolvePtr = std::shared_ptr<DaVinciAccess::Project>;
using SilverstackPtr = std::shared_ptr<SilverstackAccess::Project>;
namespace dvr = bridge::resolve;

// True when the application's scripting interface answers (DaVinciAccess::init).
bool status_check();

// ---------------------------------------------------------------- sync

// What the dailies page (or the command line) hands the sync.
struct SyncParams {
    SilverstackPtr silverstack; // none: asked for on the console
    ResolvePtr project;         // none: the first project of the application's root folder
    bool metadata_only = false;
    bool clip_files_only = false;
};

// What a sync did and what the application refused, for its last line.
struct SyncTally {
    int imported = 0;
    int metadata = 0;
    int markers = 0;
    int refused_imports = 0;
    int refused_writes = 0;
    // "N media imported, metadata written to N clips, N markers added"
    QString done() const;
};

// The whole sync: media (unless metadata-only), then metadata and markers (unless
// clip-files-only). A refused import or write is reported and counted, and the sync goes on
// and ends false. A cancel ends it with a line that says what was done.
bool sync(tilo::JobChannel* ui, const SyncParams& p);

// The name itself when it holds a date, else nothing. Names with "AAD" never do.
std::optional<QString> _get_date(const QString& name);

// Mirrors the tree nodes as media-pool folders under `parent` and imports what is missing.
// False when an import was refused (each one reported for its bin).
bool _media_sync(tilo::JobChannel* ui, const ResolvePtr& project, const dvr::Folder& parent,
                 const SilverstackPtr& silverstack,
                 const std::vector<SilverstackAccess::TreeNode>& nodes, SyncTally* tally = nullptr);

// The library record whose name matches the item's name, or nothing.
const SilverstackAccess::LibraryRecord* _find_silverstack_clip(const dvr::Clip& item,
                                                               const SilverstackPtr& silverstack);

// The 28 metadata fields of a matched clip, in the order they are written.
nlohmann::ordered_json metadata_map(const SilverstackAccess::LibraryRecord& record,
                                    const std::optional<QString>& shooting_day);

// Writes metadata and flags to every video clip under `folder` that the library holds (the
// others are passed over with an information line); false when the application refused a
// write.
bool _metadata_sync(tilo::JobChannel* ui, const ResolvePtr& project, const dvr::Folder& folder,
                    const SilverstackPtr& silverstack, const std::optional<QString>& shooting_day,
                    SyncTally* tally = nullptr);

// Adds the record's cue points as markers; false when the application refused one.
bool _cue_sync(tilo::JobChannel* ui, const dvr::Clip& item,
               const SilverstackAccess::LibraryRecord& record, const SilverstackPtr& silverstack,
               SyncTally* tally = nullptr);
QStringList _timelines_cue_sync(tilo::JobChannel* ui, const ResolvePtr& project,
                                const SilverstackPtr& silverstack, SyncTally* tally = nullptr);
QStringList _media_pool_cue_sync(tilo::JobChannel* ui, const ResolvePtr& project,
                                 const dvr::Folder& folder, const SilverstackPtr& silverstack,
                                 QStringList handled, SyncTally* tally = nullptr);

// ---------------------------------------------------------------- render watch

// What the watch page (or the command line) hands a run of the render watch.
struct WatchParams {
    ResolvePtr project; // none: nothing to watch
    QString hook;
};

// One run of the render watch (its own file, resolve_watch.cpp). True when the run ended with
// a completed render or found nothing to watch; false when the render was cancelled or
// failed, or the application went away.
bool watch(tilo::JobChannel* ui, const WatchParams& p);
bool _watch_render(tilo::JobChannel* ui, const ResolvePtr& project, const QString& hook);

// One line of a poll cycle's report: codec, status, percentage and, while the job renders
// between 0 and 100 %, the remaining time as HH:MM:SS.
QString report_line(const QString& codec, const QString& status, int percent,
                    long long remaining_ms);

} // namespace processes::resolve
