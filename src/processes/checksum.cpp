#include "processes/checksum.h"

#include <openssl/evp.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace processes::checksum {
namespace {

// One request at a time of this size keeps a re-read near the disk's speed while the
// buffer stays small whatever the file size.
constexpr std::size_t BLOCK = std::size_t(4) << 20;
// O_DIRECT wants buffers, offsets and sizes aligned to the logical block size.
constexpr std::size_t ALIGN = 4096;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// One per thread, kept: a read-back of many small files would otherwise map and unmap a
// buffer for each.
struct Aligned {
    char* p = static_cast<char*>(std::aligned_alloc(ALIGN, BLOCK));
    ~Aligned() { std::free(p); }
    Aligned() = default;
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
};

QString hex(const unsigned char* bytes, std::size_t n) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n)).toHex());
}

// Reads [from, to) of `fd` into the hasher, in requests rounded up to `align` bytes; false
// with errno set.
bool feed(int fd, off_t from, off_t to, char* buf, Hasher& h, tilo::JobChannel* ui,
          const std::function<void(std::int64_t)>& bytes, std::size_t align) {
    for (off_t at = from; at < to;) {
        if (tilo::cancelled(ui)) {
            errno = ECANCELED;
            return false;
        }
        const auto left = static_cast<std::size_t>(std::min<off_t>(to - at, BLOCK));
        const std::size_t want = (left + align - 1) / align * align;
        const ssize_t n = ::pread(fd, buf, want, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break; // shorter than it was: the caller compares the digests
        h.update(buf, static_cast<std::size_t>(n));
        at += n;
        if (bytes)
            bytes(n);
    }
    return true;
}

} // namespace

struct Hasher::State {
    XXH3_state_t xxh{};
    EVP_MD_CTX* md5 = nullptr;
};

Hasher::Hasher(bool md5) : _s(std::make_unique<State>()) {
    XXH3_128bits_reset(&_s->xxh);
    if (md5) {
        _s->md5 = EVP_MD_CTX_new();
        EVP_DigestInit_ex(_s->md5, EVP_md5(), nullptr);
    }
}

Hasher::~Hasher() {
    if (_s->md5)
        EVP_MD_CTX_free(_s->md5);
}

void Hasher::update(const char* data, std::size_t size) {
    XXH3_128bits_update(&_s->xxh, data, size);
    if (_s->md5)
        EVP_DigestUpdate(_s->md5, data, size);
}

Digests Hasher::finish() {
    Digests d;
    XXH128_canonical_t canon;
    XXH128_canonicalFromHash(&canon, XXH3_128bits_digest(&_s->xxh));
    d.xxh128 = hex(canon.digest, sizeof canon.digest);
    XXH3_128bits_reset(&_s->xxh);
    if (_s->md5) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(_s->md5, out, &len);
        d.md5 = hex(out, len);
        EVP_DigestInit_ex(_s->md5, EVP_md5(), nullptr);
    }
    return d;
}

tilo::Result<Digests, int> hash_file(int dir_fd, const QByteArray& name, bool md5,
                                     tilo::JobChannel* ui) {
    Fd f{::openat(dir_fd, name.constData(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0)
        return tilo::Result<Digests, int>::failure(errno);
    static thread_local Aligned buf;
    Hasher h(md5);
    if (!feed(f.fd, 0, st.st_size, buf.p, h, ui, {}, 1))
        return tilo::Result<Digests, int>::failure(errno);
    return h.finish();
}

tilo::Result<Digests, int> hash_from_disk(int dir_fd, const QByteArray& name, bool md5,
                                          tilo::JobChannel* ui,
                                          const std::function<void(std::int64_t)>& bytes) {
    using R = tilo::Result<Digests, int>;
    static thread_local Aligned buf;
    if (!buf.p)
        return R::failure(ENOMEM);
    Hasher h(md5);
#if defined(__linux__)
    Fd direct{::openat(dir_fd, name.constData(), O_RDONLY | O_CLOEXEC | O_DIRECT)};
    // tmpfs and some network file systems refuse O_DIRECT at the open.
    if (direct.fd < 0 && errno != EINVAL)
        return R::failure(errno);
    struct stat st {};
    if (direct.fd >= 0 && ::fstat(direct.fd, &st) != 0)
        return R::failure(errno);
    // Whole blocks straight from the disk, the last one too: a direct read that passes the
    // end of the file stops there.
    if (direct.fd >= 0) {
        if (feed(direct.fd, 0, st.st_size, buf.p, h, ui, bytes, ALIGN))
            return h.finish();
        // Some file systems take O_DIRECT at the open and refuse it at the read.
        if (errno != EINVAL)
            return R::failure(errno);
        h.finish();
    }
#endif
    // Without O_DIRECT: the pages are written out, dropped, and read from what the disk
    // gives back.
    Fd plain{::openat(dir_fd, name.constData(), O_RDONLY | O_CLOEXEC)};
    struct stat pst {};
    if (plain.fd < 0 || ::fstat(plain.fd, &pst) != 0)
        return R::failure(errno);
    ::fdatasync(plain.fd);
#if defined(__APPLE__)
    ::fcntl(plain.fd, F_NOCACHE, 1);
#else
    ::posix_fadvise(plain.fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
    if (!feed(plain.fd, 0, pst.st_size, buf.p, h, ui, bytes, 1))
        return R::failure(errno);
    return h.finish();
}

ReadBack::ReadBack(tilo::JobChannel* ui, const QByteArray& root, bool md5, int threads,
                   std::function<void(const QByteArray&)> before)
    : _ui(ui), _md5(md5), _before(std::move(before)) {
#if defined(__linux__)
    _root = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (_root >= 0)
        _threads.emplace_back([this] { write_out(); });
#else
    (void)root;
#endif
    for (int i = 0; i < std::max(1, threads); ++i)
        _threads.emplace_back([this] { work(); });
}

ReadBack::~ReadBack() {
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _flush.notify_all();
    _work.notify_all();
    for (auto& t : _threads)
        t.join();
    if (_root >= 0)
        ::close(_root);
}

// The copier hands over a file at a time, many thousands of them: a thread is woken only
// when it waits for exactly that.
void ReadBack::add(QByteArray copy, QByteArray original) {
    std::lock_guard lock(_mutex);
    _jobs.push_back({std::move(copy), std::move(original)});
    if (_root < 0) {
        // Without the writer, a direct read writes out its own file first.
        _written = _jobs.size();
        _work.notify_one();
    } else if (_writer_waiting) {
        _flush.notify_one();
    }
}

void ReadBack::write_out() {
#if defined(__linux__)
    std::unique_lock lock(_mutex);
    for (;;) {
        _writer_waiting = true;
        _flush.wait(lock, [&] { return _stop || _written < _jobs.size(); });
        _writer_waiting = false;
        if (_stop)
            return;
        const std::size_t upto = _jobs.size();
        lock.unlock();
        // Every copy handed over before this call is on the disk when it returns. A failure
        // to write shows in what the read gives back.
        ::syncfs(_root);
        lock.lock();
        _written = upto;
        _work.notify_all();
        // A short pause between two calls lets the copies pile up: each call commits the
        // file system's journal, which holds up the copier, and a pause as long as the call
        // itself starved the readers.
        _flush.wait_for(lock, std::chrono::milliseconds(50), [&] { return _stop; });
    }
#endif
}

bool ReadBack::wait(std::size_t i, int ms) {
    std::unique_lock lock(_mutex);
    auto done = [&] { return i < _jobs.size() && _jobs[i].done; };
    if (done() || ms <= 0)
        return done();
    _taker_waiting = true;
    const bool ok = _done.wait_for(lock, std::chrono::milliseconds(ms), done);
    _taker_waiting = false;
    return ok;
}

const ReadBack::Job& ReadBack::job(std::size_t i) {
    std::lock_guard lock(_mutex);
    return _jobs[i];
}

void ReadBack::release(std::size_t i) {
    std::lock_guard lock(_mutex);
    _jobs[i] = Job{};
    _jobs[i].done = true;
}

void ReadBack::work() {
    const std::function<void(std::int64_t)> bytes = [this](std::int64_t n) { _bytes += n; };
    std::unique_lock lock(_mutex);
    for (;;) {
        _work.wait(lock, [&] { return _stop || _next < _written; });
        if (_stop)
            return;
        const std::size_t i = _next++;
        Job& j = _jobs[i];
        lock.unlock();
        using R = tilo::Result<Digests, int>;
        if (tilo::cancelled(_ui)) {
            j.back = R::failure(ECANCELED);
        } else {
            if (!j.original.isEmpty())
                j.source = hash_file(AT_FDCWD, j.original, _md5, _ui);
            if (_before) {
                std::lock_guard one(_before_mutex);
                _before(j.copy);
            }
            j.back = hash_from_disk(AT_FDCWD, j.copy, _md5, _ui, bytes);
        }
        lock.lock();
        j.done = true;
        if (_taker_waiting)
            _done.notify_all();
    }
}

QString c4_id(const QByteArray& data) {
    unsigned char digest[64];
    unsigned int len = 0;
    EVP_Digest(data.constData(), static_cast<std::size_t>(data.size()), digest, &len, EVP_sha512(),
               nullptr);
    static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // The digest as one big-endian number, divided by 58 until nothing is left.
    std::vector<unsigned char> n(digest, digest + 64);
    QByteArray digits;
    auto zero = [&] {
        for (unsigned char c : n)
            if (c)
                return false;
        return true;
    };
    while (!zero()) {
        unsigned rem = 0;
        for (auto& c : n) {
            const unsigned cur = rem * 256 + c;
            c = static_cast<unsigned char>(cur / 58);
            rem = cur % 58;
        }
        digits.prepend(alphabet[rem]);
    }
    while (digits.size() < 88)
        digits.prepend('1');
    return QStringLiteral("c4") + QString::fromLatin1(digits);
}

} // namespace processes::checksum
