#pragma once
// The handler behind "Compare LTO checksums with Silverstack": opens the configured
// Silverstack project, asks for the folder, the LTO report and the hash method, and starts
// the check as a job.

#include <functional>

class TlvProcess;
class TlvSettingsWindow;
class TlvStatusBar;

namespace lto_ui {

// `release` runs when the job ends (the dailies page resets its service lights there).
// Returns the job index, or -1 when nothing was started.
int lto_check(TlvProcess* runner, TlvSettingsWindow* settings, TlvStatusBar* status_bar,
              std::function<void()> release);

} // namespace lto_ui
