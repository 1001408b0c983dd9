#pragma once
// The LUT page: one embedded form that stamps a ".cube" file with a metadata header and
// renames it after that metadata.

#include "shell/forms.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>
#include <vector>

class TlvProcess;
class TlvSettingsWindow;

class TlvLutPage : public QWidget {
    Q_OBJECT
public:
    // The embedded form is named "form".
    TlvLutPage(TlvProcess* runner, TlvSettingsWindow* settings, QWidget* parent = nullptr);

private:
    // The form's file-open callback: the chosen LUT's size and earlier header values.
    std::optional<QVariantMap> _read(const QString& path);
    // The form's submit callback: queues the rewrite and opens the LUT's folder.
    void _rename(const TlvFormResult& result);

    TlvProcess* _runner;
    TlvSettingsWindow* _settings;
    TlvForm* _form;
    std::vector<TlvField> _fields;
    QString _last_read; // the path shown before a choice that could not be read
};
