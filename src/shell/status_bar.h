#pragma once
// The service status bar: one light per outside application the tools talk to.

#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

inline constexpr int _TLV_STATUS_TIMER_MIN = 5000;
inline constexpr int _TLV_STATUS_TIMER_MAX = 600000;

class TlvStatusBar : public QWidget {
    Q_OBJECT
public:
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
    int _interval = _TLV_STATUS_TIMER_MIN;
    bool _running = true;
    QTimer* _timer = nullptr;
    QMap<QString, QLabel*> _lights;
};
