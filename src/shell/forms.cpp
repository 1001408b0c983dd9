#include "shell/forms.h"

#include "shell/buttons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

const QString DIALOG_STYLE = QStringLiteral(
    "QDialog, QWidget { background-color: black; color: white; }"
    " QLabel { color: white; }"
    " QLineEdit { color: white; background-color: rgb(45, 45, 45); border: 1px solid black; }"
    " QCheckBox { color: white; }");

TlvForm::Chooser& file_chooser() {
    static TlvForm::Chooser c;
    return c;
}
TlvForm::Chooser& folder_chooser() {
    static TlvForm::Chooser c;
    return c;
}
TlvFormDialog::Handler& form_handler() {
    static TlvFormDialog::Handler h;
    return h;
}
TlvSelector::Handler& selector_handler() {
    static TlvSelector::Handler h;
    return h;
}
TlvMultiSelector::Handler& multi_handler() {
    static TlvMultiSelector::Handler h;
    return h;
}

// The choices of a list field: a list of texts, or one text standing alone.
QStringList choices_of(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return {};
    if (v.canConvert<QStringList>() &&
        (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList))
        return v.toStringList();
    return {v.toString()};
}

bool is_list(const QVariant& v) {
    return v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList;
}

// Display text of a value, empty for an empty, zero or false value.
QString display_text(const QVariant& v) {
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
    return e->key() == Qt::Key_Return || (keypad_too && e->key() == Qt::Key_Enter);
}

// Buttons of our dialogs never act as the dialog's default button: Return is handled
// once by the dialog itself, so a form is never submitted twice.
void no_default(QPushButton* b) {
    b->setAutoDefault(false);
    b->setDefault(false);
}

} // namespace

struct TlvForm::Private {
    struct Row {
        size_t index; // into *descriptors
        QString name;
        QString type;
        QLineEdit* edit = nullptr;
        QCheckBox* check = nullptr;
        QComboBox* combo = nullptr;
        QPushButton* open = nullptr;
    };
    std::vector<Row> rows;
    std::vector<TlvField>* descriptors = nullptr;
    QString last_folder;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    TlvFileOpenCallback file_open;
    std::function<void(const TlvFormResult&)> submit_cb;
    std::function<void()> cancel_cb;
};

TlvForm::TlvForm(const QString& ok_caption, const std::optional<QString>& cancel_caption,
                 QWidget* parent)
    : QWidget(parent), d(new Private) {
    d->ok = new TlvLightButton(ok_caption);
    no_default(d->ok);
    connect(d->ok, &QPushButton::clicked, this, [this] { submit(); });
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

QVBoxLayout* TlvForm::set(std::vector<TlvField>* descriptors, TlvFileOpenCallback file_open) {
    d->descriptors = descriptors;
    d->file_open = std::move(file_open);
    d->rows.clear();
    auto* layout = new QVBoxLayout;

    for (size_t i = 0; descriptors && i < descriptors->size(); ++i) {
        const TlvField& f = (*descriptors)[i];
        Private::Row row{i, f.name, f.type};
        auto* line = new QHBoxLayout;
        if (f.type == TLV_TEXT_FIELD) {
            line->addWidget(new QLabel(f.prompt));
            row.edit = new QLineEdit;
            if (f.value.isValid())
                row.edit->setText(f.value.toString());
            connect(row.edit, &QLineEdit::returnPressed, d->ok, &QPushButton::click);
            line->addWidget(row.edit);
        } else if (f.type == TLV_CHECK_BOX) {
            line->addStretch();
            row.check = new QCheckBox(f.prompt);
            row.check->setChecked(f.value.isValid() && f.value.toBool());
            line->addWidget(row.check);
        } else if (f.type == TLV_FILE || f.type == TLV_FOLDER) {
            const bool is_file = f.type == TLV_FILE;
            line->addWidget(new QLabel(f.prompt));
            row.edit = new QLineEdit;
            row.edit->setReadOnly(true);
            if (f.value.isValid())
                row.edit->setText(f.value.toString());
            else if (!is_file && f.path && !f.path->isEmpty())
                row.edit->setText(*f.path);
            line->addWidget(row.edit);
            row.open = new TlvLightButton(QStringLiteral("Open"));
            no_default(row.open);
            line->addWidget(row.open);
            QLineEdit* edit = row.edit;
            const QString title = f.prompt;
            const QString start = f.path.value_or(QString());
            const QString filter = f.filetypes.value_or(QString());
            connect(row.open, &QPushButton::clicked, this,
                    [this, edit, title, start, filter, is_file] {
                        const QString from = d->last_folder.isEmpty() ? start : d->last_folder;
                        QString chosen;
                        if (is_file) {
                            chosen = file_chooser()
                                         ? file_chooser()(title, from, filter)
                                         : QFileDialog::getOpenFileName(this, title, from, filter);
                        } else {
                            chosen = folder_chooser()
                                         ? folder_chooser()(title, from, QString())
                                         : QFileDialog::getExistingDirectory(this, title, from);
                        }
                        if (chosen.isEmpty())
                            return;
                        d->last_folder = is_file ? QFileInfo(chosen).absolutePath() : chosen;
                        edit->setText(chosen);
                        if (d->file_open)
                            if (auto values = d->file_open(chosen))
                                apply(*values);
                    });
        } else if (f.type == TLV_LIST) {
            line->addWidget(new QLabel(f.prompt));
            row.combo = new QComboBox;
            row.combo->setEditable(false);
            const QStringList items = choices_of(f.value);
            row.combo->addItems(items);
            const int at = f.selected ? items.indexOf(*f.selected) : -1;
            row.combo->setCurrentIndex(at >= 0 ? at : (items.isEmpty() ? -1 : 0));
            line->addWidget(row.combo);
        } else {
            delete line; // unknown kinds have no row
            continue;
        }
        layout->addLayout(line);
        d->rows.push_back(row);
    }

    auto* buttons = new QHBoxLayout;
    if (d->cancel)
        buttons->addWidget(d->cancel);
    buttons->addWidget(d->ok);
    layout->addLayout(buttons);
    layout->addStretch();
    return layout;
}

void TlvForm::apply(const QVariantMap& values) {
    for (auto& row : d->rows) {
        auto it = values.find(row.name);
        if (it == values.end() || !it->isValid() || it->isNull())
            continue;
        const QVariant& v = *it;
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
        if (row.check)
            v = row.check->isChecked();
        else if (row.combo)
            v = row.combo->currentText();
        else
            v = row.edit->text();
        if (d->descriptors && row.index < d->descriptors->size()) {
            TlvField& f = (*d->descriptors)[row.index];
            // A list keeps its choices: the answer becomes its preselected entry.
            if (row.combo)
                f.selected = v.toString();
            else
                f.value = v;
        }
        result.entries.emplace_back(row.name, v);
    }
    if (d->submit_cb)
        d->submit_cb(result);
    return result;
}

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

void TlvForm::set_file_chooser(Chooser chooser) {
    file_chooser() = std::move(chooser);
}
void TlvForm::set_folder_chooser(Chooser chooser) {
    folder_chooser() = std::move(chooser);
}

// ---------------------------------------------------------------------------------------------

TlvFormDialog::TlvFormDialog(const QString& ok_caption, const QString& cancel_caption)
    : QDialog(nullptr), _form(new TlvForm(ok_caption, cancel_caption)) {
    setModal(true);
    setStyleSheet(DIALOG_STYLE);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_form);
    _form->on_submit([this](const TlvFormResult& r) {
        if (_result)
            return;
        _result = r;
        accept();
    });
    _form->on_cancel([this] { reject(); });
}

std::optional<TlvFormResult> TlvFormDialog::perform(std::vector<TlvField>& descriptors,
                                                    TlvFileOpenCallback file_open) {
    if (form_handler())
        return form_handler()(descriptors);
    _form->setLayout(_form->set(&descriptors, std::move(file_open)));
    _result.reset();
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return _result;
}

void TlvFormDialog::keyPressEvent(QKeyEvent* e) {
    if (is_return(e, true)) {
        if (!_result)
            _form->ok_button()->click();
        return;
    }
    QDialog::keyPressEvent(e); // Escape rejects
}

void TlvFormDialog::set_test_handler(Handler handler) {
    form_handler() = std::move(handler);
}

// ---------------------------------------------------------------------------------------------

std::optional<QString> TlvSelector::select_dialog(const QStringList& items, const QString& title,
                                                  const QString& prompt) {
    const QString t = title.isEmpty() ? QStringLiteral("Select Item") : title;
    const QString p = prompt.isEmpty() ? QStringLiteral("Choose an option:") : prompt;
    if (selector_handler())
        return selector_handler()(items, t, p);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(nullptr, t, p, items, 0, false, &ok);
    if (!ok)
        return std::nullopt;
    return chosen;
}

void TlvSelector::set_test_handler(Handler handler) {
    selector_handler() = std::move(handler);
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
        if (e->key() == Qt::Key_Enter)
            return;
        QDialog::keyPressEvent(e);
    }
};
} // namespace

std::optional<QStringList> TlvMultiSelector::select_dialog(const QList<QStringList>& lists,
                                                           const QStringList& prompts) {
    QStringList labels;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        const QString p = i < prompts.size() ? prompts[i] : QString();
        labels << (p.isEmpty() ? QStringLiteral("Select Item ") + QString::number(i + 1) : p);
    }
    if (multi_handler())
        return multi_handler()(lists, labels);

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
    QStringList chosen;
    for (auto* c : combos)
        chosen << c->currentText();
    return chosen;
}

void TlvMultiSelector::set_test_handler(Handler handler) {
    multi_handler() = std::move(handler);
}
