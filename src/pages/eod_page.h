#pragma once
// The end-of-day page: one button mirrors the master volume onto the shuttles and clouds.

#include <QWidget>

class TlvActionButton;
class TlvProcess;
class TlvSettingsWindow;
class TlvSimpleButton;

class TlvEodPage : public QWidget {
    Q_OBJECT
public:
    TlvEodPage(TlvProcess* runner, TlvSettingsWindow* settings, QWidget* parent = nullptr);

    TlvActionButton* bt_shuttles = nullptr;
    TlvSimpleButton* volume_link = nullptr;
    TlvSimpleButton* clouds_link = nullptr;
    TlvSimpleButton* shuttles_link = nullptr;

private:
    void _sync();

    TlvProcess* _runner;
    TlvSettingsWindow* _settings;
    // The running sync's job, if any: the progress counters are process-wide.
    int _job = -1;
};
