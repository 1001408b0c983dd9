#pragma once
// Generic form and selector dialogs: callers describe fields as data and get plain values back.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TlvDialogs;

inline const QString TLV_TEXT_FIELD = QStringLiteral("textfield");
inline const QString TLV_CHECK_BOX = QStringLiteral("checkbox");
inline const QString TLV_FILE = QStringLiteral("file");
inline const QString TLV_FOLDER = QStringLiteral("folder");
inline const QString TLV_LIST = QStringLiteral("combobox");

// One field descriptor. `value` holds text (text, file, folder), bool (check box) or a
// QStringList of choices (list). Submitting writes the field's value back into `value`
// (a list field keeps its choices and gets the answer in `selected`).
struct TlvField {
    QString name;
    QString type;
    QString prompt;
    QVariant value;                   // invalid QVariant = absent
    std::optional<QString> selected;  // list fields
    std::optional<QString> path;      // file and folder fields
    std::optional<QString> filetypes; // file fields, Qt filter notation
};

// The form result: field name to value, in descriptor order.
struct TlvFormResult {
    std::vector<std::pair<QString, QVariant>> entries;
    QVariant value(const QString& name) const {
        for (const auto& [k, v] : entries)
            if (k == name)
                return v;
        return {};
    }
    QString text(const QString& name) const { return value(name).toString(); }
    bool contains(const QString& name) const { return value(name).isValid(); }
};

// Called with a chosen path; the returned map's present (valid) values are applied to the
// fields of the same name.
using TlvFileOpenCallback = std::function<std::optional<QVariantMap>(const QString& path)>;

class TlvForm : public QWidget {
    Q_OBJECT
public:
    explicit TlvForm(const QString& ok_caption = QStringLiteral("OK"),
                     const std::optional<QString>& cancel_caption = std::nullopt,
                     QWidget* parent = nullptr);
    ~TlvForm() override;

    // Builds the rows from the descriptors (kept by the caller; submit writes values back
    // into them) and returns the layout holding them.
    QVBoxLayout* set(std::vector<TlvField>* descriptors, TlvFileOpenCallback file_open = {});
    void on_submit(std::function<void(const TlvFormResult&)> callback);
    void on_cancel(std::function<void()> callback);

    // Reads every row, writes the values back into the descriptors, calls the submit callback.
    TlvFormResult submit();

    // The input widget of a field (QLineEdit, QCheckBox or QComboBox), for tests and pages.
    QWidget* input(const QString& name) const;
    // The "Open" button of a file or folder field.
    QPushButton* open_button(const QString& name) const;
    QPushButton* ok_button() const;
    QPushButton* cancel_button() const;
    // The folder of the last choice made with any "Open" button (empty at creation).
    QString last_folder() const;
    // Applies a file-open callback's map to the fields of the same names.
    void apply(const QVariantMap& values);

private:
    // An "Open" button: asks for a file or a folder and shows the choice.
    void _open(QLineEdit* edit, bool is_file, const QString& title, const QString& start,
               const QString& filter);
    struct Private;
    Private* d;
};

class TlvFormDialog : public QDialog {
    Q_OBJECT
public:
    explicit TlvFormDialog(const QString& ok_caption = QStringLiteral("OK"),
                           const QString& cancel_caption = QStringLiteral("Cancel"));
    // Runs the dialog modally; the result when OK was used, no value when cancelled.
    std::optional<TlvFormResult> perform(std::vector<TlvField>& descriptors,
                                         TlvFileOpenCallback file_open = {});
    TlvForm* form() const { return _form; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend class TlvDialogs; // runs the real dialog
    std::optional<TlvFormResult> _run(std::vector<TlvField>& descriptors,
                                      TlvFileOpenCallback file_open);
    TlvForm* _form;
    std::optional<TlvFormResult> _result;
};

class TlvSelector {
public:
    // Qt's item input dialog; the chosen text or no value when cancelled.
    std::optional<QString> select_dialog(const QStringList& items, const QString& title = {},
                                         const QString& prompt = {});
};

class TlvMultiSelector {
public:
    std::optional<QStringList> select_dialog(const QList<QStringList>& lists,
                                             const QStringList& prompts = {});

private:
    friend class TlvDialogs; // runs the real dialog
    static std::optional<QStringList> _run(const QList<QStringList>& lists,
                                           const QStringList& labels);
};
