// The stills page: its form on a real settings window, and a real job writing the sheet.
#include "pages/stills_page.h"
#include "processes/continuity.h"
#include "shell/forms.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Lets googletest print QString values as text in failure messages, found by argument-dependent
// lookup in Qt's namespace.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace {

// Collects a combo box's item texts in display order, so a whole choice list can be checked with
// one comparison.
QStringList choices(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Members are built in declaration order, so `home` exists before `opener` uses its path. `opened`
// is the file where the opener records each path it is asked to open, one per line.
class StillsPage : public ::testing::Test {
protected:
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture console;
    QTemporaryDir dir;
    QWidget window;
    tlvtest::JobsArea area;
    TlvProcess* runner = nullptr;
    tlvtest::RecordingOpener opener{home.path()};
    QString opened = opener.record();

    // The settings file gives project MYFILM, makes the temporary directory the volume and leaves
    // `continuity_folder` null, so the folder field starts from the volume.
    StillsPage() {
        auto* outer = new QVBoxLayout(&window);
        area = tlvtest::add_jobs_area(&window, outer);
        runner = area.runner;
        tlvtest::write_file(settings_file(),
                            QStringLiteral("{\"project\": \"MYFILM\", \"volume\": \"%1\", "
                                           "\"continuity_folder\": null}")
                                .arg(dir.path())
                                .toUtf8());
    }
    // Shuts the runner down before the window and temporary directories are destroyed, so no
    // running job outlives them.
    ~StillsPage() override { runner->shutdown(); }
    QString settings_file() const {
        return home.file(
            QStringLiteral("Library/Application Support/Talvoren/settings/settings.json"));
    }
};

} // namespace

// The form has no cancel button, and each choice list must match the continuity module's own lists
// in the same order.
TEST_F(StillsPage, FormFieldsInOrderWithTheirFirstChoices) {
    TlvSettingsWindow settings;
    TlvStillsPage page(runner, &settings);
    TlvForm* form = tlvtest::child<TlvForm>(&page, "form");
    EXPECT_EQ(form->ok_button()->text(), QStringLiteral("Generate continuity PDF"));
    EXPECT_EQ(form->cancel_button(), nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit*>(form->input("folder"))->text(), dir.path());
    auto* grid = qobject_cast<QComboBox*>(form->input("grid"));
    EXPECT_EQ(choices(grid), (QStringList{"6x6", "5x5", "4x4", "3x3", "2x2", "1x1"}));
    EXPECT_EQ(grid->currentText(), QStringLiteral("6x6"));
    EXPECT_EQ(choices(qobject_cast<QComboBox*>(form->input("fill"))),
              processes::continuity::FILL_METHODS);
    EXPECT_EQ(choices(qobject_cast<QComboBox*>(form->input("sorting"))),
              processes::continuity::SORT_ORDERS);
    EXPECT_EQ(choices(qobject_cast<QComboBox*>(form->input("color"))),
              processes::continuity::COLOR_SCHEMES);
    EXPECT_EQ(choices(qobject_cast<QComboBox*>(form->input("single"))),
              processes::continuity::SINGLE_FILES);
    auto* display = qobject_cast<QCheckBox*>(form->input("display"));
    auto* compress = qobject_cast<QCheckBox*>(form->input("compress"));
    ASSERT_TRUE(display && compress);
    EXPECT_TRUE(display->isChecked());
    EXPECT_EQ(display->text(), QStringLiteral("Display still filename under each image"));
    EXPECT_TRUE(compress->isChecked());
    EXPECT_EQ(compress->text(),
              QStringLiteral("Compress images (5 MB max per page, e-mail friendly)"));
}

// The two still names start with the project name MYFILM. The sheet written from them is expected
// as MYFILM.pdf in the chosen folder.
TEST_F(StillsPage, SubmitSavesTheFolderAndRunsTheJob) {
    const QString scenes = dir.path() + QStringLiteral("/scenes");
    QDir().mkpath(scenes);
    for (const char* name : {"MYFILM_12_1_1.jpg", "MYFILM_14_1_1.jpg"}) {
        QImage img(120, 80, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        ASSERT_TRUE(img.save(scenes + QLatin1Char('/') + QLatin1String(name)));
    }
    TlvSettingsWindow settings;
    TlvStillsPage page(runner, &settings);
    QStringList starts;
    tlvtest::FakeDialogs chooser;
    // The fake folder chooser records where it was started from and always picks the scenes
    // folder.
    chooser.choose_answer = [&](tlvtest::FakeDialogs::Chooser kind, const QString&,
                                const QString& start, const QString&) {
        EXPECT_EQ(kind, tlvtest::FakeDialogs::Chooser::Folder);
        starts << start;
        return QStringList{scenes};
    };
    tlvtest::child<TlvForm>(&page, "form")->open_button("folder")->click();
    // The chooser opens at the folder field's current value, which is the volume path here.
    EXPECT_EQ(starts, QStringList{dir.path()});
    auto* grid = qobject_cast<QComboBox*>(tlvtest::child<TlvForm>(&page, "form")->input("grid"));
    grid->setCurrentText(QStringLiteral("3x3"));
    tlvtest::child<TlvForm>(&page, "form")->ok_button()->click();

    EXPECT_EQ(settings.values.continuity_folder, scenes);
    EXPECT_TRUE(
        tlvtest::read_file(settings_file())
            .contains(QStringLiteral("\"continuity_folder\": \"%1\"").arg(scenes).toUtf8()));
    ASSERT_EQ(runner->run_count, 1);
    // Waits up to 30 seconds for the first job to end. The short extra wait lets pending events be
    // handled before the card and the opener record are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->is_running(0); }, 30000));
    QTest::qWait(120);
    EXPECT_TRUE(runner->was_successful(0));
    EXPECT_TRUE(runner->card(0)->title_label()->text().endsWith("Generating continuity PDF"));
    EXPECT_TRUE(QFile::exists(scenes + QStringLiteral("/MYFILM.pdf")));
    // The finished job opens the PDF it wrote, and the recording opener logs that path followed by
    // a newline.
    EXPECT_EQ(tlvtest::read_file(opened), (scenes + QStringLiteral("/MYFILM.pdf\n")).toUtf8());
    // The form keeps its entries for the next run.
    EXPECT_EQ(grid->currentText(), QStringLiteral("3x3"));
    EXPECT_EQ(
        qobject_cast<QLineEdit*>(tlvtest::child<TlvForm>(&page, "form")->input("folder"))->text(),
        scenes);

    // A page built later starts from the saved folder.
    TlvStillsPage again(runner, &settings);
    // The saved folder is read back by a page built afterwards, not only kept in the first page's
    // form.
    EXPECT_EQ(
        qobject_cast<QLineEdit*>(tlvtest::child<TlvForm>(&again, "form")->input("folder"))->text(),
        scenes);
}

// The stills page saves on its own: that save never writes over settings the window could
// not load, nor over settings kept after a failed import.
TEST_F(StillsPage, SubmitNeverWritesOverSettingsAfterALoadError) {
    // The trailing comma makes this file invalid JSON, so importing it must fail.
    tlvtest::Dialogs dialogs;
    const QString broken = tlvtest::write_file(home.file(QStringLiteral("broken.json")),
                                               "{\n  \"project\": \"Other\",\n}");
    // Submits once on the given settings, expects exactly one new job and waits for it to end, so
    // the file checks come after anything the job writes.
    auto submit = [&](TlvSettingsWindow& settings) {
        TlvStillsPage page(runner, &settings);
        const int before = runner->run_count;
        tlvtest::child<TlvForm>(&page, "form")->ok_button()->click();
        ASSERT_EQ(runner->run_count, before + 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->is_running(before); }, 30000));
    };
    {
        // Stored settings, a broken import, a submit: the file keeps its values.
        TlvSettingsWindow settings;
        dialogs.choose_answer = [&](tlvtest::FakeDialogs::Chooser kind, const QString&,
                                    const QString&, const QString&) {
            EXPECT_EQ(kind, tlvtest::FakeDialogs::Chooser::OpenFile);
            return QStringList{broken};
        };
        // The failed import shows an error dialog, and the project field keeps the stored value
        // MYFILM.
        tlvtest::child<QPushButton>(&settings, "load_settings_button")->click();
        ASSERT_EQ(dialogs.seen.size(), 1);
        EXPECT_TRUE(dialogs.seen[0].startsWith(QStringLiteral("dialog|Could not load settings")));
        EXPECT_EQ(tlvtest::child<QLineEdit>(&settings, QStringLiteral("project"))->text(),
                  QStringLiteral("MYFILM"));
        submit(settings);
        const QByteArray stored = tlvtest::read_file(settings_file());
        EXPECT_TRUE(stored.contains("\"project\": \"MYFILM\"")) << stored.constData();
        EXPECT_TRUE(stored.contains(QStringLiteral("\"volume\": \"%1\"").arg(dir.path()).toUtf8()));
    }
    {
        // A stored file with an error stays as it is until the user saves a field.
        const QByteArray bytes = "{\n  \"project\": \"MYFILM\",\n  \"volume\": x\n}";
        tlvtest::write_file(settings_file(), bytes);
        TlvSettingsWindow settings;
        submit(settings);
        // The stored file is invalid JSON, and submitting leaves it byte for byte unchanged.
        EXPECT_EQ(tlvtest::read_file(settings_file()), bytes);
        auto* project = tlvtest::child<QLineEdit>(&settings, QStringLiteral("project"));
        // Typing in the project field and pressing Return commits that field, and only this
        // finally rewrites the stored file.
        QTest::keyClicks(project, QStringLiteral("NEWFILM"));
        QTest::keyClick(project, Qt::Key_Return);
        EXPECT_TRUE(tlvtest::read_file(settings_file()).contains("\"project\": \"NEWFILM\""));
    }
}
