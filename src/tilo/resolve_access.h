#pragma once
// Opening a project of the editing application without the interface: by its position in
// the project list, or by asking on the console.

#include "processes/DailiesPipe/DaVinciAccess.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>

namespace tilo::resolve_access {

using ProjectPtr = std::shared_ptr<DaVinciAccess::Project>;

// Connects to the application ("Connecting to Davinci Resolve..." on the console); false,
// with the reason on the console, when it does not answer its scripting.
bool connect();
// Says on the console why a project could not be listed or opened.
void could_not_open(const std::exception& e);
// The project list of a connected application; no value, with the reason on the console,
// when it cannot be read.
std::optional<QStringList> read_projects();
// connect(), then read_projects().
std::optional<QStringList> list_projects();
// Opens the project of that name, saying so on the console; throws when it cannot.
ProjectPtr open_entry(const QString& name);

// With a position: that entry of the root folder's project list. Without: lists the projects
// on the console and reads numbers from `in` until one opens (no value when input ends).
ProjectPtr open_project(std::optional<int> position, std::istream& in);
ProjectPtr open_project(std::optional<int> position = std::nullopt);

// The project of that name, with the messages of the interface's connection (for the command
// line, which has no dialogs).
ProjectPtr open_named(const QString& name);

} // namespace tilo::resolve_access
