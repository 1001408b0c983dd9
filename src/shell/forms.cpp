/*
 * Forms and selection dialogs built from TlvField descriptors. TlvForm::set turns each descriptor
 * of a known type into a row of widgets recorded in Private and skips the others. submit reads the
 * rows back, writes the answers into the caller's descriptors and then calls the submit callback.
 * TlvFormDialog wraps a form in a modal dialog that keeps the first result and accepts; it is
 * reached through TlvDialogs::form, which calls _run, so an installed TlvDialogs can answer
 * instead. The single and multiple selectors fill in default labels and also go through
 * TlvDialogs; the multi-selector builds its own combo-box dialog in _run.
 */
#include "shell/forms.h"

#include "shell/buttons.h"
#include "shell/dialogs.h"
#include "shell/tlv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Shared by the form dialog and the multi-select dialog; Tlv's check box styling is appended to
// the end.
const QString DIALOG_STYLE =
    QStringLiteral(
        "QDialog, QWidget { background-color: black; color: white; }"
        " QLabel { color: white; }"
        " QLineEdit { color: white; background-color: rgb(45, 45, 45); border: 1px solid black; }"
        " QCheckBox { color: white; }") +
    Tlv::check_box_style();

// The choices of a list field: a list of texts, or one text standing alone.
QStringList choices_of(const QVariant& v) {
    // An absent or null value gives a list field no choices.
    if (!v.isValid() || v.isNull())
        return {};
    // Only real lists are split: a QStringList {"A","B"} gives both entries, while a single
    // QString "A" or any other type gives one entry through toString.
    if (v.canConvert<QStringList>() &&
        (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList))
        return v.toStringList();
    return {v.toString()};
}

// apply fills a list row only from values that pass this test.
bool is_list(const QVariant& v) {
    return v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList;
}

// Display text of a value, empty for an empty, zero or false value.
QString display_text(const QVariant& v) {
    // Numbers are compared as doubles, so 0 and 0.0 both give empty text while 2 gives "2". false
    // gives empty and true gives "True"; lists are joined, e.g. {"a","b"} gives "a, b".
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QString();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return v.toDouble() == 0.0 ? QString() : v.toString();
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return v.toStringList().join(QStringLiteral(", "));
    default:
        return v.toString();
    }
}

// Return accepts; the dialogs call this from keyPressEvent.
bool is_return(const QKeyEvent* e, bool keypad_too) {
    // With keypad_too set, the keypad's Enter key counts as Return.
    return e->key() == Qt::Key_Return || (keypad_too && e->key() == Qt::Key_Enter);
}

// Buttons of our dialogs never act as the dialog's default button: Return is handled
// once by the dialog itself, so a form is never submitted twice.
void no_default(QPushButton* b) {
    b->setAutoDefault(false);
    b->setDefault(false);
}

} // namespace

// Rows are kept in descriptor order, and only for fields of a type that build_row knows.
struct TlvForm::Private {
    struct Row {
        size_t index; // into *descriptors
        QString name;
        QString type;
        // Each row sets only the widgets of its kind: an edit for text, a check box, a combo for
        // lists, or a read-only edit plus an Open button for files and folders.
        QLineEdit* edit = nullptr;
        QCheckBox* check = nullptr;
        QComboBox* combo = nullptr;
        QPushButton* open = nullptr;
    };
    std::vector<Row> rows;
    // Not owned. submit writes into this vector, so the caller's vector must outlive the form.
    std::vector<TlvField>* descriptors = nullptr;
    // Empty until the first successful pick; after that every chooser starts here instead of at
    // its field's path.
    QString last_folder;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    TlvFileOpenCallback file_open;
    std::function<void(const TlvFormResult&)> submit_cb;
    std::function<void()> cancel_cb;

    // The widgets of one field on `line`; false for a kind of field that has no row.
    bool build_row(TlvForm* form, const TlvField& f, Row& row, QHBoxLayout* line);
    void text_row(const TlvField& f, Row& row, QHBoxLayout* line);
    void check_row(const TlvField& f, Row& row, QHBoxLayout* line);
    void path_row(TlvForm* form, const TlvField& f, Row& row, QHBoxLayout* line);
    void list_row(const TlvField& f, Row& row, QHBoxLayout* line);
};

// Both buttons are created without a parent; set places them in its layout.
TlvForm::TlvForm(const QString& ok_caption, const std::optional<QString>& cancel_caption,
                 QWidget* parent)
    : QWidget(parent), d(new Private) {
    d->ok = new TlvLightButton(ok_caption);
    no_default(d->ok);
    connect(d->ok, &QPushButton::clicked, this, [this] { submit(); });
    // A cancel button exists only when a caption is given, and clicking it does nothing until
    // on_cancel installs a callback.
    if (cancel_caption) {
        d->cancel = new TlvLightButton(*cancel_caption);
        no_default(d->cancel);
        connect(d->cancel, &QPushButton::clicked, this, [this] {
            if (d->cancel_cb)
                d->cancel_cb();
        });
    }
}

TlvForm::~TlvForm() {
    // Buttons never placed in a layout have no parent.
    if (d->ok && !d->ok->parent())
        delete d->ok;
    if (d->cancel && !d->cancel->parent())
        delete d->cancel;
    delete d;
}

// Rows are rebuilt from scratch. A row's index stays its descriptor's position even when earlier
// fields were skipped: with an unknown type at 0, the next row keeps index 1, so submit writes to
// the right descriptor.
QVBoxLayout* TlvForm::set(std::vector<TlvField>* descriptors, TlvFileOpenCallback file_open) {
    d->descriptors = descriptors;
    d->file_open = std::move(file_open);
    d->rows.clear();
    auto* layout = new QVBoxLayout;

    // A null descriptor pointer gives a layout with only the buttons.
    for (size_t i = 0; descriptors && i < descriptors->size(); ++i) {
        const TlvField& f = (*descriptors)[i];
        Private::Row row{i, f.name, f.type};
        auto* line = new QHBoxLayout;
        if (!d->build_row(this, f, row, line)) {
            delete line;
            continue;
        }
        layout->addLayout(line);
        d->rows.push_back(row);
    }

    // Cancel, when present, sits to the left of OK; the stretch after them pushes all rows to the
    // top.
    auto* buttons = new QHBoxLayout;
    if (d->cancel)
        buttons->addWidget(d->cancel);
    buttons->addWidget(d->ok);
    layout->addLayout(buttons);
    layout->addStretch();
    return layout;
}

bool TlvForm::Private::build_row(TlvForm* form, const TlvField& f, Row& row, QHBoxLayout* line) {
    // For an unknown type this returns false, and set deletes the empty line.
    if (f.type == TLV_TEXT_FIELD)
        text_row(f, row, line);
    else if (f.type == TLV_CHECK_BOX)
        check_row(f, row, line);
    else if (f.type == TLV_FILE || f.type == TLV_FOLDER)
        path_row(form, f, row, line);
    else if (f.type == TLV_LIST)
        list_row(f, row, line);
    else
        return false;
    return true;
}

void TlvForm::Private::text_row(const TlvField& f, Row& row, QHBoxLayout* line) {
    line->addWidget(new QLabel(f.prompt));
    row.edit = new QLineEdit;
    if (f.value.isValid())
        row.edit->setText(f.value.toString());
    // Return in a text field clicks OK, which runs submit.
    QObject::connect(row.edit, &QLineEdit::returnPressed, ok, &QPushButton::click);
    line->addWidget(row.edit);
}

void TlvForm::Private::check_row(const TlvField& f, Row& row, QHBoxLayout* line) {
    line->addStretch();
    row.check = new QCheckBox(f.prompt);
    // A field without a value starts unchecked.
    row.check->setChecked(f.value.isValid() && f.value.toBool());
    line->addWidget(row.check);
}

void TlvForm::Private::path_row(TlvForm* form, const TlvField& f, Row& row, QHBoxLayout* line) {
    const bool is_file = f.type == TLV_FILE;
    line->addWidget(new QLabel(f.prompt));
    row.edit = new QLineEdit;
    // Read-only: the path changes only through the Open button or apply.
    row.edit->setReadOnly(true);
    // A value takes precedence over a path. A file field never shows its path, which only serves
    // as the chooser's starting folder.
    if (f.value.isValid())
        row.edit->setText(f.value.toString());
    else if (!is_file && f.path && !f.path->isEmpty())
        row.edit->setText(*f.path);
    line->addWidget(row.edit);
    row.open = new TlvLightButton(QStringLiteral("Open"));
    no_default(row.open);
    line->addWidget(row.open);
    // The prompt, start path and filter are copied into the lambda when the row is built.
    QObject::connect(row.open, &QPushButton::clicked, form,
                     [form, edit = row.edit, is_file, title = f.prompt,
                      start = f.path.value_or(QString()),
                      filter = f.filetypes.value_or(QString())] {
                         form->_open(edit, is_file, title, start, filter);
                     });
}

void TlvForm::Private::list_row(const TlvField& f, Row& row, QHBoxLayout* line) {
    line->addWidget(new QLabel(f.prompt));
    row.combo = new QComboBox;
    row.combo->setEditable(false);
    const QStringList items = choices_of(f.value);
    row.combo->addItems(items);
    // A preselection that is not among the items falls back to the first item, and an empty list
    // has no selection. Example: items {"A","B"} with selected "B" gives 1, and with selected "C"
    // gives 0.
    const int at = f.selected ? items.indexOf(*f.selected) : -1;
    row.combo->setCurrentIndex(at >= 0 ? at : (items.isEmpty() ? -1 : 0));
    line->addWidget(row.combo);
}

void TlvForm::_open(QLineEdit* edit, bool is_file, const QString& title, const QString& start,
                    const QString& filter) {
    const QString from = d->last_folder.isEmpty() ? start : d->last_folder;
    const QStringList chosen = TlvDialogs::current().choose(
        is_file ? TlvDialogs::Chooser::OpenFile : TlvDialogs::Chooser::Folder, this, title, from,
        is_file ? filter : QString());
    // On cancel the edit and last_folder stay as they were.
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    const QString path = chosen.first();
    // For a file its folder is remembered, e.g. "/a/b/c.mov" gives "/a/b"; a chosen folder is
    // remembered as it is.
    d->last_folder = is_file ? QFileInfo(path).absolutePath() : path;
    edit->setText(path);
    // The callback may return values for other fields, and apply fills them from those values.
    if (d->file_open)
        if (auto values = d->file_open(path))
            apply(*values);
}

void TlvForm::apply(const QVariantMap& values) {
    for (auto& row : d->rows) {
        auto it = values.find(row.name);
        // Names that are missing, invalid or null leave their rows untouched.
        if (it == values.end() || !it->isValid() || it->isNull())
            continue;
        const QVariant& v = *it;
        // Text and file rows go through display_text, so a value of 0 or false empties the field.
        if (row.type == TLV_TEXT_FIELD || row.type == TLV_FILE)
            row.edit->setText(display_text(v));
        else if (row.type == TLV_CHECK_BOX)
            row.check->setChecked(v.toBool());
        else if (row.type == TLV_LIST && is_list(v))
            row.combo->addItems(v.toStringList());
        // Folder fields keep what the user chose.
    }
}

void TlvForm::on_submit(std::function<void(const TlvFormResult&)> callback) {
    d->submit_cb = std::move(callback);
}

void TlvForm::on_cancel(std::function<void()> callback) {
    d->cancel_cb = std::move(callback);
}

TlvFormResult TlvForm::submit() {
    TlvFormResult result;
    for (auto& row : d->rows) {
        QVariant v;
        // The row's widgets decide what is read; file and folder rows have neither a check box nor
        // a combo, so their read-only edit is read.
        if (row.check)
            v = row.check->isChecked();
        else if (row.combo)
            v = row.combo->currentText();
        else
            v = row.edit->text();
        // Guards against a descriptor vector that has shrunk since set was called.
        if (d->descriptors && row.index < d->descriptors->size()) {
            TlvField& f = (*d->descriptors)[row.index];
            // A list keeps its choices: the answer becomes its preselected entry.
            if (row.combo)
                f.selected = v.toString();
            else
                f.value = v;
        }
        // Entries follow row order, so fields of unknown type never appear in the result.
        result.entries.emplace_back(row.name, v);
    }
    // The callback runs only after the descriptors have been updated, so it sees the new values.
    if (d->submit_cb)
        d->submit_cb(result);
    return result;
}

// The first row with that name wins; nullptr when no row has it.
QWidget* TlvForm::input(const QString& name) const {
    for (const auto& row : d->rows)
        if (row.name == name) {
            if (row.check)
                return row.check;
            if (row.combo)
                return row.combo;
            return row.edit;
        }
    return nullptr;
}

// nullptr for rows that are not file or folder rows, which have no Open button.
QPushButton* TlvForm::open_button(const QString& name) const {
    for (const auto& row : d->rows)
        if (row.name == name)
            return row.open;
    return nullptr;
}

QPushButton* TlvForm::ok_button() const {
    return d->ok;
}
QPushButton* TlvForm::cancel_button() const {
    return d->cancel;
}
QString TlvForm::last_folder() const {
    return d->last_folder;
}

// ---------------------------------------------------------------------------------------------

TlvFormDialog::TlvFormDialog(const QString& ok_caption, const QString& cancel_caption)
    : QDialog(nullptr), _form(new TlvForm(ok_caption, cancel_caption)) {
    // The dialog is created without a parent, and setModal makes it block input to the other
    // windows while it is open.
    setModal(true);
    setStyleSheet(DIALOG_STYLE);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_form);
    _form->on_submit([this](const TlvFormResult& r) {
        // Only the first result is kept: once accept has run, a second submit, say from Return and
        // then the button, does not replace it.
        if (_result)
            return;
        _result = r;
        accept();
    });
    _form->on_cancel([this] { reject(); });
}

// Going through TlvDialogs::current lets an installed instance answer in place of the real dialog.
std::optional<TlvFormResult> TlvFormDialog::perform(std::vector<TlvField>& descriptors,
                                                    TlvFileOpenCallback file_open) {
    return TlvDialogs::current().form(*this, descriptors, std::move(file_open));
}

std::optional<TlvFormResult> TlvFormDialog::_run(std::vector<TlvField>& descriptors,
                                                 TlvFileOpenCallback file_open) {
    _form->setLayout(_form->set(&descriptors, std::move(file_open)));
    // The result is cleared after set, so the dialog can be run again; a rejected run (Cancel,
    // Escape) returns no value.
    _result.reset();
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return _result;
}

void TlvFormDialog::keyPressEvent(QKeyEvent* e) {
    // Return and keypad Enter click OK, but only while no result has been taken yet.
    if (is_return(e, true)) {
        if (!_result)
            _form->ok_button()->click();
        return;
    }
    QDialog::keyPressEvent(e); // Escape rejects
}

// ---------------------------------------------------------------------------------------------

std::optional<QString> TlvSelector::select_dialog(const QStringList& items, const QString& title,
                                                  const QString& prompt) {
    // An empty title or prompt is replaced with a default text.
    const QString t = title.isEmpty() ? QStringLiteral("Select Item") : title;
    const QString p = prompt.isEmpty() ? QStringLiteral("Choose an option:") : prompt;
    return TlvDialogs::current().select(items, t, p);
}

// ---------------------------------------------------------------------------------------------

namespace {
class TlvMultiSelectDialog : public QDialog {
public:
    TlvMultiSelectDialog() { setStyleSheet(DIALOG_STYLE); }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Return accepts; the keypad's Enter key deliberately does not.
        if (is_return(e, false)) {
            accept();
            return;
        }
        // The keypad Enter key is swallowed here, so the dialog never acts on it.
        if (e->key() == Qt::Key_Enter)
            return;
        QDialog::keyPressEvent(e);
    }
};
} // namespace

std::optional<QStringList> TlvMultiSelector::select_dialog(const QList<QStringList>& lists,
                                                           const QStringList& prompts) {
    // Missing or empty prompts get numbered labels: for two lists with prompts {"Camera"} the
    // labels are "Camera" and "Select Item 2".
    QStringList labels;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        const QString p = i < prompts.size() ? prompts[i] : QString();
        labels << (p.isEmpty() ? QStringLiteral("Select Item ") + QString::number(i + 1) : p);
    }
    return TlvDialogs::current().select_many(lists, labels);
}

std::optional<QStringList> TlvMultiSelector::_run(const QList<QStringList>& lists,
                                                  const QStringList& labels) {
    // labels must hold at least as many entries as lists; select_dialog builds it that way.
    TlvMultiSelectDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Select"));
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    QList<QComboBox*> combos;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(labels[i]));
        auto* combo = new QComboBox;
        combo->addItems(lists[i]);
        // An empty list leaves its combo without a selection, and its answer becomes an empty
        // text.
        if (!lists[i].isEmpty())
            combo->setCurrentIndex(0);
        row->addWidget(combo);
        layout->addLayout(row);
        combos << combo;
    }
    auto* buttons = new QHBoxLayout;
    auto* cancel = new TlvLightButton(QStringLiteral("Cancel"));
    auto* ok = new TlvLightButton(QStringLiteral("OK"));
    no_default(cancel);
    no_default(ok);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // One text per list, in the order of the lists.
    QStringList chosen;
    for (auto* c : combos)
        chosen << c->currentText();
    return chosen;
}
