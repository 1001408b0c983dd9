/*
 * Tests the LTO check handler against a project library built from SCENARIO in a temporary home.
 * The handler shows a form of folder, csv and hash method, which the fake dialogs answer. It then
 * starts a job on a real runner that compares the csv's checksums with the library's clips. One
 * test covers the form's fields and the refusals on cancel or an empty csv. The other runs a real
 * job and checks its failure, its report file, the status light and the release callback.
 */
#include "../fixtures/silverstack_fixture.h"
#include "pages/lto_ui.h"
#include "shell/forms.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "shell/tlv.h"
#include "test_support.h"
#include "tilo/constants.h"
#include "ui_support.h"

#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// One instance and one project, with a volume under {home}. Folder Day 1 holds a bin of two clips,
// each with one file and a hash, plus an empty subfolder Sub. The form therefore offers the
// folders Day 1 and Day 1/Sub.
const QByteArray SCENARIO = R"({"instances": [{"name": "Silverstack", "projects": [
  {"id": "U1", "name": "Feature", "volumes": [{"label": "RAID", "mount": "{home}/Volumes/RAID"}],
   "tree": [{"folder": "Day 1", "children": [
     {"bin": "A001", "offload": "finishedSuccessfully", "clips": [
       {"name": "A001C001", "files": [{"volume": "RAID", "path": "/A001/A001C001.mov"}], "hash": {"ZMD5": "aa"}},
       {"name": "A001C002", "files": [{"volume": "RAID", "path": "/A001/A001C002.mov"}], "hash": {"ZMD5": "bb"}}]},
     {"folder": "Sub", "children": []}]}]}]}]})";

// The handler with a real runner, settings window and status bar; forms and stock dialogs
// are answered here.
class LtoHandler : public ::testing::Test {
protected:
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture console;
    QWidget window;
    tlvtest::JobsArea area;
    TlvProcess* runner = nullptr;
    TlvSettingsWindow* settings = nullptr;
    TlvStatusBar* bar = nullptr;
    QStringList dialogs;
    std::vector<TlvField> seen;
    int released = 0;
    bool box_answer = true;
    tlvtest::FakeDialogs fake;

    void SetUp() override {
        tlvtest::build_silverstack(home.path(), SCENARIO);
        qputenv("TLV_OPEN_COMMAND", "true");
        auto* outer = new QVBoxLayout(&window);
        area = tlvtest::add_jobs_area(&window, outer);
        runner = area.runner;
        settings = new TlvSettingsWindow;
        settings->values.volume = home.file("Volumes/RAID");
        settings->values.silverstack_instance = "Silverstack";
        settings->values.silverstack_project = "Feature";
        // Built with three callables, each returning true.
        bar = new TlvStatusBar({[] { return true; }, [] { return true; }, [] { return true; }});
        tlvtest::answer_stock_boxes(fake, &dialogs, &box_answer, ": ");
    }
    // The runner is shut down first, because settings and bar were handed to the handler and are
    // deleted next.
    void TearDown() override {
        runner->shutdown();
        qunsetenv("TLV_OPEN_COMMAND");
        delete bar;
        delete settings;
    }
    // Answers the form with the given csv and method label (no value: cancel).
    void answer(std::optional<QString> csv, const QString& method = "Auto (detect from CSV)") {
        fake.form_answer = [this, csv, method](std::vector<TlvField>& fields) {
            seen = fields;
            if (!csv)
                return std::optional<TlvFormResult>();
            TlvFormResult r;
            // Relies on the folder field coming first and having a selection, which the first test
            // checks.
            r.entries = {{"folder", *fields[0].selected}, {"csv", *csv}, {"method", method}};
            return std::optional<TlvFormResult>(r);
        };
    }
    // Returns the job index, or -1 when nothing was started; released counts calls of the release
    // callback.
    int start() {
        return lto_ui::lto_check(runner, settings, bar, [this] { ++released; });
    }
    // The light's label is found by object name on the status bar.
    QString light() { return bar->findChild<QLabel*>("light_silverstack")->text(); }
};

// Cancelling shows no dialog and starts nothing. The folder list preselects Day 1/Sub, its last
// entry, and an empty csv is refused with a dialog without releasing the lights.
TEST_F(LtoHandler, FormFieldsCancelAndEmptyCsv) {
    answer(std::nullopt);
    EXPECT_EQ(start(), -1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "folder");
    EXPECT_EQ(seen[0].prompt, "Silverstack folder");
    EXPECT_EQ(seen[0].value.toStringList(), (QStringList{"Day 1", "Day 1/Sub"}));
    EXPECT_EQ(seen[0].selected, "Day 1/Sub");
    EXPECT_EQ(seen[1].name, "csv");
    EXPECT_EQ(seen[1].type, TLV_FILE);
    EXPECT_EQ(seen[1].prompt, "LTO report csv file");
    EXPECT_EQ(seen[1].path, home.file("Volumes/RAID"));
    EXPECT_EQ(seen[1].filetypes, "CSV File (*.csv)");
    EXPECT_EQ(seen[2].prompt, "Hash method");
    EXPECT_EQ(seen[2].value.toStringList(),
              (QStringList{"Auto (detect from CSV)", "XXH64", "MD5", "SHA1"}));
    EXPECT_EQ(seen[2].selected, "Auto (detect from CSV)");
    EXPECT_TRUE(dialogs.isEmpty());

    // An empty but present csv, unlike the nullopt above.
    answer(QString());
    EXPECT_EQ(start(), -1);
    EXPECT_EQ(dialogs, (QStringList{"ok_dialog: You need to specify a csv file to verify."}));
    EXPECT_EQ(released, 0);
}

// The csv lists only A001C001.mov, so the job fails. The report is written beside the csv, named
// after it with -temp_verif.pdf appended, and the release callback fires once.
TEST_F(LtoHandler, JobRunsWithTheChosenFolderAndReleasesTheLights) {
    const QString csv =
        tlvtest::write_file(home.file("lto/Tape.csv"), "Name,checksum\nA001C001.mov,AA\n");
    fake.form_answer = [&](std::vector<TlvField>&) {
        TlvFormResult r;
        r.entries = {{"folder", QString("Day 1")}, {"csv", csv}, {"method", QString("MD5")}};
        return std::optional<TlvFormResult>(r);
    };
    const int idx = start();
    ASSERT_GE(idx, 0);
    // Read straight after start, while the job runs: the light shows the watched mark.
    EXPECT_EQ(light(), tlv::MARK_LIGHT_WATCHED);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->is_running(idx); }, 20000));
    QTest::qWait(120);
    EXPECT_FALSE(runner->was_successful(idx)); // A001C002.mov is not on tape
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(runner->card(idx)->title_label()->text().contains(
        "Verifying LTO report checksums from " + csv + "..."));
    EXPECT_TRUE(QFileInfo::exists(home.file("lto/Tape.csv-temp_verif.pdf")));
    // A glance at the card: the failed mark, and where the report went.
    EXPECT_TRUE(runner->card(idx)->title_label()->text().startsWith(tlv::MARK_KO));
    EXPECT_EQ(runner->card(idx)->status_label()->text(),
              "Report: " + home.file("lto/Tape.csv-temp_verif.pdf"));
}

} // namespace
