#pragma once
// End-of-day mirror: the master volume onto every reachable cloud folder and shuttle
// drive, then whatever the volume no longer holds goes from the destination to the Trash.

#include "tilo/fs.h"
#include "tilo/job_channel.h"
#include "tilo/settings_values.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace processes::filesync {

// Progress of the running sync, shared by the whole process, in bytes: total is what the
// mirrors have to go through (the volume's copied files once per reachable destination),
// current what they have gone through so far, copied or found up to date.
inline std::atomic<std::int64_t> total{0};
inline std::atomic<std::int64_t> current{0};

// How a sync runs beyond the settings values.
struct Options {
    // Each file copied in this run, by its destination path, once it is in place. Without
    // it the paths are logged on the card.
    std::function<void(const QString&)> on_copied;
    // Each copied file is hashed (XXH128) as it passes, read back from the disk and
    // compared, and every top-level folder of the destination keeps an ASC MHL history.
    bool verify = true;
    // MD5 as well, in the histories too.
    bool md5 = false;
    // Tests only: runs after the mirror has listed a volume folder (its path), so that a
    // test can pull the volume at a point it chooses.
    std::function<void(const QString&)> after_listing;
    // Tests only: runs before a copy is read back (its destination path), on the one reading
    // thread that a sync with this hook has, or on the sync's thread for a second reading.
    std::function<void(const QString&)> before_verify;
};

// What happened on one destination.
struct DestinationReport {
    QString kind; // "Cloud" or "Shuttle"
    QString path;
    enum class State { Done, Unreachable, NotMounted, Overlap, Cancelled } state = State::Done;
    std::int64_t copied = 0;
    std::int64_t copied_bytes = 0;
    std::int64_t up_to_date = 0;
    std::int64_t trashed = 0;
    std::int64_t failed = 0;
    std::int64_t verified = 0;
    bool checked = false; // the copies were verified
    // The mirror did not go through the whole volume (no volume, a destination that stopped
    // taking files): what it did not reach is neither copied nor counted.
    bool stopped = false;
    bool complete() const { return state == State::Done && failed == 0 && !stopped; }
};

// What a sync did, for callers that must tell a complete sync from one that is not (the
// command line's exit status).
struct Outcome {
    // At least one destination existed as a folder: the work function's result.
    bool reached = false;
    // Reachable destinations that did not end complete: a file or volume folder that could
    // not be copied, a clearing that could not be sure, an overlap, a mirror that stopped.
    int incomplete = 0;
    std::vector<DestinationReport> destinations;
};

// The work function: clouds first, then shuttles. True when at least one destination
// existed as a folder and every one that existed ended complete.
bool all(tilo::JobChannel* ui, const tlv::SettingsValues& values);
// The same, telling what was left undone.
Outcome all_with_outcome(tilo::JobChannel* ui, const tlv::SettingsValues& values,
                         const Options& options = {});

// What the mirror saw of the volume in this run: the clearing removes nothing below a volume
// folder that it did not list completely, or that is no longer the same folder.
struct VolumeRecord {
    // Relative path below the volume ("" for the volume itself) -> identity when listed.
    std::map<QByteArray, tilo::fs::FileId> listed;
    // Volume folders whose trouble the mirror has reported already.
    std::set<QByteArray> reported;
};

// The two steps of one destination, reachable for tests.
// Mirrors `src` into `dst` (new and changed files, folders created as needed); when verifying,
// every copy is read back from the disk while the later ones are made.
struct Backup {
    // False when `dst` is not a folder, the job was cancelled, or the destination stopped
    // taking files (full, read-only, removed).
    bool mirrored = false;
    // Files and folders that could not be copied or read.
    std::int64_t failed = 0;
    std::int64_t copied = 0;
    std::int64_t copied_bytes = 0;
    std::int64_t up_to_date = 0;
    std::int64_t verified = 0;
    // The files copied in this run with their checksums (when verifying), by path relative
    // to the destination.
    struct Copied {
        QByteArray rel;
        std::int64_t size = 0;
        QString xxh128;
        QString md5;
    };
    std::vector<Copied> files;
};
Backup _backup(tilo::JobChannel* ui, const QString& src, const QString& dst,
               const QStringList& exclude, VolumeRecord& record, const Options& options = {});
// Moves to the Trash every visible entry of `dst` that `src` no longer holds, where the
// record shows the volume folder was listed completely and it is still the same folder;
// writes the trash record and opens it.
struct Clear {
    std::int64_t trashed = 0;
    // Top-level folders of the destination whose ASC MHL history went to the Trash.
    std::set<QByteArray> histories_restarted;
    // Volume folders that could not be shown to be the ones mirrored, entries that could
    // not be moved.
    std::int64_t failed = 0;
};
// `restart` names top-level folders whose history goes to the Trash as well (a recorded file
// changed); so does the history of every top-level folder from which something is trashed.
Clear _clear(tilo::JobChannel* ui, const QString& src, const QString& dst,
             const QStringList& exclude, const VolumeRecord& record,
             const std::set<QByteArray>& restart = {});

// True when the two folders are one, or one holds the other (links resolved, compared by
// device and inode). False when either cannot be resolved.
bool overlaps(const QString& a, const QString& b);

// "1.2 GB": sizes as the Finder shows them (powers of 1000).
QString human_size(std::int64_t bytes);

} // namespace processes::filesync
