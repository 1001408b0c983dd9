/*
 * Builds and runs the settings window: a scrollable column of sections above a button row. The
 * sections hold the project names, the linked projects, two pairs of folder and exclusion lists,
 * the end-of-day checks and notifications. Line edits and lists are kept in private maps by key,
 * which the load and save code use to reach them. Loading clears those widgets, fills them from
 * the settings file and then saves. Most edits, clicks and toggles call save_settings, which reads
 * every widget back into a fresh record and writes it. A stored file that failed to load, or had
 * an unreadable setting, is replaced only by a save called with asked_by_user set.
 */
#include "shell/settings_window.h"

#include "platform/platform.h"
#include "shell/buttons.h"
#include "shell/dialogs.h"
#include "shell/forms.h"
#include "shell/tlv.h"
#include "tilo/constants.h"
#include "tilo/fs.h"
#include "tilo/log.h"
#include "tilo/settings_file.h"
#include "tilo/sms.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The sheet for the whole window, with the check box style appended, so every child inherits the
// dark look unless a section's own sheet overrides it.
const QString WINDOW_STYLE =
    QStringLiteral("QWidget { background-color: black; color: white; }"
                   " QPushButton { color: white; background-color: rgb(45, 45, 45);"
                   " border-radius: 5px; padding: 5px; }") +
    Tlv::check_box_style();

// Set on each section. It targets the type name TlvSettingsSection, which only paints because the
// constructor sets WA_StyledBackground, and the object names section_content and section_toggle
// given there.
const QString SECTION_STYLE = QStringLiteral(
    "TlvSettingsSection { background-color: rgb(45, 45, 45); border-radius: 10px; margin: 0px;"
    " padding: 0px; }"
    " QWidget#section_content, QLabel { background-color: transparent; text-align: left; }"
    " QPushButton { color: white; background-color: black; }"
    " QPushButton#section_toggle { background-color: transparent; text-align: left;"
    " font-weight: bold; padding: 8px; }"
    " QLineEdit, QListWidget { color: white; background-color: black; border-radius: 5px;"
    " padding: 5px; }");

// Appended to the prompt of both exclusion columns, whose entries are stored as folder basenames
// rather than full paths.
const QString EXCLUSION_NOTE =
    QStringLiteral("\n(Will be treated as a match in folders' name, case-insensitive)");

// Prefixes of a collapsible section's title; set_expanded swaps them to match the state.
const QString ARROW_RIGHT = QStringLiteral("\u25B6 ");
const QString ARROW_DOWN = QStringLiteral("\u25BC ");

// The object name is also the key under which _add_field registers the edit.
QLineEdit* line_edit(const QString& name, bool read_only) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setReadOnly(read_only);
    return e;
}

// The texts of all items in row order; this is how list contents reach the saved record.
QStringList items_of(const QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TlvSettingsSection::TlvSettingsSection(const QString& title, bool collapsible, QWidget* parent)
    : QWidget(parent), _title(title) {
    // Without this attribute, a plain QWidget subclass ignores the background colour and radius
    // that SECTION_STYLE gives it.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // A collapsible section gets a checkable header button and starts collapsed. A fixed section
    // shows a label only when its title is non-empty, and its content is visible from the start.
    if (collapsible) {
        _toggle = new QPushButton(ARROW_RIGHT + title);
        _toggle->setObjectName(QStringLiteral("section_toggle"));
        _toggle->setCheckable(true);
        _toggle->setChecked(false);
        // Clicking the header and calling set_expanded both pass through this signal, so they end
        // in the same state.
        connect(_toggle, &QPushButton::toggled, this, [this](bool on) { set_expanded(on); });
        outer->addWidget(_toggle);
    } else if (!title.isEmpty()) {
        outer->addWidget(new QLabel(title));
    }
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("section_content"));
    _content_layout = new QVBoxLayout(_content);
    outer->addWidget(_content);
    _content->setVisible(!collapsible);
}

// Children go into the content widget, so collapsing the section hides them all while the header
// stays.
void TlvSettingsSection::addWidget(QWidget* w) {
    _content_layout->addWidget(w);
}
void TlvSettingsSection::addLayout(QLayout* l) {
    _content_layout->addLayout(l);
}

// This does nothing for sections without a toggle, which count as always expanded. When the button
// disagrees, only the button is changed; its toggled signal calls back here with matching state,
// and that second pass updates the text and visibility. The work therefore runs once, whether the
// call starts from code or from a click.
void TlvSettingsSection::set_expanded(bool expanded) {
    if (!_toggle)
        return;
    if (_toggle->isChecked() != expanded) {
        _toggle->setChecked(expanded); // comes back here through toggled
        return;
    }
    _toggle->setText((expanded ? ARROW_DOWN : ARROW_RIGHT) + _title);
    _content->setVisible(expanded);
}

// A section without a toggle is always reported as expanded.
bool TlvSettingsSection::expanded() const {
    return !_toggle || _toggle->isChecked();
}

// ---------------------------------------------------------------------------------------------

struct TlvSettingsWindow::Private {
    // The settings file that this window loads from and autosaves to.
    QString path;
    // Line edits by key, filled by _add_field. save_settings, load_settings and the connect
    // functions index them with the same literal keys, so a key missing here would insert a null
    // entry.
    QMap<QString, QLineEdit*> fields;
    // The four list widgets by key, filled by _list_column.
    QMap<QString, QListWidget*> lists;
    QCheckBox* eod_verify = nullptr;
    QCheckBox* eod_md5 = nullptr;
    std::vector<TlvField> discord_form;
    std::vector<TlvField> url_form;
    // The latest test-notification thread. The QPointer turns null once that thread object is
    // deleted after finishing.
    QPointer<TlvNotifWorker> notif;
    // Every notification thread started, so the destructor can wait for any that is still running.
    // Null entries are purged before each new one is added.
    QList<QPointer<TlvNotifWorker>> all_notifs;
    // The stored file could not be loaded (or a setting of it could not be read): only a save
    // that the user asks for may replace the file.
    bool stored_unreadable = false;
    // Why the file is kept, for the status line of a save that leaves it alone.
    QString kept_because = QStringLiteral("it could not be loaded");
};

// load_settings has to come last: it clears and fills the widgets by key and then saves, so every
// field and list must already exist.
TlvSettingsWindow::TlvSettingsWindow(QWidget* parent) : QWidget(parent), d(new Private) {
    d->path = Tlv::settings();
    setWindowTitle(QStringLiteral("%1 Settings").arg(tlv::NAME));
    setGeometry(150, 150, 1000, 600);
    setStyleSheet(WINDOW_STYLE);
    // One-field forms for the Discord and Custom API buttons. set_api joins the name and value of
    // the first non-empty entry with a colon to make the hook.
    d->discord_form = {{QStringLiteral("discord"),
                        TLV_TEXT_FIELD,
                        QStringLiteral("Discord username"),
                        {},
                        {},
                        {},
                        {}}};
    d->url_form = {{QStringLiteral("url"),
                    TLV_TEXT_FIELD,
                    QStringLiteral("API URL (message will be appended at the end)"),
                    {},
                    {},
                    {},
                    {}}};

    auto* main = new QVBoxLayout(this);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("scroll"));
    // Lets the column widget fill the scroll area's width and grow past its height, so expanded
    // sections scroll.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    _scroll->setWidget(content);
    main->addWidget(_scroll, 1);

    // Each builder remembers its section in a member through _new_section; open_at and _section
    // reach the sections through those members.
    col->addWidget(_build_project_section());
    col->addWidget(_build_connections_section());
    col->addWidget(_build_list_section(
        _clouds_section, QStringLiteral("Cloud folders"), QStringLiteral("clouds_section"),
        {QStringLiteral("clouds"), QStringLiteral("Cloud folders:"),
         QStringLiteral("Add a folder to Clouds list"), false},
        {QStringLiteral("cloud_exclude"), QStringLiteral("Cloud exclusions:"),
         QStringLiteral("Add a Cloud exclusion") + EXCLUSION_NOTE, true}));
    col->addWidget(_build_list_section(
        _shuttles_section, QStringLiteral("Shuttle drives"), QStringLiteral("shuttles_section"),
        {QStringLiteral("shuttles"), QStringLiteral("Shuttle drives:"),
         QStringLiteral("Add a shuttle"), false},
        {QStringLiteral("shuttles_exclude"), QStringLiteral("Shuttle exclusions:"),
         QStringLiteral("Add a shuttle exclusion") + EXCLUSION_NOTE, true}));
    col->addWidget(_build_eod_section());
    col->addWidget(_build_notifications_section());
    // Keeps the sections packed at the top when together they are shorter than the view.
    col->addStretch();
    main->addLayout(_build_button_row());

    load_settings();
}

// Registers the edit under its key so the load and save code can reach it by name.
QLineEdit* TlvSettingsWindow::_add_field(const QString& key, bool read_only) {
    auto* e = line_edit(key, read_only);
    d->fields[key] = e;
    return e;
}

// Stores the new section in the caller's member through the reference before returning it, so a
// builder can both return the section and remember it.
TlvSettingsSection* TlvSettingsWindow::_new_section(TlvSettingsSection*& section,
                                                    const QString& title, bool collapsible,
                                                    const QString& name) {
    section = new TlvSettingsSection(title, collapsible);
    section->setObjectName(name);
    section->setStyleSheet(SECTION_STYLE);
    return section;
}

TlvDarkButton* TlvSettingsWindow::_dark_button(const QString& caption, const QString& name) {
    auto* b = new TlvDarkButton(caption);
    b->setObjectName(name);
    return b;
}

// Project name, production company and master volume: the names save on Return, the volume
// when a folder is chosen.
TlvSettingsSection* TlvSettingsWindow::_build_project_section() {
    auto* section =
        _new_section(_project_section, QString(), false, QStringLiteral("project_section"));
    // The project and production names save when Return is pressed; other typing waits for the
    // next save triggered elsewhere.
    for (auto [label, key] :
         {std::pair{QStringLiteral("Project name:"), QStringLiteral("project")},
          std::pair{QStringLiteral("Production company:"), QStringLiteral("prod")}}) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(label));
        auto* e = _add_field(key, false);
        connect(e, &QLineEdit::returnPressed, this, [this] { save_settings(); });
        row->addWidget(e);
        section->addLayout(row);
    }
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Master volume:")));
    // The volume is read-only: it changes only through Browse, and is saved only when a folder was
    // actually chosen.
    auto* e = _add_field(QStringLiteral("volume"), true);
    row->addWidget(e);
    auto* browse = _dark_button(QStringLiteral("Browse"), QStringLiteral("browse_button"));
    connect(browse, &QPushButton::clicked, this, [this, e] {
        if (!browse_folder(e, QStringLiteral("Select master volume root folder")).isEmpty())
            save_settings();
    });
    row->addWidget(browse);
    section->addLayout(row);
    return section;
}

// The linked Daylight, Resolve and Silverstack projects, each with its "Connect" button.
TlvSettingsSection* TlvSettingsWindow::_build_connections_section() {
    auto* section = _new_section(_external_section,
                                 QStringLiteral("Daylight, Resolve and Silverstack connection"),
                                 true, QStringLiteral("external_section"));
    // Each row names the read-only fields of one link and the action its Connect button runs;
    // those actions fill the same fields and then save.
    const struct {
        QString label;
        QStringList keys;
        QString button;
        std::function<void()> connect_fn;
    } rows[] = {
        {QStringLiteral("Daylight project"),
         {QStringLiteral("daylight_project"), QStringLiteral("daylight_template")},
         QStringLiteral("daylight_button"),
         [this] { daylight_connect(); }},
        {QStringLiteral("DaVinci Resolve project"),
         {QStringLiteral("resolve_project")},
         QStringLiteral("resolve_button"),
         [this] { resolve_connect(); }},
        {QStringLiteral("Silverstack project"),
         {QStringLiteral("silverstack_instance"), QStringLiteral("silverstack_project")},
         QStringLiteral("silverstack_button"),
         [this] { silverstack_connect(); }},
    };
    for (const auto& r : rows) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(r.label));
        for (const QString& key : r.keys)
            row->addWidget(_add_field(key, true));
        auto* button = _dark_button(QStringLiteral("Connect"), r.button);
        connect(button, &QPushButton::clicked, this, r.connect_fn);
        row->addWidget(button);
        section->addLayout(row);
    }
    return section;
}

// One column of a list section: label, stretch, " + ", "  -  ", then the list.
QVBoxLayout* TlvSettingsWindow::_list_column(const ListColumn& c) {
    auto* box = new QVBoxLayout;
    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(c.label));
    head->addStretch();
    // Button object names come from the column key, for example clouds_add and clouds_remove.
    auto* plus = _dark_button(QStringLiteral(" + "), c.key + QStringLiteral("_add"));
    auto* minus = _dark_button(QStringLiteral("  -  "), c.key + QStringLiteral("_remove"));
    head->addWidget(plus);
    head->addWidget(minus);
    box->addLayout(head);
    auto* list = new QListWidget;
    list->setObjectName(c.key);
    d->lists[c.key] = list;
    box->addWidget(list);
    // The list pointer, a copy of the prompt and the basename flag are captured by value, because
    // c is a reference that does not outlive this call.
    connect(plus, &QPushButton::clicked, this,
            [this, list, prompt = c.prompt, basename = c.basename] {
                if (basename)
                    add_folder_basename_to_list(list, prompt);
                else
                    add_folder_to_list(list, prompt);
            });
    connect(minus, &QPushButton::clicked, this, [this, list] { remove_list_item(list); });
    return box;
}

// A collapsible section of two list columns (folders, exclusions) with a line between them.
TlvSettingsSection* TlvSettingsWindow::_build_list_section(TlvSettingsSection*& section,
                                                           const QString& title,
                                                           const QString& name,
                                                           const ListColumn& left,
                                                           const ListColumn& right) {
    // The return value is not needed here, since the reference parameter already holds the new
    // section.
    _new_section(section, title, true, name);
    auto* row = new QHBoxLayout;
    row->addLayout(_list_column(left));
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color: rgb(90, 90, 90);"));
    row->addWidget(line);
    row->addLayout(_list_column(right));
    section->addLayout(row);
    return section;
}

// End of day: how the mirror checks its copies.
TlvSettingsSection* TlvSettingsWindow::_build_eod_section() {
    auto* section = _new_section(_eod_section, QStringLiteral("End of day"), true,
                                 QStringLiteral("eod_section"));
    // Checked by default, so a window with no loaded file shows verification on; load_settings
    // overwrites it only when the file yields data.
    d->eod_verify = new QCheckBox(QStringLiteral(
        "Verify every copy (xxh128, read back from the disk) and keep an ASC MHL history"));
    d->eod_verify->setObjectName(QStringLiteral("eod_verify"));
    d->eod_verify->setChecked(true);
    d->eod_md5 = new QCheckBox(QStringLiteral("Also compute and record MD5 (slower)"));
    d->eod_md5->setObjectName(QStringLiteral("eod_md5"));
    // MD5 rides on the verification: without it there is nothing to record it in.
    connect(d->eod_verify, &QCheckBox::toggled, this, [this](bool on) {
        // MD5 can be changed only while verification is on; its checked state is kept rather than
        // cleared, and it is still saved as it stands.
        d->eod_md5->setEnabled(on);
        save_settings();
    });
    connect(d->eod_md5, &QCheckBox::toggled, this, [this] { save_settings(); });
    section->addWidget(d->eod_verify);
    section->addWidget(d->eod_md5);
    return section;
}

// The notification hook with its two forms, and the Discord bot's two installation settings
// (the token goes to the credential store only).
TlvSettingsSection* TlvSettingsWindow::_build_notifications_section() {
    auto* section = _new_section(_api_section, QStringLiteral("Notifications"), true,
                                 QStringLiteral("api_section"));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Notification service:")));
    auto* e = _add_field(QStringLiteral("api_hook"), true);
    connect(e, &QLineEdit::returnPressed, this, [this] { save_settings(); });
    row->addWidget(e);
    auto* discord = _dark_button(QStringLiteral("Discord"), QStringLiteral("discord_button"));
    auto* custom = _dark_button(QStringLiteral("Custom API"), QStringLiteral("custom_api_button"));
    // The form result goes straight to set_api, which does nothing when there is no result or no
    // non-empty entry.
    connect(discord, &QPushButton::clicked, this,
            [this] { set_api(TlvFormDialog().perform(d->discord_form)); });
    connect(custom, &QPushButton::clicked, this,
            [this] { set_api(TlvFormDialog().perform(d->url_form)); });
    row->addWidget(discord);
    row->addWidget(custom);
    section->addLayout(row);

    row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Discord bot token:")));
    _discord_token_field = new QLineEdit;
    _discord_token_field->setObjectName(QStringLiteral("discord_bot_token"));
    // The token is masked and never filled from storage. Only a value typed here is stored, and
    // _store_discord clears the field once it takes it.
    _discord_token_field->setEchoMode(QLineEdit::Password);
    _discord_token_field->setPlaceholderText(
        QStringLiteral("kept in the system's credential store; type to replace"));
    row->addWidget(_discord_token_field, 2);
    row->addWidget(new QLabel(QStringLiteral("Discord server id:")));
    // The server id is read once, at construction, from the stored id; load_settings does not
    // touch it.
    _discord_server_field = new QLineEdit(tilo::sms::discord_server_id());
    _discord_server_field->setObjectName(QStringLiteral("discord_server_id"));
    row->addWidget(_discord_server_field, 1);
    auto* store = _dark_button(QStringLiteral("Store"), QStringLiteral("discord_store_button"));
    // Return in either field and the Store button all pass asked as true, so an invalid id is
    // reported in a dialog.
    for (auto* field : {_discord_token_field, _discord_server_field})
        connect(field, &QLineEdit::returnPressed, this, [this] { store_discord_settings(); });
    connect(store, &QPushButton::clicked, this, [this] { store_discord_settings(); });
    row->addWidget(store);
    section->addLayout(row);
    return section;
}

// The button row under the scroll area, with the status line.
QHBoxLayout* TlvSettingsWindow::_build_button_row() {
    auto* bottom = new QHBoxLayout;
    // Makes a light button, names it, wires its click to slot on receiver and adds it in call
    // order. The status label therefore sits after the first three buttons, and the stretch pushes
    // the last two to the right.
    auto light = [bottom](const QString& caption, const char* name, auto slot, auto* receiver) {
        auto* b = new TlvLightButton(caption);
        b->setObjectName(QString::fromLatin1(name));
        QObject::connect(b, &QPushButton::clicked, receiver, slot);
        bottom->addWidget(b);
    };
    light(
        QStringLiteral("Import settings"), "load_settings_button", [this] { load_new_settings(); },
        this);
    light(
        QStringLiteral("Export settings"), "export_settings_button", [this] { export_settings(); },
        this);
    light(
        QStringLiteral("Reset settings"), "reset_settings_button", [this] { reset_settings(); },
        this);
    _status_label = new QLabel;
    _status_label->setObjectName(QStringLiteral("status_label"));
    bottom->addWidget(_status_label);
    bottom->addStretch();
    light(
        QStringLiteral("Install Stream Deck Profile"), "streamdeck_button",
        [] { Tlv::url(tlv::STREAMDECK_PROFILE); }, this);
    light(
        QStringLiteral("Save and close"), "save_close_button", [this] { save_and_hide(); }, this);
    return bottom;
}

// The comma operator asks the thread to stop first, and only then tests the two-second wait.
TlvSettingsWindow::~TlvSettingsWindow() {
    // A test notification still on its way keeps its thread object alive: destroying a
    // running QThread would abort the application.
    for (auto& w : d->all_notifs)
        if (w && w->isRunning() && (w->stop(), !w->wait(2000)))
            w->setParent(nullptr);
}

QString TlvSettingsWindow::settings_path() const {
    return d->path;
}
// Null when no test notification was started, or when the last one has finished and been deleted.
QThread* TlvSettingsWindow::notification_thread() const {
    return d->notif;
}

// ---------------------------------------------------------------------------------------------

tlv::SettingsValues TlvSettingsWindow::save_settings(bool asked_by_user) {
    tlv::SettingsValues r;
    auto t = [this](const char* key) { return d->fields[QString::fromLatin1(key)]->text(); };
    r.project = t("project");
    r.prod = t("prod");
    r.volume = t("volume");
    r.daylight_project = t("daylight_project");
    r.daylight_template = t("daylight_template");
    r.resolve_project = t("resolve_project");
    r.silverstack_instance = t("silverstack_instance");
    r.silverstack_project = t("silverstack_project");
    r.continuity_folder = values.continuity_folder;
    r.clouds = items_of(d->lists[QStringLiteral("clouds")]);
    r.cloud_exclude = items_of(d->lists[QStringLiteral("cloud_exclude")]);
    r.shuttles = items_of(d->lists[QStringLiteral("shuttles")]);
    r.shuttles_exclude = items_of(d->lists[QStringLiteral("shuttles_exclude")]);
    r.api_hook = t("api_hook");
    r.eod_verify = d->eod_verify->isChecked();
    r.eod_md5 = d->eod_md5->isChecked();
    // A new map: a job that received the previous one keeps it unchanged.
    values = r;
    // Like every other field, the Discord settings are kept at every save.
    const std::optional<QString> discord_status = _store_discord(false);
    if (d->stored_unreadable && !asked_by_user) {
        // The empty window must not replace settings that the user may still repair.
        tilo::log::warn(nullptr,
                        QStringLiteral("Settings file left as it is: %1.").arg(d->kept_because));
        set_status(QStringLiteral("Settings file NOT overwritten: %1.").arg(d->kept_because));
        return r;
    }
    try {
        tlv::settings_file::write(d->path, r);
    } catch (const std::exception& e) {
        // The previous file stays whole (atomic write); the user must know this save failed.
        tilo::log::ko(nullptr, "Could not save settings file:", e);
        set_status(QStringLiteral("Settings NOT saved: ") + QString::fromUtf8(e.what()));
        Tlv::dialog(QStringLiteral("Could not save settings file.\n") +
                    QString::fromUtf8(e.what()));
        return r;
    }
    // A successful write lifts the protection, so later autosaves write normally.
    d->stored_unreadable = false;
    set_status(QStringLiteral("Last autosave: ") +
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    // A Discord message replaces the autosave time in the status line.
    if (discord_status)
        set_status(*discord_status);
    return r;
}

// Uses the given path if that file exists, otherwise the stored path if that exists. Example:
// importing a file that is gone reloads the stored file instead. With neither file, every field
// and list is cleared and nothing is saved.
void TlvSettingsWindow::load_settings(const std::optional<QString>& path) {
    QString file;
    if (path && QFileInfo::exists(*path))
        file = *path;
    else if (QFileInfo::exists(d->path))
        file = d->path;

    std::optional<tlv::SettingsValues> data;
    bool unread = false;
    // With no file at all there is nothing to protect.
    if (file.isEmpty())
        d->stored_unreadable = false;
    if (!file.isEmpty()) {
        const auto r = tlv::settings_file::read(file);
        if (r.error) {
            tilo::log::ko(nullptr, "Could not load settings file", file, ":", *r.error);
            // Line 0: the file could not be read at all, which is no JSON error.
            Tlv::dialog(
                r.line > 0
                    ? QStringLiteral("Could not load settings file.\nJSON: %1 (line %2)")
                          .arg(*r.error)
                          .arg(r.line)
                    : QStringLiteral("Could not load settings file.\n%1: %2").arg(file, *r.error));
            // A failed import changes nothing: the window keeps the settings it shows.
            if (file != d->path)
                return;
            // The stored file failed to load, so the widgets are cleared below and autosaves leave
            // the file alone.
            d->stored_unreadable = true;
            d->kept_because = QStringLiteral("it could not be loaded");
        } else {
            data = r.data;
            // An unread setting does not stop the load: everything else is shown, and the save at
            // the end runs with asked false, so the file keeps the unread setting.
            unread = !r.unread.empty();
            if (unread)
                _report_unread(r.unread);
        }
    }

    // Clearing first means that keys absent from the file show empty rather than the previous
    // values. The Discord fields and the check boxes are not in these maps.
    for (auto* e : std::as_const(d->fields))
        e->clear();
    for (auto* l : std::as_const(d->lists))
        l->clear();
    if (!data)
        return;

    // A missing value becomes an empty text.
    auto set = [this](const char* key, const std::optional<QString>& v) {
        d->fields[QString::fromLatin1(key)]->setText(v.value_or(QString()));
    };
    set("project", data->project);
    set("prod", data->prod);
    set("volume", data->volume);
    set("daylight_project", data->daylight_project);
    set("daylight_template", data->daylight_template);
    set("resolve_project", data->resolve_project);
    set("silverstack_instance", data->silverstack_instance);
    set("silverstack_project", data->silverstack_project);
    set("api_hook", data->api_hook);
    {
        // Setting them is no change of the user's: no save per box.
        const QSignalBlocker b1(d->eod_verify), b2(d->eod_md5);
        d->eod_verify->setChecked(data->eod_verify);
        d->eod_md5->setChecked(data->eod_md5);
        d->eod_md5->setEnabled(data->eod_verify);
    }
    // continuity_folder has no widget; it is kept in values so that the save below writes it back.
    values.continuity_folder = data->continuity_folder;
    d->lists[QStringLiteral("clouds")]->addItems(data->clouds);
    d->lists[QStringLiteral("cloud_exclude")]->addItems(data->cloud_exclude);
    d->lists[QStringLiteral("shuttles")]->addItems(data->shuttles);
    d->lists[QStringLiteral("shuttles_exclude")]->addItems(data->shuttles_exclude);
    // With a setting left unread, the file keeps it until the user saves a change.
    save_settings(!unread);
}

// Logs one line per unread key and marks the stored file protected. All the lines are shown
// together in a single dialog.
void TlvSettingsWindow::_report_unread(const std::vector<tlv::settings_file::Unread>& unread) {
    QStringList lines;
    for (const auto& u : unread) {
        lines << QStringLiteral("Setting %1 could not be read: %2; the file was not changed.")
                     .arg(u.key, u.reason);
        tilo::log::ko(nullptr, lines.last());
    }
    d->stored_unreadable = true;
    d->kept_because = QStringLiteral("a setting could not be read");
    Tlv::dialog(lines.join(QLatin1Char('\n')));
}

void TlvSettingsWindow::load_new_settings() {
    const QString title = QStringLiteral("Import settings");
    const QString filter = QStringLiteral("Json Files (*.json);;All Files (*)");
    const QString home = platform::home_dir();
    // value(0) gives an empty string when the chooser returns nothing, and that counts as a
    // cancel.
    const QString chosen = TlvDialogs::current()
                               .choose(TlvDialogs::Chooser::OpenFile, this, title, home, filter)
                               .value(0);
    if (!chosen.isEmpty())
        load_settings(chosen);
}

void TlvSettingsWindow::export_settings() {
    const QString title = QStringLiteral("Save settings as");
    const QString filter = QStringLiteral("Json Files (*.json);;All Files (*)");
    const QString home = platform::home_dir();
    QString chosen = TlvDialogs::current()
                         .choose(TlvDialogs::Chooser::SaveFile, this, title, home, filter)
                         .value(0);
    if (chosen.isEmpty())
        return;
    // Example: choosing settings writes settings.json, while a name already ending in .json is
    // left as it is.
    if (!chosen.endsWith(QStringLiteral(".json")))
        chosen += QStringLiteral(".json");
    // An export copies the settings out: it does not replace a stored file that could not
    // be loaded.
    const auto record = save_settings(false);
    // The export is written even when the save above left the stored file alone.
    try {
        tlv::settings_file::write(chosen, record);
    } catch (const std::exception& e) {
        tilo::log::ko(nullptr, "Could not export settings to", chosen, ":", e);
        Tlv::dialog(QStringLiteral("Could not export settings to %1\n%2")
                        .arg(chosen, QString::fromUtf8(e.what())));
    }
}

void TlvSettingsWindow::reset_settings() {
    if (!Tlv::ok_dialog(QStringLiteral(
            "Are you sure you want to reset all of your settings?\nThis cannot be undone. You "
            "better export them first, just in case...")))
        return;
    // When removal fails, the window keeps what it shows. Otherwise load_settings finds no file
    // and clears every field and list.
    if (const auto removed = tlv::settings_file::remove(d->path); !removed) {
        Tlv::dialog(removed.error());
        return;
    }
    load_settings();
}

std::optional<QString> TlvSettingsWindow::daylight_connect() {
    // Without a dialog function, or when the choice is empty or names no project, nothing changes
    // and nullopt is returned.
    if (!daylight_dialog)
        return std::nullopt;
    const auto choice = daylight_dialog();
    if (!choice || choice->project.isEmpty())
        return std::nullopt;
    d->fields[QStringLiteral("daylight_project")]->setText(choice->project);
    d->fields[QStringLiteral("daylight_template")]->setText(choice->template_scene);
    save_settings();
    return choice->project;
}

std::shared_ptr<DaVinciAccess::Project> TlvSettingsWindow::resolve_connect() {
    if (!resolve_dialog)
        return {};
    const auto choice = resolve_dialog();
    if (!choice || !choice->project)
        return {};
    d->fields[QStringLiteral("resolve_project")]->setText(choice->project_name);
    save_settings();
    return choice->project;
}

std::shared_ptr<SilverstackAccess::Project> TlvSettingsWindow::silverstack_connect() {
    if (!silverstack_dialog) {
        Tlv::dialog(QStringLiteral("The Silverstack connection is not available yet."));
        return {};
    }
    // The dialog gets the volume from the last saved values, not from the field.
    const auto choice = silverstack_dialog(tlv::SettingsValues::text(values.volume));
    if (!choice || !choice->project)
        return {};
    d->fields[QStringLiteral("silverstack_instance")]->setText(choice->instance);
    d->fields[QStringLiteral("silverstack_project")]->setText(choice->project_name);
    save_settings();
    return choice->project;
}

QString TlvSettingsWindow::browse_folder(QLineEdit* field, const QString& prompt) {
    const QString volume = tlv::SettingsValues::text(values.volume);
    // Starts at the saved master volume, or at the home folder when it is empty.
    const QString start = volume.isEmpty() ? platform::home_dir() : volume;
    const QString chosen =
        TlvDialogs::current().choose(TlvDialogs::Chooser::Folder, this, prompt, start).value(0);
    // field may be null: the list additions only want the returned path.
    if (!chosen.isEmpty() && field)
        field->setText(chosen);
    return chosen;
}

void TlvSettingsWindow::add_folder_to_list(QListWidget* list, const QString& prompt) {
    const QString chosen = browse_folder(nullptr, prompt);
    if (chosen.isEmpty())
        return;
    list->addItem(chosen);
    save_settings();
}

void TlvSettingsWindow::add_folder_basename_to_list(QListWidget* list, const QString& prompt) {
    const QString chosen = browse_folder(nullptr, prompt);
    if (chosen.isEmpty())
        return;
    // Cleaning first drops a trailing slash, so fileName returns the last folder name: /a/b/ gives
    // b instead of an empty name.
    QString clean = QDir::cleanPath(chosen);
    list->addItem(QFileInfo(clean).fileName());
    save_settings();
}

void TlvSettingsWindow::remove_list_item(QListWidget* list) {
    const auto selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the first selected item is removed; takeItem hands the item back to the caller, hence
    // the delete.
    delete list->takeItem(list->row(selected.first()));
    save_settings();
}

void TlvSettingsWindow::set_api(const std::optional<TlvFormResult>& result) {
    if (!result)
        return;
    QString hook;
    // The first non-empty entry wins, in the order given by result->entries.
    for (const auto& [name, value] : result->entries)
        if (!value.toString().isEmpty()) {
            hook = name + QLatin1Char(':') + value.toString();
            break;
        }
    if (hook.isEmpty())
        return;
    // A hook the sender cannot use would fail every notification without a word here.
    if (const auto problem = tilo::sms::hook_problem(hook)) {
        set_status(*problem);
        return;
    }
    d->fields[QStringLiteral("api_hook")]->setText(hook);
    save_settings();

    // The worker gets a connection message and the hook. It deletes itself when its thread
    // finishes, and is tracked so the destructor can wait for it.
    auto* worker = new TlvNotifWorker(
        tlv::NAME + QStringLiteral(" notification was just connected on ") + platform::node_name(),
        hook);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // Threads that were already deleted show up as null entries and are dropped here, so the list
    // does not grow with every hook set.
    d->all_notifs.removeAll(nullptr);
    d->all_notifs << worker;
    d->notif = worker;
    worker->start();
}

void TlvSettingsWindow::store_discord_settings() {
    // nullopt means the id went through and no token was typed.
    if (auto status = _store_discord(true)) {
        if (!status->isEmpty()) // empty: the dialog has said it
            set_status(*status);
    } else
        set_status(QStringLiteral("Discord server id stored."));
}

// Checks that the id is digits only, which an empty id also passes. It stores the id when asked or
// when it changed, then stores any typed token. It returns nullopt when no token was typed, an
// empty string when a dialog has already reported a problem, and a status text otherwise.
std::optional<QString> TlvSettingsWindow::_store_discord(bool asked) {
    const QString id = _discord_server_field->text().trimmed();
    static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
    if (!digits.match(id).hasMatch()) {
        if (asked) {
            Tlv::dialog(QStringLiteral("A Discord server id is made of digits only."));
            return QString();
        }
        return QStringLiteral("Discord server id NOT stored: a Discord server id is made of "
                              "digits only.");
    }
    // Autosaves write the id only when it differs from the stored one.
    if (asked || id != tilo::sms::discord_server_id())
        tilo::sms::set_discord_server_id(id);
    const QString token = _discord_token_field->text().trimmed();
    if (token.isEmpty())
        return std::nullopt;
    _discord_token_field->clear(); // the token never stays on screen
    // The field is cleared before the result is known, so a token that fails to store has to be
    // typed again.
    if (const auto stored = tilo::sms::set_discord_bot_token(token); !stored)
        return QStringLiteral("Discord bot token NOT stored: ") + stored.error();
    return QStringLiteral("Discord bot token stored in the credential store.");
}

void TlvSettingsWindow::set_status(const QString& text) {
    _status_label->setText(text);
}

void TlvSettingsWindow::save_and_hide() {
    save_settings();
    hide();
}

// Top falls through to null, which open_at reads as no section to expand.
TlvSettingsSection* TlvSettingsWindow::_section(Section section) const {
    switch (section) {
    case Section::External:
        return _external_section;
    case Section::Clouds:
        return _clouds_section;
    case Section::Shuttles:
        return _shuttles_section;
    case Section::Api:
        return _api_section;
    case Section::Top:
        break;
    }
    return nullptr;
}

// Hiding and then showing re-shows the window even if it is already visible. All collapsible
// sections are then collapsed, only the chosen one is opened, and the view is scrolled to the top.
// For Top, every section stays collapsed.
void TlvSettingsWindow::open_at(Section at) {
    TlvSettingsSection* section = _section(at);
    hide();
    show();
    raise();
    activateWindow();
    for (auto* s :
         {_external_section, _clouds_section, _shuttles_section, _eod_section, _api_section})
        s->set_expanded(false);
    if (section)
        section->set_expanded(true);
    _scroll->verticalScrollBar()->setValue(0);
}

// The button gets no parent here; the caller places it.
TlvSimpleButton* TlvSettingsWindow::link(const QString& title, Section section) {
    auto* b = new TlvSimpleButton(ARROW_RIGHT + title);
    connect(b, &QPushButton::clicked, this, [this, section] { open_at(section); });
    return b;
}

void TlvSettingsWindow::keyPressEvent(QKeyEvent* e) {
    // Edits not yet saved stay in the widgets and go out with the next save.
    if (e->matches(QKeySequence::Cancel)) {
        hide(); // without saving
        return;
    }
    QWidget::keyPressEvent(e);
}
