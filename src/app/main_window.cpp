/*
 * Builds the main window from a navigation column of side buttons, a stack of five pages, and a
 * right column of job cards above a status bar; every page shares the one job runner and the one
 * settings window made here. Page buttons and menu shortcuts both go through show_page and
 * key_click, which select the matching side button, show the page and may click a named button
 * inside it. Documentation and updates do their network work on other threads. Documentation opens
 * the online pages or falls back to the installed guide. An update fetches the version, then the
 * script and its signature, verifies them, starts the script detached, shows a timed progress
 * dialog and quits.
 */
#include "app/main_window.h"

#include "pages/connection_dialogs.h"
#include "pages/dailies_page.h"
#include "pages/eod_page.h"
#include "pages/lut_page.h"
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
#include <QPointer>
#include <QProgressDialog>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace {
// Maximum width of the page stack, in pixels.
constexpr int STACK_WIDTH = 400;

// A plain widget with zero margins that holds the navigation column.
class TlvNavBar : public QWidget {
public:
    TlvNavBar() { setContentsMargins(0, 0, 0, 0); }
};

// Runs blocking network work off the interface thread while the window keeps painting.
template <typename Fn> void run_off_ui(Fn fn) {
    // The finished signal is connected before start and queued to this thread, so even a fn that
    // ends at once still stops the loop once exec runs. User input is held back while painting and
    // timers go on, and wait makes sure the thread has fully ended before it is deleted. Because
    // the call blocks until then, fn may capture the caller's locals by reference, as
    // _check_version and _install_verified_script do.
    QThread* t = QThread::create(std::move(fn));
    QEventLoop loop;
    QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit);
    t->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    t->wait();
    delete t;
}

// Waits ms milliseconds while every kind of event, user input included, keeps being processed.
void pause_ms(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

// Delegates with default Options.
TlvMainWindow::TlvMainWindow(QWidget* parent) : TlvMainWindow(Options{}, parent) {}

TlvMainWindow::TlvMainWindow(Options options, QWidget* parent)
    : QMainWindow(parent), _options(std::move(options)) {
    // With no quit given, quitting ends the application; a caller-supplied quit replaces this in
    // _progress_then_quit.
    if (!_options.quit)
        _options.quit = [] { QApplication::quit(); };
    setWindowTitle(QStringLiteral("%1 (%2)").arg(tlv::NAME, tlv::VERSION));
    setGeometry(100, 100, 1300, 700);
    setStyleSheet(QStringLiteral("QMainWindow, QWidget { background-color: black; color: white; }"
                                 " QLabel { color: white; }"
                                 " QLineEdit { color: white; background-color: rgb(45, 45, 45); "
                                 "border: 1px solid black; }"
                                 " QCheckBox { color: white; }") +
                  Tlv::check_box_style());
    // The settings window comes first because every page constructor receives it.
    _build_settings_window();

    auto* central = new QWidget;
    auto* row = new QHBoxLayout(central);
    setCentralWidget(central);
    // The jobs column must exist before the pages, since each page is given _process and
    // _status_bar, both created there.
    QVBoxLayout* right = _build_jobs_column();
    _build_pages();
    row->addWidget(_build_nav());
    row->addWidget(_stack, 1);
    row->addLayout(right, 2);

    // Show on the watch page; a first start brings the settings in front.
    show();
    // Needs bt_watch, so it runs after _build_nav.
    show_page(bt_watch, watch_page);
    // An empty project setting counts as a first start and brings the settings window forward.
    if (tlv::SettingsValues::text(_settings_window->values.project).isEmpty())
        settings_click();

    // Menus come last: their actions refer to the pages and to named buttons inside them.
    build_menus();
}

void TlvMainWindow::_build_settings_window() {
    // Parented to the main window but flagged as a window of its own, so it is a separate
    // top-level window that is destroyed along with the main window.
    _settings_window = new TlvSettingsWindow(this);
    _settings_window->setObjectName(QStringLiteral("settings_window"));
    _settings_window->setWindowFlag(Qt::Window, true);
    connection_dialogs::install(_settings_window);
}

// The right column: the jobs area above the status bar, whose first pass of checks runs now.
QVBoxLayout* TlvMainWindow::_build_jobs_column() {
    auto* right = new QVBoxLayout;
    _jobs_scroll = new QScrollArea;
    _jobs_scroll->setWidgetResizable(true);
    _jobs_scroll->setStyleSheet(
        QStringLiteral("QScrollArea { border: none; background: transparent; color: white; }"));
    auto* jobs = new QWidget;
    _jobs_layout = new QVBoxLayout(jobs);
    _jobs_layout->setAlignment(Qt::AlignTop);
    _jobs_scroll->setWidget(jobs);
    right->addWidget(_jobs_scroll, 1);
    _status_bar = new TlvStatusBar;
    _status_bar->setObjectName(QStringLiteral("status_bar"));
    right->addWidget(_status_bar);
    // The runner places job cards in _jobs_layout inside _jobs_scroll; all pages reach it through
    // _process.
    _process = new TlvProcess(this, _jobs_layout, _jobs_scroll);
    return right;
}

// The page stack: each page takes its place here when it is built.
void TlvMainWindow::_build_pages() {
    _stack = new QStackedWidget;
    _stack->setObjectName(QStringLiteral("page_stack"));
    _stack->setMaximumWidth(STACK_WIDTH);
    TlvWatchPage::Options watch;
    // Only the watch page takes options, and of those only internet_probe is passed through from
    // this window's options.
    watch.internet_probe = _options.internet_probe;
    watch_page = new TlvWatchPage(_process, _settings_window, _status_bar, watch);
    dailies_page = new TlvDailiesPage(_process, _settings_window, _status_bar);
    lut_page = new TlvLutPage(_process, _settings_window);
    stills_page = new TlvStillsPage(_process, _settings_window);
    eod_page = new TlvEodPage(_process, _settings_window);
    // Each page gets an object name and joins the stack in this order, so stack index 0 is the
    // watch page.
    for (auto [page, name] : {std::pair{watch_page, "watch_page"},
                              {dailies_page, "dailies_page"},
                              {lut_page, "lut_page"},
                              {stills_page, "stills_page"},
                              {eod_page, "eod_page"}}) {
        page->setObjectName(QString::fromLatin1(name));
        _stack->addWidget(page);
    }
}

// The navigation column: the five pages, a stretch, then settings, documentation, feedback
// and update.
QWidget* TlvMainWindow::_build_nav() {
    auto* nav = new TlvNavBar;
    auto* col = new QVBoxLayout(nav);
    col->setContentsMargins(0, 0, 0, 0);
    // Stores the new button in the referenced member and appends it to _nav, whose buttons
    // show_page unselects.
    auto make = [&](TlvSideButton*& b, const QString& title, const QString& icon,
                    const char* name) {
        b = new TlvSideButton(title);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(QIcon(Tlv::icon(icon)));
        col->addWidget(b);
        _nav << b;
    };
    make(bt_watch, QStringLiteral("Watch"), tlv::WATCH_ICON, "bt_watch");
    make(bt_dailies, QStringLiteral("Dailies"), tlv::DAILIES_ICON, "bt_dailies");
    make(bt_lut, QStringLiteral("LUTs"), tlv::LUT_ICON, "bt_lut");
    make(bt_stills, QStringLiteral("Stills"), tlv::STILLS_ICON, "bt_stills");
    make(bt_eod, QStringLiteral("End of day"), tlv::EOD_ICON, "bt_eod");
    // The stretch pushes the four buttons after it to the bottom of the column.
    col->addStretch();
    make(bt_settings, QStringLiteral("Settings"), tlv::SETTINGS_ICON, "bt_settings");
    make(bt_doc, QStringLiteral("Documentation"), tlv::DOC_ICON, "bt_doc");
    make(bt_mail, QStringLiteral("Feedback"), tlv::MAIL_ICON, "bt_mail");
    make(bt_update, QStringLiteral("Update"), tlv::UPDATE_ICON, "bt_update");

    // Only these five buttons show pages; page_of maps each one to its page when clicked.
    for (auto* b : {bt_watch, bt_dailies, bt_lut, bt_stills, bt_eod})
        connect(b, &QPushButton::clicked, this, [this, b] { show_page(b, page_of(b)); });
    connect(bt_settings, &QPushButton::clicked, this, [this] { settings_click(); });
    connect(bt_doc, &QPushButton::clicked, this, [this] { documentation_click(); });
    // Feedback opens its address directly, without the reachability probe that documentation uses.
    connect(bt_mail, &QPushButton::clicked, this,
            [] { Tlv::url(product_server() + tlv::TLV_FEEDBACK_PATH); });
    connect(bt_update, &QPushButton::clicked, this, [this] { update_check(); });
    return nav;
}

TlvMainWindow::~TlvMainWindow() {
    // shutdown runs here and again in closeEvent, so a window that was closed and then destroyed
    // calls it twice.
    _process->shutdown();
}

QString TlvMainWindow::product_server() {
    // The environment variable overrides the built-in server; trailing slashes are chopped one at
    // a time, so a value ending in two slashes loses both before paths are appended.
    QString s = qEnvironmentVariable("TLV_PRODUCT_SERVER");
    if (s.isEmpty())
        s = tlv::PRODUCT_SERVER;
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// The one fixed pairing of page buttons and pages, read in both directions by page_of and
// button_of.
std::array<std::pair<TlvSideButton*, QWidget*>, 5> TlvMainWindow::_pages() const {
    return {{{bt_watch, watch_page},
             {bt_dailies, dailies_page},
             {bt_lut, lut_page},
             {bt_stills, stills_page},
             {bt_eod, eod_page}}};
}

QWidget* TlvMainWindow::page_of(TlvSideButton* b) const {
    for (const auto& [button, page] : _pages())
        if (button == b)
            return page;
    // A button not in the table falls back to the end-of-day page.
    return eod_page;
}

TlvSideButton* TlvMainWindow::button_of(QWidget* page) const {
    for (const auto& [button, shown] : _pages())
        if (shown == page)
            return button;
    // A page not in the table falls back to the end-of-day button.
    return bt_eod;
}

void TlvMainWindow::show_page(TlvSideButton* button, QWidget* page) {
    // Every button in _nav is unselected first, settings and the other four included, so only the
    // given button stays selected.
    for (auto* b : _nav)
        b->unselect();
    button->select();
    _stack->setCurrentWidget(page);
}

void TlvMainWindow::key_click(QWidget* page, QPushButton* button) {
    show_page(button_of(page), page);
    // A null button, from a page-only menu item or a name that findChild did not find, just shows
    // the page.
    if (button)
        button->click();
}

void TlvMainWindow::key_click(QWidget* page, const QString& button_name) {
    // Looks the button up by object name among the page's descendants; no match gives null.
    key_click(page, page->findChild<QPushButton*>(button_name));
}

void TlvMainWindow::settings_click(QPushButton* button) {
    // The window is shown again, raised and activated before any given button is clicked.
    _settings_window->hide();
    _settings_window->show();
    _settings_window->raise();
    _settings_window->activateWindow();
    if (button)
        button->click();
}

QAction* TlvMainWindow::menu_action(const QString& caption) const {
    // Searches every action under the menu bar for exactly this text and returns the first match,
    // or null.
    for (auto* a : menuBar()->findChildren<QAction*>())
        if (a->text() == caption)
            return a;
    return nullptr;
}

void TlvMainWindow::build_menus() {
    // An empty keys string leaves the action without a shortcut; this window is the connection
    // context, so the action stops calling fn once the window is gone.
    auto add = [this](QMenu* menu, const QString& caption, const QString& keys, auto fn) {
        auto* a = menu->addAction(caption);
        if (!keys.isEmpty())
            a->setShortcut(QKeySequence(keys));
        connect(a, &QAction::triggered, this, fn);
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    // Ctrl is Cmd on macOS, so this is each platform's usual key for settings.
    add(file, QStringLiteral("Settings"), QStringLiteral("Ctrl+,"), [this] { settings_click(); });
    add(file, QStringLiteral("Import settings"), QStringLiteral("Meta+I"), [this] {
        settings_click(
            _settings_window->findChild<QPushButton*>(QStringLiteral("load_settings_button")));
    });
    add(file, QStringLiteral("Export settings"), QStringLiteral("Meta+E"), [this] {
        settings_click(
            _settings_window->findChild<QPushButton*>(QStringLiteral("export_settings_button")));
    });
    add(file, QStringLiteral("Debug: show log file"), QString(), [] {
        try {
            // A failure to open the log folder is logged rather than thrown into the event loop.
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
    // F6 and F7 pass no button, so they only show their page.
    add(run, QStringLiteral("Rename a LUT file"), QStringLiteral("F6"),
        [this] { key_click(lut_page); });
    add(run, QStringLiteral("Render continuity PDF"), QStringLiteral("F7"),
        [this] { key_click(stills_page); });
    add(run, QStringLiteral("Sync project volume to shuttles and clouds"), QStringLiteral("F8"),
        [this] { key_click(eod_page, QStringLiteral("bt_shuttles")); });
    // Runs clear_all on the shared job runner.
    add(run, QStringLiteral("Clear all finished jobs"), QStringLiteral("X"),
        [this] { _process->clear_all(); });
}

void TlvMainWindow::documentation_click() {
    const QString online = product_server() + tlv::TLV_DOCS_PATH;
    // The button stays disabled until _open_documentation enables it again, so no second probe
    // starts while one is pending.
    bt_doc->setEnabled(false);
    // The QPointer turns null if the window is destroyed while the probe runs, and the result is
    // then dropped.
    QPointer<TlvMainWindow> self(this);
    const QString probe_url = product_server() + tlv::UPDATE_VERSION_PATH;
    // A server that does not answer may take the whole connect time-out: the window stays
    // usable meanwhile, and a window closed in between is left alone.
    QThread* probe = QThread::create([self, online, probe_url] {
        // Any answer at all means the server is there; its small version file is asked
        // rather than the whole document.
        std::optional<QString> unreachable;
        // Any exception means unreachable, carrying its message; a response of any kind, whatever
        // its status, counts as reachable.
        try {
            (void)tilo::http::request("GET", probe_url);
        } catch (const std::exception& e) {
            unreachable = QString::fromUtf8(e.what());
        }
        // Queued on the application object, so _open_documentation runs on the interface thread
        // and not on the probe thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, online, unreachable] {
                if (self)
                    self->_open_documentation(online, unreachable);
            },
            Qt::QueuedConnection);
    });
    // The thread deletes itself after it finishes; nothing waits for it.
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
}

void TlvMainWindow::_open_documentation(const QString& online,
                                        const std::optional<QString>& unreachable) {
    bt_doc->setEnabled(true);
    // No error recorded means the server answered, so the online documentation opens.
    if (!unreachable) {
        Tlv::url(online);
        return;
    }
    const QString guide = tlv::paths::guide();
    // An empty guide path means no guide is installed: only an error is logged and nothing opens.
    if (guide.isEmpty()) {
        tilo::log::ko(nullptr, QStringLiteral("The documentation server cannot be reached (%1: %2) "
                                              "and no user guide is installed.")
                                   .arg(online, *unreachable));
        return;
    }
    tilo::log::info(nullptr, QStringLiteral("The documentation server cannot be reached (%1: %2): "
                                            "opening the installed user guide %3")
                                 .arg(online, *unreachable, guide));
    Tlv::url(guide);
}

void TlvMainWindow::update_check() {
    const QString server = product_server();
    bt_update->setEnabled(false);
    // Enable switches bt_update back on at every exit from this method, including after
    // _progress_then_quit returns.
    struct Enable {
        QPushButton* b;
        ~Enable() { b->setEnabled(true); }
    } enable{bt_update};
    // Short-circuits: nothing is downloaded unless the version check returned true, and the
    // progress and quit follow only once the script has started.
    if (_check_version(server) && _install_verified_script(server))
        _progress_then_quit();
}

// The published version, trimmed; any other text than ours counts as new. True when the user
// wants the update.
bool TlvMainWindow::_check_version(const QString& server) {
    // version stays empty when the request throws, and error then holds the exception's message.
    std::optional<QString> version;
    QString error;
    run_off_ui([&] {
        try {
            version = QString::fromUtf8(tilo::http::get(server + tlv::UPDATE_VERSION_PATH).body)
                          .trimmed();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    if (!version) {
        tilo::log::ko(nullptr, error);
        Tlv::dialog(QStringLiteral("No internet connection. Impossible to check for updates."));
        return false;
    }
    // Exact text comparison after trimming, so any differing text, an older version included, is
    // offered as new.
    if (*version == tlv::VERSION) {
        Tlv::dialog(QStringLiteral("You are up-to-date\n(%1).").arg(*version));
        return false;
    }
    // True only when the user accepts the dialog.
    return Tlv::ok_dialog(QStringLiteral("New version is available:\n%1\n\nUpdate now? This will "
                                         "close and restart %2")
                              .arg(*version, tlv::NAME));
}

// The script runs only with a good Ed25519 signature (install.sh.sig beside it) from the key
// built into this program: a checksum from the same server would prove that the bytes arrived
// whole, not who published them. The verified bytes start from a private file, without
// waiting. True once the script runs.
bool TlvMainWindow::_install_verified_script(const QString& server) {
    QByteArray script, signature_file;
    QString error;
    // Both files are fetched on one thread; a failure of either one stops there and leaves its
    // message in error.
    run_off_ui([&] {
        try {
            script = tilo::http::get(server + tlv::INSTALL_SCRIPT_PATH).body;
            signature_file =
                tilo::http::get(server + tlv::INSTALL_SCRIPT_PATH + QStringLiteral(".sig")).body;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    if (!error.isEmpty()) {
        _refuse_update(QStringLiteral("could not download the install script or its signature "
                                      "(%1).")
                           .arg(error));
        return false;
    }
    // The checks run in order: key present, signature decodable, signature valid; the first one
    // that fails gives the reason shown.
    const QByteArray key = tilo::signature::update_public_key();
    const auto signature = tilo::signature::decode(signature_file);
    QString refused;
    if (key.isEmpty())
        refused = QStringLiteral("this build has no valid update key.");
    else if (!signature)
        refused = QStringLiteral("the signature of the install script is missing or unreadable.");
    else if (!tilo::signature::verify(script, *signature, key))
        refused = QStringLiteral("the install script does not carry a good signature.");
    if (!refused.isEmpty()) {
        _refuse_update(refused);
        return false;
    }

    // The XXXXXX part is replaced by unique characters; with auto-removal off, the file outlives
    // this object so bash can still read it after this method returns.
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("talvoren-install-XXXXXX.sh")));
    file.setAutoRemove(false);
    // A failed open, a short write or a failed flush all refuse the update.
    if (!file.open() || file.write(script) != script.size() || !file.flush()) {
        _refuse_update(
            QStringLiteral("could not store the install script (%1).").arg(file.errorString()));
        return false;
    }
    file.close();
    // An empty result counts as started; any other text is treated as failure.
    if (!platform::ChildProcess::start_detached({QStringLiteral("bash"), file.fileName()})
             .isEmpty()) {
        _refuse_update(QStringLiteral("bash could not be started."));
        return false;
    }
    return true;
}

void TlvMainWindow::_refuse_update(const QString& why) {
    // The same reason goes both to the log and to the dialog.
    tilo::log::ko(nullptr, "Update not installed:", why);
    Tlv::dialog(QStringLiteral("The update was not installed: %1\nNothing was changed.").arg(why));
}

// A progress dialog while the install script works, then the application ends.
void TlvMainWindow::_progress_then_quit() {
    // The unique_ptr owns the dialog and destroys it before quit is called.
    std::unique_ptr<QProgressDialog> progress(
        Tlv::progress(QStringLiteral("Downloading update..."), this));
    progress->setValue(0);
    progress->show();
    // Nine pauses of update_step_ms each move the bar from 10 to 90 percent; with 500 ms steps
    // that is 4.5 s before quitting. The bar follows time alone, not the script's state.
    for (int step = 1; step <= 9; ++step) {
        pause_ms(_options.update_step_ms);
        progress->setValue(step * 10);
    }
    progress.reset();
    _options.quit();
}

void TlvMainWindow::closeEvent(QCloseEvent* e) {
    // Jobs are shut down before the window closes, and the settings window, a separate top-level
    // window, is hidden along with it.
    _process->shutdown();
    _settings_window->hide();
    QMainWindow::closeEvent(e);
}
