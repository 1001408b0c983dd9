#pragma once
// Checksums of copied media: XXH128 (and MD5 on request) as the bytes pass, the re-read of a
// copy from the disk rather than from memory, and the C4 ids of manifests.

#include "tilo/job_channel.h"
#include "tilo/result.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

// Copies read back from the disk beside the copying: the disk reads the early copies while
// the later ones are written. One thread writes out what was copied so far, the whole file
// system at once, which costs the copying far less than one flush per file; a few threads
// then read the copies written out, several reads in flight keeping the disk busy. The
// results are taken in the order the copies were handed over.
class ReadBack {
public:
    struct Job {
        QByteArray copy; // path of the copy
        // Path of the original, hashed here as well when its copy was not hashed as it passed.
        QByteArray original;
        // Set once wait() says the job is done: the copy's checksum or the errno (ECANCELED
        // on cancel)...
        tilo::Result<Digests, int> back = tilo::Result<Digests, int>::failure(0);
        // ...and the original's, when it was asked for.
        tilo::Result<Digests, int> source = tilo::Result<Digests, int>::failure(0);
        bool done = false; // under the mutex
    };
    // The copies are below the folder `root`. `before` (tests only) runs before each read,
    // one at a time.
    ReadBack(tilo::JobChannel* ui, const QByteArray& root, bool md5, int threads,
             std::function<void(const QByteArray&)> before = {});
    // Stops and waits for the reads under way; the jobs not started stay undone.
    ~ReadBack();
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // Hands over a copy in place; its index is the number of copies handed over before.
    void add(QByteArray copy, QByteArray original = {});
    // True once job `i` is done, waiting up to `ms` for it.
    bool wait(std::size_t i, int ms);
    // A job that is done; its fields stay as they are from then on.
    const Job& job(std::size_t i);
    // Frees what job `i` holds once its result was taken: a day of many files keeps only the
    // ones not yet taken.
    void release(std::size_t i);
    // Bytes of copies read since the last call.
    std::int64_t take_bytes() { return _bytes.exchange(0); }

private:
    void work();
    void write_out();

    tilo::JobChannel* _ui;
    bool _md5;
    std::function<void(const QByteArray&)> _before;
    std::mutex _mutex, _before_mutex;
    // The writer, the readers and the taker of results each wait on their own.
    std::condition_variable _flush, _work, _done;
    bool _writer_waiting = false, _taker_waiting = false;
    // A deque keeps the jobs where they are as more are added.
    std::deque<Job> _jobs;
    std::size_t _next = 0;
    // The jobs below this index are on the disk: readers take only those.
    std::size_t _written = 0;
    int _root = -1;
    bool _stop = false;
    std::atomic<std::int64_t> _bytes{0};
    std::vector<std::thread> _threads;
};

// The C4 id of some bytes: "c4" and the SHA-512 in base 58, 90 characters.
QString c4_id(const QByteArray& data);

} // namespace processes::checksum
