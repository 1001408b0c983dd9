#include "shell/tlv.h"

#include "platform/paths.h"
#include "platform/platform.h"
#include "tilo/constants.h"
#include "tilo/log.h"

#include <QMessageBox>
#include <QProgressDialog>

namespace {
Tlv::DialogHandler& handler() {
    static Tlv::DialogHandler h;
    return h;
}
} // namespace

QString Tlv::resource(const QString& r) {
    return tlv::paths::resource(r);
}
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

void Tlv::set_dialog_handler(DialogHandler h) {
    handler() = std::move(h);
}

void Tlv::dialog(const QString& message) {
    if (handler()) {
        handler()(QStringLiteral("dialog"), message);
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), message, QMessageBox::Ok);
    box.exec();
}

void Tlv::error_dialog(const QString& message) {
    if (handler()) {
        handler()(QStringLiteral("error_dialog"), message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), message, QMessageBox::Ok);
    box.exec();
}

bool Tlv::ok_dialog(const QString& message) {
    if (handler())
        return handler()(QStringLiteral("ok_dialog"), message);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), message,
                    QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

QProgressDialog* Tlv::progress(const QString& message, QWidget* parent) {
    auto* d = new QProgressDialog(message, QStringLiteral("Cancel"), 0, 100, parent);
    d->setWindowModality(Qt::WindowModal);
    return d;
}

bool Tlv::check_internet(const QString& host, int port, double timeout_seconds) {
    return platform::tcp_probe(host.isEmpty() ? tlv::TLV_DNS_PROBE : host, port, timeout_seconds);
}

void Tlv::url(const QString& target) {
    try {
        platform::open(target, false);
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, e);
    }
}
