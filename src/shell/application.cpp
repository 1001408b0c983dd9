#include "shell/application.h"

#include "shell/tlv.h"
#include "tilo/log.h"
#include "tilo/trace.h"

#include <QPointer>
#include <QTimer>

#include <exception>

TlvApplication::TlvApplication(int& argc, char** argv) : QApplication(argc, argv) {}

namespace {

void report(const QString& what) {
    QString text = QStringLiteral("An unexpected error occurred: %1").arg(what);
    tilo::log::ko(nullptr, text);
    const QStringList frames = tilo::trace::last_throw(QStringLiteral("TlvApplication::notify"));
    for (const QString& frame : frames)
        tilo::log::simple(nullptr, QStringLiteral("  at ") + frame);
    if (!frames.isEmpty())
        text += QStringLiteral("\nWhere it failed: ") + frames.first();
    // Shown once the failed event is behind us: a modal box inside a paint or layout event
    // would run the event loop from there.
    QTimer::singleShot(0, qApp, [text] { Tlv::error_dialog(text); });
}

} // namespace

bool TlvApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    } catch (...) {
        report(QStringLiteral("Unknown error"));
    }
    return false;
}
