/*
 * Builds the end-of-day page and queues the sync job. The constructor lays out a column with one
 * action button, three settings links and the logo. The button calls _sync, which stops in three
 * cases: while the job whose index is kept in _job still works, when neither clouds nor shuttles
 * are set, and when no exclusion is set and the user does not confirm. Otherwise it hands a copy
 * of the settings values to the runner, and the job runs processes::filesync::all on that copy, so
 * settings edited afterwards do not reach it.
 */
#include "pages/eod_page.h"

#include "processes/filesync.h"
#include "shell/buttons.h"
#include "shell/job_runner.h"
#include "shell/logo.h"
#include "shell/settings_window.h"
#include "shell/tlv.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <tuple>

TlvEodPage::TlvEodPage(TlvProcess* runner, TlvSettingsWindow* settings, QWidget* parent)
    : QWidget(parent), _runner(runner), _settings(settings) {
    auto* row = new QHBoxLayout(this);
    auto* column = new QVBoxLayout;
    row->addLayout(column);

    auto* bt_shuttles =
        new TlvActionButton(QStringLiteral("Sync project volume to shuttles and clouds"));
    // The main window's Run menu finds the button by this name.
    bt_shuttles->setObjectName(QStringLiteral("bt_shuttles"));
    connect(bt_shuttles, &QPushButton::clicked, this, [this] { _sync(); });
    column->addWidget(bt_shuttles);

    using Section = TlvSettingsWindow::Section;
    // Each tuple gives a link title, the settings section the link opens and the object name it
    // receives; fromLatin1 turns the plain C string name into a QString.
    for (auto [title, section, name] :
         {std::tuple{QStringLiteral("Edit master volume setting"), Section::Top, "volume_link"},
          std::tuple{QStringLiteral("Edit cloud folders settings"), Section::Clouds, "clouds_link"},
          std::tuple{QStringLiteral("Edit shuttle drives settings"), Section::Shuttles,
                     "shuttles_link"}}) {
        auto* link = _settings->link(title, section);
        link->setObjectName(QString::fromLatin1(name));
        column->addWidget(link);
    }

    // The stretch pushes the logo to the bottom of the column, below the links.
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
    // Copied by value: the job lambda captures this copy, so the job keeps the settings as they
    // were at the click.
    const tlv::SettingsValues values = _settings->values;
    if (values.clouds.isEmpty() && values.shuttles.isEmpty()) {
        Tlv::dialog(
            QStringLiteral("No backup destination was set: no cloud or shuttle to sync to!"));
        return;
    }
    // The confirmation only appears when both exclusion lists are empty; if it is cancelled,
    // nothing is queued.
    if (values.cloud_exclude.isEmpty() && values.shuttles_exclude.isEmpty() &&
        !Tlv::ok_dialog(QStringLiteral(
            "You didn't set any folder exclusion in your sync settings. We would strongly advise "
            "you to check that this is correct!\nYou wouldn't want Talvoren to mess with your "
            "source footage and autio files...\n\nClick OK only if you are sure you want to "
            "proceed.")))
        return;
    // The returned index is kept so the next click can ask the runner whether this job still
    // works; the empty second argument gives no end-of-job callback.
    _job = _runner->add(
        QStringLiteral("Syncing project volume to shuttles and clouds..."), {},
        [values](tilo::JobChannel* ui) { return processes::filesync::all(ui, values); });
}
