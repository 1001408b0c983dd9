#pragma once
// The service status bar: one light per outside application the tools talk to.

#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

class TlvStatusBar : public QWidget {
    Q_OBJECT
public:
    // The checks back off from the first interval to the last, doubling, then stop.
    static constexpr int TIMER_MIN_MS = 5000;
    static constexpr int TIMER_MAX_MS = 600000;

    // The three checks ("silverstack", "resolve", "flapi"); each answers true or false and may
    // throw. Empty functions use the real checks of each service.
    struct Checks {
        std::function<bool()> silverstack;
        std::function<bool()> resolve;
        std::function<bool()> flapi;
    };
    explicit TlvStatusBar(Checks checks = {}, QWidget* parent = nullptr);
    ~TlvStatusBar() override;

    void update();
    void reset(const QString& service);
    void set_watching(const QString& service);

    // Service key to marker, e.g. "flapi" -> "🟢 ".
    QMap<QString, QString> status;
    int interval() const { return _interval; }
    bool timer_running() const { return _running; }
    QTimer* timer() const { return _timer; }

private:
    Checks _checks;
    int _interval = TIMER_MIN_MS;
    bool _running = true;
    QTimer* _timer = nullptr;
    QMap<QString, QLabel*> _lights;
};
