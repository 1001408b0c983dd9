#pragma once
// The embedded Python interpreter that loads the vendors' scripting modules.
// One interpreter per process, started on first use; the GIL is free between calls and
// taken per call, so the interface thread and any number of job threads may call in.
// Only the bridge's own sources see pybind11; the rest of the code sees these types.

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>

namespace bridge {

// A Python error: what() is the error's text as Python states it, type() its class name,
// traceback() the whole report (for the console, not for the user).
class Error : public std::runtime_error {
public:
    Error(const std::string& text, std::string type, std::string traceback)
        : std::runtime_error(text), _type(std::move(type)), _traceback(std::move(traceback)) {}
    const std::string& type() const { return _type; }
    const std::string& traceback() const { return _traceback; }

private:
    std::string _type;
    std::string _traceback;
};

// An error raised by the FLAPI module (any exception class that the module defines).
class FlapiError : public Error {
public:
    using Error::Error;
};

// Starts the interpreter when it is not running yet. Thread-safe; later calls return at once.
void start();

// Appends a folder to the module search path (sys.path) unless it is already there.
void add_search_path(const QString& folder);

// A reference to a Python object, released under the GIL when the last holder lets go.
struct PyRef;
using Ref = std::shared_ptr<PyRef>;

} // namespace bridge
