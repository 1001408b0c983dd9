#pragma once
// Bridge-internal: pybind11 helpers shared by the facades. Never include outside src/bridge.

#include "bridge/python.h"

#include <nlohmann/json.hpp>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <optional>

namespace bridge {

namespace py = pybind11;

// Hidden like pybind11's own types, which it holds.
struct __attribute__((visibility("hidden"))) PyRef {
    explicit PyRef(py::object o) : obj(std::move(o)) {}
    ~PyRef();
    py::object obj;
};

Ref make_ref(py::object o);
inline Ref make_ref_or_null(py::object o) {
    return o.is_none() ? nullptr : make_ref(std::move(o));
}

// Turns the pending Python error into bridge::Error, or FlapiError when its class comes
// from a module named `flapi_module` (empty: never).
[[noreturn]] void rethrow(py::error_already_set& e, const char* flapi_module = "");

// Runs fn under the GIL and translates Python errors.
template <typename F> auto with_gil(F&& fn, const char* flapi_module = "") {
    start();
    py::gil_scoped_acquire gil;
    try {
        return fn();
    } catch (py::error_already_set& e) {
        rethrow(e, flapi_module);
    }
}

py::object to_py(const nlohmann::json& v);
nlohmann::json to_json(py::handle h);
py::str qstr(const QString& s);
QString to_qstring(py::handle h);
QStringList to_qstringlist(py::handle h);

} // namespace bridge
