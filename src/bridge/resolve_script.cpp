/*
 * Wraps the DaVinci Resolve scripting module behind C++ types. GetResolve loads
 * DaVinciResolveScript, either from sys.path or straight from the platform's default file, and
 * asks it for the Resolve object, from which the other wrappers are reached. Each method makes one
 * Python call through call(), which takes the GIL and turns Python errors into bridge::Error.
 * Answers follow three rules: a None object becomes an empty wrapper, None where a value is owed
 * raises MissingAnswer, and so does a call on an empty wrapper or with one as an argument.
 * Numbered collections become std::map keyed by integer position.
 */
#include "bridge/resolve_script.h"

#include "bridge/python_impl.h"
#include "tilo/log.h"

#include <QDir>
#include <QFileInfo>

namespace bridge::resolve {

namespace {
constexpr const char* kModule = "DaVinciResolveScript";

// No module name is given to with_gil, so errors from here are never FlapiError.
template <typename F> auto call(F&& fn) {
    return with_gil(std::forward<F>(fn));
}

// A call on an object the application never handed out (an earlier empty answer).
py::object method(const Ref& r, const char* name) {
    // An empty Ref comes from wrapping a None answer. The error names the method, e.g. "DaVinci
    // Resolve gave no answer to GetName".
    if (!r)
        throw MissingAnswer(name);
    return r->obj.attr(name);
}

// An object passed to the application: an empty one cannot be passed.
py::object arg(const Object& o, const char* name) {
    // Fails with the method's name before the call is made.
    if (!o)
        throw MissingAnswer(name);
    return o.ref()->obj;
}

// An answer the application owes: nothing in its place means it went away.
py::object owed(py::object o, const char* name) {
    // Used where the caller needs a value (names, counts, lists). Methods that return wrappers use
    // wrap() instead, so None there gives an empty wrapper and no error.
    if (o.is_none())
        throw MissingAnswer(name);
    return o;
}

template <typename T> T wrap(py::object o) {
    // A default T holds no Ref; any method called on it raises MissingAnswer.
    return o.is_none() ? T() : T(make_ref(std::move(o)));
}

template <typename T> std::vector<T> wrap_list(py::object o, const char* name) {
    // A None list raises, but an empty list gives an empty vector; None elements become empty
    // wrappers.
    owed(o, name);
    std::vector<T> out;
    for (py::handle h : o)
        out.push_back(wrap<T>(py::reinterpret_borrow<py::object>(h)));
    return out;
}

int as_int(py::handle h) {
    // Goes through Python's int(), so "10" and 3.0 both give a number. Text that is not a number
    // raises ValueError, which call() turns into bridge::Error.
    return py::module_::import("builtins").attr("int")(h).cast<int>();
}

// Maps from position: the positions are numbers (text keys are read as numbers too), so
// that position 10 comes after 9, not after 1.
template <typename T, typename F> std::map<int, T> wrap_map(py::object o, const char* name, F&& f) {
    owed(o, name);
    // A list or any other non-dict answer is treated as no answer.
    if (!py::isinstance<py::dict>(o))
        throw MissingAnswer(name);
    std::map<int, T> out;
    // std::map orders by the integer key, so "1", "10", "2" come out as 1, 2, 10. When two keys
    // give the same number (1 and "1"), emplace keeps the first one met.
    for (auto [k, v] : py::reinterpret_borrow<py::dict>(o))
        out.emplace(as_int(k), f(py::reinterpret_borrow<py::object>(v)));
    return out;
}
template <typename T> std::map<int, T> wrap_map(py::object o, const char* name) {
    return wrap_map<T>(std::move(o), name, [](py::object v) { return wrap<T>(std::move(v)); });
}

bool truthy(py::handle h) {
    // PyObject_IsTrue gives 1, 0 or -1 on error, so only a clear true counts; a null handle and
    // None are false without asking Python.
    return h && !h.is_none() && PyObject_IsTrue(h.ptr()) == 1;
}

// The first line of a Python error, without the traceback of the import machinery.
std::string error_text(py::error_already_set& e) {
    std::string type = "Error";
    if (py::object t = e.type())
        type = py::str(t.attr("__name__")).cast<std::string>();
    const std::string text = py::str(e.value()).cast<std::string>();
    return text.empty() ? type : type + ": " + text;
}

// Loads the module: from the search path (module_folder() added), else from the platform's
// default folder by file. Under the GIL. Nothing when neither works.
py::object load_module() {
    py::module_ sys = py::module_::import("sys");
    py::list path = sys.attr("path");
    // Appended, so the interpreter's own entries are searched first. On later calls the folder is
    // already there.
    py::str dvr = qstr(module_folder());
    if (!path.contains(dvr))
        path.append(dvr);
    try {
        return py::module_::import(kModule);
    } catch (py::error_already_set& e) {
        // Only ImportError (ModuleNotFoundError included) leads to the file fallback; an error
        // while the module runs reaches the caller as bridge::Error.
        if (!e.matches(PyExc_ImportError))
            throw;
    }
    tilo::log::simple(nullptr, "DaVinciResolveScript was not found on the module search path; "
                               "trying the default location.");
    const QString folder = default_module_folder();
    const QString file = QDir(folder).filePath(QStringLiteral("DaVinciResolveScript.py"));
    // Only a file that is there is loaded: a missing one is the common case (no
    // installation) and needs no reason beyond the two notes below.
    if (QFileInfo::exists(file)) {
        try {
            py::module_ util = py::module_::import("importlib.util");
            py::object spec = util.attr("spec_from_file_location")(kModule, qstr(file));
            if (!spec.is_none()) {
                py::object mod = util.attr("module_from_spec")(spec);
                // Registered before it runs, so imports of this name during execution and later
                // imports find this module.
                sys.attr("modules")[kModule] = mod;
                spec.attr("loader").attr("exec_module")(mod);
                return mod;
            }
        } catch (py::error_already_set& e) {
            // The half-run module is removed so that no later import finds it. The failure is only
            // logged, and the code goes on to report the module as not found.
            sys.attr("modules").attr("pop")(kModule, py::none());
            tilo::log::simple(nullptr, QStringLiteral("Loading %1 failed: %2")
                                           .arg(file, QString::fromStdString(error_text(e))));
        }
    }
    // Reached when the file is absent, when spec_from_file_location gives None, or when loading
    // failed.
    tilo::log::simple(nullptr, "DaVinciResolveScript could not be found.");
    tilo::log::simple(nullptr, QStringLiteral("For a default DaVinci Resolve installation, the "
                                              "module is expected to be located in: ") +
                                   folder);
    return py::none();
}
} // namespace

// No traceback is attached, because the bridge raises this error, not Python.
MissingAnswer::MissingAnswer(const std::string& call)
    : Error("DaVinci Resolve gave no answer to " + call, "MissingAnswer", {}) {}

QString module_folder() {
    const QString set = qEnvironmentVariable("DVR_PATH");
    // A variable that is set but empty falls back to the build value, as if it were unset.
    return set.isEmpty() ? DVR_PATH : set;
}

QString default_module_folder() {
#if defined(__APPLE__)
    // On macOS the fallback folder is the build-time DVR_PATH, the same as module_folder() unless
    // the environment sets it.
    return DVR_PATH;
#elif defined(_WIN32)
    return qEnvironmentVariable("PROGRAMDATA") +
           QStringLiteral(
               "\\Blackmagic Design\\DaVinci Resolve\\Support\\Developer\\Scripting\\Modules\\");
#else
    return QStringLiteral("/opt/resolve/libs/Fusion/Modules/");
#endif
}

Resolve GetResolve() {
    // A module that cannot be loaded gives an empty Resolve, not an exception, so callers test the
    // result.
    return call([] {
        py::object mod = load_module();
        if (mod.is_none())
            return Resolve();
        // A None from scriptapp also gives an empty Resolve.
        return wrap<Resolve>(mod.attr("scriptapp")("Resolve"));
    });
}

ProjectManager Resolve::GetProjectManager() const {
    return call([&] { return wrap<ProjectManager>(method(_ref, "GetProjectManager")()); });
}
MediaStorage Resolve::GetMediaStorage() const {
    return call([&] { return wrap<MediaStorage>(method(_ref, "GetMediaStorage")()); });
}

bool ProjectManager::GotoRootFolder() const {
    // The navigation methods report success as a bool; None counts as failure, not as
    // MissingAnswer.
    return call([&] { return truthy(method(_ref, "GotoRootFolder")()); });
}
bool ProjectManager::GotoParentFolder() const {
    return call([&] { return truthy(method(_ref, "GotoParentFolder")()); });
}
bool ProjectManager::OpenFolder(const QString& name) const {
    return call([&] { return truthy(method(_ref, "OpenFolder")(qstr(name))); });
}

namespace {
// None gives an empty optional, which keeps it apart from [], which gives an empty QStringList.
std::optional<QStringList> name_list(const Ref& r, const char* op) {
    return call([&]() -> std::optional<QStringList> {
        py::object l = method(r, op)();
        if (l.is_none())
            return std::nullopt;
        return to_qstringlist(l);
    });
}
} // namespace

std::optional<QStringList> ProjectManager::GetProjectListInCurrentFolder() const {
    return name_list(_ref, "GetProjectListInCurrentFolder");
}
std::optional<QStringList> ProjectManager::GetFolderListInCurrentFolder() const {
    return name_list(_ref, "GetFolderListInCurrentFolder");
}
Project ProjectManager::GetCurrentProject() const {
    return call([&] { return wrap<Project>(method(_ref, "GetCurrentProject")()); });
}
Project ProjectManager::LoadProject(const QString& name) const {
    return call([&] { return wrap<Project>(method(_ref, "LoadProject")(qstr(name))); });
}

// This overload sends one Python list; the one below sends a single str. Both require a list back.
std::vector<Clip> MediaStorage::AddItemListToMediaPool(const QStringList& paths) const {
    return call([&] {
        py::list l;
        for (const QString& p : paths)
            l.append(qstr(p));
        return wrap_list<Clip>(method(_ref, "AddItemListToMediaPool")(l), "AddItemListToMediaPool");
    });
}
std::vector<Clip> MediaStorage::AddItemListToMediaPool(const QString& path) const {
    return call([&] {
        return wrap_list<Clip>(method(_ref, "AddItemListToMediaPool")(qstr(path)),
                               "AddItemListToMediaPool");
    });
}

QString Project::GetName() const {
    // A None name raises MissingAnswer rather than giving an empty string.
    return call([&] { return to_qstring(owed(method(_ref, "GetName")(), "GetName")); });
}
MediaPool Project::GetMediaPool() const {
    return call([&] { return wrap<MediaPool>(method(_ref, "GetMediaPool")()); });
}
int Project::GetTimelineCount() const {
    return call(
        [&] { return as_int(owed(method(_ref, "GetTimelineCount")(), "GetTimelineCount")); });
}
Timeline Project::GetTimelineByIndex(int index) const {
    return call([&] { return wrap<Timeline>(method(_ref, "GetTimelineByIndex")(index)); });
}
bool Project::IsRenderingInProgress() const {
    return call([&] {
        return truthy(owed(method(_ref, "IsRenderingInProgress")(), "IsRenderingInProgress"));
    });
}
std::map<int, nlohmann::json> Project::GetRenderJobs() const {
    return call([&] {
        // Each job's dict becomes JSON, keyed by its position number.
        return wrap_map<nlohmann::json>(method(_ref, "GetRenderJobs")(), "GetRenderJobs",
                                        [](py::object v) { return to_json(v); });
    });
}
nlohmann::json Project::GetRenderJobStatus(const QString& job_id) const {
    return call([&] {
        py::object v = owed(method(_ref, "GetRenderJobStatus")(qstr(job_id)), "GetRenderJobStatus");
        // A non-dict status is treated as missing.
        if (!py::isinstance<py::dict>(v))
            throw MissingAnswer("GetRenderJobStatus");
        return to_json(v);
    });
}

Folder MediaPool::GetRootFolder() const {
    return call([&] { return wrap<Folder>(method(_ref, "GetRootFolder")()); });
}
Folder MediaPool::AddSubFolder(const Folder& parent, const QString& name) const {
    return call([&] {
        // arg() rejects an empty parent before the application is asked.
        return wrap<Folder>(method(_ref, "AddSubFolder")(arg(parent, "AddSubFolder"), qstr(name)));
    });
}
bool MediaPool::SetCurrentFolder(const Folder& folder) const {
    return call(
        [&] { return truthy(method(_ref, "SetCurrentFolder")(arg(folder, "SetCurrentFolder"))); });
}

QString Folder::GetName() const {
    return call([&] { return to_qstring(owed(method(_ref, "GetName")(), "GetName")); });
}
std::vector<Folder> Folder::GetSubFolderList() const {
    return call(
        [&] { return wrap_list<Folder>(method(_ref, "GetSubFolderList")(), "GetSubFolderList"); });
}
std::vector<Clip> Folder::GetClipList() const {
    return call([&] { return wrap_list<Clip>(method(_ref, "GetClipList")(), "GetClipList"); });
}
std::map<int, Folder> Folder::GetSubFolders() const {
    return call([&] { return wrap_map<Folder>(method(_ref, "GetSubFolders")(), "GetSubFolders"); });
}
std::map<int, Clip> Folder::GetClips() const {
    return call([&] { return wrap_map<Clip>(method(_ref, "GetClips")(), "GetClips"); });
}

QString Timeline::GetName() const {
    return call([&] { return to_qstring(owed(method(_ref, "GetName")(), "GetName")); });
}
int Timeline::GetTrackCount(const QString& type) const {
    return call(
        [&] { return as_int(owed(method(_ref, "GetTrackCount")(qstr(type)), "GetTrackCount")); });
}
std::optional<std::vector<Clip>> Timeline::GetItemListInTrack(const QString& type,
                                                              int index) const {
    return call([&]() -> std::optional<std::vector<Clip>> {
        // Unlike the other list getters, None here gives an empty optional rather than
        // MissingAnswer.
        py::object l = method(_ref, "GetItemListInTrack")(qstr(type), index);
        if (l.is_none())
            return std::nullopt;
        return wrap_list<Clip>(l, "GetItemListInTrack");
    });
}

QString Clip::GetName() const {
    return call([&] { return to_qstring(owed(method(_ref, "GetName")(), "GetName")); });
}
QString Clip::GetClipProperty(const QString& key) const {
    return call([&] {
        return to_qstring(owed(method(_ref, "GetClipProperty")(qstr(key)), "GetClipProperty"));
    });
}
bool Clip::SetMetadata(const Metadata& values) const {
    return call([&] {
        // A dict keeps its insertion order: the fields reach the application as listed.
        py::dict d;
        // Each value is wrapped in nlohmann::json and then converted the same way as JSON.
        for (auto it = values.begin(); it != values.end(); ++it)
            d[py::str(it.key())] = to_py(nlohmann::json(it.value()));
        return truthy(method(_ref, "SetMetadata")(d));
    });
}
bool Clip::AddFlag(const QString& color) const {
    return call([&] { return truthy(method(_ref, "AddFlag")(qstr(color))); });
}
bool Clip::ClearFlags(const QString& color) const {
    return call([&] { return truthy(method(_ref, "ClearFlags")(qstr(color))); });
}
bool Clip::AddMarker(long long frame, const QString& color, const QString& name,
                     const QString& note, long long duration, const QString& custom_data) const {
    return call([&] {
        // The six arguments go by position in this order; frame and duration as Python ints.
        return truthy(method(_ref, "AddMarker")(frame, qstr(color), qstr(name), qstr(note),
                                                duration, qstr(custom_data)));
    });
}

std::map<int, nlohmann::json> Clip::GetMarkers() const {
    return call([&] {
        // Each marker's dict becomes JSON, keyed by its number as wrap_map reads it.
        return wrap_map<nlohmann::json>(method(_ref, "GetMarkers")(), "GetMarkers",
                                        [](py::object v) { return to_json(v); });
    });
}

} // namespace bridge::resolve
