#pragma once
// The `resolve` work module: reachability of the editing application.

namespace processes::resolve {

// True when the application's scripting interface answers (DaVinciAccess::init).
bool status_check();

} // namespace processes::resolve
