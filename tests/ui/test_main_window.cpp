// The main window: first start, menus and shortcuts, and the update check against a
// real server on loopback.
#include "../fixtures/silverstack_fixture.h"
#include "app/main_window.h"
#include "py_server.h"
#include "shell/buttons.h"
#include "shell/settings_window.h"
#include "shell/tlv.h"
#include "test_support.h"
#include "tilo/constants.h"
#include "ui_support.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <openssl/evp.h>

// Lets gtest print QString values as text in failure messages. It is declared in Qt's namespace so
// that argument-dependent lookup finds it.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace {

using tlvtest::Dialogs;

// Writes a settings file with a project under the temporary home. The first test shows this keeps
// the settings window hidden at start.
void with_project(const tlvtest::TempHome& home) {
    tlvtest::write_file(
        home.file(QStringLiteral("Library/Application Support/Talvoren/settings/settings.json")),
        "{\"project\": \"Film\"}");
}

} // namespace

// Without settings, the window opens on the watch page with its side button selected, and the
// settings appear as a separate visible window. Once a project is saved, a new window keeps the
// settings hidden.
TEST(MainWindow, FirstStartOpensTheSettingsInFrontOfTheWatchPage) {
    tlvtest::TempHome home;
    {
        TlvMainWindow w;
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Talvoren (") + tlv::VERSION + QLatin1Char(')'));
        EXPECT_EQ(tlvtest::child<QStackedWidget>(&w, "page_stack")->currentWidget(),
                  tlvtest::child(&w, "watch_page"));
        EXPECT_TRUE(tlvtest::child<TlvSideButton>(&w, "bt_watch")->is_selected());
        EXPECT_TRUE(tlvtest::child<TlvSettingsWindow>(&w, "settings_window")->isVisible());
        EXPECT_TRUE(tlvtest::child<TlvSettingsWindow>(&w, "settings_window")->isWindow());
    }
    with_project(home);
    TlvMainWindow w;
    EXPECT_FALSE(tlvtest::child<TlvSettingsWindow>(&w, "settings_window")->isVisible());
}

// Every caption must exist in the menus with exactly this shortcut; an empty QString means no
// shortcut at all.
TEST(MainWindow, MenusListEveryEntryWithItsShortcut) {
    tlvtest::TempHome home;
    with_project(home);
    TlvMainWindow w;
    QStringList menus;
    for (auto* a : w.menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{QStringLiteral("File"), QStringLiteral("Watch"),
                                  QStringLiteral("Run")}));
    const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("Settings"), QStringLiteral("Ctrl+,")},
        {QStringLiteral("Import settings"), QStringLiteral("Meta+I")},
        {QStringLiteral("Export settings"), QStringLiteral("Meta+E")},
        {QStringLiteral("Debug: show log file"), QString()},
        {QStringLiteral("Trigger watch Daylight"), QStringLiteral("D")},
        {QStringLiteral("Trigger w. DaVinci Resolve"), QStringLiteral("R")},
        {QStringLiteral("Trigger watch Silverstack"), QStringLiteral("S")},
        {QStringLiteral("Sync Daylight from Silverstack library"), QStringLiteral("F1")},
        {QStringLiteral("Sync Resolve from Silverstack library"), QStringLiteral("F2")},
        {QStringLiteral("Compare LTO checksums with Silverstack"), QStringLiteral("F3")},
        {QStringLiteral("Convert video files"), QStringLiteral("F4")},
        {QStringLiteral("Concatenate video files"), QStringLiteral("F5")},
        {QStringLiteral("Rename a LUT file"), QStringLiteral("F6")},
        {QStringLiteral("Render continuity PDF"), QStringLiteral("F7")},
        {QStringLiteral("Sync project volume to shuttles and clouds"), QStringLiteral("F8")},
        {QStringLiteral("Clear all finished jobs"), QStringLiteral("X")},
    };
    for (const auto& [caption, keys] : table) {
        QAction* a = w.menu_action(caption);
        ASSERT_NE(a, nullptr) << caption.toStdString();
        EXPECT_EQ(a->shortcut(), QKeySequence(keys)) << caption.toStdString();
    }
}

TEST(MainWindow, KeysReachTheRightButtonsAsMouseClicksWould) {
    tlvtest::TempHome home;
    with_project(home);
    TlvMainWindow w;
    // Key clicks go to the active window, so the test waits for activation before sending any.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    // The real page buttons, with their tools swapped for a click counter (a stand-in
    // where a page is not built yet).
    QMap<QString, int> clicks;
    // Cuts every clicked connection of the named button, so its real tool never runs. If the page
    // has no such button, a TlvActionButton with that name is built instead. Either way, clicks
    // are then counted by name.
    auto place = [&](QWidget* page, const QString& name) {
        auto* b = page->findChild<QPushButton*>(name);
        if (b) {
            QObject::disconnect(b, &QPushButton::clicked, nullptr, nullptr);
        } else {
            b = new TlvActionButton(name, page);
            b->setParent(page);
            b->setObjectName(name);
        }
        QObject::connect(b, &QPushButton::clicked, [&clicks, name] { ++clicks[name]; });
    };
    place(tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_daylight_sync"));
    place(tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_resolve_sync"));
    place(tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_lto_check"));
    place(tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_ffmpeg_convert"));
    place(tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_ffmpeg_concat"));
    place(tlvtest::child(&w, "eod_page"), QStringLiteral("bt_shuttles"));
    place(tlvtest::child(&w, "watch_page"), QStringLiteral("bt_flapi_notif"));
    place(tlvtest::child(&w, "watch_page"), QStringLiteral("bt_resolve_notif"));
    place(tlvtest::child(&w, "watch_page"), QStringLiteral("bt_silverstack_notif"));
    // The button named bt_flapi_notif must be a TlvToggleButton; its text is checked after D.
    auto* toggle = tlvtest::child(&w, "watch_page")
                       ->findChild<TlvToggleButton*>(QStringLiteral("bt_flapi_notif"));
    ASSERT_NE(toggle, nullptr);

    // Each key, the page it must show, and the button it must click; an empty name means the key
    // only switches page.
    const std::vector<std::tuple<Qt::Key, QWidget*, QString>> keys = {
        {Qt::Key_F1, tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_daylight_sync")},
        {Qt::Key_F2, tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_resolve_sync")},
        {Qt::Key_F3, tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_lto_check")},
        {Qt::Key_F4, tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_ffmpeg_convert")},
        {Qt::Key_F5, tlvtest::child(&w, "dailies_page"), QStringLiteral("bt_ffmpeg_concat")},
        {Qt::Key_F6, tlvtest::child(&w, "lut_page"), QString()},
        {Qt::Key_F7, tlvtest::child(&w, "stills_page"), QString()},
        {Qt::Key_F8, tlvtest::child(&w, "eod_page"), QStringLiteral("bt_shuttles")},
    };
    for (const auto& [key, page, name] : keys) {
        // QMap::value gives 0 for a name not yet counted.
        const int before = clicks.value(name);
        QTest::keyClick(&w, key);
        EXPECT_EQ(tlvtest::child<QStackedWidget>(&w, "page_stack")->currentWidget(), page)
            << name.toStdString();
        if (!name.isEmpty()) {
            EXPECT_EQ(clicks.value(name), before + 1) << name.toStdString();
        }
    }
    // Six entries name a button, and each expects one click.
    int total = 0;
    for (int c : clicks)
        total += c;
    EXPECT_EQ(total, 6); // F6 and F7 start nothing

    // The Watch menu's keys click the watch page's toggles (their own handlers are tested
    // with the page).
    QTest::keyClick(&w, Qt::Key_D);
    // D also brings up the watch page and selects its side button.
    EXPECT_EQ(tlvtest::child<QStackedWidget>(&w, "page_stack")->currentWidget(),
              tlvtest::child(&w, "watch_page"));
    EXPECT_TRUE(tlvtest::child<TlvSideButton>(&w, "bt_watch")->is_selected());
    // The first D turns the toggle on and the second turns it off; both count as clicks, hence 2.
    EXPECT_EQ(toggle->text(), QStringLiteral("Watch Daylight (ON)"));
    QTest::keyClick(&w, Qt::Key_D);
    EXPECT_EQ(toggle->text(), QStringLiteral("Watch Daylight (OFF)"));
    EXPECT_EQ(clicks.value(QStringLiteral("bt_flapi_notif")), 2);
    // Shows the LUT page first, so the check proves R brings the watch page back.
    w.show_page(tlvtest::child<TlvSideButton>(&w, "bt_lut"), tlvtest::child(&w, "lut_page"));
    QTest::keyClick(&w, Qt::Key_R);
    EXPECT_EQ(tlvtest::child<QStackedWidget>(&w, "page_stack")->currentWidget(),
              tlvtest::child(&w, "watch_page"));
    EXPECT_EQ(clicks.value(QStringLiteral("bt_resolve_notif")), 1);
    QTest::keyClick(&w, Qt::Key_S);
    EXPECT_EQ(clicks.value(QStringLiteral("bt_silverstack_notif")), 1);

    // Ctrl+, (Cmd+, on macOS) brings the settings window, for a keyboard user.
    auto* settings = tlvtest::child<TlvSettingsWindow>(&w, "settings_window");
    settings->hide();
    QTest::keyClick(&w, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(settings->isVisible());
    settings->hide();
    // Makes the main window active again after the settings window was shown, so the next key
    // reaches it.
    QApplication::setActiveWindow(&w);

    // Meta+I opens the settings and clicks its "Import settings" button.
    QStringList asked;
    // Records only the chooser's title and returns no file.
    tlvtest::FakeDialogs chooser;
    chooser.choose_answer = [&](tlvtest::FakeDialogs::Chooser, const QString& t, const QString&,
                                const QString&) {
        asked << t;
        return QStringList();
    };
    QTest::keyClick(&w, Qt::Key_I, Qt::MetaModifier);
    EXPECT_TRUE(tlvtest::child<TlvSettingsWindow>(&w, "settings_window")->isVisible());
    EXPECT_EQ(asked, QStringList{QStringLiteral("Import settings")});
}

namespace {

// Signs with an Ed25519 private key given by its 32-byte seed.
QByteArray sign(const QByteArray& seed, const QByteArray& message) {
    // Builds the key from the raw 32-byte seed and signs the whole message in one EVP_DigestSign
    // call; Ed25519 takes no digest, hence the null digest arguments. len passes the buffer size
    // in and the signature length out. If any step fails, the test fails and the signature stays
    // zero-filled.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.constData()),
        size_t(seed.size()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    QByteArray sig(64, '\0');
    size_t len = size_t(sig.size());
    const bool ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                                   reinterpret_cast<const unsigned char*>(message.constData()),
                                   size_t(message.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    EXPECT_TRUE(ok);
    return sig;
}

} // namespace

// Points the update check at a local HTTP server that serves files from root. The marker path
// travels through the environment, so the published script can show it ran by writing that file.
class Update : public ::testing::Test {
protected:
    void SetUp() override {
        with_project(home);
        marker = home.file(QStringLiteral("installed"));
        qputenv("TLV_TEST_MARKER", marker.toUtf8());
        qputenv("TLV_PRODUCT_SERVER", server.base().toUtf8());
    }
    void TearDown() override {
        qunsetenv("TLV_PRODUCT_SERVER");
        qunsetenv("TLV_TEST_MARKER");
    }
    // The old signature file is removed first, so a case without one really has none.
    void publish(const QByteArray& version, const QByteArray& script,
                 std::optional<QByteArray> signature) {
        const QString dir = root.filePath(QStringLiteral("public/talvoren/"));
        tlvtest::write_file(dir + QStringLiteral("version.txt"), version);
        tlvtest::write_file(dir + QStringLiteral("install.sh"), script);
        QFile::remove(dir + QStringLiteral("install.sh.sig"));
        if (signature)
            tlvtest::write_file(dir + QStringLiteral("install.sh.sig"), *signature);
    }
    // Runs the check; true when the application was asked to quit.
    bool check() {
        bool quit = false;
        TlvMainWindow::Options options;
        options.update_step_ms = 1;
        options.quit = [&] { quit = true; };
        TlvMainWindow w(options);
        tlvtest::child<TlvSideButton>(&w, "bt_update")->click();
        return quit;
    }
    bool installed() {
        // Polls up to 100 times at 50 ms, about 5 seconds, because the script can finish after
        // check has returned.
        for (int i = 0; i < 100 && !QFile::exists(marker); ++i)
            QTest::qWait(50);
        return QFile::exists(marker);
    }

    tlvtest::TempHome home;
    QTemporaryDir root;
    tlvtest::PyServer server{QStringLiteral("hook_server.py"),
                             {QStringLiteral("--root"), root.path()}};
    Dialogs dialogs;
    QString marker;
    // Writes to the file named by the environment variable, which is what installed() looks for.
    const QByteArray script = "echo ran > \"$TLV_TEST_MARKER\"\n";
    // The test key that the build's default TLV_UPDATE_PUBLIC_KEY belongs to.
    const QByteArray test_key = QByteArray::fromHex(
        tlvtest::read_file(qEnvironmentVariable("TLV_SOURCE_DIR") +
                           QStringLiteral("/tests/fixtures/update_test_key.hex"))
            .trimmed());
    // Base64 of the test key's signature over script, with a line feed, as served in
    // install.sh.sig.
    const QByteArray good = sign(test_key, script).toBase64() + "\n";
};

// The build's own version, trailing line feed included, gives the up-to-date dialog and no quit.
TEST_F(Update, SameVersionWithTrailingLineFeedIsUpToDate) {
    publish(tlv::VERSION.toUtf8() + "\n", script, good);
    EXPECT_FALSE(check());
    EXPECT_EQ(dialogs.seen, QStringList{QStringLiteral("dialog|You are up-to-date\n(") +
                                        tlv::VERSION + QStringLiteral(").")});
}

// One question is asked; on acceptance the window asks to quit and the script writes the marker.
TEST_F(Update, GoodSignatureRunsTheScriptAndQuits) {
    publish("v1.0.0\n", script, good); // older versions are offered too
    EXPECT_TRUE(check());
    ASSERT_EQ(dialogs.seen.size(), 1);
    EXPECT_EQ(dialogs.seen[0], QStringLiteral("ok_dialog|New version is available:\nv1.0.0\n\n"
                                              "Update now? This will close and restart "
                                              "Talvoren"));
    EXPECT_TRUE(installed());
}

// Every case publishes v9.9.9 and expects no quit. Declining gives one dialog and no request for
// install.sh. Every other case gives a second dialog containing the listed phrase, and afterwards
// the marker must not exist.
TEST_F(Update, DeclinedOrBadlySignedScriptRunsNothing) {
    struct Case {
        const char* what;
        std::optional<QByteArray> signature;
        bool accept;
        QString says;
    };
    // A seed that differs from the test key.
    const QByteArray other_key(32, '\x07');
    const std::vector<Case> cases = {
        {"declined", good, false, QString()},
        {"signature of other bytes", sign(test_key, "echo other\n").toBase64(), true,
         QStringLiteral("does not carry a good signature")},
        {"signature by another key", sign(other_key, script).toBase64(), true,
         QStringLiteral("does not carry a good signature")},
        {"raw signature by another key", sign(other_key, script), true,
         QStringLiteral("does not carry a good signature")},
        {"no signature", std::nullopt, true, QStringLiteral("could not download")},
        {"not a signature", QByteArray("not a signature"), true,
         QStringLiteral("missing or unreadable")},
        {"a checksum instead",
         QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex() + "  install.sh\n",
         true, QStringLiteral("missing or unreadable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish("v9.9.9", script, c.signature);
        dialogs.seen.clear();
        dialogs.answer = c.accept;
        EXPECT_FALSE(check());
        // An empty says marks the declined case.
        if (c.says.isEmpty()) {
            EXPECT_EQ(dialogs.seen.size(), 1);
            EXPECT_FALSE(server.log().contains(QStringLiteral("/public/talvoren/install.sh")));
        } else {
            ASSERT_EQ(dialogs.seen.size(), 2);
            EXPECT_TRUE(dialogs.seen[1].contains(c.says)) << dialogs.seen[1].toStdString();
        }
    }
    // Leaves time for a started script to show up as the marker.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(marker));
}

// Port 1 on loopback, with nothing listening, gives the no-internet dialog.
TEST_F(Update, NoServerMeansNoInternet) {
    qputenv("TLV_PRODUCT_SERVER", "http://127.0.0.1:1");
    EXPECT_FALSE(check());
    EXPECT_EQ(dialogs.seen,
              QStringList{QStringLiteral("dialog|No internet connection. Impossible to check for "
                                         "updates.")});
}

// Documentation: the online document while the product server answers; without it the guide
// installed with the application, and the log says so.
TEST(MainWindow, DocumentationFallsBackToTheInstalledGuideOffline) {
    tlvtest::TempHome home;
    with_project(home);
    tlvtest::RecordingOpener opener(home.file(QStringLiteral("opener")));
    // The source tree's resources folder: its guide is docs/guide.md beside it.
    const QString source = qEnvironmentVariable("TLV_SOURCE_DIR");
    qputenv("TLV_RESOURCE_DIR", (source + QStringLiteral("/resources")).toUtf8());
    QTemporaryDir root;
    tlvtest::PyServer server{QStringLiteral("hook_server.py"),
                             {QStringLiteral("--root"), root.path()}};
    // Each call builds a fresh window and clicks the documentation button. It then polls up to 200
    // times at 50 ms until the opener has recorded count entries, and returns all of them.
    auto click_and_wait = [&](int count) {
        TlvMainWindow w;
        tlvtest::child<TlvSideButton>(&w, "bt_doc")->click();
        for (int i = 0; i < 200 && opener.opened().size() < count; ++i)
            QTest::qWait(50);
        return opener.opened();
    };

    qputenv("TLV_PRODUCT_SERVER", server.base().toUtf8());
    // While the server answers, the online documents path on that server is opened.
    EXPECT_EQ(click_and_wait(1), QStringList{server.base() + tlv::TLV_DOCS_PATH});

    // With an unreachable server, the second click opens the installed guide, and the console
    // names both the unreachable address and the guide path.
    qputenv("TLV_PRODUCT_SERVER", "http://127.0.0.1:1");
    tlvtest::ConsoleCapture console;
    const QStringList seen = click_and_wait(2);
    const QString guide = QFileInfo(source + QStringLiteral("/docs/guide.md")).absoluteFilePath();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1], guide);
    const QString said = QString::fromUtf8((console.out() + console.err()).join('\n'));
    EXPECT_TRUE(said.contains(QStringLiteral("The documentation server cannot be reached "
                                             "(http://127.0.0.1:1") +
                              tlv::TLV_DOCS_PATH))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("): opening the installed user guide ") + guide))
        << said.toStdString();

    // Removes the two variables set in this test.
    qunsetenv("TLV_PRODUCT_SERVER");
    qunsetenv("TLV_RESOURCE_DIR");
}

// A project database that is not SQLite: F3 reports why and starts nothing, and the window
// stays up.
TEST(MainWindow, LtoCheckOnABrokenDatabaseReportsAndStartsNothing) {
    tlvtest::TempHome home;
    // The project's database is not SQLite, and its one folder is empty.
    tlvtest::build_silverstack(home.path(), R"({"instances": [{"name": "Silverstack",
        "projects": [{"id": "U1", "name": "Feature", "database": "not-sqlite",
                      "tree": [{"folder": "Day 1", "children": []}]}]}]})");
    tlvtest::write_file(
        home.file(QStringLiteral("Library/Application Support/Talvoren/settings/settings.json")),
        R"({"project": "Film", "silverstack_instance": "Silverstack",
            "silverstack_project": "Feature"})");
    Dialogs dialogs;
    tlvtest::ConsoleCapture console;
    TlvMainWindow w;
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // F3 moves to the dailies page, and reading the project then fails. An error dialog and stderr
    // give the reason, no job is added, and the window stays visible.
    QTest::keyClick(&w, Qt::Key_F3);
    // A short pause so that work queued by the key press can run.
    QTest::qWait(50);
    EXPECT_EQ(tlvtest::child<QStackedWidget>(&w, "page_stack")->currentWidget(),
              tlvtest::child(&w, "dailies_page"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.process()->run_count, 0);
    ASSERT_FALSE(dialogs.seen.isEmpty());
    EXPECT_TRUE(dialogs.seen.last().startsWith(
        QStringLiteral("error_dialog|Cannot read the Silverstack project: ")))
        << dialogs.seen.last().toStdString();
    EXPECT_TRUE(dialogs.seen.last().contains(QStringLiteral("not a database")));
    EXPECT_TRUE(console.err().join('\n').contains("Cannot read the Silverstack project: "));
}

namespace {
// Throws from event() for User events only; every other event goes on to QObject.
class Throwing : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw std::runtime_error("handler broke");
        return QObject::event(e);
    }
};
} // namespace

// The last guard: whatever escapes an event handler is logged and shown, never fatal.
TEST(MainWindow, AnExceptionFromAHandlerIsShownAndTheApplicationGoesOn) {
    tlvtest::TempHome home;
    tlvtest::ConsoleCapture console;
    Dialogs dialogs;
    Throwing target;
    QEvent event(QEvent::User);
    // sendEvent returns false here instead of letting the exception reach the test. The dialog
    // naming the message and the throwing frame arrives later, so the test waits for it.
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.seen.isEmpty(); }, 2000));
    EXPECT_TRUE(dialogs.seen[0].startsWith(
        QStringLiteral("error_dialog|An unexpected error occurred: handler broke")))
        << dialogs.seen[0].toStdString();
    EXPECT_TRUE(dialogs.seen[0].contains(QStringLiteral("Throwing::event")));
    EXPECT_TRUE(console.err().join('\n').contains("An unexpected error occurred: handler broke"));
}
