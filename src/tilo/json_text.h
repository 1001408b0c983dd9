#pragma once
// A value of an outside application's JSON answer as text: strings as they are, null as
// empty, anything else in its JSON form rather than failing.

#include <QString>

#include <nlohmann/json.hpp>

namespace tilo {

inline QString json_text(const nlohmann::json& v) {
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_null())
        return {};
    return QString::fromStdString(v.dump());
}

} // namespace tilo
