#include "processes/daylight.h"

#include "bridge/flapi.h"
#include "tilo/log.h"

namespace processes::daylight {

namespace flapi = bridge::flapi;

bool status_check() {
    try {
        flapi::Connection conn(LOCALHOST);
        conn.connect();
        conn.close();
        return true;
    } catch (const std::exception& e) {
        tilo::log::simple(nullptr, e.what());
        return false;
    }
}

std::optional<QStringList> get_jobs() {
    try {
        flapi::Connection conn(LOCALHOST);
        conn.connect();
        return conn.job_manager().get_jobs(LOCALHOST);
    } catch (const bridge::FlapiError&) {
        return std::nullopt;
    }
}

std::optional<QStringList> get_scenes(const QString& job) {
    try {
        flapi::Connection conn(LOCALHOST);
        conn.connect();
        return conn.job_manager().get_scenes(LOCALHOST, job);
    } catch (const bridge::FlapiError&) {
        return std::nullopt;
    }
}

} // namespace processes::daylight
