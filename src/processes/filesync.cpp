#include "processes/filesync.h"

#include "platform/paths.h"
#include "tilo/fs.h"
#include "tilo/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace processes::filesync {
namespace {

// A sync visits every file of the volume once per destination: listings use the
// directory entry's own type and stat only what it cannot tell (links, unknown).
struct Entry {
    QByteArray native;
    bool dir = false;  // a folder, or a link to one
    bool file = false; // a regular file, or a link to one
    bool link = false;
};

QString decode(const QByteArray& n) {
    return QFile::decodeName(n);
}
QByteArray encode(const QString& p) {
    return QFile::encodeName(p);
}

bool hidden(const QByteArray& name) {
    return name.startsWith('.');
}

// An open folder; every name below it is looked up from here, not from the root again.
struct Dir {
    int fd = -1;
    explicit Dir(const QByteArray& path)
        : fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Dir() {
        if (fd >= 0)
            ::close(fd);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    explicit operator bool() const { return fd >= 0; }
};

std::optional<std::vector<Entry>> list(const Dir& folder) {
    if (!folder)
        return std::nullopt;
    // fdopendir takes the descriptor over: give it its own.
    const int own = ::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return std::nullopt;
    DIR* d = ::fdopendir(own);
    if (!d) {
        ::close(own);
        return std::nullopt;
    }
    std::vector<Entry> out;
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
        en.native = QByteArray(e->d_name);
        const unsigned char type = e->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            en.link = type == DT_LNK;
            struct stat st {};
            if (type == DT_UNKNOWN) {
                struct stat lst {};
                en.link = ::fstatat(folder.fd, e->d_name, &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(lst.st_mode);
            }
            if (::fstatat(folder.fd, e->d_name, &st, 0) == 0) {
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
    if (err != 0) {
        errno = err;
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<Entry>> list(const QByteArray& folder) {
    return list(Dir(folder));
}

bool is_folder(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Files below the folder, hidden ones included; links to folders are not entered.
std::int64_t count_files(const QByteArray& folder) {
    auto entries = list(folder);
    if (!entries)
        return 0;
    std::int64_t n = 0;
    for (const auto& e : *entries) {
        if (!e.dir)
            ++n;
        else if (!e.link)
            n += count_files(folder + '/' + e.native);
    }
    return n;
}

// Exclusions match anywhere in the text and ignore letter case, as the settings window
// promises its users.
bool excluded(const QString& text, const QStringList& exclude) {
    for (const auto& x : exclude)
        if (text.contains(x, Qt::CaseInsensitive))
            return true;
    return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string errno_text(int err, const QString& path) {
    return QStringLiteral("[Errno %1] %2: '%3'")
        .arg(err)
        .arg(QString::fromLocal8Bit(std::strerror(err)), path)
        .toStdString();
}

std::atomic<int> last_percent{-1};

void step_progress(tilo::JobChannel* ui) {
    const std::int64_t cur = ++current;
    const std::int64_t tot = total.load();
    if (!ui || tot <= 0)
        return;
    const int pct = static_cast<int>(100 * cur / tot);
    // The bar only moves by whole percents: repeating a value would only load the card.
    if (last_percent.exchange(pct) != pct)
        ui->progress(pct);
}

struct Mirror {
    tilo::JobChannel* ui;
    const QStringList& exclude;
    std::int64_t failed = 0;
    // (device, inode) of the folders being mirrored: a linked folder that points back up
    // the tree would otherwise be mirrored without end.
    std::vector<std::pair<dev_t, ino_t>> chain;

    // The quick check's two stats of one file, taken before its turn comes.
    struct Quick {
        struct stat src {};
        struct stat dst {};
        bool have_src = false;
        bool have_dst = false;
    };

    void copy_file(const Dir& sdir, const Dir& ddir, const QByteArray& name, const Quick& q,
                   const QString& src, const QString& dst) {
        std::optional<bool> copied = true;
        // An unchanged file costs its two stats and nothing else.
        if (!(q.have_src && q.have_dst && same_file(q.src, q.dst))) {
            if (q.have_src && S_ISREG(q.src.st_mode)) {
                // Copied from the open folders; the failure messages are those of fs::copy.
                if (!tilo::fs::copy_at(sdir.fd, ddir.fd, name, q.src, src, dst, ui))
                    ++failed;
            } else {
                copied = tilo::fs::copy(src, dst, std::nullopt, ui);
            }
        }
        if (ui)
            ui->status(dst);
        if (copied.value_or(false)) {
            tilo::log::simple(ui, dst);
        } else {
            ++failed;
            tilo::log::ko(ui, QStringLiteral("Eror: Could not copy file %1").arg(dst));
        }
        step_progress(ui);
    }

    // Stats the files of a folder on both sides. A re-sync is mostly these stats, so a
    // folder of many files has its destination side stat'ed by a second thread meanwhile.
    static std::vector<Quick> quick_check(const Dir& sdir, const Dir& ddir,
                                          const std::vector<Entry>& entries) {
        std::vector<Quick> q(entries.size());
        auto copied = [](const Entry& e) { return !e.dir && !hidden(e.native); };
        auto side = [&](bool dst) {
            for (size_t i = 0; i < entries.size(); ++i) {
                const char* name = entries[i].native.constData();
                if (!copied(entries[i]))
                    continue;
                if (dst)
                    q[i].have_dst = ::fstatat(ddir.fd, name, &q[i].dst, 0) == 0;
                else
                    q[i].have_src = ::fstatat(sdir.fd, name, &q[i].src, 0) == 0;
            }
        };
        const auto files = std::count_if(entries.begin(), entries.end(), copied);
        if (files >= 32) {
            auto other = std::async(std::launch::async, side, true);
            side(false);
            other.get();
        } else {
            side(true);
            side(false);
        }
        return q;
    }

    // A volume folder that exists but cannot be opened or listed (permissions, an I/O
    // error): its files are not on the destination, which the user must hear of. A folder
    // gone since it was listed has nothing left to copy.
    bool unreadable(const QString& src, int err) {
        if (err == ENOENT || err == ENOTDIR)
            return false;
        ++failed;
        tilo::log::ko(ui, QStringLiteral("Cannot read volume folder %1: %2. Nothing below it was "
                                         "copied or cleared.")
                              .arg(src, QString::fromLocal8Bit(std::strerror(err))));
        return false;
    }

    bool run(const QString& src, const QString& dst) {
        const Dir ddir(encode(dst));
        if (!ddir) {
            tilo::log::ko_shiny(ui, QStringLiteral("Cannot open destination %1").arg(dst));
            return false;
        }
        // What an interrupted earlier run left half-copied here goes first.
        tilo::fs::remove_partial_copies(ddir.fd);
        const Dir sdir(encode(src));
        int err = sdir ? 0 : errno;
        struct stat src_st {};
        if (sdir && ::fstat(sdir.fd, &src_st) != 0)
            err = errno;
        if (err != 0)
            return unreadable(src, err);
        const std::pair<dev_t, ino_t> self{src_st.st_dev, src_st.st_ino};
        for (const auto& c : chain)
            if (c == self)
                return true;
        errno = 0;
        auto entries = list(sdir);
        if (!entries)
            return unreadable(src, errno ? errno : EIO);
        chain.push_back(self);
        const QString src_prefix = src.endsWith(QLatin1Char('/')) ? src : src + QLatin1Char('/');
        const QString dst_prefix = dst.endsWith(QLatin1Char('/')) ? dst : dst + QLatin1Char('/');
        for (const auto& e : *entries) {
            if (!e.dir)
                continue;
            if (tilo::cancelled(ui))
                break;
            const QString name = decode(e.native);
            const QString from = src_prefix + name;
            if (hidden(e.native)) {
                tilo::log::info(ui,
                                QStringLiteral("Skipping folder %1 (invisible folder).").arg(from));
            } else if (excluded(name, exclude)) {
                tilo::log::info(
                    ui,
                    QStringLiteral("Skipping folder %1 in list of excluded folders.").arg(from));
            } else {
                const QString to = dst_prefix + name;
                struct stat st {};
                if (::fstatat(ddir.fd, e.native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                    ::mkdirat(ddir.fd, e.native.constData(), 0777) != 0 && errno != EEXIST)
                    throw std::runtime_error(errno_text(errno, to));
                run(from, to);
            }
        }
        const std::vector<Quick> quick = quick_check(sdir, ddir, *entries);
        for (size_t i = 0; i < entries->size(); ++i) {
            const Entry& e = (*entries)[i];
            if (e.dir)
                continue;
            if (tilo::cancelled(ui))
                break;
            const QString name = decode(e.native);
            if (hidden(e.native)) {
                tilo::log::info(
                    ui,
                    QStringLiteral("Skipping file %1 (invisible file).").arg(src_prefix + name));
                continue;
            }
            copy_file(sdir, ddir, e.native, quick[i], src_prefix + name, dst_prefix + name);
        }
        chain.pop_back();
        return !tilo::cancelled(ui);
    }
};

struct Clearing {
    const QStringList& exclude;
    QStringList selected;
    tilo::JobChannel* ui;

    // Top-down over the destination, with the volume folder at the same place beside it.
    void walk(const QString& dst_folder, const QString& src_folder) {
        if (tilo::cancelled(ui))
            return;
        // Every folder below an excluded one carries the text in its path as well.
        if (excluded(dst_folder, exclude))
            return;
        auto entries = list(encode(dst_folder));
        if (!entries)
            return;
        // The volume folder at the same place. When it exists but cannot be read, nothing
        // below it can be shown to be gone: the destination keeps all of it (the mirror has
        // reported the folder).
        const Dir counterpart(encode(src_folder));
        int err = counterpart ? 0 : errno;
        std::optional<std::vector<Entry>> listed;
        if (counterpart) {
            errno = 0;
            listed = list(counterpart);
            if (!listed)
                err = errno ? errno : EIO;
        }
        if (err != 0 && err != ENOENT && err != ENOTDIR)
            return;
        // A volume entry counts only as what it is: a regular file or a folder.
        QSet<QByteArray> src_files, src_dirs;
        if (listed)
            for (const auto& e : *listed) {
                if (e.dir)
                    src_dirs.insert(e.native);
                else if (e.file)
                    src_files.insert(e.native);
            }
        // The listing answers at once for what it holds; an entry it lacks is looked up
        // itself, and only one that is truly not there is gone.
        auto present = [&](const Entry& e) {
            if ((e.dir ? src_dirs : src_files).contains(e.native))
                return true;
            if (!counterpart)
                return false;
            struct stat st {};
            if (::fstatat(counterpart.fd, e.native.constData(), &st, 0) != 0)
                return errno != ENOENT && errno != ENOTDIR;
            return e.dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
        };
        const QString prefix = dst_folder + QLatin1Char('/');
        for (const auto& e : *entries)
            if (!e.dir && !hidden(e.native) && !present(e)) {
                const QString name = decode(e.native);
                selected << prefix + name;
                tilo::log::info(
                    ui, QStringLiteral("File doesn't exist in source volume : %1").arg(name));
            }
        for (const auto& e : *entries)
            if (e.dir && !hidden(e.native) && !present(e)) {
                const QString name = decode(e.native);
                selected << prefix + name;
                tilo::log::info(
                    ui, QStringLiteral("Folder doesn't exist in source volume : %1").arg(name));
            }
        for (const auto& e : *entries)
            if (e.dir && !e.link && !hidden(e.native)) {
                const QString name = decode(e.native);
                walk(prefix + name, src_folder + QLatin1Char('/') + name);
            }
    }
};

QString trimmed_path(QString p) {
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

} // namespace

bool _backup(tilo::JobChannel* ui, const QString& src, const QString& dst,
             const QStringList& exclude, std::int64_t* failed) {
    Mirror m{ui, exclude, 0, {}};
    const bool ok = m.run(src, dst);
    if (failed)
        *failed = m.failed;
    return ok;
}

bool _clear(tilo::JobChannel* ui, const QString& src, const QString& dst,
            const QStringList& exclude) {
    Clearing c{exclude, {}, ui};
    c.walk(trimmed_path(dst), trimmed_path(src));
    if (c.selected.isEmpty() || tilo::cancelled(ui))
        return true;

    const QString record_path = tlv::paths::home_resource(QStringLiteral("trashed.txt"));
    QDir().mkpath(QFileInfo(record_path).absolutePath());
    if (QFileInfo::exists(record_path))
        tilo::fs::trash(record_path);
    QFile record(record_path);
    // Without a record the user could not tell what went to the Trash: stop before moving anything.
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw std::runtime_error("Cannot write the trash record '" + record_path.toStdString() +
                                 "': " + record.errorString().toStdString());
    const auto n = c.selected.size();
    const QString head = (n > 1 ? QStringLiteral("%1 elements were trashed from %2 (not present in "
                                                 "source volume).")
                                : QStringLiteral("%1 element was trashed from %2 (not present in "
                                                 "source volume)."))
                             .arg(n)
                             .arg(dst);
    record.write(head.toUtf8() + '\n');
    tilo::log::warn(ui, head);
    tilo::log::simple(ui, QString());
    for (const auto& path : c.selected) {
        try {
            tilo::fs::trash(path);
        } catch (const std::exception&) {
            continue; // already gone with its folder
        }
        const QString line = QStringLiteral("Trashed: ") + path;
        tilo::log::simple(ui, line);
        record.write(line.toUtf8() + '\n');
    }
    record.close();
    tilo::fs::finder(record_path);
    return true;
}

bool all(tilo::JobChannel* ui, const tlv::SettingsValues& values) {
    Outcome outcome;
    return all_with_outcome(ui, values, outcome);
}

bool all_with_outcome(tilo::JobChannel* ui, const tlv::SettingsValues& values, Outcome& outcome) {
    const QString volume = tlv::SettingsValues::text(values.volume);
    const QByteArray nvolume = encode(volume);
    std::int64_t reachable = 0;
    for (const auto* list : {&values.clouds, &values.shuttles})
        for (const auto& d : *list)
            reachable += is_folder(encode(d)) ? 1 : 0;
    total = count_files(nvolume) * reachable;
    current = 0;
    last_percent = -1;

    // Without the volume nothing can be mirrored or cleared: say so rather than end silently.
    if (reachable > 0 && !is_folder(nvolume))
        tilo::log::ko_shiny(ui, QStringLiteral("Cannot open source volume %1").arg(volume));

    bool result = false;
    int incomplete = 0;
    auto one = [&](const QString& dest, const QStringList& exclude, const QString& kind,
                   const QString& completed) {
        std::int64_t failed = 0;
        const bool mirrored = _backup(ui, volume, dest, exclude, &failed);
        const bool cleared = mirrored && _clear(ui, volume, dest, exclude);
        if (!mirrored || !cleared || failed > 0)
            ++incomplete;
        if (!mirrored || !cleared)
            return;
        if (failed > 0) {
            // Copy failures are on the card already; the destination is not complete.
            tilo::log::ko_shiny(ui, QStringLiteral("%1 %2 backup is incomplete: %3 file(s) or "
                                                   "folder(s) could not be copied.")
                                        .arg(kind, dest)
                                        .arg(failed));
            return;
        }
        tilo::log::ok_shiny(ui, completed);
        if (ui)
            ui->status(completed);
    };

    for (const auto& cloud : values.clouds) {
        if (tilo::cancelled(ui))
            break;
        if (is_folder(encode(cloud))) {
            const QString msg = QStringLiteral("Backing up to cloud %1...").arg(cloud);
            tilo::log::shiny(ui, msg);
            if (ui)
                ui->status(msg);
            one(cloud, values.cloud_exclude, QStringLiteral("Cloud"),
                QStringLiteral("Cloud %1 backup completed.").arg(cloud));
            result = true;
        } else {
            const QString msg = QStringLiteral("Cloud %1 is unreachable.").arg(cloud);
            tilo::log::info(ui, msg);
            if (ui)
                ui->status(msg);
        }
    }
    for (const auto& shuttle : values.shuttles) {
        if (tilo::cancelled(ui))
            break;
        if (is_folder(encode(shuttle))) {
            const QString msg = QStringLiteral("Backing up to shuttle '%1'...").arg(shuttle);
            tilo::log::shiny(ui, msg);
            if (ui)
                ui->status(msg);
            one(shuttle, values.shuttles_exclude, QStringLiteral("Shuttle"),
                QStringLiteral("Shuttle %1 backup completed.").arg(shuttle));
            result = true;
        } else {
            tilo::log::info(ui, QStringLiteral("Shuttle %1 is not mounted.").arg(shuttle));
        }
    }
    outcome.incomplete = incomplete;
    return result;
}

} // namespace processes::filesync
