/*
 * Runs the watch page. Three toggles switch watchers for Daylight, DaVinci Resolve and
 * Silverstack, and a repeating timer calls each active watcher in turn. A click queues a Click and
 * probes the internet on a worker thread; _handle_clicks then applies the queued clicks strictly
 * in click order once each probe has answered. Switching on connects to the service and calls
 * _start_watcher; switching off removes the watcher and resets its status light. Each watcher
 * call, through _wrapper, starts a job only when the service's last job is neither running nor
 * failed, and the job index is kept per service.
 */
#include "pages/watch_page.h"

#include "pages/daylight_ui.h"
#include "pages/resolve_ui.h"
#include "pages/silverstack_ui.h"
#include "processes/daylight.h"
#include "processes/resolve.h"
#include "processes/silverstack.h"
#include "shell/buttons.h"
#include "shell/job_runner.h"
#include "shell/logo.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "shell/tlv.h"
#include "tilo/log.h"

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {
const QString NO_INTERNET =
    QStringLiteral("Warning: you have no active internet connection. External notifications will "
                   "not be sent.");

// Runs an outside read of a handler; an error is reported on the console and counts as "no".
template <typename Fn> auto guarded(const char* what, Fn fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, what, e.what());
    } catch (...) {
        tilo::log::ko(nullptr, what, "unknown error");
    }
    // Reached only after a catch: a value-initialised result, so false for a bool and an empty
    // handle for a shared pointer.
    return {};
}

} // namespace

TlvWatchPage::TlvWatchPage(TlvProcess* runner, TlvSettingsWindow* settings_window,
                           TlvStatusBar* status_bar, QWidget* parent)
    : TlvWatchPage(runner, settings_window, status_bar, Options{}, parent) {}

TlvWatchPage::TlvWatchPage(TlvProcess* runner, TlvSettingsWindow* settings_window,
                           TlvStatusBar* status_bar, Options options, QWidget* parent)
    : QWidget(parent), processes(runner), settings(settings_window), status(status_bar),
      internet_probe(std::move(options.internet_probe)), _pause_ms(options.pause_ms) {
    // A probe given in Options replaces the default internet check.
    if (!internet_probe)
        internet_probe = [] { return Tlv::check_internet(); };
    _build(options);
}

TlvWatchPage::~TlvWatchPage() = default;

void TlvWatchPage::_build(const Options& options) {
    auto* column = new QVBoxLayout(this);
    bt_flapi_notif = new TlvToggleButton(QStringLiteral("Watch Daylight"));
    bt_resolve_notif = new TlvToggleButton(QStringLiteral("Watch DaVinci Resolve"));
    bt_silverstack_notif = new TlvToggleButton(QStringLiteral("Watch Silverstack"));
    // The Watch menu finds the toggles by these names.
    bt_flapi_notif->setObjectName(QStringLiteral("bt_flapi_notif"));
    bt_resolve_notif->setObjectName(QStringLiteral("bt_resolve_notif"));
    bt_silverstack_notif->setObjectName(QStringLiteral("bt_silverstack_notif"));
    for (Service s : {Daylight, Resolve, Silverstack}) {
        column->addWidget(_toggle(s));
        // Each toggle's clicked signal passes its own service to _toggle_clicked.
        connect(_toggle(s), &QPushButton::clicked, this, [this, s] { _toggle_clicked(s); });
    }
    auto* connect_link = settings->link(QStringLiteral("Connect Resolve and Silverstack projects"),
                                        TlvSettingsWindow::Section::External);
    connect_link->setObjectName(QStringLiteral("connect_link"));
    auto* api_link = settings->link(QStringLiteral("Set API URL to send notification"),
                                    TlvSettingsWindow::Section::Api);
    api_link->setObjectName(QStringLiteral("api_link"));
    column->addWidget(connect_link);
    column->addWidget(api_link);
    column->addStretch();
    column->addWidget(new TlvLogo);

    // Lets _job_ended reset the light of a cancelled watch job.
    connect(processes, &TlvProcess::ended, this, &TlvWatchPage::_job_ended);

    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("watch_timer"));
    timer->setInterval(options.interval_ms);
    connect(timer, &QTimer::timeout, this, &TlvWatchPage::_tick);
    // The timer starts at once, even with no watcher active; a tick then runs an empty pass.
    timer->start();
}

// Any value other than Daylight or Resolve maps to Silverstack; _last_call, _key and _watcher
// share this default.
TlvToggleButton* TlvWatchPage::_toggle(Service s) const {
    switch (s) {
    case Daylight:
        return bt_flapi_notif;
    case Resolve:
        return bt_resolve_notif;
    default:
        return bt_silverstack_notif;
    }
}

int TlvWatchPage::last_call(Service s) const {
    // The const_cast only reaches _last_call to read the field; this path writes nothing.
    return const_cast<TlvWatchPage*>(this)->_last_call(s);
}

int& TlvWatchPage::_last_call(Service s) {
    switch (s) {
    case Daylight:
        return flapi_last_call;
    case Resolve:
        return resolve_last_call;
    default:
        return silverstack_last_call;
    }
}

QString TlvWatchPage::_key(Service s) {
    switch (s) {
    case Daylight:
        return QStringLiteral("flapi");
    case Resolve:
        return QStringLiteral("resolve");
    default:
        return QStringLiteral("silverstack");
    }
}

TlvWatchPage::Watcher TlvWatchPage::_watcher(Service s) {
    switch (s) {
    case Daylight:
        return &TlvWatchPage::_daylight_wrapper;
    case Resolve:
        return &TlvWatchPage::_resolve_wrapper;
    default:
        return &TlvWatchPage::_silverstack_wrapper;
    }
}

// ---------------------------------------------------------------- toggle changes

void TlvWatchPage::_toggle_clicked(Service s) {
    // The click has already flipped the toggle. The probe may take seconds: it runs on a
    // worker, and the changes are handled in click order once their answers are in.
    const quint64 id = _next_click++;
    // The toggle state is taken at the click; online stays empty until the probe answers.
    _clicks.push_back({s, _toggle(s)->isChecked(), std::nullopt, id});
    auto online = std::make_shared<bool>(false);
    // The probe is copied into the thread, and any exception it throws counts as offline.
    QThread* worker = QThread::create([probe = internet_probe, online] {
        try {
            *online = probe && probe();
        } catch (...) {
            *online = false;
        }
    });
    // Queued to the page's thread, so _probe_done and the click queue are touched only on that
    // thread.
    connect(worker, &QThread::finished, this, [this, id, online] { _probe_done(id, *online); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void TlvWatchPage::_probe_done(quint64 id, bool online) {
    // Answers may arrive in any order; each is stored on its own click by id.
    for (Click& c : _clicks)
        if (c.id == id)
            c.online = online;
    _handle_clicks();
}

void TlvWatchPage::_handle_clicks() {
    // A dialog of one change runs a nested event loop in which later answers arrive: they
    // wait for this loop, which takes them in order.
    if (_handling)
        return;
    _handling = true;
    // Stops at the first click still waiting for its probe, so an answered later click waits too:
    // with clicks A then B and B answered first, both wait until A answers.
    while (!_clicks.empty() && _clicks.front().online.has_value()) {
        const Click click = _clicks.front();
        if (!*click.online)
            Tlv::dialog(NO_INTERNET);
        _apply_click(click);
        // Popped only after applying, so this click stays at the front and holds later ones back
        // while its dialogs run.
        _clicks.pop_front();
        Q_EMIT click_handled(_key(click.service));
    }
    _handling = false;
}

void TlvWatchPage::_apply_click(const Click& click) {
    const Service s = click.service;
    TlvToggleButton* toggle = _toggle(s);
    if (!click.on) {
        // Once removed, the next timer pass skips this watcher, even if it is already in that
        // pass's snapshot.
        active_watchers.removeAll(_watcher(s));
        if (status)
            status->reset(_key(s));
        return;
    }
    // A later change switched it off again while this one waited: that one has the last word.
    if (!toggle->isChecked())
        return;
    // Switching on starts clean: a failed or cancelled last pass is forgotten (its card stays).
    int& last = _last_call(s);
    // Only a finished and unsuccessful last job is forgotten; a running one keeps its index, so
    // _wrapper waits for it.
    if (last != tlv::TLV_NO_PREV_CALL && !processes->is_running(last) &&
        !processes->was_successful(last))
        last = tlv::TLV_NO_PREV_CALL;

    // click() flips the toggle back and emits clicked, so switching back queues its own off change
    // with a probe.
    auto switch_back = [toggle] {
        if (toggle->isChecked())
            toggle->click();
    };
    switch (s) {
    case Daylight: {
        // Without arguments it only tells whether Daylight answers (and shows its error box).
        guarded("Could not connect to Daylight:", [] {
            TlvDaylightUI::connect();
            return true;
        });
        // Daylight starts only when the status check answers true; an exception counts as false.
        if (guarded("Could not connect to Daylight:",
                    [] { return processes::daylight::status_check(); }))
            _start_watcher(s);
        else
            switch_back();
        break;
    }
    case Resolve:
        // Kept on the page because each Resolve watch job captures this handle when it is queued.
        resolve_project = guarded("Could not connect to DaVinci Resolve:",
                                  [] { return TlvResolveUI::connect(); });
        if (resolve_project)
            _start_watcher(s);
        else
            switch_back();
        break;
    case Silverstack: {
        const auto& values = settings->values;
        const QString volume = tlv::SettingsValues::text(values.volume);
        const QString instance = tlv::SettingsValues::text(values.silverstack_instance);
        const QString project = tlv::SettingsValues::text(values.silverstack_project);
        // [&] captures the three names and this, which are read inside the guarded call.
        silverstack_project = guarded("Could not open the Silverstack project:", [&] {
            return !instance.isEmpty() && !project.isEmpty()
                       ? TlvSilverstackUI::connect(volume, instance, project)
                       : settings->silverstack_connect();
        });
        // Without a project the toggle stays on and nothing is watched.
        if (silverstack_project)
            _start_watcher(s);
        break;
    }
    }
}

void TlvWatchPage::_start_watcher(Service s) {
    (this->*_watcher(s))();
    if (_toggle(s)->isChecked() && !active_watchers.contains(_watcher(s)))
        active_watchers.append(_watcher(s));
}

// ---------------------------------------------------------------- watcher operations

void TlvWatchPage::_daylight_wrapper() {
    _wrapper(Daylight);
}

void TlvWatchPage::_resolve_wrapper() {
    _wrapper(Resolve);
}

void TlvWatchPage::_silverstack_wrapper() {
    _wrapper(Silverstack);
}

void TlvWatchPage::_wrapper(Service s) {
    TlvToggleButton* toggle = _toggle(s);
    // Switched off already, its change still waiting for the probe: nothing more to do.
    if (!toggle->isChecked())
        return;
    int& last = _last_call(s);
    bool stop = false;
    if (last != tlv::TLV_NO_PREV_CALL) {
        // A job still running skips this call and keeps its index.
        if (processes->is_running(last))
            return;
        if (processes->was_successful(last))
            processes->clear(last);
        else
            stop = true;
    }
    // A failed last job or an unreachable service switches the toggle off instead of starting a
    // job.
    if (!stop && _reachable(s)) {
        if (status)
            status->set_watching(_key(s));
        last = _start_job(s);
    } else {
        // Clicking emits clicked, so switching off goes through the click queue and its probe like
        // a user click.
        toggle->click();
    }
}

bool TlvWatchPage::_reachable(Service s) {
    switch (s) {
    case Daylight:
        return guarded("Daylight check failed:",
                       [] { return processes::daylight::status_check(); });
    case Resolve:
        return guarded("DaVinci Resolve check failed:",
                       [] { return processes::resolve::status_check(); });
    default:
        return guarded("Silverstack check failed:",
                       [] { return processes::silverstack::status_check(); });
    }
}

int TlvWatchPage::_start_job(Service s) {
    const QString hook = tlv::SettingsValues::text(settings->values.api_hook);
    // QPointer lets release skip the reset when the status bar is gone by the time the job ends.
    QPointer<TlvStatusBar> bar(status);
    const QString key = _key(s);
    auto release = [bar, key] {
        if (bar)
            bar->reset(key);
    };
    switch (s) {
    case Daylight:
        return processes->add(
            QStringLiteral("Watching Daylight"), release,
            [hook](tilo::JobChannel* ui) { return processes::daylight::watch(ui, hook); });
    case Resolve:
        return processes->add(QStringLiteral("Watching DaVinci Resolve"), release,
                              [project = resolve_project, hook](tilo::JobChannel* ui) {
                                  return processes::resolve::watch(ui, {project, hook});
                              });
    default:
        return processes->add(QStringLiteral("Watching Silverstack"), release,
                              [hook, project = silverstack_project](tilo::JobChannel* ui) {
                                  return processes::silverstack::watch(ui, {hook, project});
                              });
    }
}

void TlvWatchPage::_job_ended(int idx, TlvJobOutcome outcome) {
    // A cancelled pass never calls back, so its light would keep saying "watched".
    if (outcome != TlvJobOutcome::Cancelled || !status)
        return;
    // Any service whose last job has the ended index gets its light reset.
    for (Service s : {Daylight, Resolve, Silverstack})
        if (_last_call(s) == idx)
            status->reset(_key(s));
}

// ---------------------------------------------------------------- timer

void TlvWatchPage::_tick() {
    // A pass still pausing between its calls takes this tick's place.
    if (_pass_running)
        return;
    // The pass works on a snapshot; watchers switched off during it are skipped in _tick_step.
    _pass = active_watchers;
    _pass_pos = 0;
    _pass_running = true;
    _tick_step();
}

void TlvWatchPage::_tick_step() {
    while (_pass_pos < _pass.size()) {
        const Watcher w = _pass[_pass_pos++];
        if (!active_watchers.contains(w))
            continue;
        (this->*w)();
        // Emits the key of the service whose watcher was just called.
        for (Service s : {Daylight, Resolve, Silverstack})
            if (_watcher(s) == w)
                Q_EMIT watcher_called(_key(s));
        // One second between calls, on a timer: the window keeps answering meanwhile.
        QTimer::singleShot(_pause_ms, this, &TlvWatchPage::_tick_step);
        return;
    }
    // Reached when the snapshot is exhausted; the next tick can then start a new pass.
    _pass_running = false;
}
