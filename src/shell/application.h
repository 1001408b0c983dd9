#pragma once
// The Qt application with one last guard: an exception that escapes an interface handler is
// logged and shown, and the window stays up (Qt would otherwise end the process).

#include <QApplication>

class TlvApplication : public QApplication {
    Q_OBJECT
public:
    TlvApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
