/*
 * Declares the main window: a set of side buttons, a stacked widget that shows one page at a time,
 * a scrollable column named for jobs, and a process object that the window exposes read-only. The
 * buttons, page slots and process pointer all start null. Each page slot stays null until that
 * page is built.
 */
#pragma once

#include <QMainWindow>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TlvProcess;
class TlvSideButton;

// A shared width constant, visible to every file that includes this header.
inline constexpr int _TLV_STACK_WIDTH = 400;

class TlvMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TlvMainWindow(QWidget* parent = nullptr);
    ~TlvMainWindow() override;

    TlvProcess* process() const { return _process; }
    QStackedWidget* stack() const { return _stack; }

    void show_page(TlvSideButton* button, QWidget* page);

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

    // The five pages (empty places until each is built).
    QWidget* watch_page = nullptr;
    QWidget* dailies_page = nullptr;
    QWidget* lut_page = nullptr;
    QWidget* stills_page = nullptr;
    QWidget* eod_page = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QStackedWidget* _stack = nullptr;
    QScrollArea* _jobs_scroll = nullptr;
    QVBoxLayout* _jobs_layout = nullptr;
    TlvProcess* _process = nullptr;
    // The side buttons kept in one list.
    QList<TlvSideButton*> _nav;
};
