/*
 * Message boxes, choosers and selectors behind a replaceable instance. current returns the
 * installed TlvDialogs when one is set, and otherwise a function-local static that shows Qt's
 * standard dialogs. install swaps the pointer and returns the old one, so a caller can put it back
 * afterwards. Each virtual method maps its request onto one Qt dialog, except form and
 * select_many, which hand off to the form dialog and the multi-selector to build their own
 * windows.
 */
#include "shell/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {
// Not owned; nullptr means current falls back to the static real instance.
TlvDialogs* g_installed = nullptr;
} // namespace

TlvDialogs& TlvDialogs::current() {
    static TlvDialogs real;
    return g_installed ? *g_installed : real;
}

// Nesting example: install(a) returns nullptr, then install(b) returns a; installing that returned
// value again restores a.
TlvDialogs* TlvDialogs::install(TlvDialogs* dialogs) {
    TlvDialogs* before = g_installed;
    g_installed = dialogs;
    return before;
}

bool TlvDialogs::message(Box box, const QString& text, QWidget* parent) {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title = QStringLiteral("Info");
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    // Info keeps the defaults. Question only adds Cancel, so choosing Cancel there makes message
    // return false.
    switch (box) {
    case Box::Info:
        break;
    case Box::Question:
        buttons |= QMessageBox::Cancel;
        break;
    case Box::Error:
    case Box::JobError:
        icon = QMessageBox::Critical;
        title = QStringLiteral("Error");
        break;
    case Box::ConnectionError:
        icon = QMessageBox::NoIcon;
        title = QStringLiteral("Error");
        break;
    }
    QMessageBox dialog(icon, title, text, buttons, parent);
    return dialog.exec() == QMessageBox::Ok;
}

QStringList TlvDialogs::choose(Chooser chooser, QWidget* parent, const QString& title,
                               const QString& start, const QString& filter) {
    QString one;
    // OpenFiles returns Qt's list unchanged. The other choosers yield one string, and an empty
    // string from Qt, as on cancel, becomes an empty list.
    switch (chooser) {
    case Chooser::OpenFiles:
        return QFileDialog::getOpenFileNames(parent, title, start, filter);
    case Chooser::OpenFile:
        one = QFileDialog::getOpenFileName(parent, title, start, filter);
        break;
    case Chooser::SaveFile:
        one = QFileDialog::getSaveFileName(parent, title, start, filter);
        break;
    case Chooser::Folder:
        // Folder choosers take no filter, so `filter` is dropped here.
        one = QFileDialog::getExistingDirectory(parent, title, start);
        break;
    }
    return one.isEmpty() ? QStringList() : QStringList{one};
}

std::optional<TlvFormResult> TlvDialogs::form(TlvFormDialog& dialog, std::vector<TlvField>& fields,
                                              TlvFileOpenCallback file_open) {
    return dialog._run(fields, std::move(file_open));
}

std::optional<QString> TlvDialogs::select(const QStringList& items, const QString& title,
                                          const QString& prompt) {
    bool ok = false;
    // The list opens at the first item and cannot be edited; ok stays false when the user cancels,
    // which gives no value.
    const QString chosen = QInputDialog::getItem(nullptr, title, prompt, items, 0, false, &ok);
    if (!ok)
        return std::nullopt;
    return chosen;
}

std::optional<QStringList> TlvDialogs::select_many(const QList<QStringList>& lists,
                                                   const QStringList& prompts) {
    return TlvMultiSelector::_run(lists, prompts);
}
