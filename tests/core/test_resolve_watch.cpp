// The render watch of the editing application against the simulator process and a local
// HTTP hook: idle, a render followed to its end, cancelled, failed, and the application or
// the project going away during the run.

#include "processes/resolve.h"
#include "sim_hook.h"
#include "test_support.h"
#include "tilo/constants.h"

#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <future>

using json = nlohmann::json;
namespace rs = processes::resolve;

namespace {

using tlvtest::g_hook;
using tlvtest::g_sim;
// Registers the environment that owns the simulator process and the HTTP hook. gtest takes
// ownership of the pointer and runs the environment's SetUp before any test. Storing the result in
// a namespace-scope constant makes the registration happen during static initialisation.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new tlvtest::SimAndHookEnvironment);

// Builds the simulator seed. The project "Feature" has two jobs: j1 renders at 47 % with 754000 ms
// left, and j2 has no status. The second project, "Other", gives the current-project switch
// somewhere to go.
json scenario(bool rendering) {
    json s = json::parse(R"({
      "speed": 0,
      "resolve": {
        "current_project": "Feature",
        "projects": [{"name": "Feature", "render_jobs": [
          {"JobId": "j1", "VideoCodec": "ProRes 422 HQ", "status": "Rendering", "percent": 47,
           "remaining_ms": 754000, "duration": 1600},
          {"JobId": "j2", "VideoCodec": "H.264", "duration": 100}]},
          {"name": "Other"}]
      }
    })");
    // The flag is set after parsing, so one JSON text serves both cases. When idle, j1 is also
    // marked Complete, so no job reads as still rendering.
    s["resolve"]["projects"][0]["rendering"] = rendering;
    if (!rendering)
        s["resolve"]["projects"][0]["render_jobs"][0]["status"] = "Complete";
    return s;
}

// Each test starts at most one watch run on a worker thread. It then drives the simulator from the
// test thread, polls the recorded channel under its mutex, and reads the hook's log from its own
// starting point on.
class ResolveWatch : public ::testing::Test {
protected:
    // Remembers how long the hook's log already is, so notifications() counts only what this test
    // posted. The looped tests call SetUp again for each case to move this baseline.
    void SetUp() override { sent_before = g_hook->log().size(); }

    // Seeds, links the current project (as the watch page does) and starts one run.
    void start(bool rendering, const QString& route = QStringLiteral("/text")) {
        // A failed ASSERT in this void helper returns only from start. The test's later ASSERT on
        // report_seen then stops it.
        g_sim->seed(scenario(rendering));
        ASSERT_TRUE(rs::status_check());
        // The project is linked from whatever the simulator reports as current, so the seed
        // decides which project is watched.
        project = std::make_shared<DaVinciAccess::Project>(DaVinciAccess::getCurrentProject());
        // The notification text is appended after "m=". notifications() later cuts at "m=" and
        // percent-decodes it to recover that text.
        const QString hook =
            QStringLiteral("url:") + g_hook->base() + route + QStringLiteral("?m=");
        // watch blocks until the render ends, so it runs on its own thread while the test thread
        // changes the simulator. The lambda captures this, so ui and project must outlive the run,
        // and finish() waits for it.
        run = std::async(std::launch::async, [this, hook] {
            return rs::watch(&ui, {project, hook});
        });
    }
    // Waits (bounded) until a status line satisfies the test.
    bool status_seen(const std::function<bool(const QString&)>& test) {
        // The wait is bounded at 1000 tries of 20 ms each, about 20 s, before it reports false.
        for (int i = 0; i < 1000; ++i) {
            {
                // The watch thread appends statuses at the same time, so the list is read under
                // ui.m. The sleep happens outside the lock so the writer is not held up.
                std::lock_guard l(ui.m);
                for (const QString& s : ui.statuses)
                    if (test(s))
                        return true;
            }
            QThread::msleep(20);
        }
        return false;
    }
    bool report_seen() {
        // Matches a report line as report_line formats it, for example "Rendering: 47%\t\t
        // 00:12:34". Plain status messages such as "Render is done!" never contain "%\t\t".
        return status_seen([](const QString& s) { return s.contains(QLatin1String("%\t\t")); });
    }
    QStringList notifications() const {
        QStringList out;
        const QStringList log = g_hook->log();
        // Only the hook entries logged since sent_before count. Each entry's text after "m=" is
        // decoded back from percent encoding.
        for (qsizetype i = sent_before; i < log.size(); ++i)
            out << QUrl::fromPercentEncoding(log[i].section(QStringLiteral("m="), 1).toUtf8());
        return out;
    }
    bool finish() {
        // This waits up to 60 s. If the run is still going, the EXPECT fails but get() still
        // blocks until watch returns.
        EXPECT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return run.get();
    }

    tlvtest::RecordingChannel ui;
    rs::ResolvePtr project;
    std::future<bool> run;
    qsizetype sent_before = 0;
};

} // namespace

TEST(ResolveWatchReport, Lines) {
    // 754000 ms is 754 s, which is 12 min 34 s, giving " 00:12:34".
    EXPECT_EQ(rs::report_line("ProRes", "Rendering", 47, 754000),
              "ProRes\t\tRendering: 47%\t\t 00:12:34\n");
    // At 0 % no remaining time is printed, even though 754000 ms is given. Complete, Cancelled and
    // Failed lines also drop the time.
    EXPECT_EQ(rs::report_line("ProRes", "Rendering", 0, 754000), "ProRes\t\tRendering: 0%\t\t\n");
    EXPECT_EQ(rs::report_line("ProRes", "Complete", 100, 0), "ProRes\t\tComplete: 100%\t\t\n");
    EXPECT_EQ(rs::report_line("H.264", "Cancelled", 30, 5000), "H.264\t\tCancelled: 30%\t\t\n");
    EXPECT_EQ(rs::report_line("H.264", "Failed", 30, 5000), "H.264\t\tFailed: 30%\t\t\n");
    // 90061000 ms is 90061 s: 25 h, 1 min and 1 s. The hours are not wrapped at 24, giving "
    // 25:01:01".
    EXPECT_EQ(rs::report_line("DNx", "Rendering", 5, 90061000),
              "DNx\t\tRendering: 5%\t\t 25:01:01\n");
}

// With no project rendering, the run ends at once and successfully. It leaves a single status,
// logs it at OK level, and posts no notification.
TEST_F(ResolveWatch, IdleFindsNothingToWatch) {
    start(false);
    EXPECT_TRUE(finish());
    EXPECT_EQ(ui.statuses, QStringList{"No render job currently running. Nothing to watch."});
    EXPECT_TRUE(
        ui.out.contains(tlv::MARK_OK + "No render job currently running. Nothing to watch."));
    EXPECT_TRUE(notifications().isEmpty());
}

TEST_F(ResolveWatch, RenderFollowedToCompletion) {
    // The UI's progress bar is expected to show 47, the percentage of the job that is rendering.
    start(true);
    ASSERT_TRUE(report_seen());
    {
        std::lock_guard l(ui.m);
        // The job at 0 % shows no remaining time and leaves the bar at the rendering job's 47.
        EXPECT_EQ(ui.statuses.first(), "ProRes 422 HQ\t\tRendering: 47%\t\t 00:12:34\n"
                                       "H.264\t\tReady: 0%\t\t\n");
        EXPECT_EQ(ui.progress_values.front(), 47);
    }
    // The simulator ends the render, which lets the worker thread's watch return true.
    g_sim->ctl({"render", "finish"});
    EXPECT_TRUE(finish());
    EXPECT_EQ(ui.statuses.last(), "Render is done!");
    EXPECT_TRUE(ui.out.contains(tlv::MARK_INFO + "Rendering in progress... Feature"));
    EXPECT_TRUE(ui.out.contains(tlv::MARK_OK + "Render is done!"));
    EXPECT_EQ(notifications(), QStringList{"[OK] Render complete in DaVinci Resolve Feature"});
}

// A notification the hook refuses is reported on the card; the run still ends well, so the
// watch page goes on watching.
TEST_F(ResolveWatch, FailedNotificationDoesNotFailTheRun) {
    // The "/fail" route makes the hook answer 500. The refusal reaches ui.err, while finish()
    // still returns true.
    start(true, QStringLiteral("/fail"));
    ASSERT_TRUE(report_seen());
    g_sim->ctl({"render", "finish"});
    EXPECT_TRUE(finish());
    EXPECT_EQ(ui.err, QStringList{tlv::MARK_KO +
                                  "Notification not sent: [OK] Render complete in DaVinci Resolve "
                                  "Feature (500: Internal Server Error). Still watching."});
}

TEST_F(ResolveWatch, CancelledAndFailedRendersEndInKO) {
    const struct {
        const char* action;
        const char* message;
        const char* notification;
    } cases[] = {
        {"cancel", "Render was cancelled", "[KO] Render cancelled in DaVinci Resolve Feature"},
        {"fail", "Render whas failed!", "[KO] Render failed in DaVinci Resolve Feature"},
    };
    for (const auto& c : cases) {
        // The fixture is reused across cases. SetUp moves the notification baseline, and the
        // cleared lists make last() and contains() look only at this case's lines.
        SetUp();
        ui.statuses.clear();
        ui.out.clear();
        start(true);
        ASSERT_TRUE(report_seen());
        // The cancel or failure is applied in the simulated application.
        g_sim->ctl({"render", c.action, "--app", "resolve"});
        // The application still reports rendering for a moment: the watch reads the end there.
        ASSERT_TRUE(status_seen([](const QString& s) {
            return s.contains(QLatin1String("Cancelled:")) || s.contains(QLatin1String("Failed:"));
        }));
        // Moves the simulator on past the moment in which the application still reports rendering,
        // so the watch can end.
        g_sim->ctl({"render", "advance", "2"});
        EXPECT_FALSE(finish()) << c.action;
        EXPECT_EQ(ui.statuses.last(), c.message);
        // The end message goes to out at OK level even though the run returns false.
        EXPECT_TRUE(ui.out.contains(tlv::MARK_OK + c.message)); // logged at OK level
        EXPECT_EQ(notifications(), QStringList{c.notification});
    }
}

// The application leaves its render state between two looks of the watch: the jobs' own
// statuses still tell a cancelled render from a complete one.
TEST_F(ResolveWatch, ARenderCancelledBetweenTwoLooksIsNotReportedComplete) {
    start(true); // a seed sets the linger back to its default
    // Set only after start, because seeding restores the default linger. With 0 the application
    // stops reporting rendering as soon as the render ends.
    g_sim->ctl({"render", "linger", "0"});
    ASSERT_TRUE(report_seen());
    // With no linger, the watch can miss the rendering state entirely. It must read "cancelled"
    // from the job statuses rather than treat the end of rendering as completion.
    g_sim->ctl({"render", "cancel", "--app", "resolve"});
    EXPECT_FALSE(finish());
    EXPECT_EQ(ui.statuses.last(), "Render was cancelled");
    EXPECT_EQ(notifications(), QStringList{"[KO] Render cancelled in DaVinci Resolve Feature"});
}

TEST_F(ResolveWatch, ApplicationOrProjectGoneDuringTheRun) {
    // The three ways are: the application stops running, the current project switches to "Other",
    // and the current project becomes empty.
    const char* ways[] = {"resolve.running=false", "resolve.current_project=Other",
                          "resolve.current_project="};
    for (const char* way : ways) {
        // The baseline is rebased and ui.err is cleared for each way, so the single-entry
        // comparison holds per case.
        SetUp();
        ui.err.clear();
        start(true);
        ASSERT_TRUE(report_seen());
        g_sim->ctl({"set", way});
        EXPECT_FALSE(finish()) << way;
        EXPECT_EQ(ui.err, QStringList{tlv::MARK_KO + "Error: DaVinci Resolve was disconnected."})
            << way;
        // A disconnection posts no notification at all.
        EXPECT_TRUE(notifications().isEmpty()) << way;
    }
}

TEST_F(ResolveWatch, UnansweredCallsReadAsDisconnected) {
    for (const char* op :
         {"IsRenderingInProgress", "GetRenderJobs", "GetRenderJobStatus", "GetName"}) {
        SetUp();
        ui.err.clear();
        g_sim->seed(scenario(true));
        ASSERT_TRUE(rs::status_check());
        project = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature"));
        g_sim->ctl({"fail", "missing", "--app", "resolve", "--op", op});
        // Called on the test thread here, because the failing call ends the watch without any
        // simulator step from the test.
        EXPECT_FALSE(rs::watch(&ui, {project, "url:" + g_hook->base() + "/text?m="})) << op;
        EXPECT_EQ(ui.err, QStringList{tlv::MARK_KO + "Error: DaVinci Resolve was disconnected."})
            << op;
    }
    // Not reachable at the start, or no project: false.
    g_sim->ctl({"set", "resolve.running=false"});
    tlvtest::RecordingChannel off;
    EXPECT_FALSE(rs::watch(&off, {project, "url:x"}));
    EXPECT_EQ(off.err, QStringList{tlv::MARK_KO + "Error: DaVinci Resolve was disconnected."});
    g_sim->ctl({"set", "resolve.running=true"});
    tlvtest::RecordingChannel none;
    // A null project returns false without writing any error line.
    EXPECT_FALSE(rs::watch(&none, {nullptr, "url:x"}));
    EXPECT_TRUE(none.err.isEmpty());
}

// Eleven jobs check that the order follows position numbers, not text. Ordering the ids as text
// would give j1, j10, j11, j2, putting C10 right after C1.
TEST_F(ResolveWatch, ElevenJobsReportInPositionOrder) {
    json s = scenario(true);
    auto& jobs = s["resolve"]["projects"][0]["render_jobs"];
    jobs = json::array();
    for (int i = 1; i <= 11; ++i)
        jobs.push_back(
            {{"JobId", "j" + std::to_string(i)}, {"VideoCodec", "C" + std::to_string(i)}});
    g_sim->seed(s);
    ASSERT_TRUE(rs::status_check());
    project = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature"));
    std::vector<int> positions;
    // GetRenderJobs yields (position, job) pairs, numbered from 1.
    for (const auto& [position, job] : project->project.GetRenderJobs())
        positions.push_back(position);
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    const QString hook = QStringLiteral("url:") + g_hook->base() + QStringLiteral("/text?m=");
    run = std::async(std::launch::async, [this, hook] { return rs::watch(&ui, {project, hook}); });
    ASSERT_TRUE(report_seen());
    g_sim->ctl({"render", "finish"});
    EXPECT_TRUE(finish());
    std::lock_guard l(ui.m);
    // The first status is the first report. It holds one line per job, each ending in a newline.
    const QStringList report = ui.statuses.first().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(report.size(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(report[i].startsWith(QStringLiteral("C%1\t\t").arg(i + 1)))
            << report[i].toStdString();
}

// The simulator says it is rendering but the project has no jobs. The report is empty, and once
// rendering ends the run is treated as a disconnection.
TEST_F(ResolveWatch, RenderingWithoutAnyJobEndsAsDisconnected) {
    json s = scenario(true);
    s["resolve"]["projects"][0]["render_jobs"] = json::array();
    g_sim->seed(s);
    ASSERT_TRUE(rs::status_check());
    project = std::make_shared<DaVinciAccess::Project>(QStringLiteral("Feature"));
    run = std::async(std::launch::async, [this] {
        return rs::watch(&ui, {project, "url:" + g_hook->base() + "/text?m="});
    });
    // An empty status string is the report of a job list with no lines.
    ASSERT_TRUE(status_seen([](const QString& s) { return s.isEmpty(); })); // an empty report
    // The simulator is moved on so that the watch reaches its end.
    g_sim->ctl({"render", "advance", "5"});
    EXPECT_FALSE(finish());
    EXPECT_EQ(ui.err, QStringList{tlv::MARK_KO + "Error: DaVinci Resolve was disconnected."});
    EXPECT_TRUE(notifications().isEmpty());
}
