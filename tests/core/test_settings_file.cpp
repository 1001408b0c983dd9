// The settings file survives a process killed in the middle of a save.
#include "test_support.h"
#include "tilo/settings_file.h"

#include <QDir>

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(SettingsFile, KillDuringSavesNeverLeavesAPartialFile) {
    tlvtest::TempHome home;
    const QString path = home.file(QStringLiteral("settings/settings.json"));
    // Two large records, so that a write takes long enough to be interrupted.
    tlv::SettingsValues a, b;
    a.project = QStringLiteral("A");
    b.project = QStringLiteral("B");
    for (int i = 0; i < 20000; ++i) {
        a.clouds << QStringLiteral("/Cloud/a/%1").arg(i);
        b.shuttles << QStringLiteral("/Volumes/b/%1").arg(i);
    }
    const QByteArray bytes_a = tlv::settings_file::serialize(a);
    const QByteArray bytes_b = tlv::settings_file::serialize(b);
    tlv::settings_file::write(path, a);

    std::mt19937 rng(7);
    for (int round = 0; round < 15; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                tlv::settings_file::write(path, i % 2 ? a : b);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const QByteArray now = tlvtest::read_file(path);
        ASSERT_TRUE(now == bytes_a || now == bytes_b) << "round " << round << ": " << now.size();
    }
    // Leftover temporary files of killed writers never replace the file itself.
    const auto r = tlv::settings_file::read(path);
    EXPECT_FALSE(r.error);
}

TEST(SettingsFile, ParsesLooselyAndReportsTheLineOfASyntaxError) {
    auto r = tlv::settings_file::parse("[1, 2]");
    EXPECT_FALSE(r.data);
    EXPECT_FALSE(r.error);
    r = tlv::settings_file::parse("{}");
    EXPECT_FALSE(r.data);
    r = tlv::settings_file::parse(R"({"project": null, "clouds": null})");
    ASSERT_TRUE(r.data);
    EXPECT_EQ(r.data->project, QString());
    EXPECT_TRUE(r.unread.empty());
    r = tlv::settings_file::parse("{\n\n  \"a\": ,\n}");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.line, 3);
    EXPECT_FALSE(r.error->startsWith(QLatin1Char('[')));
    // Valid syntax that the parser refuses (a number past a double) is an error too.
    r = tlv::settings_file::parse("{\n  \"project\": \"x\",\n  \"prod\": 1e99999\n}");
    EXPECT_FALSE(r.data);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->startsWith(QStringLiteral("number overflow"))) << r.error->toStdString();
    EXPECT_EQ(r.line, 3);
}

// A value of the wrong type is never dropped unseen: a lone text is a list of one, anything
// else is named with the reason.
TEST(SettingsFile, WrongTypesAreReadAsListsOfOneOrReported) {
    const auto r = tlv::settings_file::parse(R"({
        "project": 12, "prod": "P", "volume": ["/a"], "continuity_folder": false,
        "clouds": "/Volumes/Cloud", "cloud_exclude": {"a": 1},
        "shuttles": ["/S1", 2, "/S2", null], "shuttles_exclude": "PROXY", "api_hook": "url:x"})");
    ASSERT_TRUE(r.data);
    EXPECT_EQ(r.data->clouds, QStringList{"/Volumes/Cloud"});
    EXPECT_EQ(r.data->shuttles_exclude, QStringList{"PROXY"});
    EXPECT_EQ(r.data->shuttles, (QStringList{"/S1", "/S2"}));
    EXPECT_EQ(r.data->project, QString());
    EXPECT_EQ(r.data->prod, QStringLiteral("P"));
    EXPECT_FALSE(r.data->continuity_folder);
    QStringList unread;
    for (const auto& u : r.unread)
        unread << u.key + ": " + u.reason;
    EXPECT_EQ(unread, (QStringList{"project: a number where a text is expected",
                                   "volume: a list where a text is expected",
                                   "continuity_folder: a true/false value where a text is expected",
                                   "cloud_exclude: an object where a list of texts is expected",
                                   "shuttles: item 2 of the list is a number, not a text"}));
}
