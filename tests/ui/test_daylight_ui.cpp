// The Daylight connection front end and the dailies page's sync (F1) in the real main window,
// against the simulator process and a generated Silverstack project.

#include "../fixtures/silverstack_fixture.h"
#include "app/main_window.h"
#include "pages/daylight_ui.h"
#include "shell/forms.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "sim_process.h"
#include "test_support.h"
#include "tilo/constants.h"
#include "ui_support.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

using tlvtest::g_sim;
// Registers a SimEnvironment with gtest during static initialisation, so its setup runs before any
// test in this binary; the returned pointer is kept only to force the call.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new tlvtest::SimEnvironment);

// Two jobs, so the job question is really asked. The first job's two scenes give the template
// question two choices. The second job's single scene is what is offered when that job is passed
// in directly.
const json JOBS = json::parse(R"({"speed": 0, "daylight": {"jobs": [
  {"name": "Feature", "scenes": [{"name": "TEMPLATE"}, {"name": "DAY 01"}]},
  {"name": "Commercial", "scenes": [{"name": "SPOT"}]}]}})");

// Selector questions asked (title | prompt | items) and the answers given, in order.
class Connect : public ::testing::Test {
protected:
    // Captures console output so console_text can search the messages the connection code prints.
    tlvtest::ConsoleCapture console;
    // dialogs collects the text of each connection-error box; asked collects one "title | prompt |
    // items" line per selector question, in the order asked.
    QStringList dialogs, asked;
    // Queued selector answers, handed out front first. An empty optional, or an empty queue, reads
    // as a cancelled choice.
    std::vector<std::optional<QString>> answers;
    tlvtest::FakeDialogs fake;

    // Every test starts from the two-job seed; a test that needs other data reseeds on top of it.
    void SetUp() override {
        g_sim->seed(JOBS);
        fake.record_boxes(tlvtest::FakeDialogs::Box::ConnectionError, dialogs);
        // Each question is recorded before it is answered, so asked also lists questions that end
        // up cancelled.
        fake.select_answer = [this](const QStringList& items, const QString& title,
                                    const QString& prompt) {
            asked << title + " | " + prompt + " | " + items.join(",");
            if (answers.empty())
                return std::optional<QString>();
            auto a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
    }
    // Joins stdout and stderr lines, each decoded as UTF-8 and ended by a newline, so a message
    // can be found without knowing which stream carried it.
    QString console_text() const {
        QString all;
        for (const auto& l : console.out() + console.err())
            all += QString::fromUtf8(l) + "\n";
        return all;
    }
};

// With the simulator's database marked as not running, both entry points give up. connect returns
// two empty names. connect_dialog returns no job but keeps the template it was passed. Each shows
// its own connection-error box, in call order, and no selector question is ever reached.
TEST_F(Connect, DaylightNotRunning) {
    g_sim->ctl({"set", "daylight.running=false"});
    auto c = TlvDaylightUI::connect("Feature", "TEMPLATE");
    EXPECT_TRUE(c.job.isEmpty());
    EXPECT_TRUE(c.template_scene.isEmpty());
    c = TlvDaylightUI::connect_dialog(QString(), "TPL");
    EXPECT_TRUE(c.job.isEmpty());
    EXPECT_EQ(c.template_scene, "TPL");
    EXPECT_EQ(dialogs,
              (QStringList{"Could not connect to Daylight database. Flapi not responding.",
                           "Could not connect to Daylight database. Flapi not responding. Check "
                           "that you have a valid Daylight/Baselight license installed."}));
    // The console message is worded differently from both boxes, so it is checked on its own.
    EXPECT_TRUE(console_text().contains("Could not connect to Daylight database. Check that you "
                                        "have a valid Baselight license installed."));
    EXPECT_TRUE(asked.isEmpty());
}

// connect never asks and never shows an error. With no job it returns empty names. With a job it
// passes both names through without checking them against the job list, and only logs that it is
// opening the job.
TEST_F(Connect, ConnectOnlyProbes) {
    auto c = TlvDaylightUI::connect();
    EXPECT_TRUE(c.job.isEmpty());
    EXPECT_TRUE(c.template_scene.isEmpty());
    c = TlvDaylightUI::connect("Unknown job", "T"); // unknown to Daylight: passes unchanged
    EXPECT_EQ(c.job, "Unknown job");
    EXPECT_EQ(c.template_scene, "T");
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(console_text().contains("Opening Daylight project Unknown job..."));
}

// The job list offers names in seed order, and the template list offered afterwards is the chosen
// job's scenes.
TEST_F(Connect, DialogChoosesJobThenTemplate) {
    // Cancelled job choice: nothing more is asked.
    auto c = TlvDaylightUI::connect_dialog();
    EXPECT_TRUE(c.job.isEmpty());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], "Daylight Projects | Select Daylight project to connect to | "
                        "Feature,Commercial");

    asked.clear();
    // "Feature" answers the job question and "TEMPLATE" answers the template question, so asked[1]
    // is the template question listing Feature's two scenes.
    answers = {QString("Feature"), QString("TEMPLATE")};
    c = TlvDaylightUI::connect_dialog();
    EXPECT_EQ(c.job, "Feature");
    EXPECT_EQ(c.template_scene, "TEMPLATE");
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1], "Daylight scene template | Select Daylight scene template\n(to be used as "
                        "reference when creating new scenes) | TEMPLATE,DAY 01");

    // A given job is used as it is; a cancelled template gives an empty one.
    asked.clear();
    // A job passed in skips the job question. With no answers queued, the template question is
    // cancelled, and the passed "OLD" is replaced by an empty template rather than kept.
    c = TlvDaylightUI::connect_dialog("Commercial", "OLD");
    EXPECT_EQ(c.job, "Commercial");
    EXPECT_TRUE(c.template_scene.isEmpty());
    EXPECT_EQ(asked, QStringList{"Daylight scene template | Select Daylight scene template\n(to be "
                                 "used as reference when creating new scenes) | SPOT"});
    EXPECT_TRUE(dialogs.isEmpty());
}

// With a single job it is taken without asking, so the one queued answer goes to the template
// question.
TEST_F(Connect, SingleJobNeedsNoChoice) {
    g_sim->seed(
        json::parse(R"({"daylight": {"jobs": [{"name": "Only", "scenes": [{"name": "T"}]}]}})"));
    answers = {QString("T")};
    const auto c = TlvDaylightUI::connect_dialog();
    EXPECT_EQ(c.job, "Only");
    EXPECT_EQ(c.template_scene, "T");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("Daylight scene template"));
}

TEST_F(Connect, UnreadableSceneListKeepsTheJob) {
    // Makes the scene-list call fail. After the job is chosen there is then no list for the
    // template question.
    g_sim->ctl({"fail", "error", "--app", "flapi", "--op", "JobManager.get_scenes", "--message",
                "Database busy"});
    answers = {QString("Feature")};
    // The passed "TPL" survives because no template question replaces it.
    const auto c = TlvDaylightUI::connect_dialog(QString(), "TPL");
    EXPECT_EQ(c.job, "Feature");
    EXPECT_EQ(c.template_scene, "TPL");
    EXPECT_EQ(asked.size(), 1); // no template question without a scene list
    EXPECT_TRUE(console_text().contains("Could not open project..."));
}

// The road of one request: F1 without a linked Daylight job asks through the settings
// window's connection, stores the choice, runs the sync job to its "✅ " card and gives the
// lights back; the second F1 takes the stored job.
TEST(DailiesSync, F1EndToEnd) {
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture console;
    // A library project with one clip on volume M, filed under folder DAY 01, with a take field of
    // 2 and one cue. This gives the sync exactly one shot to insert, carrying metadata and a mark.
    tlvtest::build_silverstack(home.path(), R"({"instances": [{"name": "Silverstack", "projects": [
      {"id": "P1", "name": "Feature Lib", "volumes": [{"label": "M", "mount": "{home}/Volumes/M"}],
       "tree": [{"folder": "DAY 01", "children": [{"bin": "A001", "clips": [
         {"name": "A001C001", "fields": {"ZTAKE": "2"}, "cues": [{"frame": 5, "type": 0, "name": "Slate"}],
          "files": [{"volume": "M", "path": "/A001/A001C001.mov"}]}]}]}]}]}]})");
    // The settings name the library instance and project and point the volume at the generated
    // mount. They link no job, so the first F1 must ask for one.
    tlvtest::write_file(home.file("Library/Application Support/Talvoren/settings/settings.json"),
                        QStringLiteral(R"({"project": "Film", "volume": "%1",
          "silverstack_instance": "Silverstack", "silverstack_project": "Feature Lib"})")
                            .arg(home.file("Volumes/M"))
                            .toUtf8());
    g_sim->seed(JOBS);
    QStringList dialogs, error_boxes;
    tlvtest::FakeDialogs fake;
    // Connection and job error boxes are recorded and acknowledged with true. Any other kind of
    // box gets nullopt from this callback.
    fake.message_answer = [&](tlvtest::FakeDialogs::Box box,
                              const QString& m) -> std::optional<bool> {
        if (box == tlvtest::FakeDialogs::Box::ConnectionError)
            dialogs << m;
        else if (box == tlvtest::FakeDialogs::Box::JobError)
            error_boxes << m;
        else
            return std::nullopt;
        return true;
    };
    // Only two answers are queued, both consumed by the first F1. A question from the second F1
    // would find the queue empty and be cancelled.
    std::vector<QString> answers = {"Feature", "TEMPLATE"};
    fake.select_answer = [&](const QStringList&, const QString&, const QString&) {
        if (answers.empty())
            return std::optional<QString>();
        const QString a = answers.front();
        answers.erase(answers.begin());
        return std::optional<QString>(a);
    };
    {
        // The window lives in an inner scope, so it is destroyed before the simulator is dumped
        // and checked.
        TlvMainWindow w;
        auto* status_bar = tlvtest::child<TlvStatusBar>(&w, "status_bar");
        auto* settings_window = tlvtest::child<TlvSettingsWindow>(&w, "settings_window");
        // The window is activated and waited for, so the F1 key clicks reach it.
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        // Presses F1 and expects a new job card at index idx. Both status lights must read watched
        // while the job runs and on once it ends. The lambda returns whether the job succeeded, or
        // false when there is no card or the job does not finish within 60 seconds.
        auto run_f1 = [&](int idx) {
            QTest::keyClick(&w, Qt::Key_F1);
            TlvJobWidget* card = w.process()->card(idx);
            if (!card) {
                ADD_FAILURE() << "no job card; console:\n"
                              << [&] {
                                     QByteArray all;
                                     for (const auto& l : console.out() + console.err())
                                         all += l + "\n";
                                     return all.toStdString();
                                 }();
                return false;
            }
            // Checked right after the key press, while the sync is still running.
            EXPECT_EQ(status_bar->status["flapi"], tlv::MARK_LIGHT_WATCHED);
            EXPECT_EQ(status_bar->status["silverstack"], tlv::MARK_LIGHT_WATCHED);
            if (!QTest::qWaitFor([&] { return !w.process()->is_running(idx); }, 60000))
                return false;
            // A further 100 ms passes after the job stops before the card's labels and the lights
            // are read.
            QTest::qWait(100);
            EXPECT_EQ(card->title_label()->text(),
                      tlv::MARK_OK + "Syncing Daylight with Silverstack library...");
            EXPECT_EQ(card->status_label()->text(),
                      "Daylight was synced using Silverstack Library Feature Lib");
            EXPECT_EQ(status_bar->status["flapi"], tlv::MARK_LIGHT_ON);
            EXPECT_EQ(status_bar->status["silverstack"], tlv::MARK_LIGHT_ON);
            return w.process()->was_successful(idx);
        };
        // The first run asks for the job and the template. Both are stored in the settings values
        // and written to settings.json before the second run.
        ASSERT_TRUE(run_f1(0));
        EXPECT_EQ(settings_window->values.daylight_project, "Feature");
        EXPECT_EQ(settings_window->values.daylight_template, "TEMPLATE");
        EXPECT_TRUE(tlvtest::read_file(
                        home.file("Library/Application Support/Talvoren/settings/settings.json"))
                        .contains("\"daylight_template\": \"TEMPLATE\""));
        // Each F1 adds a new card, so the second run is at index 1. It must finish without any
        // selector answer left.
        ASSERT_TRUE(run_f1(1));
        // The runner is shut down before the window is destroyed at the end of the scope.
        w.process()->shutdown();
    }
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_TRUE(error_boxes.isEmpty()) << error_boxes.join("\n").toStdString();
    const json d = g_sim->dump();
    // Scene 1 of job 0 is DAY 01 in the seed, the scene that shares its name with the clip's
    // library folder.
    const json day = d["daylight"]["jobs"][0]["scenes"][1];
    ASSERT_EQ(day["name"], "DAY 01");
    ASSERT_EQ(day["shots"].size(), 1u); // the second run inserts nothing
    EXPECT_EQ(day["shots"][0]["metadata"]["take"], "2");
    EXPECT_EQ(day["shots"][0]["marks"].size(), 2u); // marks are added on every run
    EXPECT_EQ(day["state"], "released");
}

} // namespace
