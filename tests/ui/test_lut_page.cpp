// The LUT page with its real form, job runner and opener (a recording script).
#include "test_support.h"
#include "ui_support.h"

#include "pages/lut_page.h"
#include "shell/job_runner.h"
#include "shell/message_model.h"
#include "shell/settings_window.h"
#include "shell/tlv.h"
#include "tilo/constants.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The name expected from project MYFILM, look Day, input LogC4-AWG4, the default output
// 2_4Gamma-Rec709 and lattice size 3. Project and look are joined with underscores, the input and
// output spaces with a hyphen, and the size comes last.
const QString kStamped = QStringLiteral("MYFILM_Day_LogC4-AWG4_2_4Gamma-Rec709_3.cube");

// A size line followed by n³ identical data lines; cube(3) gives 27 data lines. The count is
// computed in long, so n*n*n cannot overflow int.
QByteArray cube(int n) {
    QByteArray t = "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
    for (long i = 0; i < long(n) * n * n; ++i)
        t += "0.5 0.5 0.5\n";
    return t;
}

class LutPageTest : public ::testing::Test {
protected:
    tlvtest::TempHome home; // the settings window reads and writes the user's settings
    QTemporaryDir tmp;
    // Built from tmp, which is declared above it and so is initialised first. This is the
    // settings' volume, where tests write their files and where files() looks.
    QString volume = tmp.filePath(QStringLiteral("Volume"));
    // opened_log is the file the opener records to; tests read it to see which folder was opened.
    tlvtest::RecordingOpener opener{tmp.path()};
    QString opened_log = opener.record();
    QWidget window;
    tlvtest::JobsArea area;
    TlvProcess* runner = nullptr;
    TlvSettingsWindow settings;
    TlvLutPage* page = nullptr;
    QStringList dialogs;
    QStringList chooser_calls; // title | start | filter
    // The path the fake chooser returns next. Empty makes it return no file, as a cancelled
    // chooser would.
    QString next_choice;
    tlvtest::ConsoleCapture console;
    bool box_answer = true;
    tlvtest::FakeDialogs fake;

    // Stock boxes are answered into dialogs, and every file chooser goes through choose_answer.
    // The page is built after project and volume are set, so its form starts with MYFILM.
    LutPageTest() {
        QDir().mkpath(volume);
        tlvtest::answer_stock_boxes(fake, &dialogs, &box_answer, QStringLiteral(": "));
        fake.choose_answer = [this](tlvtest::FakeDialogs::Chooser chooser, const QString& title,
                                    const QString& start, const QString& filter) {
            // Every chooser the page opens must be an open-file chooser.
            EXPECT_EQ(chooser, tlvtest::FakeDialogs::Chooser::OpenFile);
            chooser_calls << title + QStringLiteral(" | ") + start + QStringLiteral(" | ") + filter;
            return next_choice.isEmpty() ? QStringList() : QStringList{next_choice};
        };

        auto* outer = new QVBoxLayout(&window);
        area = tlvtest::add_jobs_area(&window, outer);
        runner = area.runner;
        settings.values.project = QStringLiteral("MYFILM");
        settings.values.volume = volume;
        page = new TlvLutPage(runner, &settings);
        // Index 0 puts the page above the jobs area.
        outer->insertWidget(0, page);
        window.show();
    }
    ~LutPageTest() override { runner->shutdown(); }

    TlvForm* form() const { return tlvtest::child<TlvForm>(page, "form"); }
    // qobject_cast gives null when the named input is missing or of another type.
    QLineEdit* edit(const QString& name) { return qobject_cast<QLineEdit*>(form()->input(name)); }
    QComboBox* combo(const QString& name) { return qobject_cast<QComboBox*>(form()->input(name)); }
    QCheckBox* keep_box() {
        return qobject_cast<QCheckBox*>(form()->input(QStringLiteral("noreplace")));
    }
    // Chooses a file and waits for the page to have read it.
    void choose(const QString& path) {
        next_choice = path;
        form()->open_button(QStringLiteral("path"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->reading(); }, 10000));
    }
    // Indices follow add order from zero, so the new job's index equals run_count before the
    // click. The click must add exactly one job synchronously.
    void submit_and_wait() {
        const int before = runner->run_count;
        form()->ok_button()->click();
        ASSERT_EQ(runner->run_count, before + 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->is_running(before); }, 10000));
    }
    // Plain files only, sorted by name; a folder taking the stamped name does not show up here.
    QStringList files() const { return QDir(volume).entryList(QDir::Files, QDir::Name); }
};

} // namespace

// Checks that every label is present, the rename button exists with no cancel button, and fields
// are empty except the project from settings. Each list must hold all its choices with the first
// one selected, and the copy box must be checked by default.
TEST_F(LutPageTest, FieldsLabelsAndInitialValues) {
    QStringList labels;
    for (auto* l : page->findChildren<QLabel*>())
        if (!l->text().isEmpty())
            labels << l->text();
    for (const char* l :
         {"Original look file", "3D LUT size", "Look name", "Project", "LUT created by",
          "Color space in", "Color space out", "Display render transform (DRT)"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(l))) << l;

    EXPECT_EQ(form()->ok_button()->text(), QStringLiteral("Rename LUT file"));
    EXPECT_EQ(form()->cancel_button(), nullptr);
    EXPECT_EQ(edit(QStringLiteral("path"))->text(), QString());
    EXPECT_EQ(edit(QStringLiteral("LUTSize"))->text(), QString());
    EXPECT_EQ(edit(QStringLiteral("Look"))->text(), QString());
    EXPECT_EQ(edit(QStringLiteral("ProjectName"))->text(), QStringLiteral("MYFILM"));
    EXPECT_EQ(edit(QStringLiteral("LookCreatedBy"))->text(), QString());
    // Holds references to the constant lists, so each combo is compared with its source.
    const struct {
        const char* name;
        const QStringList& choices;
    } lists[] = {{"ColorspaceIn", tlv::TLV_COLORSPACE_IN},
                 {"ColorspaceOut", tlv::TLV_COLORSPACE_OUT},
                 {"DRT", tlv::TLV_DRT}};
    for (const auto& l : lists) {
        QComboBox* c = combo(QString::fromUtf8(l.name));
        ASSERT_NE(c, nullptr) << l.name;
        EXPECT_EQ(c->count(), l.choices.size());
        EXPECT_EQ(c->currentText(), l.choices.first());
    }
    ASSERT_NE(keep_box(), nullptr);
    EXPECT_EQ(keep_box()->text(), QStringLiteral("Create copy (do not replace original file)"));
    EXPECT_TRUE(keep_box()->isChecked());
}

// A plain cube fills only the size, counted from its data lines. A stamped cube fills every header
// field, and a file without data lines leaves the size empty.
TEST_F(LutPageTest, ChoosingFillsSizeAndEarlierHeader) {
    const QString plain =
        tlvtest::write_file(volume + QStringLiteral("/grade/plain.cube"), cube(5));
    // Set beforehand to show that a file without a header leaves the list's choice alone.
    combo(QStringLiteral("DRT"))->setCurrentIndex(2);
    choose(plain);
    ASSERT_EQ(chooser_calls.size(), 1);
    // The first chooser starts at the volume, filtering cube files first and then all files.
    EXPECT_EQ(chooser_calls[0], QStringLiteral("Original look file | ") + volume +
                                    QStringLiteral(" | CUBE Files (*.cube) ;; All Files (*)"));
    EXPECT_EQ(edit(QStringLiteral("path"))->text(), plain);
    EXPECT_EQ(edit(QStringLiteral("LUTSize"))->text(), QStringLiteral("5"));
    // No header: the project from the settings stays, the lists keep their choice.
    EXPECT_EQ(edit(QStringLiteral("ProjectName"))->text(), QStringLiteral("MYFILM"));
    EXPECT_EQ(combo(QStringLiteral("DRT"))->currentIndex(), 2);

    // The header claims LUTSize 5 but the body is cube(2), 8 data lines, so the form shows 2. The
    // other header values replace the form's.
    const QString stamped = tlvtest::write_file(
        volume + QStringLiteral("/grade/stamped.cube"),
        "# ---------Renamed with Talvoren---------\n# LUTSize: 5\n# Look: Night Ext\n"
        "# ProjectName: OTHER\n# LookCreatedBy: Ann\n# ColorspaceIn: DLog-DGamut\n"
        "# ColorspaceOut: 2_4Gamma-Rec709\n# DRT: ACES\n"
        "# ----------Begin original file----------\n" +
            cube(2));
    choose(stamped);
    // The next chooser starts where the last file was chosen.
    EXPECT_TRUE(
        chooser_calls[1].contains(QStringLiteral(" | ") + volume + QStringLiteral("/grade | ")));
    EXPECT_EQ(edit(QStringLiteral("LUTSize"))->text(), QStringLiteral("2"));
    EXPECT_EQ(edit(QStringLiteral("Look"))->text(), QStringLiteral("Night Ext"));
    EXPECT_EQ(edit(QStringLiteral("ProjectName"))->text(), QStringLiteral("OTHER"));
    EXPECT_EQ(edit(QStringLiteral("LookCreatedBy"))->text(), QStringLiteral("Ann"));
    EXPECT_EQ(combo(QStringLiteral("ColorspaceIn"))->currentIndex(), 0);

    // A file without data lines leaves the size empty.
    choose(tlvtest::write_file(volume + QStringLiteral("/empty.cube"), "TITLE \"x\"\n"));
    EXPECT_EQ(edit(QStringLiteral("LUTSize"))->text(), QString());
    EXPECT_TRUE(dialogs.isEmpty());
}

// A file that is not text raises a dialog naming it. Path, size and the typed look stay as the
// last good file left them.
TEST_F(LutPageTest, NotTextLeavesFieldsAndTellsTheUser) {
    const QString good = tlvtest::write_file(volume + QStringLiteral("/good.cube"), cube(3));
    choose(good);
    edit(QStringLiteral("Look"))->setText(QStringLiteral("Typed"));
    const QString bad = tlvtest::write_file(volume + QStringLiteral("/bad.cube"),
                                            QByteArray("\xff\xd8\xff\xe0", 4));
    choose(bad);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].startsWith(QStringLiteral("dialog: bad.cube ")));
    EXPECT_EQ(edit(QStringLiteral("path"))->text(), good);
    EXPECT_EQ(edit(QStringLiteral("LUTSize"))->text(), QStringLiteral("3"));
    EXPECT_EQ(edit(QStringLiteral("Look"))->text(), QStringLiteral("Typed"));
}

// With copy unchecked the source is replaced: only kStamped is left, its text opens with the stamp
// header, and the volume folder is recorded as opened.
TEST_F(LutPageTest, RenameStampsReplacesAndOpensTheFolder) {
    const QString src = tlvtest::write_file(volume + QStringLiteral("/from_set.cube"), cube(3));
    choose(src);
    edit(QStringLiteral("Look"))->setText(QStringLiteral("Day"));
    edit(QStringLiteral("LookCreatedBy"))->setText(QStringLiteral("Ann"));
    combo(QStringLiteral("ColorspaceIn"))->setCurrentText(QStringLiteral("LogC4-AWG4"));
    keep_box()->setChecked(false);
    submit_and_wait();

    // The card is named after the source path.
    EXPECT_EQ(runner->card(0)->name, QStringLiteral("Renaming LUT file ") + src);
    EXPECT_TRUE(runner->was_successful(0));
    EXPECT_EQ(files(), QStringList{kStamped});
    const QByteArray text = tlvtest::read_file(volume + QLatin1Char('/') + kStamped);
    // The header holds the lattice size, the typed values and the project from settings, the list
    // defaults for output and DRT, and then the marker line before the original body.
    EXPECT_TRUE(text.startsWith("# ---------Renamed with Talvoren---------\n# LUTSize: 3\n"
                                "# Look: Day\n# ProjectName: MYFILM\n# LookCreatedBy: Ann\n"
                                "# ColorspaceIn: LogC4-AWG4\n# ColorspaceOut: 2_4Gamma-Rec709\n"
                                "# DRT: ACES\n# ----------Begin original file----------\n"))
        << text.left(400).toStdString();
    // One line: the folder of the written file.
    EXPECT_EQ(tlvtest::read_file(opened_log), volume.toUtf8() + "\n");
}

// With the copy box left checked, the stamped file and the source both remain, listed by name.
TEST_F(LutPageTest, CreateCopyKeepsTheSource) {
    const QString src = tlvtest::write_file(volume + QStringLiteral("/from_set.cube"), cube(3));
    choose(src);
    edit(QStringLiteral("Look"))->setText(QStringLiteral("Day"));
    combo(QStringLiteral("ColorspaceIn"))->setCurrentText(QStringLiteral("LogC4-AWG4"));
    submit_and_wait();
    EXPECT_EQ(files(), (QStringList{kStamped, QStringLiteral("from_set.cube")}));
    // The card's last line, and its status line, name the written file.
    const QString written =
        QStringLiteral("LUT written to ") + volume + QLatin1Char('/') + kStamped;
    EXPECT_EQ(runner->card(0)->status_label()->text(), written);
    const auto* model = runner->card(0)->details()->model();
    // The last details row is the status text with the OK mark in front.
    EXPECT_EQ(model->at(model->rowCount() - 1), tlv::MARK_OK + written);
    EXPECT_TRUE(runner->card(0)->title_label()->text().startsWith(tlv::MARK_OK));
}

// The file is read off the interface thread; a file no cube could be is refused unread, and
// a size that is not the file's is refused in the form before any job starts.
TEST_F(LutPageTest, ReadsInTheBackgroundAndRefusesWhatCannotBeRight) {
    // A 9-point lattice, so the file holds 729 data lines.
    const QString src = tlvtest::write_file(volume + QStringLiteral("/nine.cube"), cube(9));
    next_choice = src;
    form()->open_button(QStringLiteral("path"))->click();
    EXPECT_TRUE(page->reading()); // the click returned before the read ended
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->reading(); }, 10000));
    EXPECT_EQ(edit(QStringLiteral("LUTSize"))->text(), QStringLiteral("9"));

    const QString big = volume + QStringLiteral("/big.cube");
    {
        // A 2 GiB file; the literal is 2LL because 2*1024*1024*1024 is 2147483648, one past
        // INT_MAX.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(2LL * 1024 * 1024 * 1024)); // sparse
    }
    // Refused unread: reading() is already false, the dialog compares 2048 MB with 256 MB, and the
    // path still shows nine.cube.
    choose(big);
    EXPECT_FALSE(page->reading());
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0], QStringLiteral("dialog: big.cube is too large for a LUT file (2048 MB; "
                                         "the largest accepted is 256 MB)."));
    EXPECT_EQ(edit(QStringLiteral("path"))->text(), src);

    // 33 contradicts the 9-point lattice read from nine.cube. The click is refused with a dialog,
    // and no job is added.
    edit(QStringLiteral("LUTSize"))->setText(QStringLiteral("33"));
    form()->ok_button()->click();
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_EQ(dialogs[1], QStringLiteral("dialog: The LUT size \"33\" does not match ") + src +
                              QStringLiteral(", which holds a 9-point lattice. Nothing was "
                                             "written."));
    EXPECT_EQ(runner->run_count, 0);
    // Both files remain, and no stamped file appears.
    EXPECT_EQ(files(), (QStringList{QStringLiteral("big.cube"), QStringLiteral("nine.cube")}));
}

// A stamp that cannot be written fails its card with the reason on the status line, and the
// source stays as it was.
TEST_F(LutPageTest, AStampThatCannotBeWrittenSaysWhyAndKeepsTheSource) {
    const QByteArray body = cube(3);
    const QString src = tlvtest::write_file(volume + QStringLiteral("/from_set.cube"), body);
    QDir(volume).mkpath(kStamped); // the new name is taken by a folder
    choose(src);
    edit(QStringLiteral("Look"))->setText(QStringLiteral("Day"));
    combo(QStringLiteral("ColorspaceIn"))->setCurrentText(QStringLiteral("LogC4-AWG4"));
    keep_box()->setChecked(false);
    // The job ends failed. Its status names the target and the reason, and says the source is
    // kept.
    submit_and_wait();
    EXPECT_TRUE(runner->card(0)->title_label()->text().startsWith(tlv::MARK_KO));
    const QString status = runner->card(0)->status_label()->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Cannot write ") + volume + QLatin1Char('/') +
                                  kStamped + QStringLiteral(": ")))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith(QStringLiteral(". Nothing was written and the original file is "
                                               "kept.")))
        << status.toStdString();
    // The source bytes are unchanged even with copy unchecked. files() lists only the source,
    // because the blocking folder is not a file.
    EXPECT_EQ(tlvtest::read_file(src), body);
    EXPECT_EQ(files(), QStringList{QStringLiteral("from_set.cube")});
}

// Submitting with nothing chosen still adds a job, which fails, records nothing as opened and
// writes nothing.
TEST_F(LutPageTest, NoFileChosenFailsTheJobAndOpensNothing) {
    submit_and_wait();
    EXPECT_FALSE(runner->was_successful(0));
    EXPECT_FALSE(QFile::exists(opened_log));
    EXPECT_TRUE(files().isEmpty());
}
