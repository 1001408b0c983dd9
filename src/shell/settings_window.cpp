// Interim: the settings window's operations, so that the interface library links.
// The full window replaces this file.
#include "shell/settings_window.h"

#include "shell/buttons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

struct TlvSettingsWindow::Private {};

TlvSettingsSection::TlvSettingsSection(const QString& title, bool, QWidget* parent)
    : QWidget(parent), _title(title) {}
void TlvSettingsSection::addWidget(QWidget*) {}
void TlvSettingsSection::addLayout(QLayout*) {}
void TlvSettingsSection::set_expanded(bool) {}
bool TlvSettingsSection::expanded() const {
    return false;
}

TlvSettingsWindow::TlvSettingsWindow(QWidget* parent) : QWidget(parent), d(new Private) {}
TlvSettingsWindow::~TlvSettingsWindow() = default;
void TlvSettingsWindow::load_settings(const std::optional<QString>&) {}
void TlvSettingsWindow::load_new_settings() {}
void TlvSettingsWindow::export_settings() {}
void TlvSettingsWindow::reset_settings() {}
tlv::SettingsValues TlvSettingsWindow::save_settings() {
    return values;
}
std::optional<QString> TlvSettingsWindow::daylight_connect() {
    return std::nullopt;
}
std::shared_ptr<DaVinciAccess::Project> TlvSettingsWindow::resolve_connect() {
    return {};
}
std::shared_ptr<SilverstackAccess::Project> TlvSettingsWindow::silverstack_connect() {
    return {};
}
void TlvSettingsWindow::set_status(const QString&) {}
void TlvSettingsWindow::save_and_hide() {}
TlvSimpleButton* TlvSettingsWindow::link(const QString& title, TlvSettingsSection*) {
    return new TlvSimpleButton(QStringLiteral("\u25B6 ") + title);
}
