#pragma once
// The one place where the interface asks the user something: message boxes, file and folder
// choosers, form dialogs and selectors. Callers go through their usual front doors (Tlv::dialog,
// TlvFormDialog::perform, TlvSelector...), which ask the installed TlvDialogs; the application
// runs the real dialogs, and tests install their own answers.

#include "shell/forms.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;

class TlvDialogs {
public:
    // Which message box: its title, icon and buttons.
    enum class Box {
        Info,            // "Info", information icon, OK (Tlv::dialog)
        Question,        // "Info", information icon, OK and Cancel (Tlv::ok_dialog)
        Error,           // "Error", critical icon, OK (Tlv::error_dialog)
        ConnectionError, // "Error" without an icon, OK: an outside application did not answer
        JobError,        // "Error", critical icon, OK, over the window: what a job reported
    };
    enum class Chooser { OpenFile, OpenFiles, SaveFile, Folder };

    virtual ~TlvDialogs() = default;

    // Shows the box modally; true when it was closed with OK.
    virtual bool message(Box box, const QString& text, QWidget* parent = nullptr);
    // The chosen paths (one, except for OpenFiles); none when cancelled. `filter` is in Qt's
    // notation and unused for folders.
    virtual QStringList choose(Chooser chooser, QWidget* parent, const QString& title,
                               const QString& start, const QString& filter = {});
    // Runs the form dialog on the fields; the result when OK was used.
    virtual std::optional<TlvFormResult> form(TlvFormDialog& dialog, std::vector<TlvField>& fields,
                                              TlvFileOpenCallback file_open);
    // One item of a list, or one item of each list; no value when cancelled.
    virtual std::optional<QString> select(const QStringList& items, const QString& title,
                                          const QString& prompt);
    virtual std::optional<QStringList> select_many(const QList<QStringList>& lists,
                                                   const QStringList& prompts);

    // The dialogs in use: the real ones unless others were installed.
    static TlvDialogs& current();
    // Installs `dialogs` (not owned; nullptr: the real ones) and returns the one it replaces.
    // Dialogs belong to the interface thread: install and ask only there.
    static TlvDialogs* install(TlvDialogs* dialogs);
};
