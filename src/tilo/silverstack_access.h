#pragma once
// Opening a Silverstack project: by the names stored in the settings, or by asking on
// the console (stand-alone use of the work functions).

#include "processes/DailiesPipe/silverstack_access.h"

#include <QString>

#include <iosfwd>
#include <memory>
#include <optional>

namespace tilo::silverstack_access {

using ProjectPtr = std::shared_ptr<SilverstackAccess::Project>;

// Discovery at start-up. Returns the exit status when the process must end: the Pomfort
// folder exists but holds no Silverstack instance.
std::optional<int> initialise();

// Opens the first project whose name contains `project` in the first instance whose folder
// name contains `instance`, with `volume` as its preferred volume. No value (and a console
// message) when there is none.
ProjectPtr open_configured(const QString& volume, const QString& instance, const QString& project);

// Asks on the console for an instance and a project. No value only when input ends.
ProjectPtr connect(std::istream& in);
ProjectPtr connect();

} // namespace tilo::silverstack_access
