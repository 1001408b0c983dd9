#include "shell/tlv.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "shell/dialogs.h"
#include "tilo/constants.h"
#include "tilo/log.h"

#include <QProgressDialog>

QString Tlv::resource(const QString& r) {
    return tlv::paths::resource(r);
}
// Thin forwards to tlv::paths, so callers get every path from one place.
QString Tlv::home_resource(const QString& r) {
    return tlv::paths::home_resource(r);
}
QString Tlv::icon(const QString& f) {
    return tlv::paths::icon(f);
}
QString Tlv::settings() {
    return tlv::paths::settings();
}
QString Tlv::logdir() {
    return tlv::paths::logdir();
}
QString Tlv::logfile() {
    return tlv::paths::logfile();
}

// All three dialogs go through the current TlvDialogs, so a swapped-in instance catches them. Only
// the question box's answer is returned.
void Tlv::dialog(const QString& message) {
    TlvDialogs::current().message(TlvDialogs::Box::Info, message);
}

void Tlv::error_dialog(const QString& message) {
    TlvDialogs::current().message(TlvDialogs::Box::Error, message);
}

bool Tlv::ok_dialog(const QString& message) {
    return TlvDialogs::current().message(TlvDialogs::Box::Question, message);
}

QProgressDialog* Tlv::progress(const QString& message, QWidget* parent) {
    // The range is 0 to 100, so callers report percentages. Cancel sets the dialog's cancelled
    // state, and the caller must poll it. The caller owns the dialog unless `parent` is set.
    auto* d = new QProgressDialog(message, QStringLiteral("Cancel"), 0, 100, parent);
    d->setWindowModality(Qt::WindowModal);
    return d;
}

bool Tlv::check_internet(const QString& host, int port, double timeout_seconds) {
    // An empty host falls back to tlv::TLV_DNS_PROBE, so the default is a reachability test, not a
    // test of a given server.
    return platform::tcp_probe(host.isEmpty() ? tlv::TLV_DNS_PROBE : host, port, timeout_seconds);
}

void Tlv::url(const QString& target) {
    try {
        (void)platform::open(target, false); // not waited for: it has nothing to say
    } catch (const std::exception& e) {
        // A failure to open is only logged; the caller never learns of it.
        tilo::log::ko(nullptr, e);
    }
}

QString Tlv::check_box_style() {
    // Checkbox indicators use SVGs from Qt resources, with separate images for the disabled
    // states, and disabled labels are greyed to match.
    return QStringLiteral(
        " QCheckBox::indicator { width: 14px; height: 14px; }"
        " QCheckBox::indicator:unchecked { image: url(:/talvoren/indicators/check-off.svg); }"
        " QCheckBox::indicator:checked { image: url(:/talvoren/indicators/check-on.svg); }"
        " QCheckBox::indicator:unchecked:disabled {"
        " image: url(:/talvoren/indicators/check-off-disabled.svg); }"
        " QCheckBox::indicator:checked:disabled {"
        " image: url(:/talvoren/indicators/check-on-disabled.svg); }"
        " QCheckBox:disabled { color: rgb(128, 128, 128); }");
}
