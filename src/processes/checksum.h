#pragma once
// Checksums of copied media: XXH128 (and MD5 on request) as the bytes pass, the re-read of a
// copy from the disk rather than from memory, and the C4 ids of manifests.

#include "tilo/job_channel.h"
#include "tilo/result.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace processes::checksum {

struct Digests {
    QString xxh128; // 32 lower-case hex digits, as xxhsum -H2 prints them
    QString md5;    // empty unless asked for
    bool operator==(const Digests&) const = default;
};

// A running checksum of a stream of bytes.
class Hasher {
public:
    explicit Hasher(bool md5);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void update(const char* data, std::size_t size);
    // The digests of what was fed; the hasher starts again empty.
    Digests finish();

private:
    struct State;
    std::unique_ptr<State> _s;
};

// Hashes the file `name` of the folder `dir_fd` from the disk: with O_DIRECT where the file
// system takes it, else after its pages were written out and dropped from the cache. The
// errno when it cannot be read; ECANCELED when the job was cancelled.
tilo::Result<Digests, int> hash_from_disk(int dir_fd, const QByteArray& name, bool md5,
                                          tilo::JobChannel* ui = nullptr,
                                          const std::function<void(std::int64_t)>& bytes = {});
// The same through the page cache, for files that were not just written.
tilo::Result<Digests, int> hash_file(int dir_fd, const QByteArray& name, bool md5,
                                     tilo::JobChannel* ui = nullptr);

// The C4 id of some bytes: "c4" and the SHA-512 in base 58, 90 characters.
QString c4_id(const QByteArray& data);

} // namespace processes::checksum
