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

    // True while a chosen file is being read in the background.
    bool reading() const { return _reading; }

private:
    // The form's file-open callback: starts reading the chosen LUT off the interface thread
    // (a LUT may be large); its size and earlier header values fill the form when read.
    std::optional<QVariantMap> _read(const QString& path);
    // The chosen file could not be used: the form shows the last good choice again.
    void _refuse(const QString& message);
    // The form's submit callback: queues the rewrite and opens the LUT's folder.
    void _rename(const TlvFormResult& result);

    TlvProcess* _runner;
    TlvSettingsWindow* _settings;
    TlvForm* _form;
    std::vector<TlvField> _fields;
    QString _last_read; // the path shown before a choice that could not be read
    int _last_size = 0; // the lattice size of _last_read
    int _request = 0;   // the latest read; an older one that ends later is ignored
    bool _reading = false;
};
