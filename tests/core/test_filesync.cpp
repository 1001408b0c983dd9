#include "test_support.h"

#include "processes/filesync.h"
#include "tilo/constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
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
    ~Env() { qunsetenv("XDG_DATA_HOME"); }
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
    const QString head = "5 elements were trashed from " + dst + " (not present in source volume).";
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
    // Nothing to clear: no record is written or opened.
    EXPECT_FALSE(QFile::exists(env.record()));
    EXPECT_FALSE(QFile::exists(env.opened));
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
    EXPECT_EQ(eod::total.load(), 200);
    EXPECT_EQ(eod::current.load(), 200);
}

TEST(Filesync, MissingVolumeCopiesAndClearsNothing) {
    Env env;
    const QString dst = env.p("shuttle");
    w(dst + "/Day01/A001.mov");
    OrderedChannel ui;
    // The destination existed: the job result stays true, but the card carries the error.
    EXPECT_TRUE(eod::all(&ui, settings(env.p("Volumes/MASTER"), {}, {dst})));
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
    set_read_only(dst + "/Day01", true);
    OrderedChannel ui;
    const bool result = eod::all(&ui, settings(vol, {}, {dst}));
    // A new folder cannot be made on the now read-only root: the job fails, copies stay.
    w(vol + "/Day02/B001.mov");
    set_read_only(dst, true);
    EXPECT_THROW(eod::all(nullptr, settings(vol, {}, {dst})), std::runtime_error);
    set_read_only(dst, false);
    set_read_only(dst + "/Day01", false);

    EXPECT_TRUE(result);
    const QStringList err = ui.with("err:");
    EXPECT_TRUE(
        err.contains("Cannot copy '" + vol + "/Day01/A001.mov' to '" + dst + "/Day01/A001.mov'."))
        << err.join('\n').toStdString();
    EXPECT_TRUE(err.contains("Shuttle " + dst +
                             " backup is incomplete: 1 file(s) or folder(s) could not be copied."));
    EXPECT_FALSE(ui.with("out:").contains("Shuttle " + dst + " backup completed."));
    // The old copy is intact, not truncated.
    EXPECT_EQ(tlvtest::read_file(dst + "/Day01/A001.mov"), "v1");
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
