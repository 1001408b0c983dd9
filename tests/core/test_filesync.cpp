#include "test_support.h"

#include "processes/checksum.h"
#include "processes/filesync.h"
#include "tilo/constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace eod = processes::filesync;

namespace {

// Every emission of the job in arrival order, tagged by kind, so that the order of
// progress and messages can be checked.
class OrderedChannel : public tilo::JobChannel {
public:
    OrderedChannel() : JobChannel(3) {}
    QStringList events; // "progress:N", "status:...", "out:...", "err:..."
    QStringList with(const QString& prefix) const {
        QStringList out;
        for (const auto& e : events)
            if (e.startsWith(prefix))
                out << e.mid(prefix.size());
        return out;
    }

protected:
    void emit_progress(int v) override { events << QStringLiteral("progress:%1").arg(v); }
    void emit_status(const QString& t) override { events << "status:" + t; }
    void emit_stdout(const QString& t) override { events << "out:" + bare(t); }
    void emit_stderr(const QString& t) override { events << "err:" + bare(t); }
    // The card's marker is the log's business; the tests look at the message itself.
    static QString bare(const QString& t) {
        for (const auto& m : {tlv::MARK_OK, tlv::MARK_KO, tlv::MARK_WARN, tlv::MARK_INFO})
            if (!m.isEmpty() && t.startsWith(m))
                return t.mid(m.size());
        return t;
    }
};

// A temporary HOME with its own Trash and a recording opener.
struct Env {
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture console;
    tlvtest::RecordingOpener opener{home.path()};
    QString opened = opener.record();
    Env() { qputenv("XDG_DATA_HOME", home.file(".local/share").toUtf8()); }
    ~Env() {
        qunsetenv("XDG_DATA_HOME");
        // Names that are not valid UTF-8 are beyond QTemporaryDir's removal.
        tlvtest::run("rm", {"-rf", home.path()});
    }
    QString p(const QString& rel) const { return home.file(rel); }
    QString record() const { return home.file("Library/Application Support/Talvoren/trashed.txt"); }
    QString trashed(const QString& name) const {
        return home.file(".local/share/Trash/files/" + name);
    }
};

QString w(const QString& path, const QByteArray& data = "data") {
    return tlvtest::write_file(path, data);
}

ino_t inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

tlv::SettingsValues settings(const QString& volume, QStringList clouds, QStringList shuttles,
                             QStringList cloud_ex = {}, QStringList shuttle_ex = {}) {
    tlv::SettingsValues v;
    v.volume = volume;
    v.clouds = std::move(clouds);
    v.shuttles = std::move(shuttles);
    v.cloud_exclude = std::move(cloud_ex);
    v.shuttles_exclude = std::move(shuttle_ex);
    return v;
}

// Root ignores permission bits: the immutable flag is what stops it writing.
void set_read_only(const QString& dir, bool on) {
    if (::geteuid() == 0)
        ASSERT_EQ(tlvtest::run("chattr", {on ? "+i" : "-i", dir}), 0);
    else
        QFile::setPermissions(dir, on ? QFile::ReadOwner | QFile::ExeOwner
                                      : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TEST(Filesync, MirrorsExcludesSkipsHiddenAndTrashesWhatTheVolumeLost) {
    Env env;
    const QString vol = env.p("vol"), dst = env.p("shuttle");
    w(vol + "/Day01/A001.mov", "clip");
    w(vol + "/Day01/.hidden_dir/inside.txt");
    w(vol + "/.DS_Store");
    w(vol + "/Proxies_DAY1/A001_proxy.mov", "proxy");
    w(vol + "/report.pdf");
    // On the destination: stale entries, a hidden folder and the excluded folder's old content.
    w(dst + "/stale.txt");
    w(dst + "/OldDay/A000.mov");
    w(dst + "/OldDay/sub/deep.mov");
    w(dst + "/.Spotlight-V100/store.db");
    w(dst + "/Day01/.keep");
    w(dst + "/Proxies_DAY1/old_proxy.mov");

    OrderedChannel ui;
    // Lower-case text against Proxies_DAY1: exclusions ignore letter case.
    ASSERT_TRUE(eod::all(&ui, settings(vol, {}, {dst}, {}, {"proxies"})));

    EXPECT_EQ(tlvtest::read_file(dst + "/Day01/A001.mov"), "clip");
    EXPECT_TRUE(QFile::exists(dst + "/report.pdf"));
    EXPECT_FALSE(QFile::exists(dst + "/.DS_Store"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/Day01/.hidden_dir"));
    EXPECT_FALSE(QFile::exists(dst + "/Proxies_DAY1/A001_proxy.mov"));
    // Not cleared below an excluded folder; hidden entries are never touched.
    EXPECT_TRUE(QFile::exists(dst + "/Proxies_DAY1/old_proxy.mov"));
    EXPECT_TRUE(QFile::exists(dst + "/.Spotlight-V100/store.db"));
    EXPECT_TRUE(QFile::exists(dst + "/Day01/.keep"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/stale.txt"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/OldDay"));
    EXPECT_TRUE(QFile::exists(env.trashed("stale.txt")));
    EXPECT_TRUE(QFile::exists(env.trashed("OldDay/sub/deep.mov")));

    const QStringList out = ui.with("out:");
    auto has = [&](const QString& line) { return out.contains(line); };
    EXPECT_TRUE(has("Backing up to shuttle '" + dst + "'..."));
    EXPECT_TRUE(has("Skipping folder " + vol + "/Day01/.hidden_dir (invisible folder)."));
    EXPECT_TRUE(has("Skipping folder " + vol + "/Proxies_DAY1 in list of excluded folders."));
    EXPECT_TRUE(has("Skipping file " + vol + "/.DS_Store (invisible file)."));
    EXPECT_TRUE(has(dst + "/Day01/A001.mov"));
    EXPECT_TRUE(has("File doesn't exist in source volume : stale.txt"));
    EXPECT_TRUE(has("Folder doesn't exist in source volume : OldDay"));
    EXPECT_TRUE(has("Trashed: " + dst + "/stale.txt"));
    EXPECT_TRUE(has("Shuttle " + dst + " backup completed."));
    EXPECT_TRUE(ui.with("status:").contains("Shuttle " + dst + " backup completed."));
    // The folder goes first; its contents were selected after it and vanish with it.
    // Only what really moved is counted: the folder's contents went with it.
    const QString head = "2 elements were trashed from " + dst + " (not present in source volume).";
    EXPECT_TRUE(ui.with("err:").contains(head));
    EXPECT_EQ(tlvtest::read_file(env.record()),
              (head + "\nTrashed: " + dst + "/stale.txt\nTrashed: " + dst + "/OldDay\n").toUtf8());
    EXPECT_EQ(tlvtest::read_file(env.opened), (env.record() + "\n").toUtf8());

    // Folders of a level before its files; the volume's own listing order otherwise.
    const auto folder_at =
        out.indexOf("Skipping folder " + vol + "/Proxies_DAY1 in list of excluded folders.");
    EXPECT_LT(folder_at, out.indexOf(dst + "/report.pdf"));

    // A second clearing that trashes something puts the earlier record in the Trash.
    w(dst + "/another_stale.txt");
    ASSERT_TRUE(eod::all(nullptr, settings(vol, {}, {dst}, {}, {"proxies"})));
    EXPECT_TRUE(QFile::exists(env.trashed("trashed.txt")));
    EXPECT_EQ(tlvtest::read_file(env.record()),
              ("1 element was trashed from " + dst +
               " (not present in source volume).\nTrashed: " + dst + "/another_stale.txt\n")
                  .toUtf8());
}

TEST(Filesync, ResyncCopiesOnlyWhatChanged) {
    Env env;
    const QString vol = env.p("vol"), dst = env.p("cloud");
    QDir().mkpath(dst);
    for (const char* n : {"same.mov", "bigger.mov", "touched.mov"})
        w(vol + "/Day02/" + n, "0123456789");
    ASSERT_TRUE(eod::all(nullptr, settings(vol, {dst}, {})));
    const auto before_same = inode(dst + "/Day02/same.mov");
    const auto before_touched = inode(dst + "/Day02/touched.mov");
    ASSERT_NE(before_same, 0u);

    w(vol + "/Day02/bigger.mov", "0123456789ABC");
    // Same size, other time.
    QFile f(vol + "/Day02/touched.mov");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write("abcdefghij");
    f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    f.close();

    OrderedChannel ui;
    ASSERT_TRUE(eod::all(&ui, settings(vol, {dst}, {})));
    // A copy writes a new file and renames it into place: an unchanged inode means no copy.
    EXPECT_EQ(inode(dst + "/Day02/same.mov"), before_same);
    EXPECT_NE(inode(dst + "/Day02/touched.mov"), before_touched);
    EXPECT_EQ(tlvtest::read_file(dst + "/Day02/bigger.mov"), "0123456789ABC");
    EXPECT_EQ(tlvtest::read_file(dst + "/Day02/touched.mov"), "abcdefghij");
    EXPECT_EQ(QFileInfo(dst + "/Day02/touched.mov").lastModified(),
              QFileInfo(vol + "/Day02/touched.mov").lastModified());
    EXPECT_TRUE(ui.with("out:").contains("Cloud " + dst + " backup completed."));
    // Nothing else to clear; the history that recorded the old contents goes to the Trash
    // (a history cannot record a change) and a new one starts.
    EXPECT_EQ(tlvtest::read_file(env.record()),
              ("1 element was trashed from " + dst +
               " (not present in source volume).\nTrashed: " + dst + "/Day02/ascmhl\n")
                  .toUtf8());
    EXPECT_TRUE(QFile::exists(dst + "/Day02/ascmhl/ascmhl_chain.xml"));
    // The new history covers the unchanged file with the checksum recorded before, without
    // reading it back once more.
    EXPECT_TRUE(ui.with("status:").filter("for its ASC MHL history").isEmpty())
        << ui.with("status:").filter("for its ASC MHL history").join('\n').toStdString();
    const QStringList manifests =
        QDir(dst + "/Day02/ascmhl").entryList({"*.mhl"}, QDir::Files, QDir::Name);
    ASSERT_EQ(manifests.size(), 1);
    const QByteArray manifest = tlvtest::read_file(dst + "/Day02/ascmhl/" + manifests[0]);
    for (const char* n : {"same.mov", "bigger.mov", "touched.mov"})
        EXPECT_TRUE(manifest.contains(QByteArray(">") + n + "</path>")) << n;
    EXPECT_EQ(manifest.count("action=\"original\""), 3);
}

TEST(Filesync, OfflineDestinationsAndCloudsFirst) {
    Env env;
    const QString vol = env.p("vol");
    w(vol + "/a.mov");
    const QString offline = env.p("Volumes/OfflineCloud"), cloud = env.p("cloud"),
                  shuttle = env.p("shuttle"), unmounted = env.p("Volumes/SHUTTLE_B");
    QDir().mkpath(cloud);
    QDir().mkpath(shuttle);

    OrderedChannel ui;
    EXPECT_TRUE(eod::all(&ui, settings(vol, {offline, cloud}, {shuttle, unmounted})));
    const QStringList out = ui.with("out:");
    const auto unreachable = out.indexOf("Cloud " + offline + " is unreachable.");
    const auto cloud_done = out.indexOf("Cloud " + cloud + " backup completed.");
    const auto shuttle_start = out.indexOf("Backing up to shuttle '" + shuttle + "'...");
    ASSERT_GE(unreachable, 0);
    EXPECT_LT(unreachable, cloud_done);
    EXPECT_LT(cloud_done, shuttle_start);
    EXPECT_TRUE(out.contains("Shuttle " + unmounted + " is not mounted."));
    EXPECT_TRUE(ui.with("status:").contains("Cloud " + offline + " is unreachable."));
    EXPECT_FALSE(ui.with("status:").contains("Shuttle " + unmounted + " is not mounted."));
    EXPECT_TRUE(QFile::exists(cloud + "/a.mov"));
    EXPECT_TRUE(QFile::exists(shuttle + "/a.mov"));

    // Nothing reachable: the job fails.
    OrderedChannel none;
    EXPECT_FALSE(eod::all(&none, settings(vol, {offline}, {unmounted})));
}

TEST(Filesync, ProgressIsHalfAfterTheFirstOfTwoDestinations) {
    Env env;
    const QString vol = env.p("vol"), a = env.p("a"), b = env.p("b");
    for (int i = 0; i < 100; ++i)
        w(vol + QStringLiteral("/Day/%1/clip%2.mov").arg(i % 4).arg(i));
    QDir().mkpath(a);
    QDir().mkpath(b);
    OrderedChannel ui;
    ASSERT_TRUE(eod::all(&ui, settings(vol, {}, {a, b})));
    const auto done_a = ui.events.indexOf("out:Shuttle " + a + " backup completed.");
    ASSERT_GE(done_a, 0);
    QString last_before;
    for (qsizetype i = 0; i < done_a; ++i)
        if (ui.events[i].startsWith("progress:"))
            last_before = ui.events[i];
    EXPECT_EQ(last_before, "progress:50");
    EXPECT_EQ(ui.with("progress:").last(), "100");
    // Bytes: 100 files of 4 bytes, copied and read back, on two destinations.
    EXPECT_EQ(eod::total.load(), 1600);
    EXPECT_EQ(eod::current.load(), 1600);
    // The read-back says how far it is, by bytes too.
    EXPECT_TRUE(ui.with("status:").filter(": verifying 100 of 100: ").size() >= 1)
        << ui.with("status:").join('\n').toStdString();
}

TEST(Filesync, MissingVolumeCopiesAndClearsNothing) {
    Env env;
    const QString dst = env.p("shuttle");
    w(dst + "/Day01/A001.mov");
    OrderedChannel ui;
    // The destination existed but nothing reached it: the job fails.
    EXPECT_FALSE(eod::all(&ui, settings(env.p("Volumes/MASTER"), {}, {dst})));
    EXPECT_TRUE(QFile::exists(dst + "/Day01/A001.mov"));
    EXPECT_FALSE(QFile::exists(env.record()));
    EXPECT_TRUE(ui.with("err:").contains("Cannot open source volume " + env.p("Volumes/MASTER")));
    for (const auto& line : ui.with("out:"))
        EXPECT_FALSE(line.contains("backup completed")) << line.toStdString();
}

TEST(Filesync, ReadOnlyDestinationIsReportedNotCompleted) {
    Env env;
    const QString vol = env.p("vol"), dst = env.p("shuttle");
    w(vol + "/Day01/A001.mov", "v1");
    QDir().mkpath(dst);
    ASSERT_TRUE(eod::all(nullptr, settings(vol, {}, {dst})));

    w(vol + "/Day01/A001.mov", "version 2");
    w(vol + "/Day02/B001.mov");
    set_read_only(dst + "/Day01", true);
    set_read_only(dst, true);
    OrderedChannel ui;
    // A folder that cannot be made and a file that cannot be replaced are reported on this
    // destination; the job goes on and the copies stay.
    const auto outcome = eod::all_with_outcome(&ui, settings(vol, {}, {dst}));
    set_read_only(dst, false);
    set_read_only(dst + "/Day01", false);

    EXPECT_TRUE(outcome.reached);
    EXPECT_EQ(outcome.incomplete, 1);
    const QStringList err = ui.with("err:");
    EXPECT_TRUE(
        err.contains("Cannot copy '" + vol + "/Day01/A001.mov' to '" + dst + "/Day01/A001.mov'."))
        << err.join('\n').toStdString();
    EXPECT_TRUE(err.contains("Eror: Could not copy file " + dst + "/Day01/A001.mov"));
    EXPECT_TRUE(err.contains("Shuttle " + dst +
                             " backup is incomplete: 2 file(s) or folder(s) could not be copied "
                             "or cleared."))
        << err.join('\n').toStdString();
    EXPECT_FALSE(ui.with("out:").contains("Shuttle " + dst + " backup completed."));
    // Only files really copied are listed.
    EXPECT_FALSE(ui.with("out:").contains(dst + "/Day01/A001.mov"));
    // The old copy is intact, not truncated.
    EXPECT_EQ(tlvtest::read_file(dst + "/Day01/A001.mov"), "v1");
    EXPECT_FALSE(QFileInfo::exists(dst + "/Day02"));
}

// A temporary file of ours left by an interrupted run is removed when the mirror passes its
// folder; names that only look alike are the user's and stay.
TEST(Filesync, LeftoverTemporaryFilesOfOursAreRemoved) {
    Env env;
    const QString vol = env.p("vol"), dst = env.p("cloud");
    w(vol + "/Day01/A001.mov", "clip");
    w(dst + "/Day01/.tlv-part-0badf00d", "half a clip");
    w(dst + "/.tlv-part-12345678", "half a report");
    w(dst + "/Day01/.tlv-part-notes", "mine");
    w(dst + "/Day01/my.tlv-part-0badf00d", "mine too");
    ASSERT_TRUE(eod::all(nullptr, settings(vol, {dst}, {})));
    EXPECT_FALSE(QFile::exists(dst + "/Day01/.tlv-part-0badf00d"));
    EXPECT_FALSE(QFile::exists(dst + "/.tlv-part-12345678"));
    EXPECT_TRUE(QFile::exists(dst + "/Day01/.tlv-part-notes"));
    EXPECT_EQ(tlvtest::read_file(dst + "/Day01/A001.mov"), "clip");
}

namespace {

bool root() {
    return ::geteuid() == 0;
}

// A small tmpfs of our own at `path` ("SIZE[,more options]"), unmounted (lazily, in case a test
// left it busy) at the end.
struct Mount {
    QString path;
    bool mounted = false;
    Mount(const QString& at, const QString& size) : path(at) {
        QDir().mkpath(at);
        mounted = tlvtest::run("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", at}) == 0;
    }
    void lazy_unmount() {
        if (mounted)
            tlvtest::run("umount", {"-l", path});
        mounted = false;
    }
    ~Mount() { lazy_unmount(); }
};

QStringList files_below(const QString& root) {
    QStringList out;
    const auto entries = tilo::fs::list(root);
    if (!entries)
        return out;
    for (const auto& e : *entries) {
        const QString p = root + "/" + QFile::decodeName(e.name);
        if (e.dir && e.name != "ascmhl")
            for (const auto& f : files_below(p))
                out << "/" + QFile::decodeName(e.name) + f;
        else if (!e.dir)
            out << "/" + QFile::decodeName(e.name);
    }
    out.sort();
    return out;
}

} // namespace

// The master drive drops out after the mirror has listed it: whatever the mount point then
// is (gone, or an empty folder), nothing on the shuttle goes to the Trash and the run says
// it is incomplete.
TEST(Filesync, VanishedMasterClearsNothing) {
    if (!root())
        GTEST_SKIP() << "mounting needs root";
    for (const bool remove_mount_point : {true, false}) {
        SCOPED_TRACE(remove_mount_point ? "mount point removed" : "mount point left empty");
        Env env;
        const QString vol = env.p("Volumes/MASTER"), dst = env.p("sh");
        Mount master(vol, "4m");
        ASSERT_TRUE(master.mounted);
        for (int i = 0; i < 6; ++i)
            w(vol + QStringLiteral("/Day01/Cam%1/clip%2.mov").arg(i % 2).arg(i));
        QDir().mkpath(dst);
        ASSERT_EQ(eod::all_with_outcome(nullptr, settings(vol, {}, {dst})).incomplete, 0);
        const QStringList before = files_below(dst);
        ASSERT_EQ(before.size(), 6);

        eod::Options options;
        options.after_listing = [&](const QString& folder) {
            if (folder != vol + "/Day01/Cam0")
                return;
            master.lazy_unmount();
            if (remove_mount_point)
                QDir().rmdir(vol);
        };
        OrderedChannel ui;
        const auto outcome = eod::all_with_outcome(&ui, settings(vol, {}, {dst}), options);
        EXPECT_EQ(outcome.incomplete, 1);
        EXPECT_EQ(files_below(dst), before);
        EXPECT_FALSE(QFileInfo::exists(env.home.file(".local/share/Trash/files")) &&
                     !QDir(env.home.file(".local/share/Trash/files")).isEmpty());
        const QString err = ui.with("err:").join('\n');
        EXPECT_TRUE(err.contains("Nothing was cleared below volume folder " + vol + ": it "))
            << err.toStdString();
        EXPECT_FALSE(ui.with("out:").join('\n').contains("backup completed"));
    }
}

// Folders that cannot be made or entered on the destination, or read on the volume, are
// failures of that destination, named with their reason.
TEST(Filesync, FolderFailuresAreCountedAndNamed) {
    Env env;
    const QString vol = env.p("vol"), dst = env.p("shuttle");
    w(vol + "/Day01/A001.mov", "clip");
    // The volume now has a folder where the shuttle has a file of that name.
    w(dst + "/Day01", "an old file");
    // A folder name that is not valid UTF-8 is mirrored under its own bytes.
    const QByteArray odd = QFile::encodeName(vol) + "/Caf\xe9";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    const int fd = ::open((odd + "/C001.mov").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "c", 1), 1);
    ::close(fd);

    OrderedChannel ui;
    const auto outcome = eod::all_with_outcome(&ui, settings(vol, {}, {dst}));
    EXPECT_EQ(outcome.incomplete, 1);
    const QString err = ui.with("err:").join('\n');
    EXPECT_TRUE(err.contains("Cannot open destination " + dst + "/Day01")) << err.toStdString();
    EXPECT_TRUE(err.contains("Not a directory")) << err.toStdString();
    struct stat st {};
    const QByteArray copied = QFile::encodeName(dst) + "/Caf\xe9/C001.mov";
    EXPECT_EQ(::stat(copied.constData(), &st), 0);
    // A history keeps names as text: that folder gets none, and says why.
    EXPECT_TRUE(err.contains(" cannot be recorded in an ASC MHL history: its name is not valid "
                             "UTF-8."))
        << err.toStdString();
    EXPECT_NE(::stat((QFile::encodeName(dst) + "/Caf\xe9/ascmhl").constData(), &st), 0);
    // The file in the way is not on the volume: it went to the Trash, so the next sync
    // brings the folder.
    EXPECT_EQ(tlvtest::read_file(env.trashed("Day01")), "an old file");
    EXPECT_EQ(eod::all_with_outcome(nullptr, settings(vol, {}, {dst})).incomplete, 0);
    EXPECT_EQ(tlvtest::read_file(dst + "/Day01/A001.mov"), "clip");
}

// A destination that is the volume, lies inside it or holds it is refused before anything
// is copied or cleared; the other destinations go on.
TEST(Filesync, OverlappingDestinationsAreSkipped) {
    struct Case {
        const char* name;
        const char* volume;
        const char* destination; // a link named "link" points to the volume
    };
    for (const Case& c :
         {Case{"inside", "shP/MASTER", "shP/MASTER/sub"}, Case{"holds it", "shP/MASTER", "shP"},
          Case{"equal through a link", "shP/MASTER", "link"}}) {
        SCOPED_TRACE(c.name);
        Env env;
        const QString vol = env.p(c.volume), bad = env.p(c.destination), good = env.p("good");
        w(vol + "/Day01/A001.mov", "clip");
        w(env.p("shP/other.txt"), "kept");
        QDir().mkpath(good);
        QDir().mkpath(vol + "/sub");
        QFile::link(vol, env.p("link"));
        const QStringList vol_before = files_below(vol);

        OrderedChannel ui;
        const auto outcome = eod::all_with_outcome(&ui, settings(vol, {}, {bad, good}));
        EXPECT_EQ(outcome.incomplete, 1);
        EXPECT_EQ(files_below(vol), vol_before);
        EXPECT_TRUE(QFile::exists(env.p("shP/other.txt")));
        EXPECT_TRUE(QFile::exists(good + "/Day01/A001.mov"));
        EXPECT_TRUE(ui.with("err:").contains("Destination " + bad + " overlaps the master volume " +
                                             vol + ": skipped."));
        EXPECT_TRUE(ui.with("err:").contains("Shuttle " + bad +
                                             ": skipped, it overlaps the master volume."));
    }
}

// A full cloud (out of space, out of inodes) stops that cloud only: the shuttle after it
// gets everything, and the summary says what each destination got, the offline one included.
TEST(Filesync, FullCloudDoesNotBlockTheShuttles) {
    if (!root())
        GTEST_SKIP() << "mounting needs root";
    for (const char* options : {"64k", "4m,nr_inodes=4"}) {
        SCOPED_TRACE(options);
        Env env;
        const QString vol = env.p("vol"), cloud = env.p("cloud"), shuttle = env.p("shuttle");
        Mount small(cloud, options);
        ASSERT_TRUE(small.mounted);
        w(vol + "/Day01/big.mov", QByteArray(512 * 1024, 'x'));
        for (int i = 0; i < 5; ++i)
            w(vol + QStringLiteral("/Day01/note%1.txt").arg(i), "n");
        QDir().mkpath(shuttle);

        OrderedChannel ui;
        const auto outcome =
            eod::all_with_outcome(&ui, settings(vol, {cloud, env.p("offline")}, {shuttle}));
        EXPECT_EQ(outcome.incomplete, 1);
        EXPECT_EQ(files_below(shuttle), files_below(vol));
        const QStringList err = ui.with("err:");
        EXPECT_TRUE(
            err.join('\n').contains("Stopped copying to " + cloud + ": No space left on device"))
            << err.join('\n').toStdString();
        EXPECT_TRUE(err.join('\n').contains(
            ", failed 1, stopped before the end: the rest was not copied or cleared."))
            << err.join('\n').toStdString();
        EXPECT_TRUE(err.contains("Cloud " + env.p("offline") + ": unreachable."));
        EXPECT_TRUE(ui.with("out:").contains("Shuttle " + shuttle +
                                             ": copied 6 files (524.3 KB), up to date 0, trashed "
                                             "0, verified 6 files (xxh128), failed 0."));
        EXPECT_EQ(ui.with("status:").last(),
                  "1 of 3 destinations complete. Not reached: " + env.p("offline") + ".");
        // The bar ends full although the cloud stopped early.
        EXPECT_EQ(ui.with("progress:").last(), "100");
        // Nothing half-written is left on the full cloud.
        for (const auto& f : files_below(cloud))
            EXPECT_FALSE(f.contains(".tlv-part-")) << f.toStdString();
        // The job fails: one destination that existed is incomplete.
        EXPECT_FALSE(eod::all(nullptr, settings(vol, {cloud}, {shuttle})));
    }
}

// A master mount point left empty (the drive not mounted) clears nothing.
TEST(Filesync, EmptyMasterClearsNothing) {
    Env env;
    const QString vol = env.p("Volumes/MASTER"), dst = env.p("shuttle");
    QDir().mkpath(vol);
    w(dst + "/Day01/A001.mov");
    OrderedChannel ui;
    const auto outcome = eod::all_with_outcome(&ui, settings(vol, {}, {dst}));
    EXPECT_EQ(outcome.incomplete, 1);
    EXPECT_TRUE(QFile::exists(dst + "/Day01/A001.mov"));
    EXPECT_FALSE(QFile::exists(env.record()));
    EXPECT_TRUE(
        ui.with("err:").contains("The master volume " + vol + " is empty: nothing was cleared."));
}

// What is printed and recorded is what happened: the copied-file list holds only files
// copied in this run, and the trash record only entries that moved.
TEST(Filesync, RecordsHoldOnlyWhatHappened) {
    Env env;
    const QString vol = env.p("vol"), dst = env.p("shuttle");
    w(vol + "/same.mov", "same");
    w(vol + "/new.mov", "new");
    QDir().mkpath(dst);
    ASSERT_EQ(tlvtest::run("cp", {"-p", vol + "/same.mov", dst + "/same.mov"}), 0);
    w(dst + "/stale.txt");
    const QByteArray odd = QFile::encodeName(dst) + "/stale\xff.txt";
    const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    QStringList copied;
    eod::Options options;
    options.on_copied = [&](const QString& p) { copied << p; };
    OrderedChannel ui;
    const auto outcome = eod::all_with_outcome(&ui, settings(vol, {}, {dst}), options);
    EXPECT_EQ(copied, QStringList{dst + "/new.mov"});
    EXPECT_EQ(tlvtest::read_file(env.record()),
              ("1 element was trashed from " + dst +
               " (not present in source volume).\nTrashed: " + dst + "/stale.txt\n")
                  .toUtf8());
    // The entry that could not be moved is reported and the destination is incomplete.
    EXPECT_EQ(outcome.incomplete, 1);
    EXPECT_EQ(outcome.destinations.at(0).trashed, 1);
    EXPECT_EQ(outcome.destinations.at(0).up_to_date, 1);
    struct stat st {};
    EXPECT_EQ(::lstat(odd.constData(), &st), 0);
}

// Checksums as xxhsum -H2 and md5sum print them, around the disk's block, the copy's buffer
// and the read-back's request sizes, read back from a disk (O_DIRECT) and from a tmpfs (which
// refuses it).
TEST(Filesync, ChecksumsMatchTheCommandLineTools) {
    if (tlvtest::run("xxhsum", {"--version"}) != 0)
        GTEST_SKIP() << "xxhsum is not installed";
    Env env;
    QStringList folders{env.p("disk")};
    std::optional<Mount> tmpfs;
    if (root()) {
        tmpfs.emplace(env.p("tmpfs"), "120m");
        ASSERT_TRUE(tmpfs->mounted);
        folders << tmpfs->path;
    }
    const std::int64_t copy = std::int64_t(256) << 10, block = std::int64_t(4) << 20;
    QByteArray whole(std::int64_t(100) << 20, '\0');
    for (qsizetype i = 0; i < whole.size(); ++i)
        whole[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        for (const std::int64_t size :
             {std::int64_t(0), std::int64_t(1), std::int64_t(4095), std::int64_t(4097), copy - 1,
              copy + 1, block - 1, block + 1, std::int64_t(100) << 20}) {
            SCOPED_TRACE(size);
            const QByteArray data = whole.left(size);
            const QString file = w(folder + "/sum.bin", data);
            QByteArray out;
            ASSERT_EQ(tlvtest::run("xxhsum", {"-H2", file}, &out), 0);
            const QByteArray xxh = out.split(' ').first();
            ASSERT_EQ(tlvtest::run("md5sum", {file}, &out), 0);
            const QByteArray md5 = out.split(' ').first();
            const auto disk =
                processes::checksum::hash_from_disk(AT_FDCWD, QFile::encodeName(file), true);
            ASSERT_TRUE(disk);
            EXPECT_EQ(disk->xxh128.toLatin1(), xxh);
            EXPECT_EQ(disk->md5.toLatin1(), md5);
            processes::checksum::Hasher h(true);
            for (std::int64_t at = 0; at < size; at += 1000003)
                h.update(data.constData() + at,
                         static_cast<std::size_t>(std::min<std::int64_t>(1000003, size - at)));
            EXPECT_EQ(h.finish(), *disk);
            QFile::remove(file);
        }
    }
}

// The copies are read back by several readers at once, yet each is reported in the order it
// was copied; after a cancel only copies already read back are reported, and the next sync
// copies and verifies exactly the files that were not.
TEST(Filesync, ReadBackReportsInCopyOrderAndACancelLeavesTheRest) {
    Env env;
    const QString vol = env.p("vol"), dst = env.p("shuttle");
    QSet<QString> all;
    for (int i = 0; i < 300; ++i) {
        const QString rel = QStringLiteral("/DAY %1/Cam%2/clip%3.mov").arg(i % 3).arg(i % 2).arg(i);
        w(vol + rel, QByteArray(i * 997 + 1, static_cast<char>('a' + i % 26)));
        all.insert(dst + rel);
    }
    QDir().mkpath(dst);
    OrderedChannel ui;
    QStringList copied;
    eod::Options options;
    options.on_copied = [&](const QString& p) {
        copied << p;
        if (copied.size() == 120)
            ui.cancel();
    };
    eod::all_with_outcome(&ui, settings(vol, {}, {dst}), options);
    ASSERT_GE(copied.size(), 120);
    ASSERT_LT(copied.size(), 300);
    // The copy order: the status line names each file as it is copied.
    QStringList order;
    for (const auto& s : ui.with("status:")) {
        const auto at = s.indexOf(": " + dst + "/");
        if (at >= 0 && !order.contains(s.mid(at + 2)))
            order << s.mid(at + 2);
    }
    EXPECT_EQ(copied, order.mid(0, copied.size()));
    const auto reported = copied.size();

    QStringList again;
    const auto outcome = eod::all_with_outcome(
        nullptr, settings(vol, {}, {dst}), {.on_copied = [&](const QString& p) { again << p; }});
    EXPECT_EQ(outcome.incomplete, 0);
    EXPECT_EQ(outcome.destinations.at(0).up_to_date, reported);
    EXPECT_EQ(outcome.destinations.at(0).verified, 300 - reported);
    EXPECT_EQ(QSet<QString>(again.begin(), again.end()),
              all - QSet<QString>(copied.begin(), copied.end()));
}

// A copy that reads back wrong is copied again; one that reads back wrong twice is removed
// and reported, never left looking good.
TEST(Filesync, CorruptedCopiesAreRedoneOrRemoved) {
    for (const int flips : {1, 99}) {
        SCOPED_TRACE(flips);
        Env env;
        const QString vol = env.p("vol"), dst = env.p("shuttle");
        w(vol + "/DAY 01/A001.mov", QByteArray(10000, 'a'));
        QDir().mkpath(dst);
        int left = flips;
        eod::Options options;
        options.before_verify = [&](const QString& path) {
            if (left-- <= 0)
                return;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.seek(5000);
            f.write("b");
        };
        OrderedChannel ui;
        const auto outcome = eod::all_with_outcome(&ui, settings(vol, {}, {dst}), options);
        const QString err = ui.with("err:").join('\n');
        EXPECT_TRUE(err.contains("Checksum mismatch on " + dst + "/DAY 01/A001.mov"))
            << err.toStdString();
        if (flips == 1) {
            EXPECT_EQ(outcome.incomplete, 0);
            EXPECT_EQ(tlvtest::read_file(dst + "/DAY 01/A001.mov"), QByteArray(10000, 'a'));
            EXPECT_EQ(outcome.destinations.at(0).verified, 1);
        } else {
            EXPECT_EQ(outcome.incomplete, 1);
            EXPECT_FALSE(QFile::exists(dst + "/DAY 01/A001.mov"));
            EXPECT_TRUE(
                err.contains("Verification failed for " + dst + "/DAY 01/A001.mov: xxh128 "))
                << err.toStdString();
        }
    }
}

// A sync cancelled while it reads its copies back leaves the unchecked ones for the next
// sync to copy and verify, rather than taking them as up to date for ever.
TEST(Filesync, CopiesLeftUncheckedByACancelAreDoneAgain) {
    Env env;
    const QString vol = env.p("vol"), dst = env.p("shuttle");
    for (const char* n : {"A001.mov", "A002.mov", "A003.mov"})
        w(vol + "/DAY 01/" + n, n);
    QDir().mkpath(dst);
    OrderedChannel ui;
    int seen = 0;
    eod::Options options;
    options.before_verify = [&](const QString&) {
        if (++seen == 2)
            ui.cancel();
    };
    QStringList copied;
    options.on_copied = [&](const QString& p) { copied << p; };
    eod::all_with_outcome(&ui, settings(vol, {}, {dst}), options);
    ASSERT_EQ(copied.size(), 1);

    copied.clear();
    const auto again = eod::all_with_outcome(nullptr, settings(vol, {}, {dst}),
                                             {.on_copied = [&](const QString& p) { copied << p; }});
    EXPECT_EQ(again.incomplete, 0);
    EXPECT_EQ(again.destinations.at(0).copied, 2);
    EXPECT_EQ(again.destinations.at(0).verified, 2);
    EXPECT_EQ(again.destinations.at(0).up_to_date, 1);
    EXPECT_EQ(copied.size(), 2);
}
