#include "tilo/fs.h"

#include "platform/platform.h"
#include "tilo/log.h"

#include <QDir>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace tilo::fs {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString join(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Depth first, parents before children; links to folders are not entered and
// unreadable folders are passed over silently.
template <typename Visit> bool walk(const QString& folder, Visit&& visit) {
    auto entries = list(folder);
    if (!entries)
        return true;
    QStringList dirs, files;
    for (const auto& e : *entries)
        (e.dir ? dirs : files) << QFile::decodeName(e.name);
    if (!visit(folder, dirs, files))
        return false;
    for (const auto& e : *entries)
        if (e.dir && !e.link)
            if (!walk(join(folder, QFile::decodeName(e.name)), visit))
                return false;
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A copy stops between two chunks when its job is cancelled; a chunk takes a few tens of
// milliseconds even on a slow disk.
constexpr off_t CHUNK = off_t(32) << 20;

// Copies the bytes with the kernel's copy where it can, read/write otherwise (always when
// the caller wants to see the data). False with errno set on failure, ECANCELED when the job
// was cancelled.
bool copy_data(int in, int out, off_t size, JobChannel* ui, CopyHooks* hooks) {
    off_t done = 0;
    auto advanced = [&](std::int64_t n) {
        if (hooks && hooks->bytes)
            hooks->bytes(n);
    };
#if defined(__linux__)
    while (!(hooks && hooks->data) && done < size) {
        if (cancelled(ui)) {
            errno = ECANCELED;
            return false;
        }
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr,
                                      static_cast<size_t>(std::min(size - done, CHUNK)), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EINVAL || errno == EBADF))
                break; // not supported here: fall back below
            return false;
        }
        if (n == 0)
            break;
        done += n;
        advanced(n);
    }
    if (done == size) {
        // The file may have grown since stat: drain what is left.
        char probe[1];
        if (::pread(in, probe, 1, done) == 0)
            return true;
    }
    if (::lseek(in, done, SEEK_SET) < 0 || ::lseek(out, done, SEEK_SET) < 0)
        return false;
#endif
    // Large enough that a read and a write cost little per byte, small enough to stay in the
    // processor's cache between the read, the checksum and the write (a quarter faster than
    // 4 MB). One per thread, never cleared: a mirror of many small files would otherwise
    // spend its time zeroing a fresh buffer for each.
    constexpr std::size_t BUF = std::size_t(256) << 10;
    static thread_local const std::unique_ptr<char[]> buf(new char[BUF]);
    for (;;) {
        if (cancelled(ui)) {
            errno = ECANCELED;
            return false;
        }
        ssize_t n = ::read(in, buf.get(), BUF);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (hooks && hooks->data)
            hooks->data(buf.get(), static_cast<std::size_t>(n));
        for (ssize_t w = 0; w < n;) {
            ssize_t m = ::write(out, buf.get() + w, static_cast<size_t>(n - w));
            if (m < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            w += m;
        }
        advanced(n);
    }
}

// The process's file creation mask, read without changing it (umask() can only be read
// by setting it, which would race with other threads creating files). Unknown: every bit.
mode_t creation_mask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint m = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return static_cast<mode_t>(m);
            }
    return 0777;
}

// Writes into a temporary file in the destination folder and renames it over the
// destination, so an interrupted copy never leaves a truncated file under the real name.
// Names are relative to the folder descriptors (AT_FDCWD for plain paths): with open folders a
// copy costs no walk from the root.
// The copy was stopped by a cancel of its job: nothing to report.
struct CopyCancelled {};

// The temporary name is short and of fixed length whatever the file's own name, so that
// every name the destination accepts can be copied: the prefix and 8 hex digits.
QByteArray temp_name(const QByteArray& dst_name) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    const qsizetype base = dst_name.lastIndexOf('/') + 1;
    return dst_name.left(base) + PARTIAL_PREFIX +
           QByteArray::number(rng(), 16).rightJustified(8, '0');
}

void copy_replace_at(int src_dir, const QByteArray& src_name, int dst_dir,
                     const QByteArray& dst_name, const QString& src, const QString& dst,
                     const struct stat& sst, JobChannel* ui, CopyHooks* hooks) {
    Fd in{::openat(src_dir, src_name.constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        if (hooks)
            hooks->error = errno;
        throw std::runtime_error(errno_text(errno, src).toStdString());
    }
    // Created with the final permissions where the creation mask leaves them whole, which
    // saves a call per file; otherwise private until they are set.
    static const mode_t mask = creation_mask();
    const mode_t mode = sst.st_mode & 07777;
    const bool exact = (mode & 0777 & ~mask) == mode;
    QByteArray tmp;
    Fd out;
    for (int attempt = 0; out.fd < 0 && attempt < 8; ++attempt) {
        tmp = temp_name(dst_name);
        out.fd = ::openat(dst_dir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          exact ? mode : 0600);
        if (out.fd < 0 && errno != EEXIST)
            break;
    }
    if (out.fd < 0) {
        if (hooks)
            hooks->error = errno;
        throw std::runtime_error(errno_text(errno, dst).toStdString());
    }
    auto fail = [&](int err) {
        ::unlinkat(dst_dir, tmp.constData(), 0);
        if (hooks)
            hooks->error = err;
        if (err == ECANCELED)
            throw CopyCancelled{};
        throw std::runtime_error(errno_text(err, dst).toStdString());
    };
    if (!copy_data(in.fd, out.fd, sst.st_size, ui, hooks))
        fail(errno);
    if (!exact && ::fchmod(out.fd, mode) != 0)
        fail(errno);
#if defined(__APPLE__)
    const timespec times[2] = {sst.st_atimespec, sst.st_mtimespec};
#else
    const timespec times[2] = {sst.st_atim, sst.st_mtim};
#endif
    if (::futimens(out.fd, times) != 0)
        fail(errno);
#if defined(__APPLE__)
    ::fchflags(out.fd, sst.st_flags);
#endif
    if (::close(out.fd) != 0) {
        out.fd = -1;
        fail(errno);
    }
    out.fd = -1;
    if (::renameat(dst_dir, tmp.constData(), dst_dir, dst_name.constData()) != 0)
        fail(errno);
}

// The atomic copy with its failure reported on the channel.
CopyOutcome copy_reported(int src_dir, const QByteArray& src_name, int dst_dir,
                          const QByteArray& dst_name, const QString& src, const QString& dst,
                          const struct stat& sst, JobChannel* ui, CopyHooks* hooks = nullptr) {
    if (hooks)
        hooks->error = 0;
    try {
        copy_replace_at(src_dir, src_name, dst_dir, dst_name, src, dst, sst, ui, hooks);
        return CopyOutcome::Copied;
    } catch (const CopyCancelled&) {
        return CopyOutcome::Cancelled;
    } catch (const std::exception& e) {
        log::ko(ui, QStringLiteral("Cannot copy '%1' to '%2'.").arg(src, dst));
        log::ko(ui, e);
        return CopyOutcome::Failed;
    }
}

bool same_mtime(const struct stat& a, const struct stat& b) {
#if defined(__APPLE__)
    return a.st_mtimespec.tv_sec == b.st_mtimespec.tv_sec &&
           a.st_mtimespec.tv_nsec == b.st_mtimespec.tv_nsec;
#else
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
#endif
}

} // namespace

QString error_message(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString errno_text(int err, const QString& path) {
    return QStringLiteral("[Errno %1] %2: '%3'").arg(err).arg(error_message(err), path);
}

Folder::Folder(const QString& path)
    : _fd(::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (_fd < 0)
        _error = errno;
}

Folder::Folder(const Folder& parent, const QByteArray& name)
    : _fd(parent._fd < 0
              ? -1
              : ::openat(parent._fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (_fd < 0)
        _error = parent._fd < 0 ? parent._error : errno;
}

Folder::~Folder() {
    if (_fd >= 0)
        ::close(_fd);
}

Result<Entries, int> Folder::list() const {
    if (_fd < 0)
        return Result<Entries, int>::failure(_error);
    // fdopendir takes the descriptor over: give it its own.
    const int own = ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return Result<Entries, int>::failure(errno);
    DIR* d = ::fdopendir(own);
    if (!d) {
        const int err = errno;
        ::close(own);
        return Result<Entries, int>::failure(err);
    }
    Entries out;
    // readdir answers null both at the end and on a read error: only errno tells them apart,
    // and a listing cut short must not pass for a whole one.
    int err = 0;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            err = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        Entry en;
        en.name = QByteArray(e->d_name);
        const unsigned char type = e->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            en.link = type == DT_LNK;
            struct stat st {};
            if (type == DT_UNKNOWN) {
                struct stat lst {};
                en.link = ::fstatat(_fd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(lst.st_mode);
            }
            if (::fstatat(_fd, e->d_name, &st, 0) == 0) {
                en.dir = S_ISDIR(st.st_mode);
                en.file = S_ISREG(st.st_mode);
            }
        } else {
            en.dir = type == DT_DIR;
            en.file = type == DT_REG;
        }
        out.push_back(std::move(en));
    }
    ::closedir(d);
    if (err != 0)
        return Result<Entries, int>::failure(err);
    return out;
}

Result<FileId, int> Folder::identity() const {
    struct stat st {};
    if (_fd < 0)
        return Result<FileId, int>::failure(_error);
    if (::fstat(_fd, &st) != 0)
        return Result<FileId, int>::failure(errno);
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool Folder::stat_entry(const QByteArray& name, struct stat& out) const {
    return ::fstatat(_fd, name.constData(), &out, 0) == 0;
}

Kind Folder::kind_of(const QByteArray& name) const {
    struct stat st {};
    if (!stat_entry(name, st))
        return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unreadable;
    if (S_ISDIR(st.st_mode))
        return Kind::Folder;
    return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

Result<bool, int> Folder::make_subfolder(const QByteArray& name) const {
    struct stat st {};
    if (::fstatat(_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (::mkdirat(_fd, name.constData(), 0777) != 0 && errno != EEXIST)
        return Result<bool, int>::failure(errno);
    return true;
}

Result<Entries, int> list(const QString& folder) {
    return Folder(folder).list();
}

bool is_folder(const QString& path) {
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const QString& path) {
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0;
}

bool same_entry(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(native(a).constData(), &sa) != 0 || ::stat(native(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_regular_file(const struct stat& st) {
    return S_ISREG(st.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_size == b.st_size && same_mtime(a, b);
}

Result<Listing, int> ls(const QString& folder) {
    if (!is_folder(folder))
        return Result<Listing, int>::failure(ENOTDIR);
    auto entries = list(folder);
    if (!entries)
        return Result<Listing, int>::failure(entries.error());
    Listing out;
    for (const auto& e : *entries)
        (e.dir ? out.folders : out.files) << QFile::decodeName(e.name);
    return out;
}

QStringList lsdir(const QString& folder) {
    auto l = ls(folder);
    if (!l)
        throw std::runtime_error("No such folder: '" + folder.toStdString() + "'");
    return l->folders;
}

std::int64_t countfiles(const QString& folder) {
    std::int64_t n = 0;
    if (!is_folder(folder))
        return 0;
    walk(folder, [&](const QString&, const QStringList&, const QStringList& files) {
        n += files.size();
        return true;
    });
    return n;
}

void finder(const QString& path) {
    // Like the system's own opener, one that ran but found no application is not an error
    // of the work that asked for it: say so on the console and carry on.
    if (const auto complaint = platform::open(path, true))
        tilo::log::warn(nullptr, *complaint);
}

void trash(const QString& path) {
    platform::move_to_trash(path);
}

void empty(const QString& folder) {
    auto entries = list(folder);
    if (!entries)
        throw std::runtime_error(errno_text(entries.error(), folder).toStdString());
    for (const auto& e : *entries) {
        if (!e.file)
            continue;
        const QString p = join(folder, QFile::decodeName(e.name));
        if (::unlink(native(p).constData()) != 0) {
            const int err = errno;
            log::ko(nullptr, QStringLiteral("Cannot remove file %1").arg(p));
            log::ko(nullptr, errno_text(err, p));
        }
    }
}

Result<QStringList> find_all(const QString& folder, const QString& fragment) {
    if (!is_folder(folder)) {
        const QString why =
            QStringLiteral("No folder found matching '%1' in '%2'").arg(fragment, folder);
        log::ko_shiny(nullptr, why);
        return Result<QStringList>::failure(why);
    }
    const QString needle = fragment.toLower();
    QStringList out;
    walk(folder, [&](const QString& here, const QStringList& dirs, const QStringList& files) {
        for (const auto& n : dirs)
            if (n.toLower().contains(needle))
                out << join(here, n);
        for (const auto& n : files)
            if (n.toLower().contains(needle))
                out << join(here, n);
        return true;
    });
    return out;
}

std::optional<QString> find(const QString& folder, const QString& fragment) {
    if (!is_folder(folder)) {
        log::ko_shiny(
            nullptr, QStringLiteral("No folder found matching '%1' in '%2'").arg(fragment, folder));
        return std::nullopt;
    }
    const QString needle = fragment.toLower();
    std::optional<QString> found;
    walk(folder, [&](const QString& here, const QStringList& dirs, const QStringList& files) {
        for (const auto* names : {&dirs, &files})
            for (const auto& n : *names)
                if (n.toLower().contains(needle)) {
                    found = join(here, n);
                    return false;
                }
        return true;
    });
    return found;
}

CopyOutcome copy(const QString& src, const QString& dst, const std::optional<QString>& filter,
                 JobChannel* ui) {
    const QString base = src.section(QLatin1Char('/'), -1);
    if (base.startsWith(QLatin1Char('.')))
        return CopyOutcome::Hidden;
    struct stat sst {};
    if (::stat(native(src).constData(), &sst) != 0 || !S_ISREG(sst.st_mode)) {
        log::ko(ui, QStringLiteral("Error opening file %1").arg(src));
        log::simple(ui, QStringLiteral("False"));
        return CopyOutcome::NotAFile;
    }
    if (filter && !src.contains(*filter))
        return CopyOutcome::FilteredOut;
    struct stat dst_st {};
    if (::stat(native(dst).constData(), &dst_st) == 0 && same_file(sst, dst_st))
        return CopyOutcome::UpToDate;
    return copy_reported(AT_FDCWD, native(src), AT_FDCWD, native(dst), src, dst, sst, ui);
}

CopyOutcome copy_at(const Folder& src_dir, const Folder& dst_dir, const QByteArray& name,
                    const struct stat& sst, const QString& src, const QString& dst,
                    JobChannel* ui) {
    return copy_reported(src_dir.descriptor(), name, dst_dir.descriptor(), name, src, dst, sst, ui);
}

CopyOutcome copy_at(const Folder& src_dir, const Folder& dst_dir, const QByteArray& name,
                    const struct stat& sst, const QString& src, const QString& dst, JobChannel* ui,
                    CopyHooks& hooks) {
    return copy_reported(src_dir.descriptor(), name, dst_dir.descriptor(), name, src, dst, sst, ui,
                         &hooks);
}

} // namespace tilo::fs

namespace tilo::fs {

bool is_partial_copy(const char* name) {
    const std::size_t prefix = std::strlen(PARTIAL_PREFIX);
    if (std::strncmp(name, PARTIAL_PREFIX, prefix) != 0 || std::strlen(name) != prefix + 8)
        return false;
    for (const char* c = name + prefix; *c; ++c)
        if (!std::isxdigit(static_cast<unsigned char>(*c)) ||
            std::isupper(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

int Folder::remove_partial_copies() const {
    const auto entries = list();
    if (!entries)
        return 0;
    int removed = 0;
    for (const Entry& e : *entries) {
        if (e.dir || e.link || !is_partial_copy(e.name.constData()))
            continue;
        // Only a regular file, and only one still there under that name.
        struct stat st {};
        if (::fstatat(_fd, e.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && ::unlinkat(_fd, e.name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

} // namespace tilo::fs
