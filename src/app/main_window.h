#pragma once

#include <QMainWindow>

#include <functional>

class QAction;
class QPushButton;
class QScrollArea;
class TlvSettingsWindow;
class TlvStatusBar;
class QStackedWidget;
class QVBoxLayout;
class TlvProcess;
class TlvSideButton;

inline constexpr int _TLV_STACK_WIDTH = 400;

class TlvMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TlvMainWindow(QWidget* parent = nullptr);
    ~TlvMainWindow() override;

    TlvProcess* process() const { return _process; }
    QStackedWidget* stack() const { return _stack; }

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

    // Where the product's files are fetched: TLV_PRODUCT_SERVER, else the build setting.
    static QString product_server();

    TlvSettingsWindow* settings_window = nullptr;
    TlvStatusBar* status_bar = nullptr;
    // Menu entries by their caption, for tests and pages.
    QAction* menu_action(const QString& caption) const;

    // Update check knobs: the pause between progress steps, and how the application ends
    // once the install script runs (tests replace both).
    int update_step_ms = 1000;
    std::function<void()> quit_app;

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

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void build_menus();
    QWidget* page_of(TlvSideButton* button) const;
    TlvSideButton* button_of(QWidget* page) const;

    QStackedWidget* _stack = nullptr;
    QScrollArea* _jobs_scroll = nullptr;
    QVBoxLayout* _jobs_layout = nullptr;
    TlvProcess* _process = nullptr;
    QList<TlvSideButton*> _nav;
};
