#pragma once
// Start-up steps of the application, in order; main() runs them.

#include <optional>

namespace startup {

// The discovery checks that run before anything else (the Silverstack discovery).
// Returns an exit status when the process must end at once.
std::optional<int> preflight();

// Sends standard output and error into the log file (appended), then
// writes the session banner. Returns false when the log file cannot be opened.
bool redirect_console_to_log();

} // namespace startup
