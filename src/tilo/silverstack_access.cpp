/*
 * Finds Silverstack instances and opens one of their projects, either by matching stored instance
 * and project names or by prompting on a stream for list numbers. Both paths fetch the instance
 * list and then ask getProjectList by index, so an index always refers to the list just fetched.
 * Failures go to the console, and the prompts give nullptr only when input runs out.
 */
#include "tilo/silverstack_access.h"

#include "tilo/log.h"

#include <iostream>
#include <string>

namespace tilo::silverstack_access {
namespace {

const QString UNREACHABLE = QStringLiteral("Error: Silverstack database is unreachable.");
const QString BAD_CHOICE =
    QStringLiteral("Error: choose a number from the list above. Go to website for help");

std::optional<QString> read_line(std::istream& in) {
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    return QString::fromStdString(line);
}

// Accepts only whole numbers in [0, size): with three entries, " 2" gives 2, while "3", "-1" or
// "x" give no value, and an empty list accepts nothing.
std::optional<int> as_index(const QString& line, qsizetype size) {
    bool ok = false;
    const int i = line.trimmed().toInt(&ok);
    if (!ok || i < 0 || i >= size)
        return std::nullopt;
    return i;
}

} // namespace

std::optional<int> initialise() {
    const auto found = SilverstackAccess::findSilverstackInstances();
    // Only a search that succeeds and finds nothing ends the process with status -1; a failed
    // search gives no value, so start-up goes on.
    if (found && found->isEmpty()) {
        log::ko(
            nullptr,
            "Error: No compatible Silverstack instance has been found installed on your System");
        return -1;
    }
    return std::nullopt;
}

ProjectPtr open_configured(const QString& volume, const QString& instance, const QString& project) {
    const auto found = SilverstackAccess::findSilverstackInstances();
    int index = -1;
    // Names match by substring and the first match wins, so a stored instance name that is part of
    // several instance names picks the earliest one listed.
    if (found)
        for (int i = 0; i < found->size(); ++i)
            if ((*found)[i].contains(instance)) {
                index = i;
                break;
            }
    if (index < 0) {
        log::ko(nullptr, UNREACHABLE);
        return nullptr;
    }
    const auto projects = SilverstackAccess::getProjectList(index);
    if (!projects) {
        log::ko(nullptr, UNREACHABLE);
        log::ko(nullptr, projects.error());
        return nullptr;
    }
    // An instance with no projects gives nullptr without any message.
    if (projects->isEmpty())
        return nullptr;
    for (const auto& p : *projects)
        if (p.name.contains(project)) {
            auto handle = std::make_shared<SilverstackAccess::Project>(p);
            handle->setPreferredVolume(volume);
            return handle;
        }
    log::simple(nullptr, "Error: Project could not be opened.");
    return nullptr;
}

ProjectPtr connect(std::istream& in) {
    const auto found = SilverstackAccess::findSilverstackInstances();
    QStringList instances;
    // A failed search is printed but the prompt still runs with an empty list, where no number is
    // accepted, so only the end of input leaves the loop.
    if (found)
        instances = *found;
    else
        log::ko(nullptr, found.error());
    log::shiny(nullptr, "Listing active Silverstack instances on this device...");
    for (int i = 0; i < instances.size(); ++i)
        log::simple(nullptr, QStringLiteral("[%1] - %2").arg(i).arg(instances[i]));
    log::simple(nullptr, "Select the Silverstack db to watch...");

    QList<SilverstackAccess::ProjectEntry> projects;
    int chosen = -1;
    QString line;
    while (chosen < 0) {
        const auto read = read_line(in);
        // Without more input nobody can answer: give up instead of asking forever.
        if (!read)
            return nullptr;
        line = *read;
        // A number is taken only when that instance's project list can also be read; otherwise the
        // same error is printed and the question is asked again.
        if (const auto i = as_index(line, instances.size())) {
            if (auto listed = SilverstackAccess::getProjectList(*i)) {
                projects = *listed;
                chosen = *i;
                break;
            }
        }
        log::ko(nullptr, BAD_CHOICE);
    }
    log::shiny(nullptr,
               QStringLiteral("Connecting to instance [%1] %2").arg(line, instances[chosen]));
    for (int i = 0; i < projects.size(); ++i)
        log::simple(nullptr,
                    QStringLiteral("[%1] - %2 - %3").arg(i).arg(projects[i].name, projects[i].id));
    log::simple(nullptr, "Select the project to sync...");
    while (true) {
        const auto read = read_line(in);
        if (!read)
            return nullptr;
        if (const auto i = as_index(*read, projects.size())) {
            log::info(nullptr, QStringLiteral("Opening Silverstack project ") + projects[*i].name);
            return std::make_shared<SilverstackAccess::Project>(projects[*i]);
        }
        // At this prompt BAD_CHOICE goes out through log::simple, where the instance prompt uses
        // log::ko.
        log::simple(nullptr, BAD_CHOICE);
    }
}

ProjectPtr connect() {
    return connect(std::cin);
}

} // namespace tilo::silverstack_access
