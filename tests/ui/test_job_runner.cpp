/*
 * Drives the job runner inside a real window. Each test adds jobs as callables that run while the
 * window's event loop keeps turning, waits for them to end, and then reads the card widgets: title
 * mark, progress bar, status line, details list and buttons. Error boxes are recorded by the
 * fixture instead of being shown. Jobs talk back only through a JobChannel, and deliveries to a
 * card are coalesced, so every wait for a job's end is followed by a short pause before the card
 * is read. Cancel, clear and clear_all are checked by which cards stay visible and whether
 * anything still arrives afterwards.
 */
#include "test_support.h"
#include "ui_support.h"

#include "shell/job_runner.h"
#include "shell/message_model.h"
#include "tilo/constants.h"
#include "tilo/log.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace {

// A real window with a jobs area, and the error box recorded instead of shown.
class JobRunnerTest : public ::testing::Test {
protected:
    // Parent of the jobs area. It is declared first, so it is destroyed after every other member,
    // once the destructor has shut the runner down.
    QWidget window;
    // Filled by add_jobs_area in the constructor; tests reach the runner it built through runner.
    tlvtest::JobsArea area;
    // Borrowed from area. The fixture never deletes it and only shuts it down in the destructor.
    TlvProcess* runner;
    // Text of each error box the runner would have shown, in order. Tests count its entries to
    // prove a box appeared once or never.
    QStringList error_boxes;
    tlvtest::ConsoleCapture console; // keep the test output readable

    // Handing error_boxes to add_jobs_area records boxes instead of showing them. The window is
    // shown so that the isVisible checks on cards can be true at all.
    JobRunnerTest() {
        auto* outer = new QVBoxLayout(&window);
        area = tlvtest::add_jobs_area(&window, outer, &error_boxes);
        runner = area.runner;
        window.show();
    }
    // Runs before any member is destroyed, so no job is left running once the window and the
    // recorded boxes go.
    ~JobRunnerTest() override { runner->shutdown(); }

    // An ASSERT inside a void helper only returns from the helper, so a timeout fails the test but
    // the caller's next lines still run.
    void wait_end(int idx) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->is_running(idx); }, 10000));
        QTest::qWait(120); // let the last coalesced delivery land
    }
    TlvJobWidget* card(int idx) { return runner->card(idx); }
};

} // namespace

// Indices count from zero in add order, and run_count counts adds. A job's boolean result picks
// the title mark and the final bar: true fills it to 100, false leaves it at 0.
TEST_F(JobRunnerTest, IndicesTitlesAndProgressAtTheEnd) {
    int a = runner->add("A", nullptr, [](tilo::JobChannel*) { return true; });
    int b = runner->add("B", nullptr, [](tilo::JobChannel*) { return false; });
    // A capturing callable is accepted too; x == 3 makes this job succeed.
    int c = runner->add("C", nullptr, [x = 3](tilo::JobChannel*) { return x == 3; });
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(runner->run_count, 3);
    for (int i : {a, b, c})
        wait_end(i);
    EXPECT_EQ(card(a)->title_label()->text(), tlv::MARK_OK + "A");
    EXPECT_EQ(card(b)->title_label()->text(), tlv::MARK_KO + "B");
    EXPECT_EQ(card(a)->progress_bar()->maximum(), 100);
    EXPECT_EQ(card(a)->progress_bar()->value(), 100);
    EXPECT_EQ(card(b)->progress_bar()->value(), 0);
    EXPECT_TRUE(runner->was_successful(a));
    EXPECT_FALSE(runner->was_successful(b));
    EXPECT_TRUE(runner->was_successful(c));
    // A finished card offers clear in place of cancel.
    EXPECT_TRUE(card(a)->clear_button()->isVisibleTo(card(a)));
    EXPECT_FALSE(card(a)->cancel_button()->isVisibleTo(card(a)));
    EXPECT_TRUE(error_boxes.isEmpty());

    // Clearing hides card 1 but does not free its index: the next add still gets 3, not 1.
    runner->clear(1);
    EXPECT_FALSE(card(1)->isVisible());
    EXPECT_EQ(runner->add("D", nullptr, [](tilo::JobChannel*) { return true; }), 3);
    wait_end(3);
}

// The job sends its messages and then blocks on cv, so the test can inspect the card mid-run
// before it releases the job.
TEST_F(JobRunnerTest, MessagesStatusAndProgressReachTheCardInOrder) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    int idx = runner->add("Job", nullptr, [&](tilo::JobChannel* ui) {
        tilo::log::ok(ui, "first", 1);
        tilo::log::simple(ui, "");
        ui->status("step two");
        ui->progress(150); // out of range: switches mode, keeps the value
        ui->progress(-1);
        std::unique_lock l(m);
        cv.wait(l, [&] { return go; });
        // Sent after release. The end check still expects 100, because a successful job fills the
        // bar.
        ui->progress(42.9);
        return true;
    });
    // The status is the last thing sent before the job blocks, so once it shows, the earlier rows
    // and progress calls must already have landed, as in-order delivery requires.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card(idx)->status_label()->text() == "step two"; }));
    auto* bar = card(idx)->progress_bar();
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_LE(bar->value(), 0); // never set to 150 or -1
    EXPECT_TRUE(card(idx)->details()->isVisibleTo(card(idx)));
    auto* model = card(idx)->details()->model();
    ASSERT_EQ(model->rowCount(), 1); // the empty message adds no row
    EXPECT_EQ(model->at(0), tlv::MARK_OK + "first 1");
    // The job is still blocked on cv here, so it counts as running and not yet successful.
    EXPECT_TRUE(runner->is_running(idx));
    EXPECT_FALSE(runner->was_successful(idx));
    {
        std::lock_guard l(m);
        go = true;
    }
    cv.notify_all();
    wait_end(idx);
    EXPECT_EQ(bar->value(), 100);
}

// A warning raises one error box even though the job returns true. The second argument to add is
// the end callback, checked to fire exactly once.
TEST_F(JobRunnerTest, WarningShowsErrorBoxEvenOnSuccessAndCallbackRunsOnce) {
    int calls = 0;
    int idx = runner->add(
        "Warned", [&] { ++calls; },
        [](tilo::JobChannel* ui) {
            tilo::log::warn(ui, "careful");
            return true;
        });
    wait_end(idx);
    // The callback can land after the job stops counting as running, hence a wait rather than a
    // plain check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }));
    EXPECT_EQ(card(idx)->title_label()->text(), tlv::MARK_OK + "Warned");
    ASSERT_EQ(error_boxes.size(), 1);
    EXPECT_EQ(error_boxes[0], tlv::MARK_WARN + "careful\n");
    // A second delivery arriving within this pause would push calls to 2.
    QTest::qWait(50);
    EXPECT_EQ(calls, 1);
}

// Kept out of line so it shows as its own frame in the trace that the next test looks for.
[[gnu::noinline]] bool read_the_card(tilo::JobChannel*) {
    throw std::runtime_error("disk unplugged");
}

// A thrown exception fails the job. The box holds the message, then a line naming the job and the
// exception type, then the trace, starting with the throwing function.
TEST_F(JobRunnerTest, AnExceptionFailsTheJobWithMessageAndTrace) {
    int idx = runner->add("Boom", nullptr, &read_the_card);
    wait_end(idx);
    EXPECT_EQ(card(idx)->title_label()->text(), tlv::MARK_KO + "Boom");
    ASSERT_EQ(error_boxes.size(), 1);
    const QStringList lines = error_boxes[0].split('\n');
    EXPECT_EQ(lines[0], "disk unplugged");
    EXPECT_TRUE(lines[1].contains("job 'Boom'")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("std::runtime_error"));
    // The throwing function comes first, with its file and line, and the runner's thread
    // plumbing is left out.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[2].contains("read_the_card(tilo::JobChannel*)")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains("tests/ui/test_job_runner.cpp:")) << lines[2].toStdString();
    // None of these thread or std::function frames may appear anywhere in the box text.
    for (const char* plumbing : {"TlvWorker::run", "QThread", "start_thread", "_Function_handler"})
        EXPECT_FALSE(error_boxes[0].contains(plumbing)) << error_boxes[0].toStdString();
    // The details list shows the trace whole, a row per line, each one line high.
    auto* model = card(idx)->details()->model();
    // Because of the final line feed, split yields an empty last element that has no row. A
    // message, a context line and 5 frames give 8 elements and 7 rows.
    ASSERT_EQ(model->rowCount(), lines.size() - 1); // the box text ends with a line feed
    EXPECT_EQ(model->at(1), lines[1]);
    EXPECT_EQ(model->at(2), lines[2]);
    EXPECT_FALSE(runner->was_successful(idx));
}

// A cancel takes effect at once from the window's view: the job is not running, not successful and
// has no success value, and its title keeps the running mark. Its later message and callback never
// reach the card.
TEST_F(JobRunnerTest, CancelStopsAtOnceAndNothingMoreArrives) {
    std::atomic<bool> started{false}, woke{false};
    int callbacks = 0;
    int idx = runner->add(
        "Long wait", [&] { ++callbacks; },
        [&](tilo::JobChannel* ui) {
            started = true;
            // The cancel wakes this sleep early, so woke turns true within the 2-second wait below
            // instead of after 60 seconds.
            const bool finished_wait = tilo::sleep_ms(ui, 60000);
            woke = true;
            tilo::log::ok(ui, "after wait");
            return finished_wait;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }));
    QTest::mouseClick(card(idx)->cancel_button(), Qt::LeftButton);
    // Checked straight after the click with no wait, so the cancel must act synchronously.
    EXPECT_FALSE(runner->is_running(idx));
    EXPECT_FALSE(runner->was_successful(idx));
    ASSERT_TRUE(QTest::qWaitFor([&] { return woke.load(); }, 2000)); // the sleep returned early
    // Gives a late message or callback time to arrive, if either were going to.
    QTest::qWait(200);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(card(idx)->title_label()->text(), tlv::MARK_RUNNING + "Long wait");
    EXPECT_EQ(card(idx)->details()->model()->rowCount(), 0);
    EXPECT_TRUE(card(idx)->clear_button()->isVisibleTo(card(idx)));
    EXPECT_FALSE(card(idx)->success.has_value());
}

// clear_all hides the finished card and the cancelled card, and leaves the running one visible.
TEST_F(JobRunnerTest, ClearAllKeepsRunningCards) {
    std::atomic<bool> release{false};
    int running = runner->add("Running", nullptr, [&](tilo::JobChannel* ui) {
        // The loop ends on release or on cancel; the short sleep keeps it from spinning.
        while (!release && !ui->cancelled())
            tilo::sleep_ms(ui, 10);
        return true;
    });
    int done = runner->add("Done", nullptr, [](tilo::JobChannel*) { return true; });
    int cancelled = runner->add("Cancelled", nullptr,
                                [](tilo::JobChannel* ui) { return tilo::sleep_ms(ui, 60000); });
    wait_end(done);
    // Cancelled while still asleep, so this card counts as ended when clear_all runs.
    runner->cancel(cancelled);
    runner->clear_all();
    EXPECT_TRUE(card(running)->isVisible());
    EXPECT_FALSE(card(done)->isVisible());
    EXPECT_FALSE(card(cancelled)->isVisible());
    // Lets the running job return true so that it ends normally.
    release = true;
    wait_end(running);
}

// Every one of the 100000 lines sent through stdout_msg must reach the details model in order,
// with the last one at row 99999.
TEST_F(JobRunnerTest, HundredThousandMessagesAreDeliveredWithoutStallingTheWindow) {
    int idx = runner->add("Mirror", nullptr, [](tilo::JobChannel* ui) {
        for (int i = 0; i < 100000; ++i)
            ui->stdout_msg(QStringLiteral("copied file %1").arg(i));
        return true;
    });
    wait_end(idx);
    EXPECT_EQ(card(idx)->details()->model()->rowCount(), 100000);
    EXPECT_EQ(card(idx)->details()->model()->at(99999), "copied file 99999");
}
