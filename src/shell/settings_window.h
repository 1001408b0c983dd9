#pragma once
// The settings store and its window: every change is saved at once, pages read `values`.

#include "tilo/settings_file.h"
#include "tilo/settings_values.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QThread;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QScrollArea;
class TlvDarkButton;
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

    // The collapsible sections a page can open the window at (Top: none, at the top).
    enum class Section { Top, External, Clouds, Shuttles, Api };
    // A "▶ title" link button that opens this window at the section.
    TlvSimpleButton* link(const QString& title, Section section);
    // Opens the window in front, every section collapsed but `section`.
    void open_at(Section section);

    // What the connection dialogs of the three tools answer. The main window sets these once
    // the tools exist; while one is empty, connecting links nothing (Silverstack: it tells
    // the user that the connection is not available).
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

    QString settings_path() const;
    // The test notification's thread, kept until the next test (none before the first).
    QThread* notification_thread() const;
    // Stores the two Discord installation settings (outside the settings file).
    void store_discord_settings();

    // The widgets carry object names: each text field and list the settings key it edits,
    // each section and button its own ("clouds_section", "export_settings_button"...).

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    // One column of a list section: the settings key, its label, the chooser's prompt, and
    // whether only the folder's name is kept (exclusions).
    struct ListColumn {
        QString key;
        QString label;
        QString prompt;
        bool basename;
    };
    // The window is built one section at a time, top to bottom.
    TlvSettingsSection* _build_project_section();
    TlvSettingsSection* _build_connections_section();
    TlvSettingsSection* _build_list_section(TlvSettingsSection*& section, const QString& title,
                                            const QString& name, const ListColumn& left,
                                            const ListColumn& right);
    TlvSettingsSection* _build_notifications_section();
    TlvSettingsSection* _build_eod_section();
    QHBoxLayout* _build_button_row();
    QVBoxLayout* _list_column(const ListColumn& column);
    TlvSettingsSection* _new_section(TlvSettingsSection*& section, const QString& title,
                                     bool collapsible, const QString& name);
    QLineEdit* _add_field(const QString& key, bool read_only);
    TlvDarkButton* _dark_button(const QString& caption, const QString& name);
    TlvSettingsSection* _section(Section section) const;

    QString browse_folder(QLineEdit* field, const QString& prompt);
    void set_api(const std::optional<TlvFormResult>& result);
    void add_folder_to_list(QListWidget* list, const QString& prompt);
    void add_folder_basename_to_list(QListWidget* list, const QString& prompt);
    void remove_list_item(QListWidget* list);

    TlvSettingsSection* _project_section = nullptr;
    TlvSettingsSection* _external_section = nullptr;
    TlvSettingsSection* _clouds_section = nullptr;
    TlvSettingsSection* _shuttles_section = nullptr;
    TlvSettingsSection* _api_section = nullptr;
    TlvSettingsSection* _eod_section = nullptr;
    QLabel* _status_label = nullptr;
    QScrollArea* _scroll = nullptr;
    QLineEdit* _discord_token_field = nullptr;
    QLineEdit* _discord_server_field = nullptr;

    // Stores the two Discord fields (the token in the credential store only, then cleared
    // from the screen); the status text to show, if any. `asked`: the Store button, which
    // answers a wrong server id with a dialog.
    std::optional<QString> _store_discord(bool asked);
    // Says once which settings of the loaded file could not be read, and keeps the stored
    // file until the user saves a change.
    void _report_unread(const std::vector<tlv::settings_file::Unread>& unread);
    struct Private;
    std::unique_ptr<Private> d;
};
