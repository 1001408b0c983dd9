/*
 * Runs the single embedded interpreter and converts values between Qt, JSON and Python. start()
 * runs at the top of every with_gil call and returns at once after the first success. It leaves
 * the GIL released, so each later call takes it with gil_scoped_acquire. rethrow turns a pending
 * Python exception into Error or FlapiError, together with a formatted traceback.
 */
#include "bridge/python_impl.h"

#include "tilo/log.h"

#include <mutex>

namespace bridge {

namespace {
// If configuration throws, call_once leaves this flag unset and the next start() tries again.
std::once_flag g_started;

// The system interpreter: the first python3 on a machine's PATH may be another build,
// whose standard library would not match the one linked here.
constexpr const char* kPythonExecutable = "/usr/bin/python3";
} // namespace

void start() {
    std::call_once(g_started, [] {
        PyConfig config;
        PyConfig_InitPythonConfig(&config);
        // The application owns SIGINT and friends; Python must not install its handlers.
        config.install_signal_handlers = 0;
        config.parse_argv = 0;
        // The executable comes from TLV_PYTHON_EXECUTABLE when that variable is set, otherwise
        // from the fixed system path; the interpreter locates its standard library from it.
        const char* exe =
            qEnvironmentVariableIsSet("TLV_PYTHON_EXECUTABLE") ? nullptr : kPythonExecutable;
        const QByteArray custom = qgetenv("TLV_PYTHON_EXECUTABLE");
        PyStatus st =
            PyConfig_SetBytesString(&config, &config.executable, exe ? exe : custom.constData());
        // PyConfig holds allocated strings, so the config is cleared before throwing.
        if (PyStatus_Exception(st)) {
            PyConfig_Clear(&config);
            throw Error("Could not configure the Python interpreter", "RuntimeError", {});
        }
        // The last argument keeps pybind11 from adding the program's folder to sys.path.
        py::initialize_interpreter(&config, 0, nullptr, false);
        // Let every thread take the GIL per call; this thread gives it up now.
        PyEval_SaveThread();
    });
}

void add_search_path(const QString& folder) {
    // Folders are appended here, whereas flapi's search folders are put in front.
    if (folder.isEmpty())
        return;
    with_gil([&] {
        py::list path = py::module_::import("sys").attr("path");
        py::str f = qstr(folder);
        if (!path.contains(f))
            path.append(f);
    });
}

PyRef::~PyRef() {
    // The last holder may let go on any thread, and dropping a Python reference needs the GIL.
    py::gil_scoped_acquire gil;
    obj = py::object();
}

Ref make_ref(py::object o) {
    return std::make_shared<PyRef>(std::move(o));
}

void rethrow(py::error_already_set& e, const char* flapi_module) {
    std::string type = "Exception";
    std::string text;
    std::string module;
    {
        // The class name and module are read first, so they stay known even if formatting the
        // report fails; without a type, "Exception" and an empty module are kept.
        py::object t = e.type();
        if (t) {
            type = py::str(t.attr("__name__")).cast<std::string>();
            module = py::str(t.attr("__module__")).cast<std::string>();
        }
        text = py::str(e.value()).cast<std::string>();
    }
    std::string report = e.what();
    try {
        // An error raised from C (a failed import) may carry no traceback at all.
        py::object trace = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        py::list lines =
            py::module_::import("traceback").attr("format_exception")(e.type(), e.value(), trace);
        report = py::str("").attr("join")(lines).cast<std::string>();
    } catch (py::error_already_set&) {
        // Keep pybind11's own summary.
    }
    // The class counts as FLAPI's when its module is flapi_module itself or begins with it plus a
    // dot. With "flapi", "flapi.errors" matches but "flapi_tools" does not.
    if (*flapi_module &&
        (module == flapi_module || module.rfind(std::string(flapi_module) + ".", 0) == 0))
        throw FlapiError(text, type, report);
    // Generic errors put the class name in front, as in "KeyError: 'x'"; with no text they give
    // the class name alone.
    throw Error(text.empty() ? type : type + ": " + text, type, report);
}

py::str qstr(const QString& s) {
    return py::str(s.toStdString());
}

QString to_qstring(py::handle h) {
    if (!h || h.is_none())
        return {};
    return QString::fromStdString(py::str(h).cast<std::string>());
}

QStringList to_qstringlist(py::handle h) {
    QStringList out;
    if (!h || h.is_none())
        return out;
    for (py::handle item : h)
        out << to_qstring(item);
    return out;
}

py::object to_py(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::null:
    case T::discarded:
        return py::none();
    case T::boolean:
        return py::bool_(v.get<bool>());
    case T::number_integer:
        return py::int_(v.get<long long>());
    case T::number_unsigned:
        return py::int_(v.get<unsigned long long>());
    case T::number_float:
        return py::float_(v.get<double>());
    case T::string:
        return py::str(v.get<std::string>());
    case T::array: {
        py::list l;
        for (const auto& x : v)
            l.append(to_py(x));
        return l;
    }
    case T::object: {
        py::dict d;
        for (auto it = v.begin(); it != v.end(); ++it)
            d[py::str(it.key())] = to_py(it.value());
        return d;
    }
    default:
        return py::none();
    }
}

nlohmann::json to_json(py::handle h) {
    if (!h || h.is_none())
        return nullptr;
    // bool is tested before int because Python's bool is a subclass of int; otherwise True would
    // come out as 1.
    if (py::isinstance<py::bool_>(h))
        return h.cast<bool>();
    if (py::isinstance<py::int_>(h))
        return h.cast<long long>();
    if (py::isinstance<py::float_>(h))
        return h.cast<double>();
    if (py::isinstance<py::str>(h))
        return h.cast<std::string>();
    if (py::isinstance<py::dict>(h)) {
        nlohmann::json o = nlohmann::json::object();
        // Keys pass through str(), so a key 1 becomes "1".
        for (auto [k, val] : py::reinterpret_borrow<py::dict>(h))
            o[py::str(k).cast<std::string>()] = to_json(val);
        return o;
    }
    if (py::isinstance<py::list>(h) || py::isinstance<py::tuple>(h) ||
        py::isinstance(h, py::module_::import("builtins").attr("set"))) {
        nlohmann::json a = nlohmann::json::array();
        for (py::handle x : h)
            a.push_back(to_json(x));
        return a;
    }
    // Any other object falls back to its str() text.
    return py::str(h).cast<std::string>();
}

} // namespace bridge
