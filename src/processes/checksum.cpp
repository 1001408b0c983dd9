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

struct Aligned {
    char* p = static_cast<char*>(std::aligned_alloc(ALIGN, BLOCK));
    ~Aligned() { std::free(p); }
};

QString hex(const unsigned char* bytes, std::size_t n) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n)).toHex());
}

// Reads [from, to) of `fd` into the hasher; false with errno set.
bool feed(int fd, off_t from, off_t to, char* buf, Hasher& h, tilo::JobChannel* ui,
          const std::function<void(std::int64_t)>& bytes) {
    for (off_t at = from; at < to;) {
        if (tilo::cancelled(ui)) {
            errno = ECANCELED;
            return false;
        }
        const auto want = static_cast<std::size_t>(std::min<off_t>(to - at, BLOCK));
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
    Aligned buf;
    Hasher h(md5);
    if (!feed(f.fd, 0, st.st_size, buf.p, h, ui, {}))
        return tilo::Result<Digests, int>::failure(errno);
    return h.finish();
}

tilo::Result<Digests, int> hash_from_disk(int dir_fd, const QByteArray& name, bool md5,
                                          tilo::JobChannel* ui,
                                          const std::function<void(std::int64_t)>& bytes) {
    using R = tilo::Result<Digests, int>;
    Fd plain{::openat(dir_fd, name.constData(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (plain.fd < 0 || ::fstat(plain.fd, &st) != 0)
        return R::failure(errno);
    const off_t size = st.st_size;
    const off_t whole = size - size % static_cast<off_t>(ALIGN);
    Aligned buf;
    if (!buf.p)
        return R::failure(ENOMEM);
    Hasher h(md5);
#if defined(__linux__)
    Fd direct{::openat(dir_fd, name.constData(), O_RDONLY | O_CLOEXEC | O_DIRECT)};
#else
    Fd direct;
#endif
    auto through_cache = [&]() -> R {
        // tmpfs and some network file systems refuse O_DIRECT: write the pages out, drop
        // them, and read what the disk gives back.
        ::fdatasync(plain.fd);
#if defined(__APPLE__)
        ::fcntl(plain.fd, F_NOCACHE, 1);
#else
        ::posix_fadvise(plain.fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
        if (!feed(plain.fd, 0, size, buf.p, h, ui, bytes))
            return R::failure(errno);
        return h.finish();
    };
    if (direct.fd < 0)
        return through_cache();
    // The aligned body straight from the disk, the last partial block through the plain
    // descriptor (its pages dropped first).
    if (!feed(direct.fd, 0, whole, buf.p, h, ui, bytes)) {
        // Some file systems take O_DIRECT at the open and refuse it at the read.
        if (errno != EINVAL)
            return R::failure(errno);
        h.finish();
        return through_cache();
    }
    if (whole < size) {
        ::posix_fadvise(plain.fd, whole, 0, POSIX_FADV_DONTNEED);
        if (!feed(plain.fd, whole, size, buf.p, h, ui, bytes))
            return R::failure(errno);
    }
    return h.finish();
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
