// Linking a project of the editing application from the interface, the settings window's
// Resolve "Connect", and the dailies page's Resolve sync end to end, against the simulator.

#include "../fixtures/silverstack_fixture.h"
#include "pages/connection_dialogs.h"
#include "pages/dailies_page.h"
#include "pages/resolve_ui.h"
#include "processes/resolve.h"
#include "shell/buttons.h"
#include "shell/forms.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "sim_process.h"
#include "test_support.h"
#include "tilo/constants.h"
#include "tilo/resolve_access.h"
#include "ui_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sstream>

using json = nlohmann::json;

namespace {

using tlvtest::g_sim;
// Registers the simulator environment with the test framework during static initialisation. The
// framework owns the object, and the returned pointer is kept only so that the call runs before
// any test.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new tlvtest::SimEnvironment);

// Builds a simulator seed with speed 0, the project list and the name reported as currently open.
// For example, projects(list, "Day 1") gives {"speed":0,"resolve":{"current_project":"Day
// 1","projects":list}}.
json projects(const json& list, const char* current) {
    json s = {{"speed", 0}, {"resolve", {{"current_project", current}, {"projects", list}}}};
    return s;
}

// The order is deliberate. "Day 10" comes before "Day 1", so a search by contained name for "Day
// 1" meets "Day 10" first. "Old" sits in the "Archive" folder, so listings show it as
// "Archive/Old".
const json kTwo = projects(json::parse(R"([{"name": "Day 10"}, {"name": "Day 1"},
                                           {"name": "Old", "folder": "Archive"}])"),
                           "Day 1");

// Turns captured console output into one QString per line, decoded as UTF-8, so tests can use
// endsWith, filter and contains on each line.
QStringList lines(const QList<QByteArray>& raw) {
    QStringList out;
    for (const QByteArray& l : raw)
        out << QString::fromUtf8(l);
    return out;
}

// Records what the fake dialogs would have shown. Connection-error boxes go into dialogs, and each
// selector call goes into selectors as its items followed by its title and prompt. Every selector
// call returns answer, and when answer is empty the tests treat that as a cancel.
struct Recorded {
    QStringList dialogs;
    std::vector<QStringList> selectors; // items, title, prompt
    std::optional<QString> answer;
    tlvtest::FakeDialogs fake;
    Recorded() {
        fake.record_boxes(tlvtest::FakeDialogs::Box::ConnectionError, dialogs);
        // Captures this, so the Recorded must outlive every selector call. The answer is read at
        // call time, so a test can change it between calls.
        fake.select_answer = [this](const QStringList& items, const QString& title,
                                    const QString& prompt) {
            selectors.push_back(items + QStringList{title, prompt});
            return answer;
        };
    }
};

} // namespace

// Seeds the simulator so the editing application reports itself as not running. Both interface
// openers then fail, and together they produce two identical boxes. The status check fails as
// well.
TEST(ResolveConnect, NotRunningShowsTheDialogAndLogs) {
    g_sim->seed(kTwo);
    g_sim->ctl({"set", "resolve.running=false"});
    Recorded rec;
    tlvtest::ConsoleCapture console;
    EXPECT_FALSE(TlvResolveUI::connect());
    EXPECT_FALSE(TlvResolveUI::connect_dialog());
    EXPECT_FALSE(processes::resolve::status_check());
    // QStringList(2, text) is the same text twice: two boxes for the three failing calls above.
    EXPECT_EQ(rec.dialogs,
              QStringList(2, "DaVinci Resolve is not running\n\nOr if it is, check you "
                             "have Studio version with local scripting enabled"));
    const QStringList err = lines(console.err());
    // Four console error lines come from the three calls. Only the first two are checked, and only
    // by their endings, so any prefix on a line does not matter.
    EXPECT_EQ(err.count(), 4);
    EXPECT_TRUE(err[0].endsWith("Error: DaVinci Resolve is not running."));
    EXPECT_TRUE(err[1].endsWith(
        "(Or if it is, check you have Studio version with local scripting enabled...)"));
    // The console opener says the same without a dialog.
    std::istringstream in;
    // The console opener is given index 0 and an empty stream. It fails, and the box count stays
    // at two.
    EXPECT_FALSE(tilo::resolve_access::open_project(0, in));
    EXPECT_EQ(rec.dialogs.size(), 2);
}

// Without a name, connect() opens the project the simulator reports as current. With a name it
// opens exactly that project. An unknown name fails with console errors but no box.
TEST(ResolveConnect, WithAndWithoutAName) {
    g_sim->seed(kTwo);
    Recorded rec;
    tlvtest::ConsoleCapture console;
    // Without a name: the project open in the application.
    auto current = TlvResolveUI::connect();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->projectName, "Day 1");
    EXPECT_TRUE(
        lines(console.out()).last().endsWith("Opening Resolve project Day 1 (current project)..."));
    auto named = TlvResolveUI::connect("Day 10");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->GetName(), "Day 10");
    // Both folders were added once under the root of the project's media pool.
    EXPECT_EQ(DaVinciAccess::getSubfolderNames(named->RootFolder),
              (QStringList{"Source", "Timelines"}));
    // "Nope" matches no project, which gives two error lines; only the first is checked.
    EXPECT_FALSE(TlvResolveUI::connect("Nope"));
    const QStringList err = lines(console.err());
    ASSERT_EQ(err.size(), 2);
    EXPECT_TRUE(err[0].endsWith("Could not open project..."));
    EXPECT_TRUE(rec.dialogs.isEmpty());
}

// connect_dialog with a name takes the first listed project whose name contains it, in seed order.
// So "Day 1" lands on "Day 10" without asking.
TEST(ResolveConnect, DialogChoosesByContainedName) {
    Recorded rec;
    g_sim->seed(kTwo);
    // A name: the first entry containing it, "Day 10" for "Day 1"; no selector.
    auto p = TlvResolveUI::connect_dialog("Day 1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->projectName, "Day 10");
    EXPECT_TRUE(rec.selectors.empty());
    // No name and two projects: the selector; cancelling opens nothing.
    EXPECT_FALSE(TlvResolveUI::connect_dialog());
    ASSERT_EQ(rec.selectors.size(), 1u);
    // Projects of project-manager folders are listed with their folder path.
    EXPECT_EQ(rec.selectors[0],
              (QStringList{"Day 10", "Day 1", "Archive/Old", "DaVinci Resolve Projects",
                           "Select DaVinci Resolve project to connect to"}));
    // The selector's answer "Day 1" still yields "Day 10", the first listed project that contains
    // it.
    rec.answer = "Day 1";
    EXPECT_EQ(TlvResolveUI::connect_dialog()->projectName, "Day 10");

    // One project in the root folder and no name: nothing, no selector, no message.
    g_sim->seed(projects(json::parse(R"([{"name": "Only"}])"), "Only"));
    rec.selectors.clear();
    tlvtest::ConsoleCapture console;
    EXPECT_FALSE(TlvResolveUI::connect_dialog());
    EXPECT_TRUE(rec.selectors.empty());
    EXPECT_TRUE(console.err().isEmpty());
}

// The console opener prompts until a number opens a project. "x" and "7" each print "Invalid
// project number?", because 7 is past the three indices 0 to 2. Then "1" opens "Day 1". A given
// index skips the prompt, and a stream that runs out returns nothing.
TEST(ResolveConnect, ConsoleOpenerReadsNumbersUntilOneOpens) {
    g_sim->seed(kTwo);
    tlvtest::ConsoleCapture console;
    std::istringstream in("x\n7\n1\n");
    auto p = tilo::resolve_access::open_project(std::nullopt, in);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->projectName, "Day 1");
    const QStringList out = lines(console.out());
    EXPECT_TRUE(out.contains("[0] - Day 10"));
    EXPECT_TRUE(out.contains("[1] - Day 1"));
    EXPECT_TRUE(out.contains("Select DaVinci Resolve project to open"));
    EXPECT_EQ(out.filter("Invalid project number?").size(), 2);
    EXPECT_EQ(tilo::resolve_access::open_project(0)->projectName, "Day 10");
    std::istringstream empty;
    EXPECT_FALSE(tilo::resolve_access::open_project(std::nullopt, empty)); // input ended
}

// Clicking the Resolve button with the selector answering "Day 1" stores the matched "Day 10" in
// both the text field and values.
TEST(ResolveConnect, SettingsConnectStoresTheProject) {
    tlvtest::TempHome home;
    g_sim->seed(kTwo);
    Recorded rec;
    rec.answer = "Day 1";
    tlvtest::Dialogs stock;
    TlvSettingsWindow w;
    connection_dialogs::install(&w);
    tlvtest::child<QPushButton>(&w, "resolve_button")->click();
    EXPECT_EQ(tlvtest::child<QLineEdit>(&w, "resolve_project")->text(), "Day 10");
    EXPECT_EQ(w.values.resolve_project, QStringLiteral("Day 10"));
    EXPECT_TRUE(stock.seen.isEmpty()); // no placeholder box any more
}

TEST(ResolveSyncPage, SecondButtonSyncsEndToEnd) {
    tlvtest::TempHome home;
    tlvtest::build_silverstack_file(home.path(), tlvtest::fixture_file("silverstack_resolve.json"));
    // The frames of the sequence clip: an empty sequence folder would be a refused import.
    for (int f = 86400; f < 86403; ++f)
        tlvtest::write_file(
            home.file(QStringLiteral("Volumes/MASTER/DAY 01 230512/A001/"
                                     "A001C003_230512_R1AB/A001C003_230512_R1AB.%1.ari")
                          .arg(f, 7, 10, QLatin1Char('0'))),
            "frame");
    // Seeds one project whose single timeline holds one clip on its first video track. The sync
    // later adds markers to that clip.
    g_sim->seed(projects(json::parse(R"([{"name": "Feature", "timelines": [
        {"name": "Assembly", "video_tracks": [[{"name": "A001C001_230512_R1AB.mov"}]]}]}])"),
                         "Feature"));
    Recorded rec;
    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    QStringList error_boxes;
    // The jobs area collects the text of every error box the jobs raise into error_boxes.
    auto area = tlvtest::add_jobs_area(&window, outer, &error_boxes);
    auto* settings = new TlvSettingsWindow;
    connection_dialogs::install(settings);
    settings->values.volume = home.file("Volumes/MASTER");
    settings->values.silverstack_instance = "Silverstack";
    settings->values.silverstack_project = "Feature";
    settings->values.resolve_project = "Feature";
    // All three status checks are stubbed to succeed.
    TlvStatusBar::Checks checks;
    checks.silverstack = [] { return true; };
    checks.resolve = [] { return true; };
    checks.flapi = [] { return true; };
    auto* bar = new TlvStatusBar(checks);
    auto* page = new TlvDailiesPage(area.runner, settings, bar);
    outer->addWidget(page);
    window.show();

    // One click starts exactly one run. While the run is going, both lights show the watched mark.
    tlvtest::child<QPushButton>(page, "bt_resolve_sync")->click();
    EXPECT_EQ(area.runner->run_count, 1);
    EXPECT_EQ(bar->status.value("resolve"), tlv::MARK_LIGHT_WATCHED);
    EXPECT_EQ(bar->status.value("silverstack"), tlv::MARK_LIGHT_WATCHED);
    TlvJobWidget* card = area.runner->card(0);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name, "Syncing DaVinci Resolve with Silverstack library...");
    // Waits up to 60 seconds for the job card to report a result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->success.has_value(); }, 60000));
    EXPECT_TRUE(*card->success);
    EXPECT_TRUE(card->title_label()->text().startsWith(tlv::MARK_OK));
    // The completion callback released the lights.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar->status.value("resolve") != tlv::MARK_LIGHT_WATCHED; }, 5000));
    // Reads the simulator's state back and counts the markers left on the first clip of the first
    // video track.
    const json dump = g_sim->dump();
    EXPECT_EQ(
        dump["resolve"]["projects"][0]["timelines"][0]["video_tracks"][0][0]["markers"].size(), 2u);
    // The bins still offloading and the empty ones are reported in the error box.
    ASSERT_EQ(error_boxes.size(), 1);
    EXPECT_TRUE(error_boxes[0].contains("Silverstack is still processing offload."));

    // Without a linked project the settings window's connection asks, and stores the answer.
    settings->values.resolve_project = QString();
    g_sim->ctl({"set", "resolve.running=false"});
    EXPECT_EQ(page->_resolve_sync(), -1);
    EXPECT_EQ(area.runner->run_count, 1);
    EXPECT_EQ(rec.dialogs.size(), 1);
    // Shuts the runner down before the window and page go out of scope.
    area.runner->shutdown();
}
