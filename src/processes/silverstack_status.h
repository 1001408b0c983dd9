#pragma once
// Reachability of the media library application, as the status bar and the CLI ask it.

namespace processes::silverstack {

// True when the Pomfort folder (<home>/Library/Application Support/Pomfort/) holds at
// least one Silverstack instance (an entry whose name begins with "Silverstack").
bool status_check();

} // namespace processes::silverstack
