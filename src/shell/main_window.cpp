/*
 * Builds the application's main window: a settings window given two connect dialogs, a jobs area
 * driven by a TlvProcess, a stack of five tool pages, a side column of navigation buttons, and the
 * menus. Menu entries reach page buttons by object name through key_click, which first shows the
 * page and selects its side button. update_check fetches the published version, then an install
 * script and its signature off the interface thread, verifies the signature, starts the script
 * detached and quits. Closing and destruction both shut the job runner down.
 */
#include "shell/main_window.h"

#include "pages/dailies_page.h"
#include "pages/daylight_ui.h"
#include "pages/eod_page.h"
#include "pages/lut_page.h"
#include "pages/silverstack_ui.h"
#include "pages/stills_page.h"
#include "pages/watch_page.h"
#include "platform/child_process.h"
#include "platform/paths.h"
#include "shell/buttons.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "shell/tlv.h"
#include "tilo/constants.h"
#include "tilo/fs.h"
#include "tilo/http.h"
#include "tilo/log.h"
#include "tilo/signature.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenuBar>
#include <QProgressDialog>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace {
class TlvNavBar : public QWidget {
public:
    TlvNavBar() { setContentsMargins(0, 0, 0, 0); }
};

// Runs blocking network work off the interface thread while the window keeps painting.
template <typename Fn> void run_off_ui(Fn fn) {
    // Waiting on the thread's finished signal, rather than on wait alone, keeps the window
    // painting; the signal is queued to this thread, so it cannot be lost before the loop starts.
    QThread* t = QThread::create(std::move(fn));
    QEventLoop loop;
    QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit);
    t->start();
    // User input is excluded, so no click can start a second network call while this one runs.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Finished has been emitted, but wait makes sure the thread has fully ended before it is
    // deleted.
    t->wait();
    delete t;
}

void pause_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // Unlike run_off_ui, this loop still takes user input.
    loop.exec();
}
} // namespace

TlvMainWindow::TlvMainWindow(QWidget* parent) : QMainWindow(parent) {
    // 1. Title, geometry, style, and the settings window (which loads the settings).
    setWindowTitle(QStringLiteral("%1 (%2)").arg(tlv::NAME, tlv::VERSION));
    setGeometry(100, 100, 1300, 700);
    setStyleSheet(QStringLiteral(
        "QMainWindow, QWidget { background-color: black; color: white; }"
        " QLabel { color: white; }"
        " QLineEdit { color: white; background-color: rgb(45, 45, 45); border: 1px solid black; }"
        " QCheckBox { color: white; }"));
    settings_window = new TlvSettingsWindow(this);
    // Parented to the main window but shown as a top-level window of its own.
    settings_window->setWindowFlag(Qt::Window, true);
    settings_window->silverstack_dialog =
        [](const QString& volume) -> std::optional<TlvSettingsWindow::SilverstackChoice> {
        auto project = TlvSilverstackUI::connect_dialog(volume);
        // Closing the connect dialog without a project gives no choice, and the settings stay as
        // they were.
        if (!project)
            return std::nullopt;
        return TlvSettingsWindow::SilverstackChoice{project, project->instance,
                                                    project->projectName};
    };
    settings_window->daylight_dialog = []() -> std::optional<TlvSettingsWindow::DaylightChoice> {
        const auto choice = TlvDaylightUI::connect_dialog();
        // An empty job name counts as a cancelled dialog.
        if (choice.job.isEmpty())
            return std::nullopt;
        return TlvSettingsWindow::DaylightChoice{choice.job, choice.template_scene};
    };
    // Kept in a member that update_check calls after starting the installer.
    quit_app = [] { QApplication::quit(); };

    auto* central = new QWidget;
    auto* row = new QHBoxLayout(central);
    setCentralWidget(central);

    // 2. Right column: jobs area above the status bar.
    auto* right = new QVBoxLayout;
    _jobs_scroll = new QScrollArea;
    _jobs_scroll->setWidgetResizable(true);
    _jobs_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { border: none; background: transparent; color: white; }"));
    auto* jobs = new QWidget;
    _jobs_layout = new QVBoxLayout(jobs);
    // Cards gather at the top instead of spreading over the whole area.
    _jobs_layout->setAlignment(Qt::AlignTop);
    _jobs_scroll->setWidget(jobs);
    right->addWidget(_jobs_scroll, 1);
    // The status bar at the foot of the right column; its first pass of checks runs now.
    status_bar = new TlvStatusBar;
    right->addWidget(status_bar);
    // The runner gets the jobs layout and the scroll area, so add can place each card and scroll
    // to it.
    _process = new TlvProcess(this, _jobs_layout, _jobs_scroll);

    // 3. Page stack (each page takes its place here when it is built), then navigation.
    _stack = new QStackedWidget;
    _stack->setMaximumWidth(_TLV_STACK_WIDTH);
    watch_page = new TlvWatchPage(_process, settings_window, status_bar);
    auto* dailies = new TlvDailiesPage(_process, settings_window, status_bar);
    dailies_page = dailies;
    lut_page = new TlvLutPage(_process, settings_window);
    stills_page = new TlvStillsPage(_process, settings_window);
    auto* eod = new TlvEodPage(_process, settings_window);
    eod_page = eod;
    // The menus find the page buttons by these names.
    for (auto [button, name] :
         {std::pair<QPushButton*, const char*>{dailies->bt_daylight_sync, "bt_daylight_sync"},
          {dailies->bt_resolve_sync, "bt_resolve_sync"},
          {dailies->bt_lto_check, "bt_lto_check"},
          {dailies->bt_ffmpeg_convert, "bt_ffmpeg_convert"},
          {dailies->bt_ffmpeg_concat, "bt_ffmpeg_concat"},
          {eod->bt_shuttles, "bt_shuttles"}})
        button->setObjectName(QString::fromLatin1(name));
    for (QWidget* page : {watch_page, dailies_page, lut_page, stills_page, eod_page})
        _stack->addWidget(page);

    auto* nav = new TlvNavBar;
    auto* col = new QVBoxLayout(nav);
    col->setContentsMargins(0, 0, 0, 0);
    // Every button is also kept in _nav, so show_page can unselect them all.
    auto make = [&](TlvSideButton*& b, const QString& title, const QString& icon) {
        b = new TlvSideButton(title);
        b->setIcon(QIcon(Tlv::icon(icon)));
        col->addWidget(b);
        _nav << b;
    };
    make(bt_watch, QStringLiteral("Watch"), tlv::WATCH_ICON);
    make(bt_dailies, QStringLiteral("Dailies"), tlv::DAILIES_ICON);
    make(bt_lut, QStringLiteral("LUTs"), tlv::LUT_ICON);
    make(bt_stills, QStringLiteral("Stills"), tlv::STILLS_ICON);
    make(bt_eod, QStringLiteral("End of day"), tlv::EOD_ICON);
    col->addStretch();
    make(bt_settings, QStringLiteral("Settings"), tlv::SETTINGS_ICON);
    make(bt_doc, QStringLiteral("Documentation"), tlv::DOC_ICON);
    make(bt_mail, QStringLiteral("Feedback"), tlv::MAIL_ICON);
    make(bt_update, QStringLiteral("Update"), tlv::UPDATE_ICON);

    // Only these five buttons switch pages; the others open settings, links or the update check.
    for (auto* b : {bt_watch, bt_dailies, bt_lut, bt_stills, bt_eod})
        connect(b, &QPushButton::clicked, this, [this, b] { show_page(b, page_of(b)); });
    connect(bt_settings, &QPushButton::clicked, this, [this] { settings_click(); });
    connect(bt_doc, &QPushButton::clicked, this,
            [] { Tlv::url(product_server() + tlv::TLV_DOCS_PATH); });
    connect(bt_mail, &QPushButton::clicked, this,
            [] { Tlv::url(product_server() + tlv::TLV_FEEDBACK_PATH); });
    connect(bt_update, &QPushButton::clicked, this, [this] { update_check(); });

    row->addWidget(nav);
    row->addWidget(_stack, 1);
    row->addLayout(right, 2);

    // 4 and 5. Show on the watch page; a first start brings the settings in front.
    show();
    show_page(bt_watch, watch_page);
    // An empty project setting counts as a first start.
    if (tlv::SettingsValues::text(settings_window->values.project).isEmpty())
        settings_click();

    // 6.
    build_menus();
}

TlvMainWindow::~TlvMainWindow() {
    _process->shutdown();
}

QString TlvMainWindow::product_server() {
    QString s = qEnvironmentVariable("TLV_PRODUCT_SERVER");
    if (s.isEmpty())
        s = tlv::PRODUCT_SERVER;
    // Trailing slashes are removed so that appending a path gives one slash: "host//" becomes
    // "host".
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

QWidget* TlvMainWindow::page_of(TlvSideButton* b) const {
    if (b == bt_watch)
        return watch_page;
    if (b == bt_dailies)
        return dailies_page;
    if (b == bt_lut)
        return lut_page;
    if (b == bt_stills)
        return stills_page;
    // Any button other than the first four maps to the end-of-day page.
    return eod_page;
}

TlvSideButton* TlvMainWindow::button_of(QWidget* page) const {
    if (page == watch_page)
        return bt_watch;
    if (page == dailies_page)
        return bt_dailies;
    if (page == lut_page)
        return bt_lut;
    if (page == stills_page)
        return bt_stills;
    // Any page other than the first four maps to the end-of-day button.
    return bt_eod;
}

void TlvMainWindow::show_page(TlvSideButton* button, QWidget* page) {
    for (auto* b : _nav)
        b->unselect();
    button->select();
    _stack->setCurrentWidget(page);
}

void TlvMainWindow::key_click(QWidget* page, QPushButton* button) {
    show_page(button_of(page), page);
    if (button)
        button->click();
}

void TlvMainWindow::key_click(QWidget* page, const QString& button_name) {
    // If no button has that name, findChild gives null and the page is only shown.
    key_click(page, page->findChild<QPushButton*>(button_name));
}

void TlvMainWindow::settings_click(QPushButton* button) {
    // Hiding and showing again, then raising and activating, brings an already open settings
    // window to the front.
    settings_window->hide();
    settings_window->show();
    settings_window->raise();
    settings_window->activateWindow();
    if (button)
        button->click();
}

QAction* TlvMainWindow::menu_action(const QString& caption) const {
    // The first action with exactly this caption wins; null when none matches.
    for (auto* a : menuBar()->findChildren<QAction*>())
        if (a->text() == caption)
            return a;
    return nullptr;
}

void TlvMainWindow::build_menus() {
    auto add = [this](QMenu* menu, const QString& caption, const QString& keys, auto fn) {
        auto* a = menu->addAction(caption);
        // An empty key string leaves the action without a shortcut.
        if (!keys.isEmpty())
            a->setShortcut(QKeySequence(keys));
        connect(a, &QAction::triggered, this, fn);
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    add(file, QStringLiteral("Import settings"), QStringLiteral("Meta+I"),
        [this] { settings_click(settings_window->load_settings_button); });
    add(file, QStringLiteral("Export settings"), QStringLiteral("Meta+E"),
        [this] { settings_click(settings_window->export_settings_button); });
    add(file, QStringLiteral("Debug: show log file"), QString(), [] {
        try {
            tilo::fs::finder(tlv::paths::logdir());
        } catch (const std::exception& e) {
            tilo::log::ko(nullptr, e);
        }
    });

    QMenu* watch = menuBar()->addMenu(QStringLiteral("Watch"));
    add(watch, QStringLiteral("Trigger watch Daylight"), QStringLiteral("D"),
        [this] { key_click(watch_page, QStringLiteral("bt_flapi_notif")); });
    add(watch, QStringLiteral("Trigger w. DaVinci Resolve"), QStringLiteral("R"),
        [this] { key_click(watch_page, QStringLiteral("bt_resolve_notif")); });
    add(watch, QStringLiteral("Trigger watch Silverstack"), QStringLiteral("S"),
        [this] { key_click(watch_page, QStringLiteral("bt_silverstack_notif")); });

    QMenu* run = menuBar()->addMenu(QStringLiteral("Run"));
    add(run, QStringLiteral("Sync Daylight from Silverstack library"), QStringLiteral("F1"),
        [this] { key_click(dailies_page, QStringLiteral("bt_daylight_sync")); });
    add(run, QStringLiteral("Sync Resolve from Silverstack library"), QStringLiteral("F2"),
        [this] { key_click(dailies_page, QStringLiteral("bt_resolve_sync")); });
    add(run, QStringLiteral("Compare LTO checksums with Silverstack"), QStringLiteral("F3"),
        [this] { key_click(dailies_page, QStringLiteral("bt_lto_check")); });
    add(run, QStringLiteral("Convert video files"), QStringLiteral("F4"),
        [this] { key_click(dailies_page, QStringLiteral("bt_ffmpeg_convert")); });
    add(run, QStringLiteral("Concatenate video files"), QStringLiteral("F5"),
        [this] { key_click(dailies_page, QStringLiteral("bt_ffmpeg_concat")); });
    add(run, QStringLiteral("Rename a LUT file"), QStringLiteral("F6"),
        [this] { key_click(lut_page); });
    add(run, QStringLiteral("Render continuity PDF"), QStringLiteral("F7"),
        [this] { key_click(stills_page); });
    add(run, QStringLiteral("Sync project volume to shuttles and clouds"), QStringLiteral("F8"),
        [this] { key_click(eod_page, QStringLiteral("bt_shuttles")); });
    add(run, QStringLiteral("Clear all finished jobs"), QStringLiteral("X"),
        [this] { _process->clear_all(); });
}

void TlvMainWindow::update_check() {
    const QString server = product_server();
    bt_update->setEnabled(false);
    // Re-enables the Update button on every return path, including each refusal.
    struct Enable {
        QPushButton* b;
        ~Enable() { b->setEnabled(true); }
    } enable{bt_update};

    // 1 and 2. The published version, trimmed; any other text counts as new.
    std::optional<QString> version;
    QString error;
    run_off_ui([&] {
        try {
            // Only the trimmed body is compared; any text other than the built-in version, even an
            // older one, is offered as new.
            version = QString::fromUtf8(tilo::http::get(server + tlv::UPDATE_VERSION_PATH).body)
                          .trimmed();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    // version stays empty when the request threw, and the error text goes to the log.
    if (!version) {
        tilo::log::ko(nullptr, error);
        Tlv::dialog(QStringLiteral("No internet connection. Impossible to check for updates."));
        return;
    }
    if (*version == tlv::VERSION) {
        Tlv::dialog(QStringLiteral("You are up-to-date\n(%1).").arg(*version));
        return;
    }
    // 3.
    if (!Tlv::ok_dialog(QStringLiteral("New version is available:\n%1\n\nUpdate now? This will "
                                       "close and restart %2")
                            .arg(*version, tlv::NAME)))
        return;

    // 4. The script runs only with a good Ed25519 signature (install.sh.sig beside it) from
    // the key built into this program: a checksum from the same server would prove that the
    // bytes arrived whole, not who published them.
    QByteArray script, signature_file;
    run_off_ui([&] {
        try {
            script = tilo::http::get(server + tlv::INSTALL_SCRIPT_PATH).body;
            signature_file =
                tilo::http::get(server + tlv::INSTALL_SCRIPT_PATH + QStringLiteral(".sig")).body;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    // Logs why and tells the user nothing was changed; every failure after the download goes
    // through here.
    auto refuse = [](const QString& why) {
        tilo::log::ko(nullptr, "Update not installed:", why);
        Tlv::dialog(
            QStringLiteral("The update was not installed: %1\nNothing was changed.").arg(why));
    };
    if (!error.isEmpty())
        return refuse(QStringLiteral("could not download the install script or its signature "
                                     "(%1).")
                          .arg(error));
    // Checks run in order: key present, signature readable, signature valid for the script bytes;
    // the first failure refuses.
    const QByteArray key = tilo::signature::update_public_key();
    if (key.isEmpty())
        return refuse(QStringLiteral("this build has no valid update key."));
    const auto signature = tilo::signature::decode(signature_file);
    if (!signature)
        return refuse(QStringLiteral("the signature of the install script is missing or "
                                     "unreadable."));
    if (!tilo::signature::verify(script, *signature, key))
        return refuse(QStringLiteral("the install script does not carry a good signature."));

    // 5. Start the verified bytes, from a private file, without waiting.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("talvoren-install-XXXXXX.sh")));
    // Kept on disk after the file object goes away, because bash reads it after this method
    // returns.
    file.setAutoRemove(false);
    // A short write or a failed flush refuses the install rather than running a partial script.
    if (!file.open() || file.write(script) != script.size() || !file.flush())
        return refuse(
            QStringLiteral("could not store the install script (%1).").arg(file.errorString()));
    file.close();
    // start_detached returns an error text; a non-empty text means bash did not start.
    if (!platform::ChildProcess::start_detached({QStringLiteral("bash"), file.fileName()})
             .isEmpty())
        return refuse(QStringLiteral("bash could not be started."));

    // 6 and 7.
    std::unique_ptr<QProgressDialog> progress(
        Tlv::progress(QStringLiteral("Downloading update..."), this));
    progress->setValue(0);
    progress->show();
    // Nine steps of update_step_ms each bring the bar to 90 before the program quits for the
    // installer.
    for (int step = 1; step <= 9; ++step) {
        pause_ms(update_step_ms);
        progress->setValue(step * 10);
    }
    progress.reset();
    if (quit_app)
        quit_app();
}

void TlvMainWindow::closeEvent(QCloseEvent* e) {
    _process->shutdown();
    settings_window->hide();
    QMainWindow::closeEvent(e);
}
