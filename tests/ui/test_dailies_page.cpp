/*
 * Drives the dailies page inside a real window. The fixture builds a jobs area with a TlvProcess
 * runner, a settings window whose api hook points at a local Python server, and a status bar whose
 * checks all pass. FakeDialogs answers the choosers, the multi-selector and the message boxes from
 * fixture fields that each test sets before clicking a button. Tests then spin the event loop
 * until the hook has received the queue's single notification, and check card titles, queue
 * counters, output durations and the paths the hook logged.
 */
#include "py_server.h"
#include "test_support.h"
#include "ui_support.h"

#include "pages/dailies_page.h"
#include "shell/buttons.h"
#include "shell/forms.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "shell/tlv.h"
#include "tilo/constants.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The selector answer for every setting that a test leaves at its automatic choice.
const QString AUTO = "Auto (detect from file)";

using tlvtest::duration;

// The page in a real window with a jobs area; choosers, selector and boxes answered, and the
// queue's notification sent to a hook on loopback.
class DailiesPageTest : public ::testing::Test {
protected:
    // Static, so the clips are made once for the whole suite. Converted outputs are written into
    // this same folder, because the volume points here.
    static inline QTemporaryDir* media = nullptr;
    // TLV_RESOURCE_DIR points here, and the concatenation lists appear under its settings/ folder.
    QTemporaryDir resources;
    QWidget window;
    QVBoxLayout* layout;
    TlvProcess* runner;
    TlvSettingsWindow* settings;
    TlvStatusBar* status_bar;
    TlvDailiesPage* page;
    tlvtest::ConsoleCapture console;

    // Taken first-in first-out by the open chooser. Once it is empty the chooser answers with no
    // files, as a cancel would.
    QList<QStringList> open_answers; // one per open chooser, in order
    QStringList open_titles;
    QString save_answer;
    // Four answers for the four conversion prompts. A concatenation asks three, for example {"h264
    // base", AUTO, "25 fps"}.
    QStringList selector_answer{"h264 main", AUTO, AUTO, AUTO};
    bool selector_cancel = false;
    QList<QStringList> selector_prompts;
    QStringList boxes; // "kind: text" of every stock dialog
    bool box_answer = true;
    tlvtest::FakeDialogs dialogs;
    // The hook's log() lists the request paths it received, and base() is the start of its URL.
    tlvtest::PyServer hook{"hook_server.py"};

    // An ASSERT here only leaves SetUpTestSuite. The five 0.4 s clips keep jobs short, while the 6
    // s long.mov stays busy long enough to be checked or cancelled mid-run.
    static void SetUpTestSuite() {
        media = new QTemporaryDir;
        for (const char* n : {"a.mov", "b.mov", "c.mov", "d.mov", "e.mov"})
            ASSERT_TRUE(tlvtest::make_clip(media->filePath(n), 0.4, "160x120"));
        ASSERT_TRUE(tlvtest::make_clip(media->filePath("long.mov"), 6, "640x360"));
    }
    static void TearDownTestSuite() { delete media; }
    static QString m(const QString& n) { return media->filePath(n); }

    DailiesPageTest() {
        // The last test changes this variable after construction and expects the next click to use
        // it, so the page reads it at click time.
        qputenv("TLV_RESOURCE_DIR", resources.path().toUtf8());
        auto* outer = new QVBoxLayout(&window);
        auto* scroll = new QScrollArea;
        auto* inner = new QWidget;
        layout = new QVBoxLayout(inner);
        scroll->setWidget(inner);
        scroll->setWidgetResizable(true);
        outer->addWidget(scroll);
        // The runner gets the window, the inner layout and the scroll area, so its cards stack in
        // the scroll area above the page.
        runner = new TlvProcess(&window, layout, scroll);
        // The settings window and the status bar have no parent, so the destructor deletes them.
        settings = new TlvSettingsWindow;
        settings->values.volume = media->path();
        // The message is appended to this URL. sent() strips the eight characters of "/text?m="
        // again.
        settings->values.api_hook = "url:" + hook.base() + "/text?m=";
        TlvStatusBar::Checks checks;
        // All three checks report true, so the lights show on once the page releases them.
        checks.silverstack = [] { return true; };
        checks.resolve = [] { return true; };
        checks.flapi = [] { return true; };
        status_bar = new TlvStatusBar(checks);
        page = new TlvDailiesPage(runner, settings, status_bar);
        outer->addWidget(page);
        // EXPECT failures inside the lambda are recorded, but the chooser still returns an answer
        // so the page goes on.
        dialogs.choose_answer = [this](tlvtest::FakeDialogs::Chooser chooser, const QString& title,
                                       const QString& start, const QString& filter) {
            if (chooser == tlvtest::FakeDialogs::Chooser::SaveFile) {
                EXPECT_EQ(title, "Save montage as");
                // An empty save_answer acts as a cancelled save dialog.
                return save_answer.isEmpty() ? QStringList() : QStringList{save_answer};
            }
            // Every chooser that is not the save dialog must be the multi-file open dialog,
            // starting at the media folder.
            EXPECT_EQ(chooser, tlvtest::FakeDialogs::Chooser::OpenFiles);
            EXPECT_EQ(start, media->path());
            EXPECT_EQ(filter, "Video files (*.mov *.mp4 *.mkv *.wmv *.avi)");
            open_titles << title;
            return open_answers.isEmpty() ? QStringList() : open_answers.takeFirst();
        };
        dialogs.select_many_answer =
            [this](const QList<QStringList>& lists,
                   const QStringList& prompts) -> std::optional<QStringList> {
            // Prompts are recorded even when the selector is cancelled, so a test can count how
            // often it opened.
            selector_prompts << prompts;
            if (selector_cancel)
                return std::nullopt;
            // The size check is skipped for an empty answer, which the cancel test uses.
            if (!selector_answer.isEmpty()) {
                EXPECT_EQ(lists.size(), selector_answer.size());
            }
            return selector_answer;
        };
        // The cards' error boxes are not what these tests look at.
        dialogs.message_answer = [this](tlvtest::FakeDialogs::Box box, const QString& text) {
            // Job error boxes are answered but not recorded. Every other box is stored as "kind:
            // text", and a non-stock box has an empty kind. All boxes get box_answer.
            if (box != tlvtest::FakeDialogs::Box::JobError)
                boxes << tlvtest::stock_kind(box) + ": " + text;
            return std::optional<bool>(box_answer);
        };
        window.show();
    }
    ~DailiesPageTest() override {
        // The runner is shut down before deleting the settings and status bar, which the page was
        // given.
        runner->shutdown();
        delete settings;
        delete status_bar;
    }

    // The notifications the hook received: the messages, percent-decoded.
    QStringList sent() const {
        QStringList messages;
        for (const QString& path : hook.log()) {
            // For example, "/text?m=%5BOK%5D%20done" decodes to "[OK] done".
            EXPECT_TRUE(path.startsWith("/text?m=")) << path.toStdString();
            messages << QUrl::fromPercentEncoding(path.mid(8).toUtf8());
        }
        return messages;
    }
    QPushButton* button(const QString& name) const {
        return tlvtest::child<QPushButton>(page, name);
    }
    void convert(const QStringList& files) {
        open_answers << files;
        button("bt_ffmpeg_convert")->click();
    }
    void concat(const QStringList& files, const QString& montage, const QStringList& names) {
        open_answers << files;
        save_answer = montage;
        // The selector answer is swapped for this one click and then restored. This only works
        // because the page asks the selector before click() returns.
        const QStringList keep = selector_answer;
        selector_answer = names;
        button("bt_ffmpeg_concat")->click();
        selector_answer = keep;
    }
    QStringList titles() const {
        QStringList t;
        // run_count counts the cards added so far, in order, so this lists each job's title as it
        // started.
        for (int i = 0; i < runner->run_count; ++i)
            t << runner->card(i)->name;
        return t;
    }
    int running() const {
        int n = 0;
        for (int i = 0; i < runner->run_count; ++i)
            n += runner->is_running(i);
        return n;
    }
    // Runs the event loop until the queue has notified, checking that one job runs at a time.
    void wait_notified(int timeout_ms = 120000) {
        bool one_at_a_time = true;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Checked at every poll, and once false it stays false. A single moment with two
                // running jobs fails the test.
                one_at_a_time = one_at_a_time && running() <= 1;
                return !sent().isEmpty();
            },
            timeout_ms));
        EXPECT_TRUE(one_at_a_time);
    }
};

} // namespace

TEST_F(DailiesPageTest, LayoutButtonsAndLink) {
    EXPECT_EQ(button("bt_daylight_sync")->text(), "Sync Daylight from Silverstack library");
    EXPECT_EQ(button("bt_resolve_sync")->text(), "Sync Resolve from Silverstack library");
    EXPECT_EQ(button("bt_lto_check")->text(), "Compare LTO checksums with Silverstack");
    EXPECT_EQ(button("bt_ffmpeg_convert")->text(), "Convert video files (ffmpeg)");
    EXPECT_EQ(button("bt_ffmpeg_concat")->text(), "Concatenate video files (ffmpeg)");
    EXPECT_TRUE(button("settings_link")
                    ->text()
                    .endsWith("Connect Daylight, Resolve and Silverstack projects"));

    // Lights released after a sync: resolve, silverstack and flapi show their real state.
    status_bar->set_watching("flapi");
    status_bar->set_watching("resolve");
    page->_release_status();
    EXPECT_EQ(status_bar->status.value("flapi"), tlv::MARK_LIGHT_ON);
    EXPECT_EQ(status_bar->status.value("resolve"), tlv::MARK_LIGHT_ON);
}

TEST_F(DailiesPageTest, ThreeFilesRunOneAfterAnotherWithOneNotification) {
    convert({m("a.mov"), m("b.mov"), m("c.mov")});
    // The first job starts at once, without a box.
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(open_titles, QStringList{"Select files to convert"});
    ASSERT_EQ(selector_prompts.size(), 1);
    EXPECT_EQ(selector_prompts[0],
              QStringList({"Output codec", "Output resolution", "Input FPS (change speed)",
                           "Output FPS (preserve speed)"}));
    EXPECT_EQ(titles(), QStringList{"[1/3] Converting a.mov to h264 main..."});
    EXPECT_EQ(page->queue_len(), 3);
    // The remaining count is always the length minus the position.
    EXPECT_EQ(page->queue_size(), page->queue_len() - page->queue_pos());

    wait_notified();
    EXPECT_EQ(titles(), QStringList({"[1/3] Converting a.mov to h264 main...",
                                     "[2/3] Converting b.mov to h264 main...",
                                     "[3/3] Converting c.mov to h264 main..."}));
    // One notification, to the hook of the settings (sent() checks the hook's path).
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent()[0], "[OK] Talvoren is done rendering.\n3 jobs completed with ffmpeg");
    EXPECT_EQ(page->queue_len(), 0);
    EXPECT_EQ(page->queue_pos(), 0);
    for (const char* n : {"a", "b", "c"})
        EXPECT_GT(duration(m(QString(n) + "_h264_main.mov")), 0.3) << n;
    // The wait shows that no second notification follows the first.
    QTest::qWait(200);
    EXPECT_EQ(sent().size(), 1);
}

TEST_F(DailiesPageTest, AddingWhileRunningCountsOnAndFailuresCount) {
    convert({m("a.mov"), m("missing.mov"), m("c.mov")});
    convert({m("d.mov"), m("e.mov")});
    // A.mov starts at once, so appending two jobs while it runs produces exactly one box.
    EXPECT_EQ(boxes, QStringList{"ok_dialog: 2 new jobs appended to ffmpeg queue"});
    EXPECT_EQ(page->queue_len(), 5);

    // A concatenation added while the last job of the queue runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner->run_count == 5; }, 120000));
    const QString montage = resources.filePath("out/Day 1.mp4");
    QDir().mkpath(resources.filePath("out"));
    concat({m("a.mov"), m("b.mov")}, montage, {"h264 base", AUTO, "25 fps"});
    EXPECT_EQ(boxes.last(), "ok_dialog: New job appended to ffmpeg queue");

    wait_notified();
    // The first card keeps "[1/3]" because its title was fixed before more jobs arrived. Later
    // cards show the new total, and the concatenation becomes 6/6.
    EXPECT_EQ(titles(), QStringList({"[1/3] Converting a.mov to h264 main...",
                                     "[2/5] Converting missing.mov to h264 main...",
                                     "[3/5] Converting c.mov to h264 main...",
                                     "[4/5] Converting d.mov to h264 main...",
                                     "[5/5] Converting e.mov to h264 main...",
                                     "[6/6] Concatenating video files to " + montage + "..."}));
    // The missing input fails its job, yet the notification still counts all six jobs.
    EXPECT_FALSE(runner->card(1)->success.value_or(true));
    EXPECT_EQ(sent().value(0), "[OK] Talvoren is done rendering.\n6 jobs completed with ffmpeg");
    // Two 0.4 s clips joined give about 0.8 s.
    EXPECT_NEAR(duration(montage), 0.8, 0.15);
}

TEST_F(DailiesPageTest, WaitingConcatenationsKeepTheirOwnLists) {
    convert({m("a.mov")});
    const QString m1 = resources.filePath("two.mp4"), m2 = resources.filePath("three.mov");
    concat({m("a.mov"), m("b.mov")}, m1, {"h264 base", AUTO, AUTO});
    concat({m("a.mov"), m("b.mov"), m("c.mov")}, m2, {"ProRes 422 PX", "480p", AUTO});
    EXPECT_EQ(open_titles, QStringList({"Select files to convert", "Select files to concatenate",
                                        "Select files to concatenate"}));
    // Each waiting concatenation writes its own list file, the second one with a "_2" suffix.
    EXPECT_TRUE(QFileInfo::exists(resources.filePath("settings/concat.txt")));
    EXPECT_TRUE(QFileInfo::exists(resources.filePath("settings/concat_2.txt")));
    wait_notified();
    // The durations of 0.8 s and 1.2 s show that each montage used its own two or three inputs.
    EXPECT_NEAR(duration(m1), 0.8, 0.15);
    EXPECT_NEAR(duration(m2), 1.2, 0.15);
    EXPECT_EQ(sent().value(0), "[OK] Talvoren is done rendering.\n3 jobs completed with ffmpeg");
}

TEST_F(DailiesPageTest, CancelledJobMovesTheQueueOn) {
    // The heaviest codec and size keep long.mov still encoding after the 500 ms wait.
    selector_answer = {"ProRes 4444 XQ", "7680p 8K UHD", AUTO, AUTO};
    convert({m("long.mov")});
    selector_answer = {"h264 main", AUTO, AUTO, AUTO};
    convert({m("a.mov")});
    ASSERT_EQ(runner->run_count, 1);
    QTest::qWait(500);
    ASSERT_TRUE(runner->is_running(0));
    runner->card(0)->cancel_button()->click();
    // Right after the cancel no new card exists yet. The next job is started only once the
    // cancelled encoder has stopped.
    EXPECT_EQ(runner->run_count, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner->run_count == 2; }, 5000));
    // The next encoder starts only once the cancelled one has stopped: never two side by side.
    EXPECT_FALSE(runner->is_working(0));
    // A nonzero pgrep exit means no process still has the long clip in its command line.
    EXPECT_NE(tlvtest::run("pgrep", {"-f", m("long.mov")}), 0) << "the first encoder still runs";
    EXPECT_EQ(runner->card(1)->name, "[2/2] Converting a.mov to h264 main...");
    wait_notified();
    EXPECT_EQ(sent().value(0), "[OK] Talvoren is done rendering.\n2 jobs completed with ffmpeg");
}

TEST_F(DailiesPageTest, NotificationNeverHoldsTheWindowAndTheCardShowsProgress) {
    // The longest pause of the event loop from here on: a send on the interface thread to a
    // hook that never answers would hold it for the whole request time-out.
    QElapsedTimer since_tick;
    qint64 longest_pause = 0;
    // The timer ticks every 20 ms, and each tick records the gap since the previous one. A blocked
    // event loop shows up as one long gap.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { longest_pause = std::max(longest_pause, since_tick.restart()); });
    since_tick.start();
    timer.start(20);

    // A hook that takes the request and never answers.
    settings->values.api_hook = "url:" + hook.base() + "/hang?m=";
    selector_answer = {"ProRes 422 PX", "720p HD", AUTO, AUTO};
    convert({m("long.mov")});
    ASSERT_EQ(runner->run_count, 1);
    TlvJobWidget* card = runner->card(0);
    // While FFmpeg runs, the card shows how far it is, how fast and how long it still takes.
    QStringList seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString line = card->status_label()->text();
            // Only changed status lines are kept, so a line repeated across polls is stored once.
            if (seen.isEmpty() || seen.last() != line)
                seen << line;
            return !runner->is_running(0);
        },
        120000));
    EXPECT_FALSE(
        seen.filter(QRegularExpression("^\\d+%, speed [0-9.]+x, \\d+:\\d\\d left$")).isEmpty())
        << seen.join('\n').toStdString();
    EXPECT_GT(card->progress_bar()->maximum(), 0);
    // Its last line names the output.
    EXPECT_EQ(card->status_label()->text(), "Processing complete: " + m("long_ProRes_422_PX.mov"));

    // The request is out and unanswered, the queue idle, and the window kept turning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hook.log().size() == 1; }, 10000));
    // The extra 1.5 s gives a stall on the unanswered request time to appear in longest_pause.
    QTest::qWait(1500);
    EXPECT_EQ(page->queue_len(), 0);
    EXPECT_LT(longest_pause, 5000) << "the event loop stalled";
    // In the path, %5B and %5D are the brackets, %20 a space and %0A the newline.
    EXPECT_EQ(hook.log(), QStringList{"/hang?m=%5BOK%5D%20Talvoren%20is%20done%20rendering.%0A1%"
                                      "20jobs%20completed%20with%20ffmpeg"});
    // Leaving the page drops the request in flight instead of waiting on it.
    QElapsedTimer clock;
    clock.start();
    // Qt removes a deleted child from its parent, so the window does not delete the page again.
    // The pointer is cleared for the rest of the fixture.
    delete page;
    page = nullptr;
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST_F(DailiesPageTest, NothingQueuedWhenCancelledUnwritableOrMissingFfmpeg) {
    // Selector cancelled: nothing queued, nothing shown.
    selector_cancel = true;
    selector_answer = {};
    // A cancelled selector queues nothing for either button. The concatenation is also given one
    // file only.
    convert({m("a.mov")});
    open_answers.clear();
    save_answer = resources.filePath("x.mp4");
    open_answers << QStringList{m("a.mov")};
    button("bt_ffmpeg_concat")->click();
    EXPECT_EQ(runner->run_count, 0);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(page->queue_len(), 0);
    selector_cancel = false;

    // A list that cannot be written (its folder cannot be made): the user is told, and the
    // selector never opens.
    tlvtest::write_file(resources.filePath("not-a-folder"), "x");
    qputenv("TLV_RESOURCE_DIR", resources.filePath("not-a-folder").toUtf8());
    const int selectors = selector_prompts.size();
    open_answers << QStringList{m("a.mov")};
    button("bt_ffmpeg_concat")->click();
    // Exactly one box, since the cancelled attempts above showed none.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("dialog: The list of files to concatenate could not be"));
    EXPECT_EQ(selector_prompts.size(), selectors);
    EXPECT_EQ(runner->run_count, 0);

    // FFmpeg missing: the install question, and no chooser when it is declined.
    const QByteArray path = qgetenv("PATH");
    // The resources folder holds no ffmpeg, so the page's check fails.
    qputenv("PATH", resources.path().toUtf8());
    // False declines the install question.
    box_answer = false;
    open_titles.clear();
    button("bt_ffmpeg_convert")->click();
    // PATH is restored right after the click, because the check runs within click().
    qputenv("PATH", path);
    EXPECT_EQ(boxes.last(),
              "ok_dialog: FFmpeg is not installed on this computer. Do you want to install it?");
    EXPECT_TRUE(open_titles.isEmpty());
}
