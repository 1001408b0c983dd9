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
    r = tlv::settings_file::parse("{\"project\": 12, \"clouds\": \"not a list\"}");
    ASSERT_TRUE(r.data);
    EXPECT_EQ(r.data->project, QStringLiteral("12"));
    EXPECT_TRUE(r.data->clouds.isEmpty());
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
