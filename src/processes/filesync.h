#pragma once
// End-of-day mirror: the master volume onto every reachable cloud folder and shuttle
// drive, then whatever the volume no longer holds goes from the destination to the Trash.

#include "tilo/job_channel.h"
#include "tilo/settings_values.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace processes::filesync {

// Progress of the running sync, shared by the whole process: total is the number of
// volume files times the reachable destinations, current the files handled so far.
inline std::atomic<std::int64_t> total{0};
inline std::atomic<std::int64_t> current{0};

// What a sync did, for callers that must tell a complete sync from one that is not (the
// command line's exit status).
struct Outcome {
    // At least one destination existed as a folder: the work function's result.
    bool reached = false;
    // Reachable destinations that did not end complete: a file or volume folder that could
    // not be copied, or a mirror that stopped.
    int incomplete = 0;
};

// The work function: clouds first, then shuttles. True when at least one destination
// existed as a folder.
bool all(tilo::JobChannel* ui, const tlv::SettingsValues& values);
// The same, telling what was left undone.
Outcome all_with_outcome(tilo::JobChannel* ui, const tlv::SettingsValues& values);

// The two steps of one destination, reachable for tests.
// Mirrors `src` into `dst` (new and changed files, folders created as needed).
struct Backup {
    // False when `dst` is not a folder, `src` cannot be listed or the job was cancelled.
    bool mirrored = false;
    // Files and volume folders that could not be copied.
    std::int64_t failed = 0;
};
Backup _backup(tilo::JobChannel* ui, const QString& src, const QString& dst,
               const QStringList& exclude);
// Moves to the Trash every visible entry of `dst` that `src` no longer holds (each looked
// up on its own; nothing below a volume folder that cannot be read), writes the trash
// record and opens it. True.
bool _clear(tilo::JobChannel* ui, const QString& src, const QString& dst,
            const QStringList& exclude);

} // namespace processes::filesync
