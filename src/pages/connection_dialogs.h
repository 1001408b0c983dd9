#pragma once
// The settings window's three "Connect" buttons answered by the tools' own connection front
// ends (Daylight, Resolve, Silverstack). The settings window sits below the pages and cannot
// reach them itself.

class TlvSettingsWindow;

namespace connection_dialogs {

void install(TlvSettingsWindow* settings);

} // namespace connection_dialogs
