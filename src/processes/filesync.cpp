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
#include <future>
#include <stdexcept>
#include <sys/stat.h> // the layout of the stats that the quick check keeps
#include <vector>

namespace processes::filesync {
namespace {

using tilo::fs::CopyOutcome;
using tilo::fs::Entry;
using tilo::fs::Folder;

QString decode(const QByteArray& n) {
    return QFile::decodeName(n);
}

bool hidden(const QByteArray& name) {
    return name.startsWith('.');
}

// Exclusions match anywhere in the text and ignore letter case, as the settings window
// promises its users.
bool excluded(const QString& text, const QStringList& exclude) {
    for (const auto& x : exclude)
        if (text.contains(x, Qt::CaseInsensitive))
            return true;
    return false;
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
    std::vector<tilo::fs::FileId> chain;

    // The quick check's two stats of one file, taken before its turn comes.
    struct Quick {
        struct stat src {};
        struct stat dst {};
        bool have_src = false;
        bool have_dst = false;
    };

    void copy_file(const Folder& sdir, const Folder& ddir, const QByteArray& name, const Quick& q,
                   const QString& src, const QString& dst) {
        bool copied = true;
        // An unchanged file costs its two stats and nothing else.
        if (!(q.have_src && q.have_dst && tilo::fs::same_file(q.src, q.dst))) {
            if (q.have_src && tilo::fs::is_regular_file(q.src)) {
                // Copied from the open folders; the failure messages are those of fs::copy.
                if (tilo::fs::copy_at(sdir, ddir, name, q.src, src, dst, ui) != CopyOutcome::Copied)
                    ++failed;
            } else {
                // Not a regular file when stat'ed: fs::copy reports it, or the copy that
                // failed since.
                const CopyOutcome outcome = tilo::fs::copy(src, dst, std::nullopt, ui);
                copied = outcome != CopyOutcome::Hidden && outcome != CopyOutcome::NotAFile &&
                         outcome != CopyOutcome::Failed;
            }
        }
        tilo::status(ui, dst);
        if (copied) {
            tilo::log::data(ui, dst);
        } else {
            ++failed;
            tilo::log::ko(ui, QStringLiteral("Eror: Could not copy file %1").arg(dst));
        }
        step_progress(ui);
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

    // A volume folder that exists but cannot be opened or listed (permissions, an I/O
    // error): its files are not on the destination, which the user must hear of. A folder
    // gone since it was listed has nothing left to copy.
    bool unreadable(const QString& src, int err) {
        if (err == ENOENT || err == ENOTDIR)
            return false;
        ++failed;
        tilo::log::ko(ui, QStringLiteral("Cannot read volume folder %1: %2. Nothing below it was "
                                         "copied or cleared.")
                              .arg(src, tilo::fs::error_message(err)));
        return false;
    }

    bool run(const QString& src, const QString& dst) {
        const Folder ddir(dst);
        if (!ddir) {
            tilo::log::ko_shiny(ui, QStringLiteral("Cannot open destination %1").arg(dst));
            return false;
        }
        // What an interrupted earlier run left half-copied here goes first.
        ddir.remove_partial_copies();
        const Folder sdir(src);
        const auto self = sdir.identity();
        if (!self)
            return unreadable(src, self.error());
        for (const auto& c : chain)
            if (c == *self)
                return true;
        auto entries = sdir.list();
        if (!entries)
            return unreadable(src, entries.error() ? entries.error() : EIO);
        chain.push_back(*self);
        const QString src_prefix = src.endsWith(QLatin1Char('/')) ? src : src + QLatin1Char('/');
        const QString dst_prefix = dst.endsWith(QLatin1Char('/')) ? dst : dst + QLatin1Char('/');
        for (const auto& e : *entries) {
            if (!e.dir)
                continue;
            if (tilo::cancelled(ui))
                break;
            const QString name = decode(e.name);
            const QString from = src_prefix + name;
            if (hidden(e.name)) {
                tilo::log::info(ui,
                                QStringLiteral("Skipping folder %1 (invisible folder).").arg(from));
            } else if (excluded(name, exclude)) {
                tilo::log::info(
                    ui,
                    QStringLiteral("Skipping folder %1 in list of excluded folders.").arg(from));
            } else {
                const QString to = dst_prefix + name;
                if (const auto made = ddir.make_subfolder(e.name); !made)
                    throw std::runtime_error(tilo::fs::errno_text(made.error(), to).toStdString());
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
            const QString name = decode(e.name);
            if (hidden(e.name)) {
                tilo::log::info(
                    ui,
                    QStringLiteral("Skipping file %1 (invisible file).").arg(src_prefix + name));
                continue;
            }
            copy_file(sdir, ddir, e.name, quick[i], src_prefix + name, dst_prefix + name);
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
        auto entries = tilo::fs::list(dst_folder);
        if (!entries)
            return;
        // The volume folder at the same place. When it exists but cannot be read, nothing
        // below it can be shown to be gone: the destination keeps all of it (the mirror has
        // reported the folder).
        const Folder counterpart(src_folder);
        const auto listed = counterpart.list();
        const int err = listed ? 0 : listed.error();
        if (err != 0 && err != ENOENT && err != ENOTDIR)
            return;
        // A volume entry counts only as what it is: a regular file or a folder.
        QSet<QByteArray> src_files, src_dirs;
        if (listed)
            for (const auto& e : *listed) {
                if (e.dir)
                    src_dirs.insert(e.name);
                else if (e.file)
                    src_files.insert(e.name);
            }
        // The listing answers at once for what it holds; an entry it lacks is looked up
        // itself, and only one that is truly not there is gone.
        auto present = [&](const Entry& e) {
            if ((e.dir ? src_dirs : src_files).contains(e.name))
                return true;
            if (!counterpart)
                return false;
            const auto kind = counterpart.kind_of(e.name);
            if (kind == tilo::fs::Kind::Missing)
                return false;
            if (kind == tilo::fs::Kind::Unreadable)
                return true;
            return kind == (e.dir ? tilo::fs::Kind::Folder : tilo::fs::Kind::File);
        };
        const QString prefix = dst_folder + QLatin1Char('/');
        for (const auto& e : *entries)
            if (!e.dir && !hidden(e.name) && !present(e)) {
                const QString name = decode(e.name);
                selected << prefix + name;
                tilo::log::info(
                    ui, QStringLiteral("File doesn't exist in source volume : %1").arg(name));
            }
        for (const auto& e : *entries)
            if (e.dir && !hidden(e.name) && !present(e)) {
                const QString name = decode(e.name);
                selected << prefix + name;
                tilo::log::info(
                    ui, QStringLiteral("Folder doesn't exist in source volume : %1").arg(name));
            }
        for (const auto& e : *entries)
            if (e.dir && !e.link && !hidden(e.name)) {
                const QString name = decode(e.name);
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

Backup _backup(tilo::JobChannel* ui, const QString& src, const QString& dst,
               const QStringList& exclude) {
    Mirror m{ui, exclude, 0, {}};
    const bool mirrored = m.run(src, dst);
    return {mirrored, m.failed};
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
    return all_with_outcome(ui, values).reached;
}

Outcome all_with_outcome(tilo::JobChannel* ui, const tlv::SettingsValues& values) {
    const QString volume = tlv::SettingsValues::text(values.volume);
    std::int64_t reachable = 0;
    for (const auto* list : {&values.clouds, &values.shuttles})
        for (const auto& d : *list)
            reachable += tilo::fs::is_folder(d) ? 1 : 0;
    total = tilo::fs::countfiles(volume) * reachable;
    current = 0;
    last_percent = -1;

    // Without the volume nothing can be mirrored or cleared: say so rather than end silently.
    if (reachable > 0 && !tilo::fs::is_folder(volume))
        tilo::log::ko_shiny(ui, QStringLiteral("Cannot open source volume %1").arg(volume));

    Outcome outcome;
    auto one = [&](const QString& dest, const QStringList& exclude, const QString& kind,
                   const QString& completed) {
        const auto [mirrored, failed] = _backup(ui, volume, dest, exclude);
        const bool cleared = mirrored && _clear(ui, volume, dest, exclude);
        if (!mirrored || !cleared || failed > 0)
            ++outcome.incomplete;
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
        tilo::log::with_status(tilo::log::ok_shiny_text, ui, completed);
    };

    for (const auto& cloud : values.clouds) {
        if (tilo::cancelled(ui))
            break;
        if (tilo::fs::is_folder(cloud)) {
            const QString msg = QStringLiteral("Backing up to cloud %1...").arg(cloud);
            tilo::log::shiny_status(ui, msg);
            one(cloud, values.cloud_exclude, QStringLiteral("Cloud"),
                QStringLiteral("Cloud %1 backup completed.").arg(cloud));
            outcome.reached = true;
        } else {
            const QString msg = QStringLiteral("Cloud %1 is unreachable.").arg(cloud);
            tilo::log::info_status(ui, msg);
        }
    }
    for (const auto& shuttle : values.shuttles) {
        if (tilo::cancelled(ui))
            break;
        if (tilo::fs::is_folder(shuttle)) {
            const QString msg = QStringLiteral("Backing up to shuttle '%1'...").arg(shuttle);
            tilo::log::shiny_status(ui, msg);
            one(shuttle, values.shuttles_exclude, QStringLiteral("Shuttle"),
                QStringLiteral("Shuttle %1 backup completed.").arg(shuttle));
            outcome.reached = true;
        } else {
            tilo::log::info(ui, QStringLiteral("Shuttle %1 is not mounted.").arg(shuttle));
        }
    }
    return outcome;
}

} // namespace processes::filesync
