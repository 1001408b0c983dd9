#pragma once
// Where an exception was thrown: the call stack is recorded at each throw (addresses only, a
// few microseconds), so a job that fails can name the function, file and line that threw
// rather than the frames of the handler that caught it.

#include <QString>
#include <QStringList>

namespace tilo::trace {

// The stack of the last exception thrown on this thread, one "function (file:line)" line per
// frame, innermost first, without the frames of the runtime's throw machinery. Frames from
// `stop_at` outwards (the job runner and thread plumbing) are left out when a frame's
// function name starts with it. Empty when nothing was recorded.
QStringList last_throw(const QString& stop_at = {});

} // namespace tilo::trace
