/*
 * Checks the platform helpers against a temporary home and process environment variables: opening
 * a path through a replaceable opener, moving a file into the per-user Trash, probing a TCP port,
 * and building the settings, log, resource, icon and guide paths. Most tests unset the variables
 * they set before they end, because the environment is shared by the whole process and the next
 * test reads it.
 */
#include "test_support.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "tilo/fs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Platform, OpenerIsReplaceableAndFinderWaitsForIt) {
    QTemporaryDir dir;
    tlvtest::RecordingOpener opener(dir.path());
    // The path holds spaces and must reach the opener as one argument: the record holds it whole,
    // followed by a newline.
    tilo::fs::finder("/Volumes/DEMO MASTER/with blank");
    EXPECT_EQ(tlvtest::read_file(opener.record()), "/Volumes/DEMO MASTER/with blank\n");
    // Pointing the command at a file that does not exist makes finder throw rather than return
    // quietly.
    qputenv("TLV_OPEN_COMMAND", (dir.filePath("missing-opener")).toUtf8());
    EXPECT_THROW(tilo::fs::finder("/x"), std::runtime_error);
}

TEST(Platform, TrashMovesIntoTheUsersTrash) {
    tlvtest::TempHome home;
    qputenv("XDG_DATA_HOME", home.file(".local/share").toUtf8());
    const QString f = tlvtest::write_file(home.file("vol/old_clip.mov"), "x");
    // move_to_trash returns where the file ended up, so both ends of the move can be checked.
    const QString in_trash = platform::move_to_trash(f);
    EXPECT_FALSE(QFile::exists(f));
    EXPECT_TRUE(QFile::exists(in_trash));
    // The user's data folder does not exist yet: the Trash is still made inside it.
    EXPECT_TRUE(in_trash.startsWith(home.file(".local/share/Trash/files/")))
        << in_trash.toStdString();
    // Trashing the same path again finds no file there and throws.
    EXPECT_THROW(tilo::fs::trash(f), std::runtime_error);
    qunsetenv("XDG_DATA_HOME");
}

TEST(Platform, TcpProbeAnswersQuickly) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The port the server just opened answers; the same port after close is refused, and a name
    // under the reserved .invalid domain cannot resolve at all.
    EXPECT_TRUE(platform::tcp_probe("127.0.0.1", server.serverPort(), 3));
    const quint16 port = server.serverPort();
    server.close();
    EXPECT_FALSE(platform::tcp_probe("127.0.0.1", port, 3));
    EXPECT_FALSE(platform::tcp_probe("no-such-host.invalid", 53, 3));
}

TEST(Platform, PerUserPathsFollowHome) {
    tlvtest::TempHome home;
    EXPECT_EQ(tlv::paths::settings(),
              home.path() + "/Library/Application Support/Talvoren/settings/settings.json");
    EXPECT_EQ(tlv::paths::logfile(),
              home.path() + "/Library/Application Support/Talvoren/debug/tlv_log.txt");
    qunsetenv("TLV_RESOURCE_DIR");
    // With no resource variable set, resources are looked up under the current working directory.
    EXPECT_EQ(tlv::paths::resource("icons"), QDir::current().filePath("icons"));
    qputenv("TLV_RESOURCE_DIR", "/opt/tlv/resources");
    // icon() nests under the icons folder of the resource directory.
    EXPECT_EQ(tlv::paths::icon("bxs-bell.svg"), "/opt/tlv/resources/icons/bxs-bell.svg");
    qunsetenv("TLV_RESOURCE_DIR");
}

// The guide sits in share/doc/talvoren beside an installed share/talvoren, in docs/ beside a
// source tree's resources/; nothing found is an empty path, not a guess.
TEST(Platform, TheUserGuideIsFoundInstalledOrInTheSourceTree) {
    QTemporaryDir root;
    const QString installed = root.filePath("prefix/share/doc/talvoren/guide.md");
    const QString source = root.filePath("tree/docs/guide.md");
    for (const QString& f : {installed, source}) {
        QDir().mkpath(QFileInfo(f).path());
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(root.filePath("prefix/share/talvoren"));
    QDir().mkpath(root.filePath("tree/resources"));
    QDir().mkpath(root.filePath("bare/resources"));
    const std::vector<std::pair<QString, QString>> cases = {
        {root.filePath("prefix/share/talvoren"), installed},
        {root.filePath("tree/resources"), source},
        {root.filePath("bare/resources"), QString()},
    };
    for (const auto& [resources, guide] : cases) {
        qputenv("TLV_RESOURCE_DIR", resources.toUtf8());
        // Printing the resource directory names the failing case.
        EXPECT_EQ(tlv::paths::guide(), guide) << resources.toStdString();
    }
    qunsetenv("TLV_RESOURCE_DIR");
}
