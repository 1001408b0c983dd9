#include "shell/settings_window.h"

#include "pages/resolve_ui.h"
#include "platform/platform.h"
#include "shell/buttons.h"
#include "shell/forms.h"
#include "shell/tlv.h"
#include "tilo/constants.h"
#include "tilo/fs.h"
#include "tilo/log.h"
#include "tilo/settings_file.h"
#include "tilo/sms.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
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
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const QString WINDOW_STYLE = QStringLiteral(
    "QWidget { background-color: black; color: white; }"
    " QPushButton { color: white; background-color: rgb(45, 45, 45); border-radius: 5px;"
    " padding: 5px; }");

const QString SECTION_STYLE = QStringLiteral(
    "TlvSettingsSection { background-color: rgb(45, 45, 45); border-radius: 10px; margin: 0px;"
    " padding: 0px; }"
    " QWidget#section_content, QLabel { background-color: transparent; text-align: left; }"
    " QPushButton { color: white; background-color: black; }"
    " QPushButton#section_toggle { background-color: transparent; text-align: left;"
    " font-weight: bold; padding: 8px; }"
    " QLineEdit, QListWidget { color: white; background-color: black; border-radius: 5px;"
    " padding: 5px; }");

const QString EXCLUSION_NOTE =
    QStringLiteral("\n(Will be treated as a match in folders' name, case-insensitive)");

const QString ARROW_RIGHT = QStringLiteral("\u25B6 ");
const QString ARROW_DOWN = QStringLiteral("\u25BC ");

QLineEdit* line_edit(const QString& name, bool read_only) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setReadOnly(read_only);
    return e;
}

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
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (collapsible) {
        _toggle = new QPushButton(ARROW_RIGHT + title);
        _toggle->setObjectName(QStringLiteral("section_toggle"));
        _toggle->setCheckable(true);
        _toggle->setChecked(false);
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

void TlvSettingsSection::addWidget(QWidget* w) {
    _content_layout->addWidget(w);
}
void TlvSettingsSection::addLayout(QLayout* l) {
    _content_layout->addLayout(l);
}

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

bool TlvSettingsSection::expanded() const {
    return !_toggle || _toggle->isChecked();
}

// ---------------------------------------------------------------------------------------------

struct TlvSettingsWindow::Private {
    QString path;
    QMap<QString, QLineEdit*> fields;
    QMap<QString, QListWidget*> lists;
    std::vector<TlvField> discord_form;
    std::vector<TlvField> url_form;
    QPointer<TlvNotifWorker> notif;
    QList<QPointer<TlvNotifWorker>> all_notifs;
    // The stored file could not be loaded: the window is empty, and only a save that the
    // user asks for may replace the file.
    bool stored_unreadable = false;
};

TlvSettingsWindow::TlvSettingsWindow(QWidget* parent) : QWidget(parent), d(new Private) {
    d->path = Tlv::settings();
    setWindowTitle(QStringLiteral("%1 Settings").arg(tlv::NAME));
    setGeometry(150, 150, 1000, 600);
    setStyleSheet(WINDOW_STYLE);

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
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    scroll->setWidget(content);
    main->addWidget(scroll, 1);

    auto add_field = [&](const QString& key, bool read_only) {
        auto* e = line_edit(key, read_only);
        d->fields[key] = e;
        return e;
    };

    // 1. Project.
    project_section = new TlvSettingsSection(QString(), false);
    project_section->setStyleSheet(SECTION_STYLE);
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Project name:")));
        auto* e = add_field(QStringLiteral("project"), false);
        connect(e, &QLineEdit::returnPressed, this, [this] { save_settings(); });
        row->addWidget(e);
        project_section->addLayout(row);
    }
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Production company:")));
        auto* e = add_field(QStringLiteral("prod"), false);
        connect(e, &QLineEdit::returnPressed, this, [this] { save_settings(); });
        row->addWidget(e);
        project_section->addLayout(row);
    }
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Master volume:")));
        auto* e = add_field(QStringLiteral("volume"), true);
        row->addWidget(e);
        browse_button = new TlvDarkButton(QStringLiteral("Browse"));
        connect(browse_button, &QPushButton::clicked, this, [this, e] {
            if (!browse_folder(e, QStringLiteral("Select master volume root folder")).isEmpty())
                save_settings();
        });
        row->addWidget(browse_button);
        project_section->addLayout(row);
    }
    col->addWidget(project_section);

    // 2. Connections.
    external_section = new TlvSettingsSection(
        QStringLiteral("Daylight, Resolve and Silverstack connection"), true);
    external_section->setStyleSheet(SECTION_STYLE);
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Daylight project")));
        row->addWidget(add_field(QStringLiteral("daylight_project"), true));
        row->addWidget(add_field(QStringLiteral("daylight_template"), true));
        daylight_button = new TlvDarkButton(QStringLiteral("Connect"));
        connect(daylight_button, &QPushButton::clicked, this, [this] { daylight_connect(); });
        row->addWidget(daylight_button);
        external_section->addLayout(row);
    }
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("DaVinci Resolve project")));
        row->addWidget(add_field(QStringLiteral("resolve_project"), true));
        resolve_button = new TlvDarkButton(QStringLiteral("Connect"));
        connect(resolve_button, &QPushButton::clicked, this, [this] { resolve_connect(); });
        row->addWidget(resolve_button);
        external_section->addLayout(row);
    }
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Silverstack project")));
        row->addWidget(add_field(QStringLiteral("silverstack_instance"), true));
        row->addWidget(add_field(QStringLiteral("silverstack_project"), true));
        silverstack_button = new TlvDarkButton(QStringLiteral("Connect"));
        connect(silverstack_button, &QPushButton::clicked, this, [this] { silverstack_connect(); });
        row->addWidget(silverstack_button);
        external_section->addLayout(row);
    }
    col->addWidget(external_section);

    // 3 and 4. Two list pairs, each column: label, stretch, " + ", "  -  ", then the list.
    auto list_column = [&](const QString& key, const QString& label, const QString& prompt,
                           bool basename) {
        auto* box = new QVBoxLayout;
        auto* head = new QHBoxLayout;
        head->addWidget(new QLabel(label));
        head->addStretch();
        auto* plus = new TlvDarkButton(QStringLiteral(" + "));
        auto* minus = new TlvDarkButton(QStringLiteral("  -  "));
        plus->setObjectName(key + QStringLiteral("_add"));
        minus->setObjectName(key + QStringLiteral("_remove"));
        head->addWidget(plus);
        head->addWidget(minus);
        box->addLayout(head);
        auto* list = new QListWidget;
        list->setObjectName(key);
        d->lists[key] = list;
        box->addWidget(list);
        connect(plus, &QPushButton::clicked, this, [this, list, prompt, basename] {
            if (basename)
                add_folder_basename_to_list(list, prompt);
            else
                add_folder_to_list(list, prompt);
        });
        connect(minus, &QPushButton::clicked, this, [this, list] { remove_list_item(list); });
        return box;
    };
    auto list_pair = [&](TlvSettingsSection* section, QVBoxLayout* left, QVBoxLayout* right) {
        auto* row = new QHBoxLayout;
        row->addLayout(left);
        auto* line = new QFrame;
        line->setFrameShape(QFrame::VLine);
        line->setStyleSheet(QStringLiteral("color: rgb(90, 90, 90);"));
        row->addWidget(line);
        row->addLayout(right);
        section->addLayout(row);
    };
    clouds_section = new TlvSettingsSection(QStringLiteral("Cloud folders"), true);
    clouds_section->setStyleSheet(SECTION_STYLE);
    list_pair(clouds_section,
              list_column(QStringLiteral("clouds"), QStringLiteral("Cloud folders:"),
                          QStringLiteral("Add a folder to Clouds list"), false),
              list_column(QStringLiteral("cloud_exclude"), QStringLiteral("Cloud exclusions:"),
                          QStringLiteral("Add a Cloud exclusion") + EXCLUSION_NOTE, true));
    col->addWidget(clouds_section);

    shuttles_section = new TlvSettingsSection(QStringLiteral("Shuttle drives"), true);
    shuttles_section->setStyleSheet(SECTION_STYLE);
    list_pair(shuttles_section,
              list_column(QStringLiteral("shuttles"), QStringLiteral("Shuttle drives:"),
                          QStringLiteral("Add a shuttle"), false),
              list_column(QStringLiteral("shuttles_exclude"), QStringLiteral("Shuttle exclusions:"),
                          QStringLiteral("Add a shuttle exclusion") + EXCLUSION_NOTE, true));
    col->addWidget(shuttles_section);

    // 5. Notifications.
    api_section = new TlvSettingsSection(QStringLiteral("Notifications"), true);
    api_section->setStyleSheet(SECTION_STYLE);
    {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Notification service:")));
        auto* e = add_field(QStringLiteral("api_hook"), true);
        connect(e, &QLineEdit::returnPressed, this, [this] { save_settings(); });
        row->addWidget(e);
        discord_button = new TlvDarkButton(QStringLiteral("Discord"));
        custom_api_button = new TlvDarkButton(QStringLiteral("Custom API"));
        connect(discord_button, &QPushButton::clicked, this,
                [this] { set_api(TlvFormDialog().perform(d->discord_form)); });
        connect(custom_api_button, &QPushButton::clicked, this,
                [this] { set_api(TlvFormDialog().perform(d->url_form)); });
        row->addWidget(discord_button);
        row->addWidget(custom_api_button);
        api_section->addLayout(row);
    }
    {
        // The bot's two installation settings: the token goes to the credential store only.
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Discord bot token:")));
        discord_token_field = new QLineEdit;
        discord_token_field->setObjectName(QStringLiteral("discord_bot_token"));
        discord_token_field->setEchoMode(QLineEdit::Password);
        discord_token_field->setPlaceholderText(
            QStringLiteral("kept in the system's credential store; type to replace"));
        row->addWidget(discord_token_field, 2);
        row->addWidget(new QLabel(QStringLiteral("Discord server id:")));
        discord_server_field = new QLineEdit(tilo::sms::discord_server_id());
        discord_server_field->setObjectName(QStringLiteral("discord_server_id"));
        row->addWidget(discord_server_field, 1);
        discord_store_button = new TlvDarkButton(QStringLiteral("Store"));
        connect(discord_store_button, &QPushButton::clicked, this,
                [this] { store_discord_settings(); });
        connect(discord_token_field, &QLineEdit::returnPressed, this,
                [this] { store_discord_settings(); });
        connect(discord_server_field, &QLineEdit::returnPressed, this,
                [this] { store_discord_settings(); });
        row->addWidget(discord_store_button);
        api_section->addLayout(row);
    }
    col->addWidget(api_section);
    col->addStretch();

    // The button row under the scroll area.
    auto* bottom = new QHBoxLayout;
    load_settings_button = new TlvLightButton(QStringLiteral("Import settings"));
    export_settings_button = new TlvLightButton(QStringLiteral("Export settings"));
    reset_settings_button = new TlvLightButton(QStringLiteral("Reset settings"));
    status_label = new QLabel;
    streamdeck_button = new TlvLightButton(QStringLiteral("Install Stream Deck Profile"));
    save_close_button = new TlvLightButton(QStringLiteral("Save and close"));
    connect(load_settings_button, &QPushButton::clicked, this, [this] { load_new_settings(); });
    connect(export_settings_button, &QPushButton::clicked, this, [this] { export_settings(); });
    connect(reset_settings_button, &QPushButton::clicked, this, [this] { reset_settings(); });
    connect(streamdeck_button, &QPushButton::clicked, this,
            [] { Tlv::url(tlv::STREAMDECK_PROFILE); });
    connect(save_close_button, &QPushButton::clicked, this, [this] { save_and_hide(); });
    bottom->addWidget(load_settings_button);
    bottom->addWidget(export_settings_button);
    bottom->addWidget(reset_settings_button);
    bottom->addWidget(status_label);
    bottom->addStretch();
    bottom->addWidget(streamdeck_button);
    bottom->addWidget(save_close_button);
    main->addLayout(bottom);

    load_settings();
}

TlvSettingsWindow::~TlvSettingsWindow() {
    // A test notification still on its way keeps its thread object alive: destroying a
    // running QThread would abort the application.
    for (auto& w : d->all_notifs)
        if (w && w->isRunning() && !w->wait(2000))
            w->setParent(nullptr);
}

QString TlvSettingsWindow::settings_path() const {
    return d->path;
}
QThread* TlvSettingsWindow::notification_thread() const {
    return d->notif;
}
QLineEdit* TlvSettingsWindow::field(const QString& key) const {
    return d->fields.value(key);
}
QListWidget* TlvSettingsWindow::list(const QString& key) const {
    return d->lists.value(key);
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
    // A new map: a job that received the previous one keeps it unchanged.
    values = r;
    // Like every other field, the Discord settings are kept at every save.
    const std::optional<QString> discord_status = _store_discord(false);
    if (d->stored_unreadable && !asked_by_user) {
        // The empty window must not replace settings that the user may still repair.
        tilo::log::warn(nullptr, "Settings file left as it is: it could not be loaded.");
        set_status(QStringLiteral("Settings file NOT overwritten: it could not be loaded."));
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
    d->stored_unreadable = false;
    set_status(QStringLiteral("Last autosave: ") +
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    if (discord_status)
        set_status(*discord_status);
    return r;
}

void TlvSettingsWindow::load_settings(const std::optional<QString>& path) {
    QString file;
    if (path && QFileInfo::exists(*path))
        file = *path;
    else if (QFileInfo::exists(d->path))
        file = d->path;

    std::optional<tlv::SettingsValues> data;
    if (file.isEmpty())
        d->stored_unreadable = false;
    if (!file.isEmpty()) {
        const auto r = tlv::settings_file::read(file);
        if (r.error) {
            tilo::log::ko(nullptr, "Could not load settings file", file, ":", *r.error);
            Tlv::dialog(QStringLiteral("Could not load settings file.\nJSON: %1 (line %2)")
                            .arg(*r.error)
                            .arg(r.line));
            // A failed import changes nothing: the window keeps the settings it shows.
            if (file != d->path)
                return;
            d->stored_unreadable = true;
        } else {
            data = r.data;
        }
    }

    for (auto* e : std::as_const(d->fields))
        e->clear();
    for (auto* l : std::as_const(d->lists))
        l->clear();
    if (!data)
        return;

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
    values.continuity_folder = data->continuity_folder;
    d->lists[QStringLiteral("clouds")]->addItems(data->clouds);
    d->lists[QStringLiteral("cloud_exclude")]->addItems(data->cloud_exclude);
    d->lists[QStringLiteral("shuttles")]->addItems(data->shuttles);
    d->lists[QStringLiteral("shuttles_exclude")]->addItems(data->shuttles_exclude);
    save_settings();
}

void TlvSettingsWindow::load_new_settings() {
    const QString title = QStringLiteral("Import settings");
    const QString filter = QStringLiteral("Json Files (*.json);;All Files (*)");
    const QString home = platform::home_dir();
    const QString chosen = open_chooser ? open_chooser(title, home, filter)
                                        : QFileDialog::getOpenFileName(this, title, home, filter);
    if (!chosen.isEmpty())
        load_settings(chosen);
}

void TlvSettingsWindow::export_settings() {
    const QString title = QStringLiteral("Save settings as");
    const QString filter = QStringLiteral("Json Files (*.json);;All Files (*)");
    const QString home = platform::home_dir();
    QString chosen = save_chooser ? save_chooser(title, home, filter)
                                  : QFileDialog::getSaveFileName(this, title, home, filter);
    if (chosen.isEmpty())
        return;
    if (!chosen.endsWith(QStringLiteral(".json")))
        chosen += QStringLiteral(".json");
    // An export copies the settings out: it does not replace a stored file that could not
    // be loaded.
    const auto record = save_settings(false);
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
    const QByteArray path = QFile::encodeName(d->path);
    if (::unlink(path.constData()) != 0) {
        const int err = errno;
        Tlv::dialog(tilo::fs::errno_text(err, d->path));
        return;
    }
    load_settings();
}

std::optional<QString> TlvSettingsWindow::daylight_connect() {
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
    // Tests answer through the hook; otherwise the project list of the application.
    std::optional<ResolveChoice> choice;
    if (resolve_dialog)
        choice = resolve_dialog();
    else if (auto project = TlvResolveUI::connect_dialog())
        choice = ResolveChoice{project, project->projectName};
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
    const QString start = volume.isEmpty() ? platform::home_dir() : volume;
    const QString chosen = folder_chooser ? folder_chooser(prompt, start, QString())
                                          : QFileDialog::getExistingDirectory(this, prompt, start);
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
    QString clean = QDir::cleanPath(chosen);
    list->addItem(QFileInfo(clean).fileName());
    save_settings();
}

void TlvSettingsWindow::remove_list_item(QListWidget* list, const QString&) {
    const auto selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    delete list->takeItem(list->row(selected.first()));
    save_settings();
}

void TlvSettingsWindow::set_api(const std::optional<TlvFormResult>& result) {
    if (!result)
        return;
    QString hook;
    for (const auto& [name, value] : result->entries)
        if (!value.toString().isEmpty()) {
            hook = name + QLatin1Char(':') + value.toString();
            break;
        }
    if (hook.isEmpty())
        return;
    d->fields[QStringLiteral("api_hook")]->setText(hook);
    save_settings();

    auto* worker = new TlvNotifWorker(
        tlv::NAME + QStringLiteral(" notification was just connected on ") + platform::node_name(),
        hook);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    d->all_notifs.removeAll(nullptr);
    d->all_notifs << worker;
    d->notif = worker;
    worker->start();
}

void TlvSettingsWindow::store_discord_settings() {
    if (auto status = _store_discord(true)) {
        if (!status->isEmpty()) // empty: the dialog has said it
            set_status(*status);
    } else
        set_status(QStringLiteral("Discord server id stored."));
}

std::optional<QString> TlvSettingsWindow::_store_discord(bool asked) {
    const QString id = discord_server_field->text().trimmed();
    static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
    if (!digits.match(id).hasMatch()) {
        if (asked) {
            Tlv::dialog(QStringLiteral("A Discord server id is made of digits only."));
            return QString();
        }
        return QStringLiteral("Discord server id NOT stored: a Discord server id is made of "
                              "digits only.");
    }
    if (asked || id != tilo::sms::discord_server_id())
        tilo::sms::set_discord_server_id(id);
    const QString token = discord_token_field->text().trimmed();
    if (token.isEmpty())
        return std::nullopt;
    discord_token_field->clear(); // the token never stays on screen
    if (const auto stored = tilo::sms::set_discord_bot_token(token); !stored)
        return QStringLiteral("Discord bot token NOT stored: ") + stored.error();
    return QStringLiteral("Discord bot token stored in the credential store.");
}

void TlvSettingsWindow::set_status(const QString& text) {
    status_label->setText(text);
}

void TlvSettingsWindow::save_and_hide() {
    save_settings();
    hide();
}

void TlvSettingsWindow::open_at(TlvSettingsSection* section) {
    hide();
    show();
    raise();
    activateWindow();
    for (auto* s : {external_section, clouds_section, shuttles_section, api_section})
        s->set_expanded(false);
    if (section)
        section->set_expanded(true);
    scroll->verticalScrollBar()->setValue(0);
}

TlvSimpleButton* TlvSettingsWindow::link(const QString& title, TlvSettingsSection* section) {
    auto* b = new TlvSimpleButton(ARROW_RIGHT + title);
    QPointer<TlvSettingsSection> s(section);
    connect(b, &QPushButton::clicked, this,
            [this, s, section] { open_at(section && s ? s.data() : nullptr); });
    return b;
}

void TlvSettingsWindow::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Cancel)) {
        hide(); // without saving
        return;
    }
    QWidget::keyPressEvent(e);
}
