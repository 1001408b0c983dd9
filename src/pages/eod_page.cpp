#include "pages/eod_page.h"

#include "processes/filesync.h"
#include "shell/buttons.h"
#include "shell/job_runner.h"
#include "shell/logo.h"
#include "shell/settings_window.h"
#include "shell/tlv.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

TlvEodPage::TlvEodPage(TlvProcess* runner, TlvSettingsWindow* settings, QWidget* parent)
    : QWidget(parent), _runner(runner), _settings(settings) {
    auto* row = new QHBoxLayout(this);
    auto* column = new QVBoxLayout;
    row->addLayout(column);

    bt_shuttles = new TlvActionButton(QStringLiteral("Sync project volume to shuttles and clouds"));
    connect(bt_shuttles, &QPushButton::clicked, this, [this] { _sync(); });
    column->addWidget(bt_shuttles);

    volume_link = _settings->link(QStringLiteral("Edit master volume setting"), nullptr);
    clouds_link =
        _settings->link(QStringLiteral("Edit cloud folders settings"), _settings->clouds_section);
    shuttles_link = _settings->link(QStringLiteral("Edit shuttle drives settings"),
                                    _settings->shuttles_section);
    for (auto* link : {volume_link, clouds_link, shuttles_link})
        column->addWidget(link);

    column->addStretch();
    column->addWidget(new TlvLogo);
}

void TlvEodPage::_sync() {
    // Two syncs at once would share the progress counters and write the same destinations;
    // a cancelled one counts until its thread has stopped copying.
    if (_job >= 0 && _runner->is_working(_job)) {
        Tlv::dialog(QStringLiteral("An end-of-day sync is already running: wait for it to end "
                                   "before starting another one."));
        return;
    }
    const tlv::SettingsValues values = _settings->values;
    if (values.clouds.isEmpty() && values.shuttles.isEmpty()) {
        Tlv::dialog(
            QStringLiteral("No backup destination was set: no cloud or shuttle to sync to!"));
        return;
    }
    if (values.cloud_exclude.isEmpty() && values.shuttles_exclude.isEmpty() &&
        !Tlv::ok_dialog(QStringLiteral(
            "You didn't set any folder exclusion in your sync settings. We would strongly advise "
            "you to check that this is correct!\nYou wouldn't want Talvoren to mess with your "
            "source footage and autio files...\n\nClick OK only if you are sure you want to "
            "proceed.")))
        return;
    _job = _runner->add(
        QStringLiteral("Syncing project volume to shuttles and clouds..."), {},
        [values](tilo::JobChannel* ui) { return processes::filesync::all(ui, values); });
}
