#pragma once
// The settings store and its window: every change is saved at once, pages read `values`.

#include "tilo/settings_values.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class TlvSimpleButton;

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
    tlv::SettingsValues save_settings();
    std::optional<QString> daylight_connect();
    std::shared_ptr<DaVinciAccess::Project> resolve_connect();
    std::shared_ptr<SilverstackAccess::Project> silverstack_connect();
    void set_status(const QString& text);
    void save_and_hide();
    // A "▶ title" link button that opens this window at the section (or at the top).
    TlvSimpleButton* link(const QString& title, TlvSettingsSection* section);

    TlvSettingsSection* external_section = nullptr;
    TlvSettingsSection* clouds_section = nullptr;
    TlvSettingsSection* shuttles_section = nullptr;
    TlvSettingsSection* api_section = nullptr;
    QPushButton* load_settings_button = nullptr;
    QPushButton* export_settings_button = nullptr;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
