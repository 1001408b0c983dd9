#pragma once
// ASC MHL v2 histories: the ascmhl/ folder of a folder tree, with one manifest per
// generation and the chain file that lists each manifest with its C4 id.

#include "processes/checksum.h"
#include "tilo/result.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace processes::mhl {

inline constexpr char FOLDER[] = "ascmhl";

// What the earlier generations of a history recorded.
struct History {
    QString root;        // the folder the history describes
    int generations = 0; // manifests in the chain
    struct Recorded {
        QString xxh128;
        QString md5;
        // The file as it was recorded: size and modification time (whole seconds, UTC).
        std::int64_t size = -1;
        std::int64_t modified = 0;
    };
    std::map<QString, Recorded> files; // path relative to the root -> its recorded hashes
    struct Link {
        QString path;
        QString c4;
    };
    std::vector<Link> chain;
};

// Reads the history of `root`; no generations when it has none. The reason when its chain or
// a manifest cannot be read.
tilo::Result<History> read(const QString& root);

struct FileEntry {
    QString path; // relative to the root, '/' between names
    std::int64_t size = 0;
    QDateTime modified;
    checksum::Digests digests;
};

struct Creator {
    QString tool;
    QString version;
    QString host;
};

// Writes the next generation of `history` (process "transfer") for the files given: each
// hash "verified" where an earlier generation recorded the same value for that path,
// "original" otherwise. Adds it to the chain. The manifest's name, or why it could not be
// written.
tilo::Result<QString> write_generation(History& history, const std::vector<FileEntry>& files,
                                       const Creator& creator, const QDateTime& now);

} // namespace processes::mhl
