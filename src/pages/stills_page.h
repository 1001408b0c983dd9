#pragma once
// The stills page: the continuity contact-sheet form, kept on screen.

#include "shell/forms.h"

#include <QWidget>

#include <vector>

class TlvProcess;
class TlvSettingsWindow;

class TlvStillsPage : public QWidget {
    Q_OBJECT
public:
    // The embedded form is named "form".
    TlvStillsPage(TlvProcess* runner, TlvSettingsWindow* settings, QWidget* parent = nullptr);

private:
    void _render(const TlvFormResult& result);

    TlvProcess* _runner;
    TlvSettingsWindow* _settings;
    TlvForm* _form;
    // Kept: a submit writes the values back, so the form starts from the last choices.
    std::vector<TlvField> _fields;
};
