#pragma once
// The settings values map: the fourteen members of the settings file, in file order.
// Pages hand a copy to a job when it starts, so a later save never changes a running job.

#include <QString>
#include <QStringList>

#include <optional>

namespace tlv {

struct SettingsValues {
    // Text members: no value at creation, text (possibly empty) after the first save or load.
    std::optional<QString> project;
    std::optional<QString> prod;
    std::optional<QString> volume;
    std::optional<QString> daylight_project;
    std::optional<QString> daylight_template;
    std::optional<QString> resolve_project;
    std::optional<QString> silverstack_instance;
    std::optional<QString> silverstack_project;
    std::optional<QString> continuity_folder; // the one member that may be null in the file
    QStringList clouds;
    QStringList cloud_exclude;
    QStringList shuttles;
    QStringList shuttles_exclude;
    std::optional<QString> api_hook;
    // End of day: each copy read back and checked, with an ASC MHL history (on unless the
    // user turns it off); MD5 as well as XXH128.
    bool eod_verify = true;
    bool eod_md5 = false;

    // A text member's value, empty when it has none.
    static QString text(const std::optional<QString>& v) { return v.value_or(QString()); }
};

} // namespace tlv
