/*
 * Drives the three service lights shown at the bottom of the window. The constructor fills any
 * empty check with the service's real check, builds one marker label per service and runs a first
 * pass at once. Each pass of update() writes a marker per service into `status` and then copies
 * every marker onto its label, so labels only ever show what `status` holds. The timer interval
 * doubles after each pass until it reaches the cap. After that, passes happen only through reset()
 * or set_watching().
 */
#include "shell/status_bar.h"

#include "processes/daylight.h"
#include "processes/resolve.h"
#include "processes/silverstack.h"
#include "tilo/constants.h"
#include "tilo/log.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QTimer>

#include <exception>

namespace {
// Check order of a pass: a failing check skips those after it.
const QStringList kServices = {QStringLiteral("silverstack"), QStringLiteral("resolve"),
                               QStringLiteral("flapi")};
} // namespace

TlvStatusBar::TlvStatusBar(Checks checks, QWidget* parent)
    : QWidget(parent), _checks(std::move(checks)) {
    // A caller's check wins; only an empty one is filled, so tests can inject fakes.
    if (!_checks.silverstack)
        _checks.silverstack = &processes::silverstack::status_check;
    if (!_checks.resolve)
        _checks.resolve = &processes::resolve::status_check;
    if (!_checks.flapi)
        _checks.flapi = &processes::daylight::status_check;
    for (const QString& s : kServices)
        status[s] = tlv::MARK_LIGHT_OFF;

    auto* row = new QHBoxLayout(this);
    row->addStretch();
    // Each marker label is named "light_" + key so it can be found by key, and it is followed by a
    // plain caption label.
    auto add_light = [&](const QString& key, const QString& label) {
        auto* light = new QLabel(status[key], this);
        QFont f = light->font();
        f.setPointSize(10);
        light->setFont(f);
        light->setObjectName(QStringLiteral("light_") + key);
        _lights[key] = light;
        row->addWidget(light);
        row->addWidget(new QLabel(label, this));
    };
    add_light(QStringLiteral("flapi"), QStringLiteral("Daylight"));
    row->addSpacerItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));
    add_light(QStringLiteral("resolve"), QStringLiteral("DaVinci Resolve"));
    row->addSpacerItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));
    add_light(QStringLiteral("silverstack"), QStringLiteral("Silverstack"));

    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, &TlvStatusBar::update);
    update();
    // The first update() already doubled `_interval`, so the timer starts at 10000 ms, not 5000.
    if (_running)
        _timer->start(_interval);
}

TlvStatusBar::~TlvStatusBar() = default;

void TlvStatusBar::update() {
    // Indexes must match the order of kServices: silverstack, resolve, flapi.
    const std::function<bool()>* check_of[] = {&_checks.silverstack, &_checks.resolve,
                                               &_checks.flapi};
    for (int i = 0; i < kServices.size(); ++i) {
        const QString& key = kServices[i];
        // A watched service is never checked; its marker stays until reset() sets it back to off.
        if (status[key] == tlv::MARK_LIGHT_WATCHED)
            continue;
        try {
            status[key] = (*check_of[i])() ? tlv::MARK_LIGHT_ON : tlv::MARK_LIGHT_OFF;
        } catch (const std::exception& e) {
            tilo::log::simple(nullptr, e.what());
            // On a throwing check, the services after it keep their previous marker for this pass.
            break;
        } catch (...) {
            tilo::log::simple(nullptr, "Unknown error while checking", key);
            break;
        }
    }
    for (auto it = _lights.begin(); it != _lights.end(); ++it)
        it.value()->setText(status[it.key()]);

    if (_running) {
        // The interval runs 5000 → 10000 → … → 320000 → 600000, where min() caps it. Reaching the
        // cap stops the timer for good, since `_running` is never set back to true.
        _interval = std::min(_interval * 2, TIMER_MAX_MS);
        _timer->start(_interval);
        if (_interval == TIMER_MAX_MS) {
            _running = false;
            _timer->stop();
        }
    }
}

void TlvStatusBar::reset(const QString& service) {
    status[service] = tlv::MARK_LIGHT_OFF;
    update();
}

void TlvStatusBar::set_watching(const QString& service) {
    status[service] = tlv::MARK_LIGHT_WATCHED;
    update();
}
