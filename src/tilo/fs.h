#pragma once
// File operations shared by the tools. The work helpers (copy, find_all, empty) report
// problems through the message log on the caller's job channel (or the console without
// one); the readers (listings, stats) return the errno for the caller to act on.

#include "tilo/job_channel.h"
#include "tilo/result.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct stat;

namespace tilo::fs {

// An operating-system error on a path as the tools show it:
// "[Errno 2] No such file or directory: 'PATH'".
QString errno_text(int err, const QString& path);
// The system's own text for an error number.
QString error_message(int err);

// A copy writes to a temporary file beside its destination named by this prefix and 8
// lower-case hex digits, then renames it over the destination.
inline constexpr char PARTIAL_PREFIX[] = ".tlv-part-";
// True for a name of that pattern, and only for it.
bool is_partial_copy(const char* name);

// One entry of a folder listing. The type comes from the listing itself where it can: only
// links and entries of unknown type cost a stat.
struct Entry {
    QByteArray name;   // as the file system stores it (QFile::decodeName for display)
    bool dir = false;  // a folder, or a link to one
    bool file = false; // a regular file, or a link to one
    bool link = false; // a symbolic link, whatever it points to
};
using Entries = std::vector<Entry>;

// (device, inode): the same folder reached by two paths has the same one.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// What stands under a name, links followed.
enum class Kind { Missing, Folder, File, Other, Unreadable };

// An open folder: every name below it is looked up from here, not walked from the root again.
class Folder {
public:
    explicit Folder(const QString& path);
    // The sub-folder `name` of an open folder (a link to a folder is followed), looked up from
    // the parent's descriptor: names that are not valid UTF-8 open as they are stored.
    Folder(const Folder& parent, const QByteArray& name);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    explicit operator bool() const { return _fd >= 0; }

    // The entries in the file system's order, without "." and ".."; the errno when the
    // folder cannot be listed, also when a read error cut the listing short.
    Result<Entries, int> list() const;
    // The folder's own identity; the errno when it cannot be had.
    Result<FileId, int> identity() const;
    // Stat of an entry, links followed; false (errno set) when there is none to stat.
    bool stat_entry(const QByteArray& name, struct stat& out) const;
    Kind kind_of(const QByteArray& name) const;
    // Creates a sub-folder unless an entry of that name is there already (a link included);
    // the errno when it cannot.
    Result<bool, int> make_subfolder(const QByteArray& name) const;
    // Removes the temporary files of copies that an earlier run left here (an interrupted
    // or killed run); nothing else. Returns how many were removed.
    int remove_partial_copies() const;

    // The descriptor, for the copies that read and write relative to it.
    int descriptor() const { return _fd; }

private:
    int _fd = -1;
    int _error = 0;
};

// The listing of the folder at a path (see Folder::list).
Result<Entries, int> list(const QString& folder);
// True for a folder, or a link to one.
bool is_folder(const QString& path);
// True when stat finds something under the path.
bool exists(const QString& path);
// Both regular files of the same size and modification time: a copy would change nothing.
bool same_file(const struct stat& a, const struct stat& b);
// The stat of a regular file.
bool is_regular_file(const struct stat& st);
// Both paths lead to one file (same device and inode): another spelling of the same path,
// a link, or a case-insensitive volume's other case. False when either cannot be had.
bool same_entry(const QString& a, const QString& b);

struct Listing {
    QStringList folders;
    QStringList files;
};

// Immediate sub-folders and files in the file system's listing order; the errno when the
// path is not a folder that can be listed.
Result<Listing, int> ls(const QString& folder);
// The sub-folders of ls; throws std::runtime_error when the folder cannot be listed.
QStringList lsdir(const QString& folder);
// Files in the folder and below, hidden ones included; 0 when not a folder.
std::int64_t countfiles(const QString& folder);
// Reveals a folder / opens a file with the system opener and waits for it.
void finder(const QString& path);
// Moves a file or folder to the user's Trash (throws on failure).
void trash(const QString& path);
// Removes every file directly inside the folder; sub-folders stay.
void empty(const QString& folder);
// First entry below the folder whose name contains the fragment (case-insensitive); nothing
// when none does.
std::optional<QString> find(const QString& folder, const QString& fragment);
// Every such entry, in walk order, or why the folder could not be searched (reported too).
Result<QStringList> find_all(const QString& folder, const QString& fragment);

enum class CopyOutcome {
    Hidden,      // a hidden source: never copied
    NotAFile,    // the source is not a regular file (reported)
    FilteredOut, // the filter does not match the source path
    UpToDate,    // the destination has the same size and modification time
    Copied,
    Failed,    // reported
    Cancelled, // the job was cancelled during the copy
};

// Copies one file unless it is hidden, filtered out or already in place. The destination
// is replaced atomically: the data goes to a temporary file beside it that is renamed over
// the old one. A cancel of the job stops the copy between two chunks and removes the
// temporary file.
CopyOutcome copy(const QString& src, const QString& dst,
                 const std::optional<QString>& filter = std::nullopt, JobChannel* ui = nullptr);

// What a caller of copy_at may want to see of one copy as it runs.
struct CopyHooks {
    // Bytes written since the last call, at least once per chunk.
    std::function<void(std::int64_t)> bytes;
    // Every chunk of the source as it passes to the destination. When set, the data goes
    // through a buffer (read, hand over, write) instead of the kernel's copy, so that a
    // checksum costs no second read of the source.
    std::function<void(const char*, std::size_t)> data;
    // The errno of a failed copy (0 otherwise), for callers that stop on a full disk.
    int error = 0;
};

// The copying part of copy() for a regular file whose folders are open already and whose
// source the caller has stat'ed: the same atomic replacement and the same messages.
// Copied, Failed or Cancelled.
CopyOutcome copy_at(const Folder& src_dir, const Folder& dst_dir, const QByteArray& name,
                    const struct stat& src_stat, const QString& src, const QString& dst,
                    JobChannel* ui = nullptr);
CopyOutcome copy_at(const Folder& src_dir, const Folder& dst_dir, const QByteArray& name,
                    const struct stat& src_stat, const QString& src, const QString& dst,
                    JobChannel* ui, CopyHooks& hooks);

} // namespace tilo::fs
