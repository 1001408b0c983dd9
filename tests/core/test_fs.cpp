/*
 * Exercises the tilo::fs helpers on real files in a per-test temporary folder: name search and
 * listing (find, find_all, ls, lsdir, countfiles, empty) and the file copy with its CopyOutcome
 * values. Each test builds its tree with write_file or QDir::mkpath under FsTest::p, calls one
 * helper, then checks its return value and what is left on disk. The copy tests use POSIX calls
 * (umask, chmod, stat, utimensat, fork, kill) to set and read permissions, times and inodes that
 * Qt does not expose. Messages are read back through a ConsoleCapture for the console and a
 * RecordingChannel for the job channel, which also carries the cancel.
 */
#include "test_support.h"

#include "tilo/fs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tilo::fs::CopyOutcome;
using tlvtest::ConsoleCapture;
using tlvtest::RecordingChannel;
using tlvtest::write_file;

namespace {
// Fixture giving each test a fresh QTemporaryDir, which is removed with its contents when the test
// ends.
class FsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Only builds the absolute path of rel inside the temporary folder; nothing is created on disk
    // here.
    QString p(const QString& rel) const { return dir.filePath(rel); }
};
} // namespace

TEST_F(FsTest, FindPrefersFoldersAndShallowEntriesIgnoringCase) {
    write_file(p("root/stills.txt"), "x");
    QDir().mkpath(p("root/Stills_A"));
    write_file(p("root/deep/STILLS_deep.jpg"), "x");
    // Matching is a case-insensitive substring of the entry name, so 'stills' matches the folder
    // Stills_A, the file stills.txt and the nested STILLS_deep.jpg, and find returns the folder.
    EXPECT_EQ(tilo::fs::find(p("root"), QStringLiteral("stills")), p("root/Stills_A"));
    EXPECT_EQ(tilo::fs::find(p("root"), QStringLiteral("STILLS.TXT")), p("root/stills.txt"));
    // '_DEEP' matches only the nested file, so find still reaches a level down when nothing
    // shallower matches.
    EXPECT_EQ(tilo::fs::find(p("root"), QStringLiteral("_DEEP")), p("root/deep/STILLS_deep.jpg"));

    // find_all returns an optional list: present with all three matches here, empty-optional only
    // when the root is missing, as the next test shows.
    auto all = tilo::fs::find_all(p("root"), QStringLiteral("stills"));
    ASSERT_TRUE(all);
    // Parents before children; in each folder sub-folders come before files.
    EXPECT_EQ(all->size(), 3);
    EXPECT_EQ(all->last(), p("root/deep/STILLS_deep.jpg"));
    // Stills_A and stills.txt sit in the same folder, so the sub-folder must come first.
    EXPECT_EQ(all->indexOf(p("root/Stills_A")) < all->indexOf(p("root/stills.txt")), true);
}

TEST_F(FsTest, FindOnMissingFolderReportsAndNoMatchIsSilent) {
    ConsoleCapture cap;
    EXPECT_FALSE(tilo::fs::find(p("nope"), QStringLiteral("x")));
    // Exactly one error line, naming both the pattern and the searched path.
    ASSERT_EQ(cap.err().size(), 1);
    EXPECT_TRUE(cap.err()[0].contains("No folder found matching 'x' in '" + p("nope").toUtf8()));
    // On a missing root find_all yields no list at all, not an empty one.
    EXPECT_FALSE(tilo::fs::find_all(p("nope"), QStringLiteral("x")));

    QDir().mkpath(p("empty"));
    // A fresh capture, so the error from the missing folder above does not count against the
    // empty-folder calls.
    ConsoleCapture quiet;
    EXPECT_FALSE(tilo::fs::find(p("empty"), QStringLiteral("x")));
    auto none = tilo::fs::find_all(p("empty"), QStringLiteral("x"));
    ASSERT_TRUE(none);
    // An existing folder without a match gives an empty list and, per the check below, no message.
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(quiet.err().isEmpty());
}

TEST_F(FsTest, WalkDoesNotEnterLinkedFolders) {
    write_file(p("real/inner/target.txt"), "x");
    QDir().mkpath(p("top"));
    // top/link is a symbolic link to real, whose nested target.txt a walk that followed links
    // would find.
    ASSERT_EQ(symlink(p("real").toUtf8().constData(), p("top/link").toUtf8().constData()), 0);
    auto l = tilo::fs::ls(p("top"));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->folders, QStringList{QStringLiteral("link")}); // listed as a folder
    // find and countfiles see nothing beneath top: the link is listed but never entered.
    EXPECT_FALSE(tilo::fs::find(p("top"), QStringLiteral("target")));
    EXPECT_EQ(tilo::fs::countfiles(p("top")), 0);
    // A missing root counts as zero files rather than failing, while lsdir on the same path
    // throws.
    EXPECT_EQ(tilo::fs::countfiles(p("missing")), 0);
    EXPECT_THROW(tilo::fs::lsdir(p("missing")), std::runtime_error);
}

TEST_F(FsTest, CountfilesIncludesHiddenAndEmptyKeepsSubfolders) {
    write_file(p("v/.hidden"), "x");
    write_file(p("v/a.txt"), "x");
    write_file(p("v/sub/b.txt"), "x");
    // The hidden file and the one inside sub are both counted: 3.
    EXPECT_EQ(tilo::fs::countfiles(p("v")), 3);
    // empty deletes only the files directly inside v; sub and its file survive.
    tilo::fs::empty(p("v"));
    EXPECT_FALSE(QFile::exists(p("v/a.txt")));
    EXPECT_FALSE(QFile::exists(p("v/.hidden")));
    EXPECT_TRUE(QFile::exists(p("v/sub/b.txt")));
    // Unlike countfiles, empty throws on a missing folder.
    EXPECT_THROW(tilo::fs::empty(p("missing")), std::runtime_error);
}

TEST_F(FsTest, CopySkipRules) {
    ConsoleCapture cap;
    RecordingChannel ch;
    // Hidden source: nothing happens, no value.
    write_file(p("src/.DS_Store"), "x");
    // A name starting with a dot is skipped before the destination is touched; dst does not even
    // exist yet.
    EXPECT_EQ(tilo::fs::copy(p("src/.DS_Store"), p("dst/.DS_Store")), CopyOutcome::Hidden);

    // Missing source: false after two messages on the channel.
    auto r = tilo::fs::copy(p("src/missing.mov"), p("dst/missing.mov"), std::nullopt, &ch);
    EXPECT_EQ(r, CopyOutcome::NotAFile);
    // Only one line reaches the error list; the 'False' goes to the output list.
    EXPECT_EQ(ch.err.size(), 1);
    EXPECT_TRUE(
        ch.err.value(0).endsWith(QStringLiteral("Error opening file ") + p("src/missing.mov")));
    EXPECT_EQ(ch.out, QStringList{QStringLiteral("False")});

    // The filter is case-sensitive on the whole path.
    QDir().mkpath(p("dst"));
    // Two sources that differ only in the case of the extension.
    write_file(p("src/IMG_1.jpg"), "jpg");
    write_file(p("src/IMG_1.JPG"), "JPG");
    // The third argument filters on the source path: 'jpg' occurs in IMG_1.jpg only, so the .JPG
    // source is FilteredOut and never written.
    EXPECT_EQ(tilo::fs::copy(p("src/IMG_1.jpg"), p("dst/IMG_1.jpg"), QStringLiteral("jpg")),
              CopyOutcome::Copied);
    EXPECT_EQ(tilo::fs::copy(p("src/IMG_1.JPG"), p("dst/IMG_1.JPG"), QStringLiteral("jpg")),
              CopyOutcome::FilteredOut);
    EXPECT_TRUE(QFile::exists(p("dst/IMG_1.jpg")));
    EXPECT_FALSE(QFile::exists(p("dst/IMG_1.JPG")));
}

// Permissions arrive whole whether the creation mask would have cut them or not.
TEST_F(FsTest, CopyKeepsEveryPermissionWhateverTheCreationMask) {
    QDir().mkpath(p("dst"));
    // A mask of 022 clears group and other write bits of files created the usual way, so 0666
    // would land as 0644; the old mask is restored after the loop.
    const mode_t old = ::umask(022);
    // The list includes read-only 0444 and setuid 04755, so special bits must be carried as well.
    for (const mode_t mode : {0600u, 0640u, 0644u, 0664u, 0666u, 0755u, 0775u, 0444u, 04755u}) {
        // Each file is named after its mode in octal: 0644 gives m644, 04755 gives m4755.
        const QString name = QStringLiteral("m%1").arg(mode, 0, 8);
        write_file(p("src/") + name, "x");
        ASSERT_EQ(chmod(p("src/" + name).toUtf8().constData(), mode), 0);
        ASSERT_EQ(tilo::fs::copy(p("src/") + name, p("dst/") + name), CopyOutcome::Copied);
        struct stat d {};
        ASSERT_EQ(stat(p("dst/" + name).toUtf8().constData(), &d), 0);
        // Only the permission and special bits (07777) are compared, not the file-type bits.
        EXPECT_EQ(d.st_mode & 07777, mode) << name.toStdString();
    }
    ::umask(old);
}

TEST_F(FsTest, CopyKeepsTimesSoASecondCopyIsSkippedAndChangesAreCopied) {
    // 100000 bytes, so the 5-byte rewrite further down changes the size.
    write_file(p("src/clip.mov"), QByteArray(100000, 'a'));
    chmod(p("src/clip.mov").toUtf8().constData(), 0640);
    QDir().mkpath(p("dst"));
    ASSERT_EQ(tilo::fs::copy(p("src/clip.mov"), p("dst/clip.mov")), CopyOutcome::Copied);
    struct stat s {
    }, d{};
    stat(p("src/clip.mov").toUtf8().constData(), &s);
    stat(p("dst/clip.mov").toUtf8().constData(), &d);
    // The modification time must match to the nanosecond; the up-to-date decision below depends on
    // it.
    EXPECT_EQ(s.st_mtim.tv_sec, d.st_mtim.tv_sec);
    EXPECT_EQ(s.st_mtim.tv_nsec, d.st_mtim.tv_nsec);
    EXPECT_EQ(d.st_mode & 07777, 0640u);

    // Unchanged: skipped (the destination inode stays the same).
    EXPECT_EQ(tilo::fs::copy(p("src/clip.mov"), p("dst/clip.mov")), CopyOutcome::UpToDate);
    struct stat d2 {};
    stat(p("dst/clip.mov").toUtf8().constData(), &d2);
    EXPECT_EQ(d.st_ino, d2.st_ino);

    // Same size, other time: copied again.
    write_file(p("src/clip.mov"), QByteArray(100000, 'b'));
    // Same 100000-byte size but written anew with a new modification time, so size alone must not
    // make the copy skip.
    tilo::fs::copy(p("src/clip.mov"), p("dst/clip.mov"));
    EXPECT_EQ(tlvtest::read_file(p("dst/clip.mov")), QByteArray(100000, 'b'));

    // Same time, other size: copied again.
    struct timespec t[2] = {s.st_atim, s.st_mtim};
    write_file(p("src/clip.mov"), QByteArray(5, 'c'));
    // Both files get the source's original access and modification times, so only the size, 5
    // against 100000 bytes, tells them apart.
    utimensat(AT_FDCWD, p("src/clip.mov").toUtf8().constData(), t, 0);
    utimensat(AT_FDCWD, p("dst/clip.mov").toUtf8().constData(), t, 0);
    tilo::fs::copy(p("src/clip.mov"), p("dst/clip.mov"));
    EXPECT_EQ(tlvtest::read_file(p("dst/clip.mov")), QByteArray(5, 'c'));
}

TEST_F(FsTest, CopyFailureIsReportedAndReturnsFailed) {
    RecordingChannel ch;
    write_file(p("src/a.wav"), "x");
    // The destination's parent folders do not exist, so the write cannot succeed.
    auto r = tilo::fs::copy(p("src/a.wav"), p("no/such/folder/a.wav"), std::nullopt, &ch);
    EXPECT_EQ(r, CopyOutcome::Failed);
    // Two error lines; the first names both source and destination.
    ASSERT_EQ(ch.err.size(), 2);
    EXPECT_TRUE(ch.err[0].contains(QStringLiteral("Cannot copy '%1' to '%2'.")
                                       .arg(p("src/a.wav"), p("no/such/folder/a.wav"))));
}

TEST_F(FsTest, InterruptedCopyNeverLeavesATruncatedFileUnderTheRealName) {
    // A copy killed half-way must leave the old destination intact.
    const QByteArray old_content(1000, 'o');
    // A 1000-byte destination that must survive the kill.
    write_file(p("dst/big.mxf"), old_content);
    QDir().mkpath(p("src"));
    // The source is a regular file; the kill comes while the data is being written.
    write_file(p("src/big.mxf"), QByteArray(64 << 20, 'n'));
    // The copy runs in a forked child so it can be ended with SIGKILL, which no cleanup code in
    // the copy can catch.
    pid_t pid = fork();
    if (pid == 0) {
        tilo::fs::copy(p("src/big.mxf"), p("dst/big.mxf"));
        // _exit leaves the child without running the test framework's or the library's exit
        // handlers.
        _exit(0);
    }
    // Kill the child as soon as its temporary file appears.
    for (int i = 0; i < 2000; ++i) {
        QDir d(p("dst"));
        if (d.entryList(QDir::Files | QDir::Hidden).size() > 1)
            break;
        usleep(500);
    }
    kill(pid, SIGKILL);
    // Reaping the child makes sure it is gone before the destination is read.
    waitpid(pid, nullptr, 0);
    const QByteArray now = tlvtest::read_file(p("dst/big.mxf"));
    // Either the old file or the complete new one, never a partial one.
    EXPECT_TRUE(now == old_content || now.size() == (64 << 20)) << now.size();
    // What is left beside it is a temporary file of ours, which a later mirror removes.
    for (const QString& name : QDir(p("dst")).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name == "big.mxf" || tilo::fs::is_partial_copy(name.toUtf8().constData()))
            << name.toStdString();
}

// The temporary name does not grow with the file's: every name the destination accepts is
// copied, whatever its length in bytes.
TEST_F(FsTest, LongestNamesAreCopied) {
    // 255 bytes, the usual longest file name (NAME_MAX on Linux).
    const QString ascii(255, QLatin1Char('n'));
    QString accented;
    // Each é takes 2 UTF-8 bytes; the loop stops at 123 of them, 246 bytes, and '.mov' brings the
    // name to 250.
    while (accented.toUtf8().size() + 2 <= 246)
        accented += QStringLiteral("é");
    accented += QStringLiteral(".mov"); // 250 bytes
    ASSERT_EQ(accented.toUtf8().size(), 250);
    // Any failure to create a temporary file beside such a name would show as an error line or as
    // an outcome other than Copied.
    for (const QString& name : {ascii, accented}) {
        write_file(p("src/") + name, "clip");
        QDir().mkpath(p("dst"));
        RecordingChannel ch;
        EXPECT_EQ(tilo::fs::copy(p("src/") + name, p("dst/") + name, std::nullopt, &ch),
                  CopyOutcome::Copied);
        EXPECT_TRUE(ch.err.isEmpty()) << ch.err.join(' ').toStdString();
        EXPECT_EQ(tlvtest::read_file(p("dst/") + name), "clip");
    }
    // Exactly the two copies remain, with no temporary file left over.
    EXPECT_EQ(QDir(p("dst")).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(FsTest, OnlyOurOwnTemporaryNamesCountAsPartialCopies) {
    // A partial copy is '.tlv-part-' followed by exactly eight lowercase hex digits and nothing
    // else: upper case, seven or nine digits, a leading 'x', a non-hex tail and a missing leading
    // dot all fail.
    const std::vector<std::pair<const char*, bool>> cases = {
        {".tlv-part-0123abcd", true},   {".tlv-part-ffffffff", true},
        {".tlv-part-0123ABCD", false},  {".tlv-part-0123abc", false},
        {".tlv-part-0123abcde", false}, {"x.tlv-part-0123abcd", false},
        {".tlv-part-notes.txt", false}, {"tlv-part-0123abcd", false},
    };
    for (const auto& [name, partial] : cases)
        EXPECT_EQ(tilo::fs::is_partial_copy(name), partial) << name;
}

// A cancel stops a large copy between two chunks and leaves no temporary file behind.
TEST_F(FsTest, CancelledCopyStopsAndRemovesItsTemporaryFile) {
    QDir().mkpath(p("src"));
    QDir().mkpath(p("dst"));
    {
        QFile big(p("src/big.mov"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Sets the size to 2 << 30 bytes (2 GiB) without writing data, so the copy has many chunks
        // to go while the source costs little disk.
        ASSERT_TRUE(big.resize(qint64(2) << 30)); // 2 GB, sparse
    }
    RecordingChannel ch;
    // Waits at most 20000 × 100 µs = 2 s for the first entry in dst, the copy's temporary file,
    // then cancels from outside the copying thread.
    std::thread canceller([&] {
        // Cancel as soon as the copy has begun writing.
        for (int i = 0; i < 20000; ++i) {
            if (QDir(p("dst")).entryList(QDir::Files | QDir::Hidden).size() > 0)
                break;
            usleep(100);
        }
        ch.cancel();
    });
    // copy blocks this thread until it sees the cancel between two chunks.
    EXPECT_EQ(tilo::fs::copy(p("src/big.mov"), p("dst/big.mov"), std::nullopt, &ch),
              CopyOutcome::Cancelled);
    canceller.join();
    EXPECT_TRUE(ch.err.isEmpty()) << ch.err.join(' ').toStdString();
    // dst ends empty: neither the temporary file nor the final file exists.
    EXPECT_TRUE(QDir(p("dst")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
