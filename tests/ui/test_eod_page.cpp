/*
 * Drives the end-of-day page inside a plain window above a test jobs area. The page's shuttles
 * button starts a sync job on the shared TlvProcess runner, using the volume, shuttle and
 * exclusion values set directly on a settings window. Every stock dialog is answered with one
 * shared flag and recorded as "kind: text". Tests check both what the page asked and the runner's
 * run_count. The fixture points XDG_DATA_HOME into a temporary home and sets TLV_OPEN_COMMAND to
 * true before building the page, and clears both after shutting the runner down.
 */
#include "test_support.h"
#include "ui_support.h"

#include "pages/eod_page.h"
#include "shell/buttons.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/tlv.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class EodPageTest : public ::testing::Test {
protected:
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture console;
    QWidget window;
    tlvtest::JobsArea area;
    TlvProcess* runner;
    // Created without a parent, so the destructor deletes it. The page is owned by window through
    // the layout.
    TlvSettingsWindow* settings;
    TlvEodPage* page;
    QStringList asked; // "kind: text" of every stock dialog
    // The reply given to every question; false cancels.
    bool answer = true;
    tlvtest::FakeDialogs dialogs;

    EodPageTest() {
        qputenv("XDG_DATA_HOME", home.file(".local/share").toUtf8());
        qputenv("TLV_OPEN_COMMAND", "true");
        auto* outer = new QVBoxLayout(&window);
        area = tlvtest::add_jobs_area(&window, outer);
        runner = area.runner;
        settings = new TlvSettingsWindow;
        page = new TlvEodPage(runner, settings);
        outer->insertWidget(0, page);
        tlvtest::answer_stock_boxes(dialogs, &asked, &answer, ": ");
        window.show();
    }
    // The runner is shut down before the settings window it was given to the page is deleted.
    ~EodPageTest() override {
        runner->shutdown();
        delete settings;
        qunsetenv("TLV_OPEN_COMMAND");
        qunsetenv("XDG_DATA_HOME");
    }
    QPushButton* shuttles() const { return tlvtest::child<QPushButton>(page, "bt_shuttles"); }
    // Writes one-byte files under Day01, spread in turn over the folders R0 to R19. For 3000
    // files, clip2987 lands in R7 because 2987 % 20 = 7, and that is the copy the sync test looks
    // for on the shuttle.
    QString volume_with(int files) {
        const QString vol = home.file("MASTER");
        for (int i = 0; i < files; ++i)
            tlvtest::write_file(vol + QStringLiteral("/Day01/R%1/clip%2.mov").arg(i % 20).arg(i),
                                "x");
        return vol;
    }
};

} // namespace

// Each link's text ends with its label. Clicking the clouds link shows the hidden settings window
// with the clouds section expanded.
TEST_F(EodPageTest, ButtonAndSettingsLinks) {
    EXPECT_EQ(shuttles()->text(), "Sync project volume to shuttles and clouds");
    auto* volume_link = tlvtest::child<QPushButton>(page, "volume_link");
    auto* clouds_link = tlvtest::child<QPushButton>(page, "clouds_link");
    auto* shuttles_link = tlvtest::child<QPushButton>(page, "shuttles_link");
    EXPECT_TRUE(volume_link->text().endsWith("Edit master volume setting"));
    EXPECT_TRUE(clouds_link->text().endsWith("Edit cloud folders settings"));
    EXPECT_TRUE(shuttles_link->text().endsWith("Edit shuttle drives settings"));
    settings->hide();
    QTest::mouseClick(clouds_link, Qt::LeftButton);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(tlvtest::child<TlvSettingsSection>(settings, "clouds_section")->expanded());
}

TEST_F(EodPageTest, NoDestinationNoExclusionAndOneSyncAtATime) {
    // No shuttles or clouds are set yet, so the first click stops at the missing-destination
    // message and no job starts.
    settings->values.volume = volume_with(3000);
    QTest::mouseClick(shuttles(), Qt::LeftButton);
    ASSERT_EQ(asked, QStringList{"dialog: No backup destination was set: no cloud or shuttle to "
                                 "sync to!"});
    EXPECT_EQ(runner->run_count, 0);

    const QString shuttle = home.file("SHUTTLE");
    QDir().mkpath(shuttle);
    settings->values.shuttles = {shuttle};
    asked.clear();
    // Declining the warning about an empty exclusion list also starts no job.
    answer = false; // Cancel on the exclusion warning
    QTest::mouseClick(shuttles(), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "ok_dialog: You didn't set any folder exclusion in your sync settings. "
                        "We would strongly advise you to check that this is correct!\nYou "
                        "wouldn't want Talvoren to mess with your source footage and autio "
                        "files...\n\nClick OK only if you are sure you want to proceed.");
    EXPECT_EQ(runner->run_count, 0);

    asked.clear();
    answer = true;
    QTest::mouseClick(shuttles(), Qt::LeftButton);
    ASSERT_EQ(runner->run_count, 1);
    // The job cannot end before the event loop runs again: this click meets a running sync.
    QTest::mouseClick(shuttles(), Qt::LeftButton);
    EXPECT_EQ(runner->run_count, 1);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].startsWith("dialog: An end-of-day sync is already running"));

    // The card's end and the thread's stop arrive in either order; the page refuses a new
    // sync until the thread has stopped.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !runner->is_running(0) && !runner->is_working(0); }, 60000));
    EXPECT_TRUE(runner->was_successful(0));
    EXPECT_TRUE(runner->card(0)->title_label()->text().contains(
        "Syncing project volume to shuttles and clouds..."));
    // Checks the file that volume_with placed in R7.
    EXPECT_TRUE(QFile::exists(shuttle + "/Day01/R7/clip2987.mov"));

    // With an exclusion set, no question is asked and the next sync starts.
    settings->values.shuttles_exclude = {"Proxies"};
    asked.clear();
    QTest::mouseClick(shuttles(), Qt::LeftButton);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(runner->run_count, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->is_running(1); }, 60000));
}

// A cancelled sync counts until its thread has stopped copying: a second one started in
// between would share its counters and write the same destinations.
TEST_F(EodPageTest, NoSecondSyncWhileACancelledOneIsStillCopying) {
    const QString vol = home.file("MASTER");
    QDir().mkpath(vol + "/Day01");
    {
        QFile big(vol + "/Day01/A001.mov");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // qint64(2) << 30 is 2147483648 bytes. That is large enough that the copy is still running
        // when the test cancels, yet sparse, so it costs little disk.
        ASSERT_TRUE(big.resize(qint64(2) << 30)); // sparse
    }
    const QString shuttle = home.file("SHUTTLE");
    QDir().mkpath(shuttle);
    settings->values.volume = vol;
    settings->values.shuttles = {shuttle};
    settings->values.shuttles_exclude = {"Proxies"};
    QTest::mouseClick(shuttles(), Qt::LeftButton);
    ASSERT_EQ(runner->run_count, 1);
    // Cancel while the big file is being copied.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !QDir(shuttle + "/Day01").entryList(QDir::Files | QDir::Hidden).isEmpty(); },
        20000));
    // After cancel, the card stops running at once, but is_working stays true until the copying
    // thread stops. The next click therefore still meets the running-sync message.
    runner->cancel(0);
    EXPECT_FALSE(runner->is_running(0));
    asked.clear();
    QTest::mouseClick(shuttles(), Qt::LeftButton);
    EXPECT_EQ(runner->run_count, 1);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("dialog: An end-of-day sync is already running"));

    // Once it has stopped, the next sync starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->is_working(0); }, 20000));
    QTest::mouseClick(shuttles(), Qt::LeftButton);
    EXPECT_EQ(runner->run_count, 2);
    // The second sync is cancelled rather than waited for before the fixture shuts the runner
    // down.
    runner->cancel(1);
}
