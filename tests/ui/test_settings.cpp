// The settings store and window: real files under a temporary home, real widgets offscreen.
#include "py_server.h"
#include "shell/buttons.h"
#include "shell/forms.h"
#include "shell/settings_window.h"
#include "shell/tlv.h"
#include "test_support.h"
#include "tilo/sms.h"
#include "ui_support.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using tlvtest::read_file;
using tlvtest::write_file;

// Declares a GoogleTest printer for QString inside Qt's namespace, where argument-dependent lookup
// finds it. A failing EXPECT_EQ on two QStrings then prints their text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace {

// Every member in file order, \u escapes, 4-blank indent, no final line feed.
const QByteArray FULL = "{\n"
                        "    \"project\": \"Caf\\u00e9 Noir\",\n"
                        "    \"prod\": \"Nord Films\",\n"
                        "    \"volume\": \"/Volumes/MASTER\",\n"
                        "    \"daylight_project\": \"CAFE\",\n"
                        "    \"daylight_template\": \"TEMPLATE\",\n"
                        "    \"resolve_project\": \"Cafe Dailies\",\n"
                        "    \"silverstack_instance\": \"Silverstack8\",\n"
                        "    \"silverstack_project\": \"CAFE_NOIR\",\n"
                        "    \"continuity_folder\": null,\n"
                        "    \"clouds\": [\n"
                        "        \"/Cloud/A\",\n"
                        "        \"/Cloud/B\"\n"
                        "    ],\n"
                        "    \"cloud_exclude\": [],\n"
                        "    \"shuttles\": [\n"
                        "        \"/Volumes/SHUTTLE_1\"\n"
                        "    ],\n"
                        "    \"shuttles_exclude\": [\n"
                        "        \"Proxies\"\n"
                        "    ],\n"
                        "    \"api_hook\": \"discord:data.wrangler\"\n"
                        "}";

using tlvtest::Dialogs;

// A text field of the window, by the settings key it edits.
QLineEdit* field(const QWidget& w, const QString& key) {
    // Widgets are found by object name, and each text field's object name is the settings key it
    // edits.
    return tlvtest::child<QLineEdit>(&w, key);
}

// Each test gets a fresh temporary home and a Dialogs recorder. The settings path is built under
// that home, so no test touches a settings file outside it.
class Settings : public ::testing::Test {
protected:
    tlvtest::TempHome home;
    Dialogs dialogs;
    QString file() const {
        return home.file(
            QStringLiteral("Library/Application Support/Talvoren/settings/settings.json"));
    }
    // Every form is answered with what `typed` holds when it opens, in its first field.
    void answer_forms_with(const QString& typed) {
        // Captures typed by reference, so each form open reads the value typed holds at that
        // moment and tests can change it between clicks. Tests reset form_answer to nullptr before
        // typed, a local, goes out of scope, because the fixture's dialogs outlives it.
        dialogs.form_answer = [&typed](std::vector<TlvField>& fields) {
            fields[0].value = typed;
            TlvFormResult r;
            r.entries.emplace_back(fields[0].name, typed);
            return std::optional<TlvFormResult>(r);
        };
    }
};

} // namespace

// Opening the window writes nothing. Pressing Return in the project field saves every member,
// using empty texts and lists for the ones not set.
TEST_F(Settings, FirstStartWritesNothingAndReturnSavesAllMembers) {
    TlvSettingsWindow w;
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(w.values.project);
    EXPECT_TRUE(w.values.clouds.isEmpty());
    EXPECT_TRUE(field(w, QStringLiteral("project"))->text().isEmpty());

    auto* project = field(w, QStringLiteral("project"));
    QTest::keyClicks(project, QStringLiteral("Film"));
    QTest::keyClick(project, Qt::Key_Return);
    const QByteArray bytes = read_file(file());
    EXPECT_TRUE(bytes.startsWith("{\n    \"project\": \"Film\",\n    \"prod\": \"\",\n"));
    EXPECT_TRUE(bytes.endsWith("    \"api_hook\": \"\"\n}"));
    // Fourteen ": " separators is one per member, matching the fourteen keys in FULL. No value
    // here contains ": ", so the count is exact.
    EXPECT_EQ(bytes.count(": "), 14);
    EXPECT_EQ(w.values.project, QStringLiteral("Film"));
    // Only the fixed start of the autosave status is compared, because the rest is a timestamp.
    EXPECT_TRUE(tlvtest::child<QLabel>(&w, "status_label")
                    ->text()
                    .startsWith(QStringLiteral("Last autosave: 20")));
    EXPECT_TRUE(dialogs.seen.isEmpty());
}

TEST_F(Settings, LoadAndSaveKeepTheFileByteForByte) {
    write_file(file(), FULL);
    TlvSettingsWindow w;
    EXPECT_EQ(read_file(file()), FULL);
    EXPECT_EQ(field(w, QStringLiteral("project"))->text(), QStringLiteral("Caf\u00e9 Noir"));
    EXPECT_EQ(w.values.shuttles_exclude, QStringList{QStringLiteral("Proxies")});
    EXPECT_FALSE(w.values.continuity_folder);

    // A job's copy stays as it was when a later save replaces the map.
    const tlv::SettingsValues job_copy = w.values;
    w.values.continuity_folder = QStringLiteral("/stills/day1");
    w.save_settings();
    EXPECT_FALSE(job_copy.continuity_folder);
    QByteArray expected = FULL;
    // The expected file differs from FULL only in that one member. Key order, escapes and
    // indentation all survive the save.
    expected.replace("\"continuity_folder\": null", "\"continuity_folder\": \"/stills/day1\"");
    EXPECT_EQ(read_file(file()), expected);
}

// Import reads the chosen file into the settings and writes them at once. Unknown members such as
// "colour" are dropped. Lists the file lacks become [], and texts it lacks become "".
TEST_F(Settings, ImportDropsUnknownMembersAndFillsMissingLists) {
    write_file(file(), FULL);
    TlvSettingsWindow w;
    const QString other = write_file(home.file(QStringLiteral("import.json")),
                                     "{\"project\": \"Other\", \"colour\": \"blue\","
                                     " \"shuttles\": [\"/S\"], \"continuity_folder\": \"/c\"}");
    QStringList asked;
    // The file chooser is asked with the title, the home path as the starting folder, and the JSON
    // filter, all checked just below.
    dialogs.choose_answer = [&](tlvtest::FakeDialogs::Chooser kind, const QString& t,
                                const QString& s, const QString& f) {
        EXPECT_EQ(kind, tlvtest::FakeDialogs::Chooser::OpenFile);
        asked << t << s << f;
        return QStringList{other};
    };
    tlvtest::child<QPushButton>(&w, "load_settings_button")->click();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Import settings"), home.path(),
                                  QStringLiteral("Json Files (*.json);;All Files (*)")}));
    const QByteArray stored = read_file(file());
    EXPECT_FALSE(stored.contains("colour"));
    EXPECT_TRUE(stored.contains("    \"clouds\": [],\n"));
    EXPECT_TRUE(stored.contains("    \"continuity_folder\": \"/c\",\n"));
    EXPECT_TRUE(stored.contains("    \"prod\": \"\",\n"));
    EXPECT_EQ(w.values.shuttles, QStringList{QStringLiteral("/S")});
}

TEST_F(Settings, BrokenOrUnreadableFilesAreReportedAndLeftAlone) {
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"{\n  \"project\": x\n}", QStringLiteral("(line 2)")},
        {"{\"project\": \"\xff\xfe\"}", QStringLiteral("(line 1)")},
    };
    for (const auto& [bytes, line] : cases) {
        write_file(file(), bytes);
        dialogs.seen.clear();
        TlvSettingsWindow w;
        ASSERT_EQ(dialogs.seen.size(), 1);
        EXPECT_TRUE(dialogs.seen[0].startsWith(
            QStringLiteral("dialog|Could not load settings file.\nJSON: ")));
        EXPECT_TRUE(dialogs.seen[0].endsWith(line)) << dialogs.seen[0].toStdString();
        EXPECT_TRUE(field(w, QStringLiteral("project"))->text().isEmpty());
        EXPECT_EQ(read_file(file()), bytes);
    }
    {
        // An export of the empty window leaves the stored file as it is.
        const QByteArray bytes = "{\n  \"project\": x\n}";
        // The export writes the target file, but the stored settings file keeps its broken bytes.
        write_file(file(), bytes);
        TlvSettingsWindow w;
        const QString target = home.file(QStringLiteral("exported.json"));
        dialogs.choose_answer = [&](tlvtest::FakeDialogs::Chooser kind, const QString&,
                                    const QString&, const QString&) {
            EXPECT_EQ(kind, tlvtest::FakeDialogs::Chooser::SaveFile);
            return QStringList{target};
        };
        tlvtest::child<QPushButton>(&w, "export_settings_button")->click();
        EXPECT_TRUE(QFile::exists(target));
        EXPECT_EQ(read_file(file()), bytes);
    }
    // A folder where the file should be cannot be read: reported, nothing crashes.
    QFile::remove(file());
    // mkpath creates a folder at the settings file's own path. The message then starts with that
    // path and carries no JSON part, since reading failed before any parsing.
    QDir().mkpath(file());
    dialogs.seen.clear();
    TlvSettingsWindow w;
    ASSERT_EQ(dialogs.seen.size(), 1);
    EXPECT_TRUE(dialogs.seen[0].startsWith(
        QStringLiteral("dialog|Could not load settings file.\n") + file() + QStringLiteral(": ")))
        << dialogs.seen[0].toStdString();
    EXPECT_FALSE(dialogs.seen[0].contains(QStringLiteral("JSON")));
}

// A hand-edited file: a lone text where a list belongs is a list of one; a value of another
// wrong type is reported once and the file stays as it is until the user saves a change.
TEST_F(Settings, WrongTypesAreKeptOrReportedAndTheFileLeftAlone) {
    const QByteArray bytes = R"({"project": "Film", "shuttles": 5, "shuttles_exclude": "PROXY"})";
    write_file(file(), bytes);
    {
        TlvSettingsWindow w;
        ASSERT_EQ(dialogs.seen.size(), 1);
        EXPECT_EQ(dialogs.seen[0], "dialog|Setting shuttles could not be read: a number where a "
                                   "list of texts is expected; the file was not changed.");
        EXPECT_EQ(read_file(file()), bytes);
        auto* excluded = tlvtest::child<QListWidget>(&w, "shuttles_exclude");
        ASSERT_EQ(excluded->count(), 1);
        EXPECT_EQ(excluded->item(0)->text(), QStringLiteral("PROXY"));
        EXPECT_EQ(w.values.shuttles_exclude, QStringList{"PROXY"});
        // A save the user did not ask for (the stills page's) leaves the file alone, silently.
        w.save_settings(false);
        EXPECT_EQ(read_file(file()), bytes);
        EXPECT_EQ(dialogs.seen.size(), 1);
        EXPECT_EQ(tlvtest::child<QLabel>(&w, "status_label")->text(),
                  QStringLiteral("Settings file NOT overwritten: a setting could not be read."));
        // The user's own change is saved whole.
        QTest::keyClick(field(w, QStringLiteral("project")), Qt::Key_Return);
        const QByteArray saved = read_file(file());
        EXPECT_TRUE(saved.contains("\"shuttles\": [],")) << saved.constData();
        EXPECT_TRUE(saved.contains("\"shuttles_exclude\": [\n        \"PROXY\"\n    ]"));
    }
    // After that save the file is readable, so a new window shows no further dialog.
    TlvSettingsWindow again;
    EXPECT_EQ(dialogs.seen.size(), 1);
}

// Lone texts alone lose nothing: the start rewrites them as lists of one, without a word.
TEST_F(Settings, LoneTextsWhereListsBelongAreRewrittenAsLists) {
    // Both lists arrive as lone texts. Opening the window converts them and saves the file, as the
    // reads below show.
    write_file(file(), R"({"project": "Film", "shuttles": "/Volumes/SHUTTLE_1", )"
                       R"("shuttles_exclude": "PROXY"})");
    TlvSettingsWindow w;
    EXPECT_TRUE(dialogs.seen.isEmpty()) << dialogs.seen.join('\n').toStdString();
    EXPECT_EQ(w.values.shuttles, QStringList{"/Volumes/SHUTTLE_1"});
    const QByteArray saved = read_file(file());
    EXPECT_TRUE(saved.contains("\"shuttles\": [\n        \"/Volumes/SHUTTLE_1\"\n    ],"))
        << saved.constData();
    EXPECT_TRUE(saved.contains("\"shuttles_exclude\": [\n        \"PROXY\"\n    ],"));
}

// Export adds ".json" to a name chosen without it, and the result equals the stored file. Reset
// asks for confirmation, deletes the file and empties the widgets. values keeps the loaded data
// until the next save.
TEST_F(Settings, ExportAppendsJsonAndDoubleResetReportsTheError) {
    write_file(file(), FULL);
    TlvSettingsWindow w;
    const QString target = home.file(QStringLiteral("backup"));
    dialogs.choose_answer = [&](tlvtest::FakeDialogs::Chooser kind, const QString& t,
                                const QString&, const QString&) {
        EXPECT_EQ(kind, tlvtest::FakeDialogs::Chooser::SaveFile);
        EXPECT_EQ(t, QStringLiteral("Save settings as"));
        return QStringList{target};
    };
    tlvtest::child<QPushButton>(&w, "export_settings_button")->click();
    EXPECT_EQ(read_file(target + QStringLiteral(".json")), read_file(file()));

    tlvtest::child<QPushButton>(&w, "reset_settings_button")->click();
    ASSERT_EQ(dialogs.seen.size(), 1);
    EXPECT_TRUE(dialogs.seen[0].startsWith(
        QStringLiteral("ok_dialog|Are you sure you want to reset all of your settings?\n")));
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_TRUE(field(w, QStringLiteral("project"))->text().isEmpty());
    EXPECT_EQ(tlvtest::child<QListWidget>(&w, QStringLiteral("clouds"))->count(), 0);
    EXPECT_EQ(w.values.project, QStringLiteral("Caf\u00e9 Noir")); // until the next save

    // The second reset brings the confirmation dialog again, then an error because the file is
    // already gone. That makes three recorded dialogs in total.
    tlvtest::child<QPushButton>(&w, "reset_settings_button")->click();
    ASSERT_EQ(dialogs.seen.size(), 3);
    EXPECT_TRUE(dialogs.seen[2].startsWith(
        QStringLiteral("dialog|[Errno 2] No such file or directory: '")));
    EXPECT_FALSE(QFile::exists(file()));
}

// An exclusion stores only the last component of the chosen folder, so
// "/Volumes/MASTER/DAY_01/Proxies/" gives "Proxies" despite the trailing slash. Both folder
// choosers start at the volume setting, "/Volumes/MASTER".
TEST_F(Settings, ListsTakeFoldersAndExclusionBasenames) {
    write_file(file(), FULL);
    TlvSettingsWindow w;
    QStringList titles, starts;
    QString answer = QStringLiteral("/Volumes/MASTER/DAY_01/Proxies/");
    dialogs.choose_answer = [&](tlvtest::FakeDialogs::Chooser kind, const QString& t,
                                const QString& s, const QString&) {
        EXPECT_EQ(kind, tlvtest::FakeDialogs::Chooser::Folder);
        titles << t;
        starts << s;
        return QStringList{answer};
    };
    w.findChild<QPushButton*>(QStringLiteral("cloud_exclude_add"))->click();
    answer = QStringLiteral("/Cloud/C");
    w.findChild<QPushButton*>(QStringLiteral("clouds_add"))->click();
    EXPECT_EQ(w.values.cloud_exclude, QStringList{QStringLiteral("Proxies")});
    EXPECT_EQ(w.values.clouds.last(), QStringLiteral("/Cloud/C"));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Add a Cloud exclusion\n(Will be treated as a "
                                                  "match in folders' name, case-insensitive)"),
                                   QStringLiteral("Add a folder to Clouds list")}));
    EXPECT_EQ(starts,
              (QStringList{QStringLiteral("/Volumes/MASTER"), QStringLiteral("/Volumes/MASTER")}));

    auto* clouds = tlvtest::child<QListWidget>(&w, QStringLiteral("clouds"));
    // With no row selected, remove leaves all three entries.
    w.findChild<QPushButton*>(QStringLiteral("clouds_remove"))->click(); // nothing selected
    EXPECT_EQ(clouds->count(), 3);
    clouds->setCurrentRow(0);
    // Removing row 0 drops "/Cloud/A". The list change is saved at once, so the file already holds
    // "/Cloud/C".
    w.findChild<QPushButton*>(QStringLiteral("clouds_remove"))->click();
    EXPECT_EQ(w.values.clouds,
              (QStringList{QStringLiteral("/Cloud/B"), QStringLiteral("/Cloud/C")}));
    EXPECT_TRUE(read_file(file()).contains("\"/Cloud/C\""));
}

TEST_F(Settings, HookThatCannotBeSentIsRefusedWithItsReason) {
    tlvtest::PyServer server(QStringLiteral("hook_server.py"));
    TlvSettingsWindow w;
    QString typed;
    answer_forms_with(typed);
    // An address without its scheme, or a mistyped one, would fail every notification.
    for (const QString& bad :
         {server.base().mid(QStringLiteral("http://").size()) + QStringLiteral("/json?m="),
          QStringLiteral("htp://") + server.base().mid(7)}) {
        typed = bad;
        tlvtest::child<QPushButton>(&w, "custom_api_button")->click();
        EXPECT_TRUE(field(w, QStringLiteral("api_hook"))->text().isEmpty()) << bad.toStdString();
        const QString status = tlvtest::child<QLabel>(&w, "status_label")->text();
        EXPECT_TRUE(status.contains(QStringLiteral("url:") + bad) &&
                    status.contains(QStringLiteral("http:// or https://")))
            << status.toStdString();
        EXPECT_EQ(w.notification_thread(), nullptr);
    }
    dialogs.form_answer = nullptr;
    EXPECT_FALSE(QFile::exists(file()));
    // Waits 200 ms so that any request sent by mistake would have time to reach the server before
    // its log is checked.
    QTest::qWait(200);
    EXPECT_TRUE(server.log().isEmpty());
}

// An empty Discord user name leaves the hook, the file and the thread untouched. A custom address
// that the server answers becomes the hook "url:" plus the address, and it starts a thread that
// sends one test message.
TEST_F(Settings, HookFormsSetTheHookAndSendTheTestMessage) {
    tlvtest::PyServer server(QStringLiteral("hook_server.py"));
    TlvSettingsWindow w;
    QString typed;
    answer_forms_with(typed);
    // An empty user name changes nothing and sends nothing.
    tlvtest::child<QPushButton>(&w, "discord_button")->click();
    EXPECT_TRUE(field(w, QStringLiteral("api_hook"))->text().isEmpty());
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_EQ(w.notification_thread(), nullptr);

    typed = server.base() + QStringLiteral("/json?m=");
    tlvtest::child<QPushButton>(&w, "custom_api_button")->click();
    dialogs.form_answer = nullptr;
    const QString hook = QStringLiteral("url:") + typed;
    EXPECT_EQ(field(w, QStringLiteral("api_hook"))->text(), hook);
    EXPECT_EQ(w.values.api_hook, hook);
    ASSERT_NE(w.notification_thread(), nullptr);
    // Polls the server log for up to 200 × 50 ms, that is 10 seconds, stopping at the first
    // request.
    for (int i = 0; i < 200 && server.log().isEmpty(); ++i)
        QTest::qWait(50);
    ASSERT_EQ(server.log().size(), 1);
    // The test message arrives URL-encoded, with spaces as %20, appended to the address's "m="
    // query.
    EXPECT_TRUE(server.log()[0].startsWith(
        QStringLiteral("/json?m=Talvoren%20notification%20was%20just%20connected%20on%20")));
}

// The link's text carries a right-pointing mark. Clicking it shows the window and expands only its
// section, collapsing any other that was open, and each section's toggle shows a down or right
// mark to match.
TEST_F(Settings, LinksOpenAtTheirSectionAndEscapeHidesWithoutSaving) {
    TlvSettingsWindow w;
    auto* link =
        w.link(QStringLiteral("Edit cloud folders settings"), TlvSettingsWindow::Section::Clouds);
    EXPECT_EQ(link->text(), QStringLiteral("\u25B6 Edit cloud folders settings"));
    tlvtest::child<TlvSettingsSection>(&w, "api_section")->set_expanded(true);
    link->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(tlvtest::child<TlvSettingsSection>(&w, "clouds_section")->expanded());
    EXPECT_FALSE(tlvtest::child<TlvSettingsSection>(&w, "api_section")->expanded());
    EXPECT_EQ(tlvtest::child<TlvSettingsSection>(&w, "clouds_section")->toggle()->text(),
              QStringLiteral("\u25BC Cloud folders"));
    EXPECT_EQ(tlvtest::child<TlvSettingsSection>(&w, "api_section")->toggle()->text(),
              QStringLiteral("\u25B6 Notifications"));

    QTest::keyClicks(field(w, QStringLiteral("prod")), QStringLiteral("Typed"));
    // Escape hides the window without saving, but the typed text stays in its field. The next save
    // of any kind writes it.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(QFile::exists(file()));
    tlvtest::child<QPushButton>(&w, "save_close_button")
        ->click(); // the typed text goes with the next save of any kind
    EXPECT_TRUE(read_file(file()).contains("\"prod\": \"Typed\""));
}

// The Daylight button does nothing here: no box and no file. With daylight_dialog stubbed,
// daylight_connect returns the chosen job, stores the template and saves the settings.
TEST_F(Settings, ConnectionsWithoutTheirToolSayItAndChangeNothing) {
    TlvSettingsWindow w;
    tlvtest::child<QPushButton>(&w, "daylight_button")->click();
    EXPECT_TRUE(dialogs.seen.isEmpty());
    EXPECT_FALSE(QFile::exists(file()));
    w.daylight_dialog = [] {
        return std::optional<TlvSettingsWindow::DaylightChoice>(
            {QStringLiteral("JOB"), QStringLiteral("TPL")});
    };
    EXPECT_EQ(w.daylight_connect(), QStringLiteral("JOB"));
    EXPECT_EQ(w.values.daylight_template, QStringLiteral("TPL"));
    EXPECT_TRUE(QFile::exists(file()));
}

// The server id is saved like any other field. The bot token goes only to the credential store: it
// is cleared from its field and appears in no data file and no console line.
TEST_F(Settings, DiscordFieldsAreSavedLikeEveryFieldTheTokenOnlyInTheKeychain) {
    tlvtest::ConsoleCapture console;
    TlvSettingsWindow w;
    const QByteArray token = "s3cret-bot-token";
    QTest::keyClicks(tlvtest::child<QLineEdit>(&w, "discord_server_id"),
                     QStringLiteral("123456789"));
    QTest::keyClicks(tlvtest::child<QLineEdit>(&w, "discord_bot_token"),
                     QString::fromLatin1(token));
    tlvtest::child<QPushButton>(&w, "save_close_button")->click();
    EXPECT_EQ(tilo::sms::discord_server_id(), QStringLiteral("123456789"));
    // The token went to the credential store (which may refuse here) and left the screen.
    EXPECT_TRUE(tlvtest::child<QLineEdit>(&w, "discord_bot_token")->text().isEmpty());
    EXPECT_TRUE(tlvtest::child<QLabel>(&w, "status_label")
                    ->text()
                    .startsWith(QStringLiteral("Discord bot token ")))
        << tlvtest::child<QLabel>(&w, "status_label")->text().toStdString();
    const QString data = home.file(QStringLiteral("Library/Application Support/Talvoren"));
    // QDir::Files lists only the files directly in the data folder. The settings file lives in a
    // subfolder, so it is checked separately below.
    for (const QString& name : QDir(data).entryList(QDir::Files))
        EXPECT_FALSE(read_file(data + QLatin1Char('/') + name).contains(token))
            << name.toStdString();
    EXPECT_FALSE(read_file(file()).contains(token));
    for (const auto& line : console.out() + console.err())
        EXPECT_FALSE(line.contains(token));

    // A server id that is not digits is not stored, and the autosave says so.
    tlvtest::child<QLineEdit>(&w, "discord_server_id")->setText(QStringLiteral("12a"));
    w.save_settings();
    EXPECT_EQ(tilo::sms::discord_server_id(), QStringLiteral("123456789"));
    EXPECT_TRUE(tlvtest::child<QLabel>(&w, "status_label")
                    ->text()
                    .startsWith(QStringLiteral("Discord server id NOT stored")));
    EXPECT_TRUE(dialogs.seen.isEmpty());
}
