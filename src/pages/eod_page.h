#pragma once
// The end-of-day page: one button mirrors the master volume onto the shuttles and clouds.

#include <QWidget>

class TlvProcess;
class TlvSettingsWindow;

class TlvEodPage : public QWidget {
    Q_OBJECT
public:
    TlvEodPage(TlvProcess* runner, TlvSettingsWindow* settings, QWidget* parent = nullptr);

private:
    void _sync();

    TlvProcess* _runner;
    TlvSettingsWindow* _settings;
    // The running sync's job, if any: the progress counters are process-wide.
    int _job = -1;
};
