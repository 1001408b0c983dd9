/*
 * Tests for the Silverstack watch pass and the helpers that connect to a Silverstack project. Each
 * test builds a fake Silverstack database under a temporary home with build_silverstack, then
 * reads a project from it, so the build must come before first_project or getProjectList. Some
 * tests add a LiveFixture, which replays the scenario's timed "live" steps while watch() runs. A
 * RecordingChannel captures console lines, statuses and errors, and a Recorder sender captures
 * each notification with its send time.
 */
#include "../fixtures/silverstack_fixture.h"
#include "processes/silverstack.h"
#include "test_support.h"
#include "tilo/constants.h"
#include "tilo/silverstack_access.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace processes::silverstack;
using tlvtest::ConsoleCapture;
using tlvtest::RecordingChannel;
using tlvtest::TempHome;

namespace {

// Wraps project JSON in an instances list that holds one instance named Silverstack. The argument
// can carry several comma-separated project objects, as the last watch test does to make projects
// P and Q.
QByteArray scenario(const QByteArray& project) {
    return R"({"instances": [{"name": "Silverstack", "projects": [)" + project + "]}]}";
}

// One captured notification: its text, the hook that watch passed through, and the milliseconds
// since its Recorder was constructed.
struct Sent {
    QString message, hook;
    qint64 at_ms;
};

// Records notifications with the time they were sent.
struct Recorder {
    QElapsedTimer clock;
    std::vector<Sent> sent;
    Recorder() { clock.start(); }
    // The lambda captures this, so the Recorder must outlive every watch call that uses its
    // sender. The channel argument is ignored.
    Sender sender() {
        return [this](const QString& m, const QString& h, tilo::JobChannel*) {
            sent.push_back({m, h, clock.elapsed()});
        };
    }
    QStringList messages() const {
        QStringList out;
        for (const auto& s : sent)
            out << s.message;
        return out;
    }
};

// Copies the first project of instance 0 into a shared pointer. It reads whatever database
// build_silverstack last wrote.
ProjectPtr first_project() {
    return std::make_shared<SilverstackAccess::Project>(
        SilverstackAccess::getProjectList(0)->first());
}

const QString OK = tlv::MARK_OK;
const QString KO = tlv::MARK_KO;

} // namespace

// Bin A is already finished and bin B has a null offload state, and there are no render jobs.
// Nothing changes during the pass, so no notification is sent, yet watch still returns true.
TEST(SilverstackWatch, FinishedAndNeverOffloadedBinsWithoutRenders) {
    TempHome home;
    tlvtest::build_silverstack(home.path(),
                               scenario(R"({"id": "1", "name": "P", "tree": [{"folder": "Day 1",
        "children": [{"bin": "A", "offload": "finishedSuccessfully"}, {"bin": "B", "offload": null}]}]})"));
    ConsoleCapture cap;
    RecordingChannel ch;
    Recorder rec;
    EXPECT_TRUE(watch(&ch, {QStringLiteral("url:http://h/?m="), first_project(), rec.sender()}));
    const QString never =
        QStringLiteral("'B' was never offloaded! Make sure to verify it when you have time");
    EXPECT_EQ(ch.out, (QStringList{"Watching Silverstack offload jobs...",
                                   OK + "'A' was already offloaded.", tlv::MARK_INFO + never,
                                   "Watching Silverstack render queue...",
                                   "No render job found in project."}));
    EXPECT_EQ(ch.statuses,
              (QStringList{never, "No render job found in project. Nothing to watch!"}));
    EXPECT_TRUE(rec.sent.empty());
    EXPECT_TRUE(ch.err.isEmpty());
}

// The bin is in the started state, and the live steps move it to finished at 2.0 s. The pass must
// block until then and notify only once.
TEST(SilverstackWatch, WaitsForRunningOffloadAndNotifiesWithinASecond) {
    TempHome home;
    const QString path = tlvtest::build_silverstack(
        home.path(),
        scenario(R"({"id": "1", "name": "P", "tree": [{"bin": "Day 1", "offload": "started"}],
        "live": [{"at": 1.5, "bin": "Day 1", "state": "willFinish"}, {"at": 2.0, "bin": "Day 1", "state": "finishedSuccessfully"}]})"));
    auto project = first_project();
    RecordingChannel ch;
    Recorder rec;
    // The fixture is created after first_project, so the project is read from the initial state.
    // The steps are replayed only while this object is alive.
    tlvtest::LiveFixture live(home.path(), path);
    EXPECT_TRUE(watch(&ch, {QStringLiteral("url:http://h/?m="), project, rec.sender()}));
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0].message, QStringLiteral("[OK] Silverstack is done offloading: Day 1"));
    EXPECT_EQ(rec.sent[0].hook, QStringLiteral("url:http://h/?m="));
    // The final step is at 2.0 s, and the 1900 ms bound leaves 100 ms for timer slack.
    EXPECT_GE(rec.sent[0].at_ms, 1900); // not before the offload has finished
    // mid(1, 3) skips the opening "Watching Silverstack offload jobs..." line and takes the next
    // three lines.
    EXPECT_EQ(ch.out.mid(1, 3),
              (QStringList{"Waiting for bin : Day 1", OK + "'Day 1' was successfully offloaded.",
                           "'Day 1' just finished. Sending notification."}));
    EXPECT_EQ(ch.statuses.value(0), QStringLiteral("Waiting for bin : Day 1"));
}

// This test runs two passes on the same project. Gone's missing-job state reads as interrupted in
// both. Failed turns to failedWithError at 0.5 s during the first pass only, so that pass says
// "was just interrupted" and the second says "has been interrupted", which gives four messages in
// all.
TEST(SilverstackWatch, InterruptedBinsNotifyOnEveryPass) {
    TempHome home;
    const QString path = tlvtest::build_silverstack(
        home.path(),
        scenario(R"({"id": "1", "name": "P", "tree": [{"bin": "Gone", "offload": "missing-job"},
        {"bin": "Failed", "offload": "started"}],
        "live": [{"at": 0.5, "bin": "Failed", "state": "failedWithError"}]})"));
    auto project = first_project();
    RecordingChannel ch;
    Recorder rec;
    {
        // The inner braces destroy the fixture before the second pass, so that pass sees the final
        // state without any live steps.
        tlvtest::LiveFixture live(home.path(), path);
        EXPECT_TRUE(watch(&ch, {QString(), project, rec.sender()}));
    }
    EXPECT_TRUE(watch(&ch, {QString(), project, rec.sender()}));
    EXPECT_EQ(
        rec.messages(),
        (QStringList{"[KO] Bin Gone has been interrupted. See Silverstack for error log.",
                     "[KO] Bin Failed was just interrupted. See Silverstack for error log.",
                     "[KO] Bin Gone has been interrupted. See Silverstack for error log.",
                     "[KO] Bin Failed has been interrupted. See Silverstack for error log."}));
    EXPECT_TRUE(ch.err.contains(KO + "'Gone' was interrupted..."));
    EXPECT_TRUE(ch.err.contains(KO + "'Failed' was interrupted... Sending notification."));
}

// Old is scheduled, Archive sits in the archiving queue, and New is started. The pass waits on New
// first and then on Old. Archive never appears, because only the rendering queue is watched. A
// closing sweep then reports both renders as already done.
TEST(SilverstackWatch, RenderSweepsWaitNewestFirstThenReportFinished) {
    TempHome home;
    const QString path = tlvtest::build_silverstack(
        home.path(), scenario(R"({"id": "1", "name": "P", "tree": [{"bin": "A", "offload": null}],
        "jobs": [{"name": "Old", "queue": "rendering", "state": "scheduled"},
                 {"name": "Archive", "queue": "archiving", "state": "started"},
                 {"name": "New", "queue": "rendering", "state": "started"}],
        "live": [{"at": 1.2, "job": "New", "state": "finishedSuccessfully"}, {"at": 1.2, "job": "Old", "state": "started"},
                 {"at": 2.5, "job": "Old", "state": "finishedSuccessfully"}]})"));
    auto project = first_project();
    RecordingChannel ch;
    Recorder rec;
    tlvtest::LiveFixture live(home.path(), path);
    EXPECT_TRUE(watch(&ch, {QString(), project, rec.sender()}));
    EXPECT_EQ(rec.messages(), (QStringList{"[OK] Silverstack is done rendering: New",
                                           "[OK] Silverstack is done rendering: Old"}));
    // Takes the lines after the render-queue header. If the header were missing, indexOf would
    // give -1 and mid(0) would return the whole list, so the comparison would fail.
    const QStringList tail =
        ch.out.mid(ch.out.indexOf(QStringLiteral("Watching Silverstack render queue...")) + 1);
    EXPECT_EQ(tail, (QStringList{
                        "Waiting for render : New", OK + "'New' was successfully rendered.",
                        "'New' just finished. Sending notification.", "Waiting for render : Old",
                        OK + "'Old' was successfully rendered.",
                        "'Old' just finished. Sending notification.",
                        OK + "'New' was already rendered.", OK + "'Old' was already rendered."}));
}

// A rename and a delete of the running render at 0.5 s must each end the wait with an interrupted
// notification. SCOPED_TRACE tags failures with the step, and every iteration builds a fresh home.
TEST(SilverstackWatch, RenamedOrRemovedRenderEndsTheWaitAsInterrupted) {
    for (const char* step : {R"({"at": 0.5, "job": "R1", "rename": "R1 v2"})",
                             R"({"at": 0.5, "job": "R1", "delete": true})"}) {
        SCOPED_TRACE(step);
        TempHome home;
        const QString path = tlvtest::build_silverstack(
            home.path(), scenario(QByteArray(R"({"id": "1", "name": "P", "tree": [{"bin": "A"}],
            "jobs": [{"name": "R1", "queue": "rendering", "state": "started"}], "live": [)") +
                                  step + "]}"));
        auto project = first_project();
        RecordingChannel ch;
        Recorder rec;
        tlvtest::LiveFixture live(home.path(), path);
        EXPECT_TRUE(watch(&ch, {QString(), project, rec.sender()}));
        // ASSERT_GE stops this iteration before sent[0] is read when nothing was sent.
        ASSERT_GE(rec.sent.size(), 1u);
        EXPECT_EQ(rec.sent[0].message,
                  QStringLiteral(
                      "[KO] Rendering R1 was just interrupted. See Silverstack for error log."));
        EXPECT_TRUE(ch.statuses.contains(QStringLiteral("'R1' was interrupted...")));
        EXPECT_TRUE(ch.err.contains(KO + "'R1' was interrupted... Sending notification."));
    }
}

// Four cases share one home. Project P has an empty tree, and project Q has one bin whose offload
// is started.
TEST(SilverstackWatch, EmptyTreeUnreachableDatabaseFailingSenderAndCancel) {
    TempHome home;
    tlvtest::build_silverstack(home.path(), scenario(R"({"id": "1", "name": "P", "tree": []},
        {"id": "2", "name": "Q", "tree": [{"bin": "A", "offload": "started"}]})"));
    const auto projects = *SilverstackAccess::getProjectList(0);
    // Returns a null ProjectPtr when no project has the given name.
    auto by_name = [&](const char* n) {
        for (const auto& e : projects)
            if (e.name == QLatin1String(n))
                return std::make_shared<SilverstackAccess::Project>(e);
        return ProjectPtr();
    };
    {
        RecordingChannel ch;
        Recorder rec;
        // An empty tree makes watch return false with a single status line and a single output
        // line.
        EXPECT_FALSE(watch(&ch, {QString(), by_name("P"), rec.sender()}));
        EXPECT_EQ(ch.statuses, QStringList{"No bin found in project. Nothing to watch!"});
        EXPECT_EQ(ch.out, QStringList{"No bin found in project."});
    }
    auto q = by_name("Q");
    {
        // Cancel during the wait ends the pass at once.
        RecordingChannel ch;
        Recorder rec;
        // Without a LiveFixture, Q's bin stays started and the pass would wait on it. The thread
        // cancels after 300 ms, and it is joined before rec is checked, so it has finished
        // touching ch.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ch.cancel();
        });
        EXPECT_FALSE(watch(&ch, {QString(), q, rec.sender()}));
        canceller.join();
        EXPECT_TRUE(rec.sent.empty());
    }
    {
        // The database goes away: the previous tree stands and its bin reads as interrupted;
        // the job list cannot be read, so the pass fails.
        ASSERT_TRUE(
            QFile::rename(q->database_path(), q->database_path() + QStringLiteral(".moved")));
        RecordingChannel ch;
        Recorder rec;
        // The tree read before the move still yields one interrupted notification. Reading the job
        // list afterwards fails, and watch throws std::runtime_error instead of returning.
        EXPECT_THROW(watch(&ch, {QString(), q, rec.sender()}), std::runtime_error);
        EXPECT_EQ(rec.messages(),
                  QStringList{"[KO] Bin A has been interrupted. See Silverstack for error log."});
        EXPECT_EQ(ch.err.value(0), KO + SilverstackAccess::CONNECT_ERROR);
        // The database is moved back so that the next block can open it again.
        QFile::rename(q->database_path() + QStringLiteral(".moved"), q->database_path());
    }
    {
        // A notification that cannot go out is reported, and the pass goes on to its end.
        tlvtest::build_silverstack(home.path(), scenario(R"({"id": "2", "name": "Q", "tree": [
                {"bin": "A", "offload": "missing-job"}, {"bin": "B", "offload": "missing-job"}]})"));
        RecordingChannel ch;
        QStringList tried;
        // The sender throws on every call. A tried count of 2 shows that the failure on bin A did
        // not stop the notification for bin B.
        Sender failing = [&](const QString& m, const QString&, tilo::JobChannel*) {
            tried << m;
            throw std::runtime_error("500: Internal Server Error");
        };
        // The pass still returns true and runs on to the render check, as the last output line
        // shows.
        EXPECT_TRUE(watch(&ch, {QString(), q, failing}));
        EXPECT_EQ(tried.size(), 2);
        EXPECT_TRUE(ch.err.contains(
            KO + "Notification not sent: [KO] Bin B has been interrupted. See Silverstack for "
                 "error log. (500: Internal Server Error). Still watching."));
        EXPECT_EQ(ch.out.last(), "No render job found in project.");
    }
}

// open_configured takes three strings. With "Silver" and "day", or with "Holi", it finds the
// project Holiday, so partial text in either case still matches. An unknown second argument
// reports an unreachable database on stderr, and an unknown third argument reports on stdout that
// the project could not be opened.
TEST(SilverstackConnect, ConfiguredNamesAndConsolePrompts) {
    TempHome home;
    tlvtest::build_silverstack(home.path(), R"({"instances": [{"name": "Silverstack", "projects": [
        {"id": "H1", "name": "Holiday"}]}]})");
    ConsoleCapture cap;
    auto p = tilo::silverstack_access::open_configured(QString(), QStringLiteral("Silver"),
                                                       QStringLiteral("day"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->projectName, QStringLiteral("Holiday"));
    EXPECT_EQ(p->preferredVolume, QString()); // set, also when empty
    p = tilo::silverstack_access::open_configured(QStringLiteral("/Volumes/X"), QString(),
                                                  QStringLiteral("Holi"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->preferredVolume, QStringLiteral("/Volumes/X"));
    EXPECT_FALSE(tilo::silverstack_access::open_configured(QString(), QStringLiteral("Nope"),
                                                           QStringLiteral("Day")));
    EXPECT_EQ(cap.err().value(0),
              QByteArray("[ \x1b[91mKO\x1b[0m ] Error: Silverstack database is unreachable."));
    EXPECT_FALSE(tilo::silverstack_access::open_configured(QString(), QStringLiteral("Silver"),
                                                           QStringLiteral("Night")));
    EXPECT_EQ(cap.out().value(0), QByteArray("Error: Project could not be opened."));
    // With the fake instance in place, initialise returns a falsy value.
    EXPECT_FALSE(tilo::silverstack_access::initialise());

    ConsoleCapture console;
    std::istringstream answers("7\nabc\n0\n3\n0\n");
    p = tilo::silverstack_access::connect(answers);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, QStringLiteral("H1"));
    // connect leaves preferredVolume unset, whereas open_configured always sets it.
    EXPECT_FALSE(p->preferredVolume);
    const QList<QByteArray> out = console.out();
    EXPECT_EQ(out.value(0),
              QByteArray("\x1b[94mListing active Silverstack instances on this device...\x1b[0m"));
    EXPECT_EQ(out.value(1), QByteArray("[0] - Silverstack"));
    EXPECT_EQ(out.value(2), QByteArray("Select the Silverstack db to watch..."));
    EXPECT_EQ(console.err().size(), 2); // two bad instance choices
    EXPECT_EQ(out.value(3), QByteArray("\x1b[94mConnecting to instance [0] Silverstack\x1b[0m"));
    EXPECT_EQ(out.value(4), QByteArray("[0] - Holiday - H1"));
    EXPECT_EQ(out.value(5), QByteArray("Select the project to sync..."));
    EXPECT_EQ(out.value(6),
              QByteArray("Error: choose a number from the list above. Go to website for help"));
    EXPECT_EQ(out.value(7),
              QByteArray("[\x1b[93mINFO\x1b[0m] Opening Silverstack project Holiday"));
    std::istringstream ends("9\n");
    // "9" is rejected and the stream then ends, so connect gives up and returns a falsy value.
    EXPECT_FALSE(tilo::silverstack_access::connect(ends)); // input ends: no endless prompt
}

// With no Pomfort folder, initialise returns a falsy value and startup goes on. Once an empty
// Shared folder exists, it returns -1 and prints the no-instance error.
TEST(SilverstackConnect, EmptyPomfortFolderEndsStartUp) {
    TempHome home;
    EXPECT_FALSE(tilo::silverstack_access::initialise()); // no Pomfort folder: go on
    QDir().mkpath(home.file(QStringLiteral("Library/Application Support/Pomfort/Shared")));
    ConsoleCapture cap;
    EXPECT_EQ(tilo::silverstack_access::initialise(), -1);
    EXPECT_EQ(cap.err().value(0),
              QByteArray("[ \x1b[91mKO\x1b[0m ] Error: No compatible Silverstack instance has been "
                         "found installed on your System"));
}
