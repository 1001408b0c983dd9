#pragma once
// The `daylight` work module: FLAPI connection, jobs and scenes of the grading application.

#include <QString>
#include <QStringList>

#include <optional>

namespace processes::daylight {

inline const QString LOCALHOST = QStringLiteral("localhost");
inline const QString FLAPI_SEPARATOR = QStringLiteral(":");

// True when a FLAPI connection to LOCALHOST opens; any error is printed and gives false.
bool status_check();
// Job names; nothing on a FLAPI error (other errors reach the caller).
std::optional<QStringList> get_jobs();
// Scene names of a job; nothing on a FLAPI error (other errors reach the caller).
std::optional<QStringList> get_scenes(const QString& job);

} // namespace processes::daylight
