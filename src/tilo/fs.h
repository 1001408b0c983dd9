#pragma once
// File operations shared by the tools. Stateless; problems are reported through
// the message log on the caller's job channel (or the console without one).

#include "tilo/job_channel.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct stat;

namespace tilo::fs {

// A copy writes to a temporary file beside its destination named by this prefix and 8
// lower-case hex digits, then renames it over the destination.
inline constexpr char PARTIAL_PREFIX[] = ".tlv-part-";
// True for a name of that pattern, and only for it.
bool is_partial_copy(const char* name);
// Removes the temporary files of copies that an earlier run left in an open folder (an
// interrupted or killed run); nothing else. Returns how many were removed.
int remove_partial_copies(int dir_fd);

struct Listing {
    QStringList folders;
    QStringList files;
};

// Immediate sub-folders and files in the file system's listing order; no value
// when the path is not a folder that can be listed.
std::optional<Listing> ls(const QString& folder);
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
// First entry below the folder whose name contains the fragment (case-insensitive).
std::optional<QString> find(const QString& folder, const QString& fragment);
// Every such entry, in walk order; no value when the path is not a folder.
std::optional<QStringList> find_all(const QString& folder, const QString& fragment);

// Copies one file unless it is hidden (no value), filtered out or already in place
// (same size and modification time). The destination is replaced atomically: the
// data goes to a temporary file beside it that is renamed over the old one. A cancel of the
// job stops the copy between two chunks and removes the temporary file.
// False when the source is not a regular file; true otherwise, copied or not.
std::optional<bool> copy(const QString& src, const QString& dst,
                         const std::optional<QString>& filter = std::nullopt,
                         JobChannel* ui = nullptr);

// The copying part of copy() for a regular file whose folders are open already and whose
// source the caller has stat'ed: the same atomic replacement and the same messages.
// False when the file could not be copied.
bool copy_at(int src_dir, int dst_dir, const QByteArray& name, const struct stat& src_stat,
             const QString& src, const QString& dst, JobChannel* ui = nullptr);

} // namespace tilo::fs
