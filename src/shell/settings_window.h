#pragma once
// The settings store and its window: every change is saved at once, pages read `values`.

#include "tilo/settings_values.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QKeyEvent;
class QLabel;
class QThread;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QScrollArea;
class TlvSimpleButton;
struct TlvFormResult;

namespace SilverstackAccess {
class Project;
}
namespace DaVinciAccess {
class Project;
}

// A box of the settings window, optionally collapsible.
class TlvSettingsSection : public QWidget {
    Q_OBJECT
public:
    TlvSettingsSection(const QString& title, bool collapsible, QWidget* parent = nullptr);
    void addWidget(QWidget* w);
    void addLayout(QLayout* l);
    void set_expanded(bool expanded);
    bool expanded() const;
    QPushButton* toggle() const { return _toggle; }

private:
    QString _title;
    QPushButton* _toggle = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _content_layout = nullptr;
};

class TlvSettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit TlvSettingsWindow(QWidget* parent = nullptr);
    ~TlvSettingsWindow() override;

    // The current map. A save replaces it; hand a copy to a job when it starts.
    tlv::SettingsValues values;

    void load_settings(const std::optional<QString>& path = std::nullopt);
    void load_new_settings();
    void export_settings();
    void reset_settings();
    // `asked_by_user` false: a save that a page makes on its own (the stills page storing
    // continuity_folder); it never replaces a stored file that could not be loaded.
    tlv::SettingsValues save_settings(bool asked_by_user = true);
    std::optional<QString> daylight_connect();
    std::shared_ptr<DaVinciAccess::Project> resolve_connect();
    std::shared_ptr<SilverstackAccess::Project> silverstack_connect();
    void set_status(const QString& text);
    void save_and_hide();
    // A "▶ title" link button that opens this window at the section (or at the top).
    TlvSimpleButton* link(const QString& title, TlvSettingsSection* section);

    // What the connection dialogs of the three tools answer. The main window sets these once
    // the tools exist; while one is empty, connecting tells the user it is not available
    // (Resolve: an empty hook runs its connection dialog).
    struct DaylightChoice {
        QString project;
        QString template_scene;
    };
    struct ResolveChoice {
        std::shared_ptr<DaVinciAccess::Project> project;
        QString project_name;
    };
    struct SilverstackChoice {
        std::shared_ptr<SilverstackAccess::Project> project;
        QString instance;
        QString project_name;
    };
    std::function<std::optional<DaylightChoice>()> daylight_dialog;
    std::function<std::optional<ResolveChoice>()> resolve_dialog;
    std::function<std::optional<SilverstackChoice>(const QString& volume)> silverstack_dialog;

    // Choosers, answerable by tests (empty = the real dialog). Title, start folder, filter.
    using Chooser =
        std::function<QString(const QString& title, const QString& start, const QString& filter)>;
    Chooser folder_chooser;
    Chooser open_chooser;
    Chooser save_chooser;

    QString browse_folder(QLineEdit* field, const QString& prompt);
    void set_api(const std::optional<TlvFormResult>& result);
    void add_folder_to_list(QListWidget* list, const QString& prompt);
    void add_folder_basename_to_list(QListWidget* list, const QString& prompt);
    void remove_list_item(QListWidget* list, const QString& prompt = {});
    // Opens the window in front, every section collapsed but `section` (none: at the top).
    void open_at(TlvSettingsSection* section);
    QString settings_path() const;
    // The test notification's thread, kept until the next test (none before the first).
    QThread* notification_thread() const;

    TlvSettingsSection* project_section = nullptr;
    TlvSettingsSection* external_section = nullptr;
    TlvSettingsSection* clouds_section = nullptr;
    TlvSettingsSection* shuttles_section = nullptr;
    TlvSettingsSection* api_section = nullptr;
    QPushButton* load_settings_button = nullptr;
    QPushButton* export_settings_button = nullptr;
    QPushButton* reset_settings_button = nullptr;
    QPushButton* streamdeck_button = nullptr;
    QPushButton* save_close_button = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* daylight_button = nullptr;
    QPushButton* resolve_button = nullptr;
    QPushButton* silverstack_button = nullptr;
    QPushButton* discord_button = nullptr;
    QPushButton* custom_api_button = nullptr;
    QPushButton* discord_store_button = nullptr;
    QLabel* status_label = nullptr;
    QScrollArea* scroll = nullptr;
    // The text fields and lists, by the settings key they edit.
    QLineEdit* field(const QString& key) const;
    QListWidget* list(const QString& key) const;
    // The two Discord installation settings (outside the settings file).
    QLineEdit* discord_token_field = nullptr;
    QLineEdit* discord_server_field = nullptr;
    void store_discord_settings();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    // Stores the two Discord fields (the token in the credential store only, then cleared
    // from the screen); the status text to show, if any. `asked`: the Store button, which
    // answers a wrong server id with a dialog.
    std::optional<QString> _store_discord(bool asked);
    struct Private;
    std::unique_ptr<Private> d;
};
