/*
 * Connects to the editing application's scripting, reads its project list and opens one project by
 * a given position, by name, or by numbers read from a stream. Failures are printed on the console
 * and turn into an empty pointer or no value. The exception is open_entry, which throws for its
 * callers to catch. Every public path connects first: list_projects, then open_project through it,
 * and open_named directly.
 */
#include "tilo/resolve_access.h"

#include "tilo/log.h"

#include <iostream>
#include <stdexcept>
#include <string>

namespace tilo::resolve_access {

namespace {

// The entry at a position of the list, as typed or passed.
const QString& entry(const QStringList& projects, long long position) {
    // The position is a long long so that any typed number reaches this check. With three
    // projects, 3 or -1 throws out_of_range, and the caller prints its message.
    if (position < 0 || position >= projects.size())
        throw std::out_of_range("There is no project at position " + std::to_string(position));
    return projects[static_cast<qsizetype>(position)];
}

} // namespace

bool connect() {
    if (!DaVinciAccess::init()) {
        log::ko(nullptr, "Error: DaVinci Resolve is not running.");
        log::ko(nullptr,
                "(Or if it is, check you have Studio version with local scripting enabled...)");
        return false;
    }
    log::shiny(nullptr, "Connecting to Davinci Resolve...");
    return true;
}

void could_not_open(const std::exception& e) {
    log::ko(nullptr, "Could not open project...");
    log::ko(nullptr, e);
}

ProjectPtr open_entry(const QString& name) {
    log::info(nullptr, QStringLiteral("Opening Resolve project %1...").arg(name));
    return std::make_shared<DaVinciAccess::Project>(name);
}

std::optional<QStringList> read_projects() {
    try {
        return DaVinciAccess::getProjects();
    } catch (const std::exception& e) {
        could_not_open(e);
        return std::nullopt;
    }
}

std::optional<QStringList> list_projects() {
    // connect() prints its own failure, so an unreachable application gives no value without
    // trying to read the list.
    return connect() ? read_projects() : std::nullopt;
}

ProjectPtr open_project(std::optional<int> position, std::istream& in) {
    const auto listed = list_projects();
    if (!listed)
        return nullptr;
    const QStringList& projects = *listed;

    // A given position is tried once: a bad position or a failed open ends with nullptr and never
    // falls back to the prompt.
    if (position) {
        try {
            return open_entry(entry(projects, *position));
        } catch (const std::exception& e) {
            could_not_open(e);
            return nullptr;
        }
    }

    for (int i = 0; i < projects.size(); ++i)
        log::simple(nullptr, QStringLiteral("[%1] - %2").arg(i).arg(projects[i]));
    log::simple(nullptr, "Select DaVinci Resolve project to open");
    std::string line;
    // Without more input nobody can answer: give up instead of asking forever.
    while (std::getline(in, line)) {
        try {
            bool ok = false;
            // Surrounding blanks are dropped first, so "2 " opens entry 2, while "two" or an empty
            // line throws invalid_argument, caught below so that the loop asks again.
            const long long n = QString::fromStdString(line).trimmed().toLongLong(&ok);
            if (!ok)
                throw std::invalid_argument("'" + line + "' is not a project number");
            return open_entry(entry(projects, n));
        } catch (const std::exception& e) {
            log::info(nullptr, "Invalid project number?");
            log::ko(nullptr, e);
        }
    }
    // Reached only when the stream ends or fails before any line names an entry that opens.
    return nullptr;
}

ProjectPtr open_project(std::optional<int> position) {
    return open_project(position, std::cin);
}

ProjectPtr open_named(const QString& name) {
    if (!connect())
        return nullptr;
    try {
        return open_entry(name);
    } catch (const std::exception& e) {
        could_not_open(e);
        return nullptr;
    }
}

} // namespace tilo::resolve_access
