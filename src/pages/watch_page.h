#pragma once
// The watch page: one toggle per outside application. While a toggle is on, the page keeps a
// single-pass watch job of that service going, starting the next pass on a timer tick once the
// previous one has ended well, and switching the toggle off when one fails.

#include "tilo/constants.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class TlvProcess;
class TlvSettingsWindow;
class TlvStatusBar;
class TlvToggleButton;
enum class TlvJobOutcome;

namespace DaVinciAccess {
class Project;
}
namespace SilverstackAccess {
class Project;
}

class TlvWatchPage : public QWidget {
    Q_OBJECT
public:
    // How long the page waits: between timer ticks, and after each watcher call of a tick;
    // and the network probe, run on a worker thread at every toggle change (empty:
    // Tlv::check_internet). Tests and benchmarks shorten the waits and answer the probe.
    struct Options {
        int interval_ms = tlv::TLV_WATCH_INTERVAL;
        int pause_ms = 1000;
        std::function<bool()> internet_probe;
    };
    enum Service { Daylight, Resolve, Silverstack };

    TlvWatchPage(TlvProcess* runner, TlvSettingsWindow* settings, TlvStatusBar* status_bar,
                 QWidget* parent = nullptr);
    TlvWatchPage(TlvProcess* runner, TlvSettingsWindow* settings, TlvStatusBar* status_bar,
                 Options options, QWidget* parent = nullptr);
    ~TlvWatchPage() override;

    using Watcher = void (TlvWatchPage::*)();

    // Watcher operations: run when a watcher starts and on every timer tick.
    void _daylight_wrapper();
    void _resolve_wrapper();
    void _silverstack_wrapper();

    // The watchers switched on, in the order they were.
    const QList<Watcher>& watchers() const { return active_watchers; }
    // The job index of the service's last watch job; TLV_NO_PREV_CALL before the first.
    int last_call(Service s) const;
    // What a tick pass looks like from outside: true from a tick until its last pause ended.
    bool tick_in_progress() const { return _pass_running; }
    // True while a toggle change waits for its network probe or is being handled.
    bool click_pending() const { return !_clicks.empty(); }

    // The toggles are named "bt_flapi_notif", "bt_resolve_notif" and "bt_silverstack_notif",
    // the settings links "connect_link" and "api_link", the tick timer "watch_timer".

Q_SIGNALS:
    // After each watcher call of a tick, with the watcher's service key (tests, benchmarks).
    void watcher_called(const QString& service);
    // When a toggle change has been handled to its end.
    void click_handled(const QString& service);

private:
    struct Click {
        Service service;
        bool on;                    // the toggle's state right after that click
        std::optional<bool> online; // the probe's answer, once it has come back
        quint64 id;
    };

    void _build(const Options& options);
    void _toggle_clicked(Service s);
    void _probe_done(quint64 id, bool online);
    void _handle_clicks();
    void _apply_click(const Click& click);
    void _start_watcher(Service s);
    void _tick();
    void _tick_step();
    void _job_ended(int idx, TlvJobOutcome outcome);
    // One watcher operation, shared by the three wrappers.
    void _wrapper(Service s);
    bool _reachable(Service s);
    int _start_job(Service s);

    TlvToggleButton* _toggle(Service s) const;
    int& _last_call(Service s);
    static QString _key(Service s);
    static Watcher _watcher(Service s);

    TlvProcess* processes;
    TlvSettingsWindow* settings;
    TlvStatusBar* status;
    QTimer* timer;
    QList<Watcher> active_watchers;
    int flapi_last_call = tlv::TLV_NO_PREV_CALL;
    int resolve_last_call = tlv::TLV_NO_PREV_CALL;
    int silverstack_last_call = tlv::TLV_NO_PREV_CALL;
    std::shared_ptr<DaVinciAccess::Project> resolve_project;
    std::shared_ptr<SilverstackAccess::Project> silverstack_project;

    TlvToggleButton* bt_flapi_notif;
    TlvToggleButton* bt_resolve_notif;
    TlvToggleButton* bt_silverstack_notif;

    std::function<bool()> internet_probe;
    int _pause_ms;
    std::deque<Click> _clicks;
    quint64 _next_click = 0;
    bool _handling = false;
    QList<Watcher> _pass;
    qsizetype _pass_pos = 0;
    bool _pass_running = false;
};
