#pragma once
// The settings window's three "Connect" buttons answered by the tools' own connection front
// ends (Daylight, Resolve, Silverstack). The settings window sits below the pages and cannot
// reach them itself.

#include <QString>

class TlvSettingsWindow;

namespace connection_dialogs {

void install(TlvSettingsWindow* settings);

// The connection front ends' error box: modal, titled "Error", the message and an OK button.
void _dialog(const QString& message);

} // namespace connection_dialogs
