/*
 * Gathers everything an LTO checksum check needs and queues it on the runner. lto_check first
 * opens the Silverstack project and reads its folder list. It opens by the stored instance and
 * project names when both are set, and otherwise through the settings window. A read that throws
 * is logged and shown; no handle or an empty folder list ends quietly with -1. A form then asks
 * for the folder, the CSV report and the hash method. The choices are mapped back to a folder key
 * and a method code, and the check runs as a job carrying the caller's release callback.
 */
#include "pages/lto_ui.h"

#include "pages/silverstack_ui.h"
#include "processes/lto.h"
#include "processes/silverstack.h"
#include "shell/forms.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "shell/tlv.h"
#include "tilo/log.h"

namespace lto_ui {

namespace lto = processes::lto;

int lto_check(TlvProcess* runner, TlvSettingsWindow* settings, TlvStatusBar* status_bar,
              std::function<void()> release) {
    const auto& values = settings->values;
    const QString volume = tlv::SettingsValues::text(values.volume);
    const QString instance = tlv::SettingsValues::text(values.silverstack_instance);
    const QString project = tlv::SettingsValues::text(values.silverstack_project);
    lto::ProjectPtr handle;
    QList<processes::silverstack::FolderListEntry> folders;
    try {
        // The direct open needs both names; if either is empty, the settings window's own connect
        // path is used instead.
        handle = !instance.isEmpty() && !project.isEmpty()
                     ? TlvSilverstackUI::connect(volume, instance, project)
                     : settings->silverstack_connect();
        if (handle)
            if (auto listed = processes::silverstack::get_folder_list(handle))
                folders = *listed;
    } catch (const std::exception& e) {
        // A project database that is damaged, of another kind or locked for long: say why and
        // start nothing.
        const QString message = QStringLiteral("Cannot read the Silverstack project: %1")
                                    .arg(QString::fromUtf8(e.what()));
        tilo::log::ko(nullptr, message);
        Tlv::error_dialog(message);
        return -1;
    }
    // Returning here also ensures that folder_names.last() below has an entry to take.
    if (!handle || folders.isEmpty())
        return -1;
    QStringList folder_names;
    for (const auto& f : folders)
        folder_names << f.name;
    QStringList methods;
    for (const auto& m : lto::USER_CHECKSUM_METHODS)
        methods << m.label;

    // Each field gives its key, kind, prompt, choices or value, default, start folder and filter.
    // The last listed folder is the default, and the file chooser starts in the volume folder,
    // filtered to CSV files.
    std::vector<TlvField> fields = {
        {lto::SST_FOLDER, TLV_LIST, QStringLiteral("Silverstack folder"), folder_names,
         folder_names.last(), std::nullopt, std::nullopt},
        {lto::CSV_FILE, TLV_FILE, QStringLiteral("LTO report csv file"), QString(), std::nullopt,
         volume, QStringLiteral("CSV File (*.csv)")},
        {lto::HASH_METHOD, TLV_LIST, QStringLiteral("Hash method"), methods, methods.first(),
         std::nullopt, std::nullopt},
    };
    TlvFormDialog dialog;
    const auto result = dialog.perform(fields);
    if (!result)
        return -1;

    const QString chosen = result->text(lto::SST_FOLDER);
    // Stays 0 if no listed folder has the chosen name.
    qint64 key = 0;
    for (const auto& f : folders)
        if (f.name == chosen) {
            key = f.PK;
            break;
        }
    const QString csv = result->text(lto::CSV_FILE);
    if (csv.isEmpty()) {
        Tlv::ok_dialog(QStringLiteral("You need to specify a csv file to verify."));
        return -1;
    }
    // Stays empty when the chosen label matches no method code, and the check gets it that way.
    std::optional<QString> method;
    for (const auto& m : lto::USER_CHECKSUM_METHODS)
        if (m.label == result->text(lto::HASH_METHOD))
            method = m.code;

    // Marks Silverstack in the status bar before the job is queued.
    if (status_bar)
        status_bar->set_watching(QStringLiteral("silverstack"));
    // The parameters are captured by value into the job, so later changes to the settings or the
    // form do not reach it.
    const lto::CheckParams p{handle, key, csv, method};
    return runner->add(QStringLiteral("Verifying LTO report checksums from %1...").arg(csv),
                       std::move(release),
                       [p](tilo::JobChannel* ui) { return lto::check_csv(ui, p); });
}

} // namespace lto_ui
