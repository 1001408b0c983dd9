// The watch page against the simulator process, a generated Silverstack project and a local
// HTTP hook, with a short timer: tick order, one pass at a time per service, failed passes
// switching their toggle off, cards and lights between passes, the network warning, and the
// Watch menu's keys on the real main window.

#include "../fixtures/silverstack_fixture.h"
#include "app/main_window.h"
#include "pages/daylight_ui.h"
#include "pages/resolve_ui.h"
#include "pages/watch_page.h"
#include "shell/buttons.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "sim_hook.h"
#include "test_support.h"
#include "tilo/constants.h"
#include "ui_support.h"

#include <QApplication>
#include <QLabel>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using json = nlohmann::json;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace {

using tlvtest::g_hook;
using tlvtest::g_sim;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new tlvtest::SimAndHookEnvironment);

// Both applications idle unless told otherwise; renders move only when the test says so.
json applications(bool daylight_active, bool resolve_rendering) {
    json s = json::parse(R"({
      "speed": 0,
      "daylight": {"jobs": [{"name": "Feature", "scenes": [{"name": "TEMPLATE"}]}], "queue": []},
      "resolve": {"current_project": "Feature", "projects": [{"name": "Feature",
        "render_jobs": [{"JobId": "j1", "VideoCodec": "ProRes 422 HQ", "status": "Complete",
                         "percent": 100, "duration": 100}]}]}
    })");
    if (daylight_active)
        s["daylight"]["queue"] = json::parse(R"([{"description": "DAY 01 dailies",
            "status": "Active", "progress": 0.25, "time_remaining": 4500}])");
    if (resolve_rendering) {
        auto& project = s["resolve"]["projects"][0];
        project["rendering"] = true;
        project["render_jobs"][0] = json::parse(R"({"JobId": "j1", "VideoCodec": "H.264",
            "status": "Rendering", "percent": 47, "remaining_ms": 754000, "duration": 1600})");
    }
    return s;
}

// One instance with one project; `bin_state` null for a project without any bin.
QByteArray silverstack(const char* bin_state) {
    const QByteArray tree =
        bin_state
            ? QByteArray(R"([{"folder": "Day 1", "children": [{"bin": "A001", "offload": ")") +
                  bin_state + "\"}]}]"
            : QByteArray("[]");
    return R"({"instances": [{"name": "Silverstack", "projects": [{"id": "1", "name": "Feature",
             "tree": )" +
           tree + "}]}]}";
}

QString light(TlvStatusBar* bar, const QString& key) {
    return bar->findChild<QLabel*>(QStringLiteral("light_") + key)->text();
}

TlvToggleButton* toggle(QWidget* page, const char* name) {
    return tlvtest::child<TlvToggleButton>(page, name);
}

bool wait_for(const std::function<bool()>& done, int ms = 30000) {
    return QTest::qWaitFor(done, ms);
}

// The page in a window with a jobs area, the real status bar and settings window, a timer of
// 300 ms with 50 ms between calls, and a network probe answered by the test.
class WatchPageTest : public ::testing::Test {
protected:
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture console;
    QStringList boxes; // error boxes of the job cards
    QStringList dialogs;
    QStringList connect_errors;
    bool online = true;
    std::function<bool()> probe; // when set, answers the network probe instead of `online`
    tlvtest::FakeDialogs fake;
    std::unique_ptr<QWidget> window;
    tlvtest::JobsArea area;
    TlvProcess* runner = nullptr;
    TlvSettingsWindow* settings = nullptr;
    TlvStatusBar* bar = nullptr;
    TlvWatchPage* page = nullptr;
    QStringList calls; // watcher calls of the ticks, by service key

    void build(const char* bin_state = "finishedSuccessfully",
               json sim = applications(false, false)) {
        tlvtest::build_silverstack(home.path(), silverstack(bin_state));
        g_sim->seed(sim);
        window = std::make_unique<QWidget>();
        auto* outer = new QVBoxLayout(window.get());
        area = tlvtest::add_jobs_area(window.get(), outer, &boxes);
        runner = area.runner;
        settings = new TlvSettingsWindow;
        settings->values.volume = home.path();
        settings->values.silverstack_instance = QStringLiteral("Silverstack");
        settings->values.silverstack_project = QStringLiteral("Feature");
        settings->values.api_hook = QStringLiteral("url:") + g_hook->base() + "/text?m=";
        bar = new TlvStatusBar;
        outer->addWidget(bar);
        TlvWatchPage::Options options{300, 50, [this] { return probe ? probe() : online; }};
        page = new TlvWatchPage(runner, settings, bar, options);
        outer->addWidget(page);
        QObject::connect(page, &TlvWatchPage::watcher_called,
                         [this](const QString& key) { calls << key; });
        window->show();
        fake.message_answer = [this](tlvtest::FakeDialogs::Box box,
                                     const QString& text) -> std::optional<bool> {
            if (box == tlvtest::FakeDialogs::Box::ConnectionError)
                connect_errors << text;
            else if (!tlvtest::stock_kind(box).isEmpty())
                dialogs << tlvtest::stock_kind(box) + "|" + text;
            else
                return std::nullopt;
            return true;
        };
    }
    ~WatchPageTest() override {
        if (runner)
            runner->shutdown();
        window.reset();
        delete settings;
    }
    QTimer* timer() const { return tlvtest::child<QTimer>(page, "watch_timer"); }
    // Clicks as the mouse would and waits until the change has been handled.
    void click(TlvToggleButton* toggle) {
        toggle->click();
        ASSERT_TRUE(wait_for([this] { return !page->click_pending(); }));
    }
    // Waits for `n` more watcher calls of `key` at the ticks.
    bool ticks(const QString& key, int n = 1) {
        const qsizetype target = calls.count(key) + n;
        return wait_for([&] { return calls.count(key) >= target; });
    }
    QStringList names() const {
        QStringList out;
        for (int i = 0; i < runner->run_count; ++i)
            out << runner->card(i)->name;
        return out;
    }
};

} // namespace

TEST_F(WatchPageTest, LayoutNamesAndLinks) {
    build();
    const QList<TlvToggleButton*> toggles = page->findChildren<TlvToggleButton*>();
    ASSERT_EQ(toggles.size(), 3);
    const QStringList want = {"bt_flapi_notif", "bt_resolve_notif", "bt_silverstack_notif"};
    const QStringList captions = {"Watch Daylight (OFF)", "Watch DaVinci Resolve (OFF)",
                                  "Watch Silverstack (OFF)"};
    for (int i = 0; i < 3; ++i) {
        auto* t = page->findChild<TlvToggleButton*>(want[i]);
        ASSERT_NE(t, nullptr) << want[i].toStdString();
        EXPECT_EQ(t->text(), captions[i]);
        EXPECT_TRUE(t->isCheckable());
        // Top to bottom in the table's order.
        if (i > 0) {
            EXPECT_GT(t->y(), page->findChild<TlvToggleButton*>(want[i - 1])->y());
        }
    }
    EXPECT_EQ(tlvtest::child<QPushButton>(page, "connect_link")->text(),
              "▶ Connect Resolve and Silverstack projects");
    EXPECT_EQ(tlvtest::child<QPushButton>(page, "api_link")->text(),
              "▶ Set API URL to send notification");
    TlvWatchPage by_default(runner, settings, bar);
    EXPECT_EQ(tlvtest::child<QTimer>(&by_default, "watch_timer")->interval(),
              tlv::TLV_WATCH_INTERVAL);
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(page->last_call(TlvWatchPage::Daylight), tlv::TLV_NO_PREV_CALL);
    EXPECT_EQ(page->last_call(TlvWatchPage::Resolve), tlv::TLV_NO_PREV_CALL);
    EXPECT_EQ(page->last_call(TlvWatchPage::Silverstack), tlv::TLV_NO_PREV_CALL);

    tlvtest::child<QPushButton>(page, "api_link")->click();
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(tlvtest::child<TlvSettingsSection>(settings, "api_section")->expanded());
    EXPECT_FALSE(tlvtest::child<TlvSettingsSection>(settings, "external_section")->expanded());
    tlvtest::child<QPushButton>(page, "connect_link")->click();
    EXPECT_TRUE(tlvtest::child<TlvSettingsSection>(settings, "external_section")->expanded());
    EXPECT_FALSE(tlvtest::child<TlvSettingsSection>(settings, "api_section")->expanded());
}

// All three on, in the order Silverstack, Daylight, Resolve: each tick calls them in that
// order; every pass ends well, so each tick hides the last card and starts the next pass, and
// the light shows "watched" only while a pass runs.
TEST_F(WatchPageTest, TicksCallWatchersInRegistrationOrderAndStartTheNextPass) {
    build();
    timer()->stop();
    click(toggle(page, "bt_silverstack_notif"));
    ASSERT_EQ(names(), QStringList{"Watching Silverstack"});
    EXPECT_EQ(light(bar, "silverstack"), tlv::MARK_LIGHT_WATCHED);
    const int first = page->last_call(TlvWatchPage::Silverstack);
    ASSERT_TRUE(wait_for([&] { return runner->was_successful(first); }));
    // Reachable again between passes, once the pass has called back.
    EXPECT_TRUE(wait_for([&] { return light(bar, "silverstack") == tlv::MARK_LIGHT_ON; }));
    click(toggle(page, "bt_flapi_notif"));
    click(toggle(page, "bt_resolve_notif"));
    EXPECT_EQ(names(), (QStringList{"Watching Silverstack", "Watching Daylight",
                                    "Watching DaVinci Resolve"}));
    using W = TlvWatchPage::Watcher;
    EXPECT_TRUE(page->watchers() ==
                (QList<W>{&TlvWatchPage::_silverstack_wrapper, &TlvWatchPage::_daylight_wrapper,
                          &TlvWatchPage::_resolve_wrapper}));
    ASSERT_TRUE(wait_for([&] {
        return !runner->is_running(page->last_call(TlvWatchPage::Daylight)) &&
               !runner->is_running(page->last_call(TlvWatchPage::Resolve));
    }));

    timer()->start();
    ASSERT_TRUE(ticks("resolve", 2));
    timer()->stop();
    ASSERT_TRUE(wait_for([&] { return !page->tick_in_progress(); }));
    EXPECT_EQ(calls.mid(0, 6),
              (QStringList{"silverstack", "flapi", "resolve", "silverstack", "flapi", "resolve"}));
    // Every earlier pass's card is hidden, the latest of each service shown.
    const std::set<int> latest = {page->last_call(TlvWatchPage::Silverstack),
                                  page->last_call(TlvWatchPage::Daylight),
                                  page->last_call(TlvWatchPage::Resolve)};
    EXPECT_GT(page->last_call(TlvWatchPage::Silverstack), first);
    for (int i = 0; i < runner->run_count; ++i) {
        EXPECT_EQ(runner->card(i)->isHidden(), !latest.count(i)) << i;
    }
    EXPECT_TRUE(toggle(page, "bt_silverstack_notif")->isChecked());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

// A Resolve pass that follows a render: ticks start nothing more while it runs; the render is
// cancelled, the pass fails, and the next tick switches the toggle off (card kept, light
// reset). Switching on again starts clean instead of falling straight back off.
TEST_F(WatchPageTest, RunningPassBlocksTicksAndAFailedPassSwitchesOff) {
    build("finishedSuccessfully", applications(false, true));
    click(toggle(page, "bt_resolve_notif"));
    ASSERT_EQ(names(), QStringList{"Watching DaVinci Resolve"});
    const int job = page->last_call(TlvWatchPage::Resolve);
    ASSERT_TRUE(ticks("resolve", 3));
    EXPECT_EQ(runner->run_count, 1);
    EXPECT_TRUE(runner->is_running(job));
    EXPECT_EQ(page->last_call(TlvWatchPage::Resolve), job);
    EXPECT_EQ(light(bar, "resolve"), tlv::MARK_LIGHT_WATCHED);

    g_sim->ctl({"render", "cancel", "--app", "resolve"});
    // The application keeps its render state a moment after the end (two simulated seconds):
    // once the pass has read the cancelled job, that moment passes.
    ASSERT_TRUE(
        wait_for([&] { return runner->card(job)->status_label()->text().contains("Cancelled"); }));
    g_sim->ctl({"render", "advance", "3"});
    ASSERT_TRUE(wait_for([&] { return !toggle(page, "bt_resolve_notif")->isChecked(); }));
    ASSERT_TRUE(wait_for([&] { return !page->click_pending(); }));
    EXPECT_FALSE(runner->was_successful(job));
    const QStringList hook = g_hook->log();
    EXPECT_TRUE(std::any_of(hook.begin(), hook.end(), [](const QString& l) {
        return QUrl::fromPercentEncoding(l.toUtf8())
            .endsWith("m=[KO] Render cancelled in DaVinci Resolve Feature");
    }));
    EXPECT_EQ(toggle(page, "bt_resolve_notif")->text(), "Watch DaVinci Resolve (OFF)");
    EXPECT_TRUE(page->watchers().isEmpty());
    EXPECT_FALSE(runner->card(job)->isHidden());
    EXPECT_TRUE(runner->card(job)->title_label()->text().startsWith(tlv::MARK_KO));
    EXPECT_EQ(light(bar, "resolve"), tlv::MARK_LIGHT_ON);
    EXPECT_EQ(runner->run_count, 1);

    click(toggle(page, "bt_resolve_notif"));
    EXPECT_TRUE(toggle(page, "bt_resolve_notif")->isChecked());
    EXPECT_EQ(runner->run_count, 2);
    EXPECT_EQ(page->last_call(TlvWatchPage::Resolve), 1);
    ASSERT_TRUE(wait_for([&] { return runner->was_successful(1); })); // nothing renders now
    EXPECT_TRUE(toggle(page, "bt_resolve_notif")->isChecked());
}

// Switching Daylight off while its pass runs: the pass goes on to its end and resets the light;
// no tick starts another. Cancelling a pass from its card resets the light at once.
TEST_F(WatchPageTest, SwitchedOffWhileRunningFinishesWithoutAnotherPass) {
    build("finishedSuccessfully", applications(true, false));
    click(toggle(page, "bt_flapi_notif"));
    const int job = page->last_call(TlvWatchPage::Daylight);
    ASSERT_EQ(names(), QStringList{"Watching Daylight"});
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_WATCHED);
    click(toggle(page, "bt_flapi_notif"));
    EXPECT_TRUE(page->watchers().isEmpty());
    EXPECT_TRUE(runner->is_running(job));
    g_sim->ctl({"render", "finish", "--app", "daylight"});
    ASSERT_TRUE(wait_for([&] { return runner->was_successful(job); }));
    ASSERT_TRUE(wait_for([&] { return light(bar, "flapi") == tlv::MARK_LIGHT_ON; }));
    QTest::qWait(1000); // a few ticks
    EXPECT_EQ(runner->run_count, 1);
    const QStringList hook = g_hook->log();
    EXPECT_TRUE(std::any_of(hook.begin(), hook.end(), [](const QString& l) {
        return QUrl::fromPercentEncoding(l.toUtf8()).endsWith("m=[OK] DAY 01 dailies");
    }));

    // On again: the last pass ended well, so a new one starts; cancelled from its card.
    g_sim->seed(applications(true, false));
    click(toggle(page, "bt_flapi_notif"));
    ASSERT_EQ(runner->run_count, 2);
    EXPECT_TRUE(runner->card(0)->isHidden());
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_WATCHED);
    runner->card(1)->cancel_button()->click();
    ASSERT_TRUE(wait_for([&] { return light(bar, "flapi") != tlv::MARK_LIGHT_WATCHED; }));
    ASSERT_TRUE(
        wait_for([&] { return !toggle(page, "bt_flapi_notif")->isChecked(); })); // next tick
}

// A notification the hook refuses: the pass says so on its card and ends well, so the toggle
// stays on and the next pass starts.
TEST_F(WatchPageTest, FailedNotificationKeepsTheWatchOn) {
    build("finishedSuccessfully", applications(true, false));
    settings->values.api_hook = QStringLiteral("url:") + g_hook->base() + "/fail?m=";
    click(toggle(page, "bt_flapi_notif"));
    const int job = page->last_call(TlvWatchPage::Daylight);
    g_sim->ctl({"render", "finish", "--app", "daylight"});
    ASSERT_TRUE(wait_for([&] { return runner->was_successful(job); }));
    EXPECT_TRUE(runner->card(job)->error_buffer.contains(
        tlv::MARK_KO + "Notification not sent: [OK] DAY 01 dailies (500: "));
    ASSERT_TRUE(wait_for([&] { return page->last_call(TlvWatchPage::Daylight) != job; }));
    EXPECT_TRUE(toggle(page, "bt_flapi_notif")->isChecked());
    EXPECT_EQ(page->watchers().size(), 1);
}

TEST_F(WatchPageTest, SilverstackStaysOnWithoutAProjectAndOffWhenItsTreeIsEmpty) {
    build();
    settings->values.silverstack_project = QStringLiteral("No such project");
    click(toggle(page, "bt_silverstack_notif"));
    EXPECT_TRUE(toggle(page, "bt_silverstack_notif")->isChecked());
    EXPECT_TRUE(page->watchers().isEmpty());
    EXPECT_EQ(runner->run_count, 0);
    EXPECT_TRUE(console.err().join('\n').contains("Error: Project could not be opened.") ||
                console.out().join('\n').contains("Error: Project could not be opened."));
    QTest::qWait(700);
    EXPECT_EQ(runner->run_count, 0);
    click(toggle(page, "bt_silverstack_notif"));
    EXPECT_FALSE(toggle(page, "bt_silverstack_notif")->isChecked());

    // A project without a bin: the pass ends false, the next tick switches the toggle off.
    tlvtest::build_silverstack(home.path(), silverstack(nullptr));
    settings->values.silverstack_project = QStringLiteral("Feature");
    click(toggle(page, "bt_silverstack_notif"));
    ASSERT_EQ(runner->run_count, 1);
    ASSERT_TRUE(wait_for([&] { return !toggle(page, "bt_silverstack_notif")->isChecked(); }));
    EXPECT_EQ(runner->card(0)->status_label()->text(),
              "No bin found in project. Nothing to watch!");
}

// Daylight closed: its own error box, then the page switches the toggle back; without network
// each of the two changes shows the warning.
TEST_F(WatchPageTest, UnreachableDaylightEndsOffAndEveryChangeWarnsWithoutNetwork) {
    build();
    g_sim->ctl({"set", "daylight.running=false"});
    online = false;
    click(toggle(page, "bt_flapi_notif"));
    ASSERT_TRUE(wait_for([&] { return !page->click_pending(); }));
    EXPECT_FALSE(toggle(page, "bt_flapi_notif")->isChecked());
    EXPECT_EQ(connect_errors,
              QStringList{"Could not connect to Daylight database. Flapi not responding."});
    const QString warning = "dialog|Warning: you have no active internet connection. External "
                            "notifications will not be sent.";
    EXPECT_EQ(dialogs, (QStringList{warning, warning}));
    EXPECT_EQ(runner->run_count, 0);
    EXPECT_TRUE(page->watchers().isEmpty());

    // Resolve closed: its own box, and back off.
    online = true;
    dialogs.clear();
    connect_errors.clear();
    g_sim->ctl({"set", "resolve.running=false"});
    click(toggle(page, "bt_resolve_notif"));
    ASSERT_TRUE(wait_for([&] { return !page->click_pending(); }));
    EXPECT_FALSE(toggle(page, "bt_resolve_notif")->isChecked());
    EXPECT_EQ(connect_errors.size(), 1);
    EXPECT_TRUE(dialogs.isEmpty());
}

// The probe runs beside the interface thread: this one answers only once the interface thread
// has released it, so on the interface thread it would time out and warn. Two changes made
// while it waits are handled in click order.
TEST_F(WatchPageTest, ProbeRunsBesideTheInterfaceThread) {
    build();
    QSemaphore released;
    probe = [&released] { return released.tryAcquire(1, 5000); };
    toggle(page, "bt_flapi_notif")->click();
    toggle(page, "bt_resolve_notif")->click();
    EXPECT_TRUE(page->click_pending());
    EXPECT_EQ(runner->run_count, 0);
    QTimer::singleShot(100, [&released] { released.release(2); });
    ASSERT_TRUE(wait_for([this] { return !page->click_pending(); }));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join('\n').toStdString();
    EXPECT_EQ(names(), (QStringList{"Watching Daylight", "Watching DaVinci Resolve"}));
    using W = TlvWatchPage::Watcher;
    EXPECT_TRUE(page->watchers() ==
                (QList<W>{&TlvWatchPage::_daylight_wrapper, &TlvWatchPage::_resolve_wrapper}));
}

// The Watch menu on the real window: D, R and S start the three "Watching ..." cards with the
// settings of the user's home, and a second D switches Daylight off.
TEST(WatchPageWindow, KeysDRSStartTheThreeWatches) {
    tlvtest::TempHome home;
    tlvtest::build_silverstack(home.path(), silverstack("started"));
    g_sim->seed(applications(true, true));
    tlvtest::write_file(home.file("Library/Application Support/Talvoren/settings/settings.json"),
                        QByteArray(R"({"project": "Film", "silverstack_instance": "Silverstack",
                       "silverstack_project": "Feature", "api_hook": "url:)") +
                            g_hook->base().toUtf8() + "/text?m=\"}");
    tlvtest::Dialogs dialogs;
    TlvMainWindow::Options options;
    options.internet_probe = [] { return true; };
    TlvMainWindow w(options);
    auto* page = tlvtest::child<TlvWatchPage>(&w, "watch_page");
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.show_page(tlvtest::child<TlvSideButton>(&w, "bt_dailies"),
                tlvtest::child(&w, "dailies_page"));

    for (Qt::Key key : {Qt::Key_D, Qt::Key_R, Qt::Key_S}) {
        QTest::keyClick(&w, key);
        ASSERT_TRUE(wait_for([&] { return !page->click_pending(); }));
    }
    EXPECT_EQ(tlvtest::child<QStackedWidget>(&w, "page_stack")->currentWidget(),
              tlvtest::child(&w, "watch_page"));
    EXPECT_TRUE(tlvtest::child<TlvSideButton>(&w, "bt_watch")->is_selected());
    TlvProcess* runner = w.process();
    ASSERT_EQ(runner->run_count, 3);
    const QStringList want = {"Watching Daylight", "Watching DaVinci Resolve",
                              "Watching Silverstack"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runner->card(i)->name, want[i]);
        EXPECT_TRUE(runner->is_running(i)) << i;
    }
    for (auto* t : {toggle(page, "bt_flapi_notif"), toggle(page, "bt_resolve_notif"),
                    toggle(page, "bt_silverstack_notif")})
        EXPECT_TRUE(t->text().endsWith(" (ON)")) << t->text().toStdString();
    for (const char* key : {"flapi", "resolve", "silverstack"})
        EXPECT_EQ(light(tlvtest::child<TlvStatusBar>(&w, "status_bar"), key),
                  tlv::MARK_LIGHT_WATCHED)
            << key;

    QTest::keyClick(&w, Qt::Key_D);
    ASSERT_TRUE(wait_for([&] { return !page->click_pending(); }));
    EXPECT_EQ(toggle(page, "bt_flapi_notif")->text(), "Watch Daylight (OFF)");
    EXPECT_EQ(page->watchers().size(), 2);
    EXPECT_TRUE(dialogs.seen.isEmpty()) << dialogs.seen.join('\n').toStdString();
}
