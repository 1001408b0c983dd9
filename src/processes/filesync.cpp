#include "processes/filesync.h"

#include "platform/paths.h"
#include "processes/checksum.h"
#include "processes/mhl.h"
#include "tilo/constants.h"
#include "tilo/fs.h"
#include "tilo/log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h> // the layout of the stats that the quick check keeps
#include <thread>
#include <unistd.h>
#include <vector>

namespace processes::filesync {
namespace {

using tilo::fs::CopyOutcome;
using tilo::fs::Entry;
using tilo::fs::FileId;
using tilo::fs::Folder;

QString decode(const QByteArray& n) {
    return QFile::decodeName(n);
}

bool hidden(const QByteArray& name) {
    return name.startsWith('.');
}

QString join(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QByteArray join_rel(const QByteArray& rel, const QByteArray& name) {
    return rel.isEmpty() ? name : rel + '/' + name;
}

// Exclusions match anywhere in the text and ignore letter case, as the settings window
// promises its users.
bool excluded(const QString& text, const QStringList& exclude) {
    for (const auto& x : exclude)
        if (text.contains(x, Qt::CaseInsensitive))
            return true;
    return false;
}

// Errors after which a destination takes no more files: going on would only repeat the
// same failure for every file left.
bool destination_lost(int err) {
    return err == ENOSPC || err == EDQUOT || err == EROFS || err == ENODEV || err == ENXIO;
}

// How many times a sync goes through each byte it mirrors: a verified copy is written, then
// read back.
int passes(const Options& o) {
    return o.verify ? 2 : 1;
}

// The bar and the status line of the whole sync, by bytes. Files found up to date count
// as done at once, so the speed is that of the sync, and the time left follows from it.
class Progress {
public:
    explicit Progress(tilo::JobChannel* ui) : _ui(ui) { _clock.start(); }

    void add(std::int64_t bytes) {
        const std::int64_t cur = (current += bytes);
        const std::int64_t tot = total.load();
        if (!_ui || tot <= 0)
            return;
        const int pct = static_cast<int>(100 * std::min(cur, tot) / tot);
        // The bar only moves by whole percents: repeating a value would only load the card.
        if (_last_percent != pct) {
            _last_percent = pct;
            _ui->progress(pct);
        }
    }

    // "1.2 GB of 3.4 GB, 250.0 MB/s, 0:09 left: PATH"
    void status(const QString& what) const {
        if (!_ui)
            return;
        const std::int64_t cur = current.load(), tot = total.load();
        // Until the count of the volume is in, the bytes done stand alone.
        QString text = tot > 0 ? QStringLiteral("%1 of %2").arg(human_size(cur), human_size(tot))
                               : human_size(cur);
        const double secs = static_cast<double>(_clock.elapsed()) / 1000.0;
        if (secs >= 1.0 && cur > 0 && tot > 0) {
            const double rate = static_cast<double>(cur) / secs;
            const auto left = static_cast<std::int64_t>(static_cast<double>(tot - cur) / rate);
            text += QStringLiteral(", %1/s, %2 left")
                        .arg(human_size(static_cast<std::int64_t>(rate)),
                             tilo::log::clock_text(double(left)));
        }
        tilo::status(_ui, text + QStringLiteral(": ") + what);
    }

private:
    tilo::JobChannel* _ui;
    QElapsedTimer _clock;
    int _last_percent = -1;
};

// Bytes of the files that a mirror with this exclusion list goes through: the volume's
// visible files outside hidden and excluded folders.
std::int64_t mirror_bytes(tilo::JobChannel* ui, const Folder& dir, const QStringList& exclude,
                          std::vector<FileId>& chain) {
    if (tilo::cancelled(ui))
        return 0;
    const auto self = dir.identity();
    if (!self || std::find(chain.begin(), chain.end(), *self) != chain.end())
        return 0;
    const auto entries = dir.list();
    if (!entries)
        return 0;
    chain.push_back(*self);
    std::int64_t sum = 0;
    for (const auto& e : *entries) {
        if (hidden(e.name))
            continue;
        if (e.dir) {
            if (!excluded(decode(e.name), exclude))
                sum += mirror_bytes(ui, Folder(dir, e.name), exclude, chain);
        } else {
            struct stat st {};
            if (dir.stat_entry(e.name, st) && S_ISREG(st.st_mode))
                sum += st.st_size;
        }
    }
    chain.pop_back();
    return sum;
}

QByteArray parent_of(const QByteArray& path, QByteArray* name) {
    const auto cut = path.lastIndexOf('/');
    *name = path.mid(cut + 1);
    return cut <= 0 ? QByteArray("/") : path.left(cut);
}

// Copies one file again (after a checksum mismatch), hashing it as it passes. The source's
// checksum, or nothing when the copy failed (reported by the copy).
std::optional<checksum::Digests> copy_again(tilo::JobChannel* ui, const QByteArray& src,
                                            const QByteArray& dst, bool md5) {
    QByteArray src_name, dst_name;
    const Folder top(QStringLiteral("/"));
    const Folder sdir(top, parent_of(src, &src_name)), ddir(top, parent_of(dst, &dst_name));
    struct stat st {};
    if (!sdir.stat_entry(src_name, st) || !S_ISREG(st.st_mode)) {
        tilo::log::ko(ui, QStringLiteral("Error opening file %1").arg(QFile::decodeName(src)));
        return std::nullopt;
    }
    checksum::Hasher hasher(md5);
    tilo::fs::CopyHooks hooks;
    hooks.data = [&](const char* d, std::size_t n) { hasher.update(d, n); };
    if (tilo::fs::copy_at(sdir, ddir, src_name, st, QFile::decodeName(src), QFile::decodeName(dst),
                          ui, hooks) != CopyOutcome::Copied)
        return std::nullopt;
    return hasher.finish();
}

// A copy in place that was not shown to match its source carries the source's size and
// time, so the next sync would take it as up to date and never check it: another time
// makes that sync copy and verify it again.
void mark_unverified(const QByteArray& dst) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, 1}};
    ::utimensat(AT_FDCWD, dst.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// The verification of one destination's copies: each copy is read back from the disk
// (beside the mirror, by a ReadBack) and its checksum compared with the one taken while
// copying. A mismatch is copied once more; a second one leaves no file under the real name.
// Results are taken in the order of the copies, on the mirror's thread, which alone talks to
// the card.
struct Verification {
    // Reads in flight: enough to keep a disk's queue busy with small files, few enough that
    // their buffers stay small.
    static constexpr int THREADS = 8;

    tilo::JobChannel* ui;
    QByteArray volume, root;
    Backup& b;
    const Options& o;
    Progress& progress;
    std::function<void(const QString&)> copied;
    // One reader when a test hook runs before each read, so that the hook sees the copies in
    // order.
    checksum::ReadBack reads{
        ui, root, o.md5, o.before_verify ? 1 : THREADS,
        o.before_verify ? std::function<void(const QByteArray&)>([this](const QByteArray& p) {
            o.before_verify(QFile::decodeName(p));
        })
                        : std::function<void(const QByteArray&)>{}};
    std::size_t taken = 0;
    bool cancelled = false;

    Verification(tilo::JobChannel* ui_, const QString& volume_, const QString& root_, Backup& b_,
                 const Options& o_, Progress& progress_,
                 std::function<void(const QString&)> copied_)
        : ui(ui_), volume(QFile::encodeName(volume_)), root(QFile::encodeName(root_)), b(b_), o(o_),
          progress(progress_), copied(std::move(copied_)) {}

    // The last file of b.files is in place.
    void add() {
        const auto& c = b.files.back();
        // Copied by the plain copy: the source is read once more for its checksum.
        reads.add(root + '/' + c.rel, c.xxh128.isEmpty() ? volume + '/' + c.rel : QByteArray());
    }

    void fold() {
        if (const auto n = reads.take_bytes())
            progress.add(n);
    }

    // Takes the results that are in, in order; with `all`, waits for every one, showing how
    // far the read-back is. After a cancel, the results in are still taken, up to the first
    // copy left unread.
    void take(bool all) {
        fold();
        const auto count = b.files.size();
        while (taken < count && !cancelled) {
            if (!all && !reads.wait(taken, 0))
                return;
            const QString shown = QFile::decodeName(root + '/' + b.files[taken].rel);
            if (all) {
                const QString what =
                    QStringLiteral("verifying %1 of %2: %3").arg(taken + 1).arg(count).arg(shown);
                progress.status(what);
                while (!reads.wait(taken, 200) && !tilo::cancelled(ui)) {
                    fold();
                    progress.status(what);
                }
                fold();
            }
            settle(taken, shown);
            if (cancelled)
                break;
            reads.release(taken);
            ++taken;
        }
        // Cancelled: this copy and the ones after it were not checked.
        if (cancelled)
            for (; taken < count; ++taken)
                mark_unverified(root + '/' + b.files[taken].rel);
    }

    // A copy whose checksum (or its original's) could not be read: the next sync copies it
    // again. A read stopped by the cancel is no failure.
    void unverifiable(Backup::Copied& c, const QByteArray& dst, const QString& shown, int err) {
        if (err == ECANCELED) {
            cancelled = true;
            return;
        }
        mark_unverified(dst);
        ++b.failed;
        c.xxh128.clear();
        tilo::log::ko(
            ui, QStringLiteral("Cannot verify %1: %2").arg(shown, tilo::fs::error_message(err)));
    }

    void settle(std::size_t i, const QString& shown) {
        auto& c = b.files[i];
        const QByteArray dst = root + '/' + c.rel, src = volume + '/' + c.rel;
        // A wait cut short by a cancel has no result to take. A result that is in was read
        // from the disk before the cancel: it is reported, and that copy is not made again.
        if (!reads.wait(i, 0)) {
            cancelled = true;
            return;
        }
        const auto& job = reads.job(i);
        if (!job.original.isEmpty()) {
            if (!job.source) {
                unverifiable(c, dst, shown, job.source.error());
                return;
            }
            c.xxh128 = job.source->xxh128;
            c.md5 = job.source->md5;
        }
        auto back = job.back;
        for (int attempt = 0;; ++attempt) {
            if (attempt > 0) {
                if (o.before_verify)
                    o.before_verify(shown);
                back = checksum::hash_from_disk(AT_FDCWD, dst, o.md5, ui);
            }
            if (!back) {
                unverifiable(c, dst, shown, back.error());
                return;
            }
            if (back->xxh128 == c.xxh128 && back->md5 == c.md5) {
                ++b.verified;
                copied(shown);
                return;
            }
            if (attempt == 1) {
                ::unlink(dst.constData());
                ++b.failed;
                tilo::log::ko(ui, QStringLiteral("Verification failed for %1: xxh128 %2 at the "
                                                 "source, %3 read back. The copy was removed.")
                                      .arg(shown, c.xxh128, back->xxh128));
                c.xxh128.clear();
                return;
            }
            // Cancelled: the copy in place is left for the next sync to make again.
            if (tilo::cancelled(ui)) {
                cancelled = true;
                return;
            }
            tilo::log::warn(ui, QStringLiteral("Checksum mismatch on %1: xxh128 %2 at the source, "
                                               "%3 read back. Copying it again.")
                                    .arg(shown, c.xxh128, back->xxh128));
            const auto again = copy_again(ui, src, dst, o.md5);
            if (!again) {
                if (tilo::cancelled(ui)) {
                    cancelled = true;
                    return;
                }
                // The copy in place is the one that read back wrong.
                ::unlink(dst.constData());
                ++b.failed;
                c.xxh128.clear();
                tilo::log::ko(ui, QStringLiteral("Eror: Could not copy file %1").arg(shown));
                tilo::log::ko(ui, QStringLiteral("Verification failed for %1: the copy that read "
                                                 "back wrong was removed.")
                                      .arg(shown));
                return;
            }
            c.xxh128 = again->xxh128;
            c.md5 = again->md5;
        }
    }
};

struct Mirror {
    tilo::JobChannel* ui;
    const QStringList& exclude;
    VolumeRecord& record;
    const Options& options;
    Progress& progress;
    QString root;
    Backup result{};
    // Set when the destination takes no more files.
    bool stopped = false;
    // (device, inode) of the folders being mirrored: a linked folder that points back up
    // the tree would otherwise be mirrored without end.
    std::vector<FileId> chain;
    // Reads the copies back as they are made, when verifying.
    Verification* verification = nullptr;

    // The quick check's two stats of one file, taken before its turn comes.
    struct Quick {
        struct stat src {};
        struct stat dst {};
        bool have_src = false;
        bool have_dst = false;
    };

    void stop(int err) {
        stopped = true;
        tilo::log::ko_shiny(ui, QStringLiteral("Stopped copying to %1: %2. The rest of this "
                                               "destination was not copied or cleared.")
                                    .arg(root, tilo::fs::error_message(err)));
    }

    void copied(const QString& dst) {
        if (options.on_copied)
            options.on_copied(dst);
        else
            tilo::log::simple(ui, dst);
    }

    void copy_file(const Folder& sdir, const Folder& ddir, const QByteArray& rel,
                   const QByteArray& name, const Quick& q, const QString& src, const QString& dst) {
        if (verification)
            verification->take(false);
        // An unchanged file costs its two stats and nothing else.
        if (q.have_src && q.have_dst && tilo::fs::same_file(q.src, q.dst)) {
            ++result.up_to_date;
            progress.add(q.src.st_size * passes(options));
            progress.status(dst);
            return;
        }
        CopyOutcome outcome;
        int err = 0;
        checksum::Hasher hasher(options.md5);
        bool hashed = false;
        if (q.have_src && tilo::fs::is_regular_file(q.src)) {
            // Copied from the open folders; the failure messages are those of fs::copy.
            tilo::fs::CopyHooks hooks;
            if (options.verify) {
                hashed = true;
                hooks.data = [&](const char* d, std::size_t n) { hasher.update(d, n); };
            }
            hooks.bytes = [&](std::int64_t n) {
                progress.add(n);
                if (verification)
                    verification->fold();
                if (n >= (std::int64_t(1) << 20))
                    progress.status(dst);
            };
            outcome = tilo::fs::copy_at(sdir, ddir, name, q.src, src, dst, ui, hooks);
            err = hooks.error;
        } else {
            // Not a regular file when stat'ed: fs::copy reports it, or the copy that failed
            // since.
            outcome = tilo::fs::copy(src, dst, std::nullopt, ui);
            if (outcome == CopyOutcome::UpToDate)
                ++result.up_to_date;
        }
        if (outcome == CopyOutcome::Cancelled)
            return;
        progress.status(dst);
        if (outcome == CopyOutcome::Copied) {
            ++result.copied;
            result.copied_bytes += q.src.st_size;
            if (options.verify) {
                Backup::Copied c{join_rel(rel, name), q.src.st_size, {}, {}};
                if (hashed) {
                    const auto d = hasher.finish();
                    c.xxh128 = d.xxh128;
                    c.md5 = d.md5;
                }
                result.files.push_back(std::move(c));
                verification->add();
            } else {
                copied(dst);
            }
        } else if (outcome != CopyOutcome::UpToDate) {
            ++result.failed;
            tilo::log::ko(ui, QStringLiteral("Eror: Could not copy file %1").arg(dst));
            if (destination_lost(err) || !tilo::fs::is_folder(root))
                stop(err ? err : ENODEV);
        }
    }

    // Stats the files of a folder on both sides. A re-sync is mostly these stats, so a
    // folder of many files has its destination side stat'ed by a second thread meanwhile.
    static std::vector<Quick> quick_check(const Folder& sdir, const Folder& ddir,
                                          const std::vector<Entry>& entries) {
        std::vector<Quick> q(entries.size());
        auto copied = [](const Entry& e) { return !e.dir && !hidden(e.name); };
        auto side = [&](bool dst) {
            for (size_t i = 0; i < entries.size(); ++i) {
                const QByteArray& name = entries[i].name;
                if (!copied(entries[i]))
                    continue;
                if (dst)
                    q[i].have_dst = ddir.stat_entry(name, q[i].dst);
                else
                    q[i].have_src = sdir.stat_entry(name, q[i].src);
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

    // A volume folder that cannot be opened or listed (permissions, an I/O error, a drive
    // gone): its files are not on the destination, which the user must hear of.
    void unreadable(const QByteArray& rel, const QString& src, int err) {
        ++result.failed;
        record.reported.insert(rel);
        tilo::log::ko(ui, QStringLiteral("Cannot read volume folder %1: %2. Nothing below it was "
                                         "copied or cleared.")
                              .arg(src, tilo::fs::error_message(err ? err : EIO)));
    }

    // A destination folder that cannot be opened: nothing of its volume folder arrives.
    void unopenable(const QString& dst, int err) {
        ++result.failed;
        tilo::log::ko_shiny(ui, QStringLiteral("Cannot open destination %1").arg(dst));
        tilo::log::ko(ui, tilo::fs::errno_text(err, dst));
    }

    void run(const Folder& sdir, const Folder& ddir, const QByteArray& rel, const QString& src,
             const QString& dst) {
        // What an interrupted earlier run left half-copied here goes first.
        ddir.remove_partial_copies();
        const auto self = sdir.identity();
        if (!self)
            return unreadable(rel, src, self.error());
        for (const auto& c : chain)
            if (c == *self)
                return;
        auto entries = sdir.list();
        if (!entries)
            return unreadable(rel, src, entries.error());
        record.listed[rel] = *self;
        if (options.after_listing)
            options.after_listing(src);
        chain.push_back(*self);
        for (const auto& e : *entries) {
            if (!e.dir)
                continue;
            if (tilo::cancelled(ui) || stopped)
                break;
            const QString name = decode(e.name);
            const QString from = join(src, name);
            if (hidden(e.name)) {
                tilo::log::info(ui,
                                QStringLiteral("Skipping folder %1 (invisible folder).").arg(from));
                continue;
            }
            if (excluded(name, exclude)) {
                tilo::log::info(
                    ui,
                    QStringLiteral("Skipping folder %1 in list of excluded folders.").arg(from));
                continue;
            }
            const QString to = join(dst, name);
            if (const auto made = ddir.make_subfolder(e.name); !made) {
                ++result.failed;
                tilo::log::ko(ui, tilo::fs::errno_text(made.error(), to));
                if (destination_lost(made.error()))
                    stop(made.error());
                continue;
            }
            const Folder sub_dst(ddir, e.name);
            if (!sub_dst) {
                unopenable(to, errno);
                continue;
            }
            const Folder sub_src(sdir, e.name);
            run(sub_src, sub_dst, join_rel(rel, e.name), from, to);
        }
        const std::vector<Quick> quick = quick_check(sdir, ddir, *entries);
        for (size_t i = 0; i < entries->size(); ++i) {
            const Entry& e = (*entries)[i];
            if (e.dir)
                continue;
            if (tilo::cancelled(ui) || stopped)
                break;
            const QString name = decode(e.name);
            if (hidden(e.name)) {
                tilo::log::info(
                    ui, QStringLiteral("Skipping file %1 (invisible file).").arg(join(src, name)));
                continue;
            }
            copy_file(sdir, ddir, rel, e.name, quick[i], join(src, name), join(dst, name));
        }
        chain.pop_back();
    }
};

// The ASC MHL history of a folder: never compared with the volume, never cleared with it.
bool is_history(const Entry& e) {
    return e.dir && e.name == mhl::FOLDER;
}

struct Clearing {
    tilo::JobChannel* ui;
    const QStringList& exclude;
    const VolumeRecord& record;
    struct Selected {
        QString shown;
        QByteArray native;
    };
    std::vector<Selected> selected;
    std::int64_t failed = 0;

    void refuse(const QString& src, const QString& why) {
        ++failed;
        tilo::log::ko(
            ui, QStringLiteral("Nothing was cleared below volume folder %1: %2.").arg(src, why));
    }

    // Top-down over the destination, with the volume folder at the same place beside it,
    // opened anew from the volume's path: a drive pulled or replaced since the mirror is
    // seen here. `master` is null where the volume is known not to hold the folder.
    void walk(const Folder& dir, const QString& dst, const QByteArray& dst_native,
              const Folder* master, const QByteArray& rel, const QString& src) {
        if (tilo::cancelled(ui))
            return;
        // Every folder below an excluded one carries the text in its path as well.
        if (excluded(dst, exclude))
            return;
        auto entries = dir.list();
        if (!entries)
            return;
        QSet<QByteArray> src_files, src_dirs;
        if (master) {
            const auto seen = record.listed.find(rel);
            if (seen == record.listed.end()) {
                // The mirror has said why already when it could not list the folder.
                if (!record.reported.count(rel))
                    refuse(src, QStringLiteral("it was not listed completely in this run"));
                return;
            }
            const auto now = master->identity();
            if (!now)
                return refuse(src, QStringLiteral("it is no longer there (%1)")
                                       .arg(tilo::fs::error_message(now.error())));
            if (!(*now == seen->second))
                return refuse(src, QStringLiteral("it is not the folder that was mirrored any more "
                                                  "(a drive unmounted or replaced)"));
            const auto listed = master->list();
            if (!listed)
                return refuse(src, QStringLiteral("it cannot be listed (%1)")
                                       .arg(tilo::fs::error_message(listed.error())));
            auto visible = [](const tilo::fs::Entries& es) {
                return std::any_of(es.begin(), es.end(),
                                   [](const Entry& e) { return !hidden(e.name); });
            };
            // A drive not mounted leaves an empty folder where it belongs: clearing against
            // it would send the whole destination to the Trash.
            if (rel.isEmpty() && !visible(*listed) && visible(*entries)) {
                ++failed;
                tilo::log::warn(
                    ui,
                    QStringLiteral("The master volume %1 is empty: nothing was cleared.").arg(src));
                return;
            }
            // A volume entry counts only as what it is: a regular file or a folder.
            for (const auto& e : *listed) {
                if (e.dir)
                    src_dirs.insert(e.name);
                else if (e.file)
                    src_files.insert(e.name);
            }
        }
        // The listing answers at once for what it holds; an entry it lacks is looked up
        // itself, and only one that is truly not there is gone.
        auto present = [&](const Entry& e) {
            if (!master)
                return false;
            if ((e.dir ? src_dirs : src_files).contains(e.name))
                return true;
            const auto kind = master->kind_of(e.name);
            if (kind == tilo::fs::Kind::Missing)
                return false;
            if (kind == tilo::fs::Kind::Unreadable)
                return true;
            return kind == (e.dir ? tilo::fs::Kind::Folder : tilo::fs::Kind::File);
        };
        std::vector<bool> gone(entries->size());
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < entries->size(); ++i) {
                const Entry& e = (*entries)[i];
                if (e.dir != (pass == 1) || hidden(e.name) || is_history(e) || present(e))
                    continue;
                gone[i] = true;
                const QString name = decode(e.name);
                selected.push_back({join(dst, name), dst_native + '/' + e.name});
                tilo::log::info(ui, (e.dir ? QStringLiteral("Folder doesn't exist in source "
                                                            "volume : %1")
                                           : QStringLiteral("File doesn't exist in source "
                                                            "volume : %1"))
                                        .arg(name));
            }
        for (size_t i = 0; i < entries->size(); ++i) {
            const Entry& e = (*entries)[i];
            if (!e.dir || e.link || hidden(e.name) || is_history(e))
                continue;
            const QString name = decode(e.name);
            const Folder sub(dir, e.name);
            if (!sub)
                continue;
            if (gone[i] || !master) {
                walk(sub, join(dst, name), dst_native + '/' + e.name, nullptr,
                     join_rel(rel, e.name), join(src, name));
            } else {
                const Folder sub_master(*master, e.name);
                walk(sub, join(dst, name), dst_native + '/' + e.name, &sub_master,
                     join_rel(rel, e.name), join(src, name));
            }
        }
    }
};

QString trimmed_path(QString p) {
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

bool present_native(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

Progress*& current_progress() {
    static thread_local Progress* p = nullptr;
    return p;
}

std::optional<FileId> identity_of(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// True when `path` (links resolved) is `target` or lies below it.
bool within(const QByteArray& path, const FileId& target) {
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return false;
    QByteArray p(resolved);
    std::free(resolved);
    for (;;) {
        if (const auto id = identity_of(p); id && *id == target)
            return true;
        if (p == "/" || p.isEmpty())
            return false;
        const auto cut = p.lastIndexOf('/');
        p = cut <= 0 ? QByteArray("/") : p.left(cut);
    }
}

} // namespace

QString human_size(std::int64_t bytes) {
    if (bytes < 1000)
        return QStringLiteral("%1 B").arg(bytes);
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double v = static_cast<double>(bytes);
    int u = -1;
    while (v >= 1000.0 && u < 4) {
        v /= 1000.0;
        ++u;
    }
    return QStringLiteral("%1 %2").arg(v, 0, 'f', 1).arg(QLatin1String(units[u]));
}

bool overlaps(const QString& a, const QString& b) {
    const QByteArray na = QFile::encodeName(a), nb = QFile::encodeName(b);
    const auto ia = identity_of(na), ib = identity_of(nb);
    if (!ia || !ib)
        return false;
    return within(na, *ib) || within(nb, *ia);
}

Backup _backup(tilo::JobChannel* ui, const QString& src, const QString& dst,
               const QStringList& exclude, VolumeRecord& record, const Options& options) {
    Progress local(ui);
    Progress& progress = current_progress() ? *current_progress() : local;
    const QString root = trimmed_path(dst);
    Mirror m{ui, exclude, record, options, progress, root, {}, false, {}};
    const Folder ddir(root);
    if (!ddir) {
        tilo::log::ko_shiny(ui, QStringLiteral("Cannot open destination %1").arg(dst));
        return m.result;
    }
    std::optional<Verification> verification;
    if (options.verify) {
        verification.emplace(ui, trimmed_path(src), root, m.result, options, progress,
                             [&m](const QString& p) { m.copied(p); });
        m.verification = &*verification;
    }
    const Folder sdir(trimmed_path(src));
    m.run(sdir, ddir, QByteArray(), trimmed_path(src), root);
    m.result.mirrored = !m.stopped && !tilo::cancelled(ui);
    if (verification)
        verification->take(true);
    return m.result;
}

Clear _clear(tilo::JobChannel* ui, const QString& src, const QString& dst,
             const QStringList& exclude, const VolumeRecord& record,
             const std::set<QByteArray>& restart) {
    Clearing c{ui, exclude, record, {}, 0};
    const QString root = trimmed_path(dst);
    const Folder dir(root);
    if (!dir)
        return {};
    // Opened anew: the mirror's descriptors would still reach a drive lazily unmounted.
    const Folder master(trimmed_path(src));
    const QByteArray root_native = QFile::encodeName(root);
    c.walk(dir, root, root_native, &master, QByteArray(), trimmed_path(src));
    Clear result;
    result.failed = c.failed;
    // An ASC MHL history cannot record a removal or a change: one whose folder loses or
    // changes a recorded file goes to the Trash with it, and a new one starts from what is
    // there now.
    std::set<QByteArray> histories = restart;
    for (const auto& sel : c.selected) {
        const QByteArray rel = sel.native.mid(root_native.size() + 1);
        if (rel.contains('/'))
            histories.insert(rel.left(rel.indexOf('/')));
    }
    for (const QByteArray& top : histories) {
        const QByteArray native = root_native + '/' + top + '/' + mhl::FOLDER;
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const QString shown = QFile::decodeName(native);
        tilo::log::info(ui, QStringLiteral("History %1 goes to the Trash with what it recorded; a "
                                           "new one starts.")
                                .arg(shown));
        c.selected.push_back({shown, native});
        result.histories_restarted.insert(top);
    }
    if (c.selected.empty() || tilo::cancelled(ui))
        return result;

    const QString record_path = tlv::paths::home_resource(QStringLiteral("trashed.txt"));
    QDir().mkpath(QFileInfo(record_path).absolutePath());
    if (QFileInfo::exists(record_path))
        tilo::fs::trash(record_path);
    QFile trash_record(record_path);
    // Without a record the user could not tell what went to the Trash: stop before moving anything.
    if (!trash_record.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw std::runtime_error("Cannot write the trash record '" + record_path.toStdString() +
                                 "': " + trash_record.errorString().toStdString());
    // Moved first, counted after: the record and its count hold only what really moved.
    QStringList moved;
    for (const auto& s : c.selected) {
        // Gone with its folder, which went first.
        if (!present_native(s.native))
            continue;
        try {
            tilo::fs::trash(s.shown);
            moved << s.shown;
        } catch (const std::exception& e) {
            ++result.failed;
            tilo::log::ko(ui, QStringLiteral("Cannot move %1 to the Trash: %2")
                                  .arg(s.shown, QString::fromStdString(e.what())));
        }
    }
    if (moved.isEmpty()) {
        trash_record.close();
        trash_record.remove();
        return result;
    }
    const auto n = moved.size();
    const QString head = (n > 1 ? QStringLiteral("%1 elements were trashed from %2 (not present in "
                                                 "source volume).")
                                : QStringLiteral("%1 element was trashed from %2 (not present in "
                                                 "source volume)."))
                             .arg(n)
                             .arg(dst);
    trash_record.write(head.toUtf8() + '\n');
    tilo::log::warn(ui, head);
    tilo::log::simple(ui, QString());
    for (const auto& path : moved) {
        const QString line = QStringLiteral("Trashed: ") + path;
        tilo::log::simple(ui, line);
        trash_record.write(line.toUtf8() + '\n');
    }
    trash_record.close();
    result.trashed = n;
    tilo::fs::finder(record_path);
    return result;
}

namespace {

QByteArray top_of(const QByteArray& rel) {
    const auto cut = rel.indexOf('/');
    return cut < 0 ? QByteArray() : rel.left(cut);
}

// Top-level folders whose history (as read before the clearing) recorded another checksum
// for a file copied now.
std::set<QByteArray> changed_histories(const Backup& b,
                                       const std::map<QByteArray, mhl::History>& histories) {
    std::set<QByteArray> out;
    for (const auto& c : b.files) {
        const QByteArray top = top_of(c.rel);
        if (top.isEmpty() || out.count(top))
            continue;
        const auto it = histories.find(top);
        if (it == histories.end())
            continue;
        const auto known = it->second.files.find(QFile::decodeName(c.rel.mid(top.size() + 1)));
        if (known != it->second.files.end() && known->second.xxh128 != c.xxh128)
            out.insert(top);
    }
    return out;
}

void collect(const Folder& dir, const QByteArray& rel, std::vector<QByteArray>& out) {
    const auto entries = dir.list();
    if (!entries)
        return;
    for (const auto& e : *entries) {
        if (e.name == ".DS_Store" || is_history(e))
            continue;
        if (e.dir && !e.link)
            collect(Folder(dir, e.name), join_rel(rel, e.name), out);
        else if (e.file)
            out.push_back(join_rel(rel, e.name));
    }
}

void unrecordable(tilo::JobChannel* ui, const QString& path) {
    tilo::log::warn(ui, QStringLiteral("%1 cannot be recorded in an ASC MHL history: its name is "
                                       "not valid UTF-8.")
                            .arg(path));
}

// The histories of the destination's top-level folders, by folder name, as they are before
// the clearing moves some of them to the Trash.
std::map<QByteArray, mhl::History> read_histories(const QString& root) {
    std::map<QByteArray, mhl::History> out;
    const auto entries = Folder(root).list();
    if (!entries)
        return out;
    for (const auto& e : *entries) {
        if (!e.dir || e.link || hidden(e.name))
            continue;
        if (auto h = mhl::read(join(root, decode(e.name))); h && h->generations > 0)
            out.emplace(e.name, std::move(*h));
    }
    return out;
}

// A new generation in the history of each top-level folder that this run changed, and a
// first one, covering every file there, where the folder has none yet. A history started
// again takes the checksums of its predecessor for the files that have not changed since
// (same size and time), rather than reading the whole folder back.
std::int64_t write_histories(tilo::JobChannel* ui, const QString& root, const VolumeRecord& record,
                             const Backup& b, const Options& o,
                             const std::map<QByteArray, mhl::History>& previous) {
    std::int64_t failed = 0;
    std::map<QByteArray, std::map<QByteArray, const Backup::Copied*>> copies;
    for (const auto& c : b.files)
        if (!c.xxh128.isEmpty() && !top_of(c.rel).isEmpty())
            copies[top_of(c.rel)][c.rel.mid(top_of(c.rel).size() + 1)] = &c;
    const Folder dir(root);
    const auto entries = dir.list();
    if (!entries)
        return 0;
    const mhl::Creator creator{tlv::NAME, tlv::VERSION, QSysInfo::machineHostName()};
    for (const auto& e : *entries) {
        if (!e.dir || e.link || hidden(e.name) || !record.listed.count(e.name))
            continue;
        if (tilo::cancelled(ui))
            return failed;
        const QString folder = join(root, decode(e.name));
        // A history holds names as text: one that does not survive the round trip would be
        // recorded under another name, and the history would no longer check.
        if (QFile::encodeName(folder) != QFile::encodeName(root) + '/' + e.name) {
            unrecordable(ui, folder);
            continue;
        }
        // Read once before the clearing: still the same unless the clearing moved it away.
        const auto known = previous.find(e.name);
        const bool kept = QFileInfo::exists(
            join(join(folder, QLatin1String(mhl::FOLDER)), QStringLiteral("ascmhl_chain.xml")));
        auto history = known != previous.end() && kept ? tilo::Result<mhl::History>(known->second)
                                                       : mhl::read(folder);
        if (!history) {
            ++failed;
            tilo::log::ko(ui, QStringLiteral("Cannot read the ASC MHL history of %1: %2")
                                  .arg(folder, history.error()));
            continue;
        }
        const auto& mine = copies[e.name];
        std::vector<QByteArray> paths;
        if (history->generations == 0) {
            collect(Folder(dir, e.name), QByteArray(), paths);
        } else {
            for (const auto& [rel, _] : mine)
                paths.push_back(rel);
        }
        if (paths.empty())
            continue;
        const Folder top(dir, e.name);
        std::vector<mhl::FileEntry> files;
        for (const QByteArray& rel : paths) {
            if (QFile::encodeName(QFile::decodeName(rel)) != rel) {
                unrecordable(ui, join(folder, QFile::decodeName(rel)));
                continue;
            }
            struct stat st {};
            if (!top.stat_entry(rel, st))
                continue;
            mhl::FileEntry f;
            f.path = QFile::decodeName(rel);
            f.size = st.st_size;
            f.modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
            const auto before = [&]() -> const mhl::History::Recorded* {
                if (known == previous.end())
                    return nullptr;
                const auto r = known->second.files.find(f.path);
                if (r == known->second.files.end() || r->second.xxh128.isEmpty() ||
                    (o.md5 && r->second.md5.isEmpty()) || r->second.size != st.st_size ||
                    r->second.modified != st.st_mtim.tv_sec)
                    return nullptr;
                return &r->second;
            };
            if (const auto it = mine.find(rel); it != mine.end()) {
                f.digests = {it->second->xxh128, it->second->md5};
            } else if (const auto* r = history->generations == 0 ? before() : nullptr) {
                f.digests = {r->xxh128, o.md5 ? r->md5 : QString()};
            } else {
                tilo::status(
                    ui,
                    QStringLiteral("Hashing %1 for its ASC MHL history").arg(join(folder, f.path)));
                const auto h = checksum::hash_file(top.descriptor(), rel, o.md5, ui);
                if (!h) {
                    ++failed;
                    tilo::log::ko(
                        ui, QStringLiteral("Cannot hash %1: %2")
                                .arg(join(folder, f.path), tilo::fs::error_message(h.error())));
                    continue;
                }
                f.digests = *h;
            }
            files.push_back(std::move(f));
        }
        const auto written =
            mhl::write_generation(*history, files, creator, QDateTime::currentDateTimeUtc());
        if (!written) {
            ++failed;
            tilo::log::ko(ui, QStringLiteral("Cannot write the ASC MHL history of %1: %2")
                                  .arg(folder, written.error()));
        }
    }
    return failed;
}

} // namespace

bool all(tilo::JobChannel* ui, const tlv::SettingsValues& values) {
    Options options;
    options.verify = values.eod_verify;
    options.md5 = values.eod_verify && values.eod_md5;
    // A destination left incomplete fails the card, as it fails the command line.
    const Outcome o = all_with_outcome(ui, values, options);
    return o.reached && o.incomplete == 0;
}

Outcome all_with_outcome(tilo::JobChannel* ui, const tlv::SettingsValues& values,
                         const Options& options) {
    const QString volume = trimmed_path(tlv::SettingsValues::text(values.volume));
    const bool have_volume = tilo::fs::is_folder(volume);

    struct Target {
        QString kind;
        QString path;
        const QStringList* exclude;
        bool reachable;
        bool overlap;
    };
    std::vector<Target> targets;
    for (const auto& c : values.clouds)
        targets.push_back(
            {QStringLiteral("Cloud"), c, &values.cloud_exclude, tilo::fs::is_folder(c), false});
    for (const auto& s : values.shuttles)
        targets.push_back({QStringLiteral("Shuttle"), s, &values.shuttles_exclude,
                           tilo::fs::is_folder(s), false});

    bool any_reachable = false;
    std::vector<const QStringList*> to_count; // the exclusions of each destination mirrored
    for (auto& t : targets) {
        if (!t.reachable)
            continue;
        any_reachable = true;
        t.overlap = have_volume && overlaps(t.path, volume);
        if (!t.overlap && have_volume)
            to_count.push_back(t.exclude);
    }
    // The bytes to go through, once for each exclusion list in use. Counting them takes a
    // look at every file of the volume, so it runs beside the first copy rather than before
    // it; the bar moves once the total is known.
    total = 0;
    current = 0;
    std::map<const QStringList*, std::int64_t> bytes_for;
    std::jthread counter([&, to_count] {
        std::int64_t sum = 0;
        for (const QStringList* exclude : to_count) {
            if (!bytes_for.count(exclude)) {
                std::vector<FileId> chain;
                bytes_for[exclude] = mirror_bytes(ui, Folder(volume), *exclude, chain);
            }
            sum += bytes_for[exclude];
        }
        total = sum * passes(options);
    });
    Progress progress(ui);
    current_progress() = &progress;
    struct Reset {
        ~Reset() { current_progress() = nullptr; }
    } reset;

    // Without the volume nothing can be mirrored or cleared: say so rather than end silently.
    if (any_reachable && !have_volume)
        tilo::log::ko_shiny(ui, QStringLiteral("Cannot open source volume %1").arg(volume));

    Outcome outcome;
    std::int64_t done_bytes = 0;
    for (const auto& t : targets) {
        if (tilo::cancelled(ui))
            break;
        DestinationReport report;
        report.kind = t.kind;
        report.path = t.path;
        const bool cloud = t.kind == QLatin1String("Cloud");
        if (!t.reachable) {
            if (cloud) {
                report.state = DestinationReport::State::Unreachable;
                tilo::log::info_status(ui, QStringLiteral("Cloud %1 is unreachable.").arg(t.path));
            } else {
                report.state = DestinationReport::State::NotMounted;
                tilo::log::info(ui, QStringLiteral("Shuttle %1 is not mounted.").arg(t.path));
            }
            outcome.destinations.push_back(report);
            continue;
        }
        outcome.reached = true;
        if (t.overlap) {
            report.state = DestinationReport::State::Overlap;
            ++outcome.incomplete;
            tilo::log::ko_shiny(ui, QStringLiteral("Destination %1 overlaps the master volume "
                                                   "%2: skipped.")
                                        .arg(t.path, volume));
            outcome.destinations.push_back(report);
            continue;
        }
        tilo::log::shiny_status(
            ui, cloud ? QStringLiteral("Backing up to cloud %1...").arg(t.path)
                      : QStringLiteral("Backing up to shuttle '%1'...").arg(t.path));
        VolumeRecord record;
        Backup b = _backup(ui, volume, t.path, *t.exclude, record, options);
        const QString root = trimmed_path(t.path);
        const bool clear = b.mirrored && have_volume && !tilo::cancelled(ui);
        const auto previous =
            clear && options.verify ? read_histories(root) : std::map<QByteArray, mhl::History>{};
        const Clear c =
            clear ? _clear(ui, volume, t.path, *t.exclude, record,
                           options.verify ? changed_histories(b, previous) : std::set<QByteArray>{})
                  : Clear{};
        if (clear && options.verify && !tilo::cancelled(ui))
            b.failed += write_histories(ui, root, record, b, options, previous);
        report.verified = b.verified;
        report.checked = options.verify;
        report.copied = b.copied;
        report.copied_bytes = b.copied_bytes;
        report.up_to_date = b.up_to_date;
        report.trashed = c.trashed;
        report.failed = b.failed + c.failed;
        report.stopped = !b.mirrored || !have_volume;
        // What a stopped mirror did not reach counts as gone through, so that the bar
        // reaches its end with the last destination.
        if (counter.joinable())
            counter.join();
        done_bytes += (bytes_for.count(t.exclude) ? bytes_for[t.exclude] : 0) * passes(options);
        if (current.load() < done_bytes)
            progress.add(done_bytes - current.load());
        if (tilo::cancelled(ui))
            report.state = DestinationReport::State::Cancelled;
        outcome.destinations.push_back(report);
        if (!report.complete())
            ++outcome.incomplete;
        if (!b.mirrored || !have_volume || report.state != DestinationReport::State::Done)
            continue;
        if (report.failed > 0) {
            // The failures are on the card already; the destination is not complete.
            tilo::log::ko_shiny(ui, QStringLiteral("%1 %2 backup is incomplete: %3 file(s) or "
                                                   "folder(s) could not be copied or cleared.")
                                        .arg(t.kind, t.path)
                                        .arg(report.failed));
            continue;
        }
        tilo::log::with_status(tilo::log::ok_shiny_text, ui,
                               cloud ? QStringLiteral("Cloud %1 backup completed.").arg(t.path)
                                     : QStringLiteral("Shuttle %1 backup completed.").arg(t.path));
    }
    if (tilo::cancelled(ui) || outcome.destinations.empty())
        return outcome;

    // The card ends with what happened on each destination, the ones not reached included,
    // so that nothing needs the details to be seen.
    tilo::log::shiny(ui, QStringLiteral("Summary:"));
    int complete = 0;
    QStringList missed;
    for (const auto& d : outcome.destinations) {
        using State = DestinationReport::State;
        const QString who = d.kind + QLatin1Char(' ') + d.path;
        switch (d.state) {
        case State::Unreachable:
        case State::NotMounted:
            missed << d.path;
            tilo::log::warn(ui, who + (d.state == State::Unreachable
                                           ? QStringLiteral(": unreachable.")
                                           : QStringLiteral(": not mounted.")));
            break;
        case State::Overlap:
            tilo::log::ko(ui, who + QStringLiteral(": skipped, it overlaps the master volume."));
            break;
        case State::Cancelled:
            break;
        case State::Done: {
            // "verified N files (xxh128)" where the copies were read back.
            const QString verified =
                d.checked ? QStringLiteral(", verified %1 files (%2)")
                                .arg(d.verified)
                                .arg(QLatin1String(options.md5 ? "xxh128, md5" : "xxh128"))
                          : QString();
            const QString line =
                QStringLiteral("%1: copied %2 files (%3), up to date %4, trashed %5%6, failed %7%8")
                    .arg(who)
                    .arg(d.copied)
                    .arg(human_size(d.copied_bytes))
                    .arg(d.up_to_date)
                    .arg(d.trashed)
                    .arg(verified)
                    .arg(d.failed)
                    .arg(d.stopped ? QStringLiteral(", stopped before the end: the rest was not "
                                                    "copied or cleared.")
                                   : QStringLiteral("."));
            if (d.complete()) {
                ++complete;
                tilo::log::ok(ui, line);
            } else {
                tilo::log::ko(ui, line);
            }
            break;
        }
        }
    }
    QString last = QStringLiteral("%1 of %2 destinations complete.")
                       .arg(complete)
                       .arg(outcome.destinations.size());
    if (!missed.isEmpty())
        last += QStringLiteral(" Not reached: %1.").arg(missed.join(QStringLiteral(", ")));
    tilo::status(ui, last);
    return outcome;
}

} // namespace processes::filesync
