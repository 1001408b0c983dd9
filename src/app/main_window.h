#pragma once
// The main window: navigation column, page stack, jobs area above the status bar, and the
// menus. It builds the settings window, the status bar, the job runner and the five pages,
// and hands each page what it works with.

#include <QMainWindow>

#include <array>
#include <functional>
#include <optional>
#include <utility>

class QAction;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TlvProcess;
class TlvSettingsWindow;
class TlvSideButton;
class TlvStatusBar;

class TlvMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // What the window uses of the outside world. The update check: the pause between
    // progress steps, and how the application ends once the install script runs. The watch
    // page's network probe. Tests shorten, record or answer these.
    struct Options {
        int update_step_ms = 1000;
        std::function<void()> quit;           // empty: QApplication::quit
        std::function<bool()> internet_probe; // empty: Tlv::check_internet
    };

    explicit TlvMainWindow(QWidget* parent = nullptr);
    explicit TlvMainWindow(Options options, QWidget* parent = nullptr);
    ~TlvMainWindow() override;

    TlvProcess* process() const { return _process; }

    // Widgets carry object names: the navigation buttons "bt_watch" to "bt_update", the pages
    // "watch_page", "dailies_page", "lut_page", "stills_page" and "eod_page" in the
    // "page_stack", and "settings_window" and "status_bar".
    void show_page(TlvSideButton* button, QWidget* page);
    // Shows the page with its navigation button, then clicks the page's button if one is
    // given, exactly as a mouse click would.
    void key_click(QWidget* page, QPushButton* button = nullptr);
    // The same, finding the button by its object name on the page (pages name their tool
    // buttons "bt_daylight_sync" and so on); a page without it is only shown.
    void key_click(QWidget* page, const QString& button_name);
    // Brings the settings window to the front, then clicks the given button of it.
    void settings_click(QPushButton* button = nullptr);
    // The Update button: version file, then a verified install script.
    void update_check();
    // The Documentation button: the online document when the product server answers, else
    // the guide installed with the application. The server is asked off the interface thread.
    void documentation_click();

    // Where the product's files are fetched: TLV_PRODUCT_SERVER, else the build setting.
    static QString product_server();

    // Menu entries by their caption, for tests and pages.
    QAction* menu_action(const QString& caption) const;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The window is built in this order: the settings window (which loads the settings), the
    // jobs column with the status bar and the job runner, the pages, the navigation column.
    void _build_settings_window();
    QVBoxLayout* _build_jobs_column();
    void _build_pages();
    QWidget* _build_nav();
    void build_menus();
    // The page buttons and their pages, in the navigation's order.
    std::array<std::pair<TlvSideButton*, QWidget*>, 5> _pages() const;
    QWidget* page_of(TlvSideButton* button) const;
    TlvSideButton* button_of(QWidget* page) const;

    // The steps of the update check; each says why it stops.
    bool _check_version(const QString& server);
    bool _install_verified_script(const QString& server);
    void _refuse_update(const QString& why);
    void _progress_then_quit();
    // unreachable: why the product server did not answer, nothing when it did.
    void _open_documentation(const QString& online, const std::optional<QString>& unreachable);

    Options _options;
    TlvSettingsWindow* _settings_window = nullptr;
    TlvStatusBar* _status_bar = nullptr;
    QStackedWidget* _stack = nullptr;
    QScrollArea* _jobs_scroll = nullptr;
    QVBoxLayout* _jobs_layout = nullptr;
    TlvProcess* _process = nullptr;
    QList<TlvSideButton*> _nav;

    // Navigation buttons, in column order.
    TlvSideButton* bt_watch = nullptr;
    TlvSideButton* bt_dailies = nullptr;
    TlvSideButton* bt_lut = nullptr;
    TlvSideButton* bt_stills = nullptr;
    TlvSideButton* bt_eod = nullptr;
    TlvSideButton* bt_settings = nullptr;
    TlvSideButton* bt_doc = nullptr;
    TlvSideButton* bt_mail = nullptr;
    TlvSideButton* bt_update = nullptr;

    // The five pages.
    QWidget* watch_page = nullptr;
    QWidget* dailies_page = nullptr;
    QWidget* lut_page = nullptr;
    QWidget* stills_page = nullptr;
    QWidget* eod_page = nullptr;
};
