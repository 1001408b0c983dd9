/*
 * Wraps the grading application's `flapi` Python module behind C++ types. Each method makes one
 * Python call on the object it wraps, through call(), which starts the interpreter, takes the GIL
 * and turns Python exceptions into bridge errors. Those errors are FlapiError when the exception
 * class comes from flapi and plain Error otherwise. module() imports flapi on demand, after first
 * putting the configured search folders on sys.path, once per process. Results come back either as
 * wrappers holding a Ref (Scene, Shot, QueueManager, SequenceDescriptor, ScenePath) for later
 * calls, or converted at once to QString, QStringList or JSON; a None answer becomes an empty
 * optional or an empty vector where the signature allows it.
 */
#include "bridge/flapi.h"

#include "bridge/python_impl.h"

#include <mutex>

#ifndef TLV_FLAPI_PYTHONPATH_DEFAULT
#define TLV_FLAPI_PYTHONPATH_DEFAULT ""
#endif

namespace bridge::flapi {

namespace {
constexpr const char* kModule = "flapi";

// Passing kModule makes rethrow class an exception as FlapiError when its class lives in flapi or
// a flapi.* submodule; any other Python error becomes plain bridge::Error.
template <typename F> auto call(F&& fn) {
    return with_gil(std::forward<F>(fn), kModule);
}

// Only ever reached inside call(), so the GIL is already held. Python caches imported modules in
// sys.modules, so every call after the first success is a lookup.
py::module_ module() {
    // Under the GIL. The search path is added before the first import only.
    static std::once_flag paths;
    // std::call_once marks the flag as done only when the lambda returns normally, so a Python
    // error here lets the next call try again. The folders are inserted one by one at index 0, so
    // they come before the interpreter's own entries and in reverse order: "/a:/b" puts /b ahead
    // of /a.
    std::call_once(paths, [] {
        py::list path = py::module_::import("sys").attr("path");
        for (const QString& folder : search_path()) {
            py::str f = qstr(folder);
            // A folder already on sys.path, for example one added by add_search_path, is not
            // inserted a second time.
            if (!path.contains(f))
                path.insert(0, f);
        }
    });
    // Any other import failure is rethrown as it is and translated by with_gil. This includes a
    // ModuleNotFoundError for a module that flapi itself imports.
    try {
        return py::module_::import(kModule);
    } catch (py::error_already_set& e) {
        // Only the module itself missing; a module that it imports is another story.
        if (!e.matches(PyExc_ModuleNotFoundError) ||
            to_qstring(e.value().attr("name")) != QString::fromLatin1(kModule))
            throw;
        // The usual case on a machine without the grading application: say so in words,
        // with every folder the interpreter looked in.
        QStringList looked;
        // sys.path is read again here, so the message also lists the folders just inserted from
        // search_path(); empty entries are left out.
        for (py::handle folder : py::module_::import("sys").attr("path"))
            if (const QString f = to_qstring(folder); !f.isEmpty())
                looked << f;
        // bridge::Error is not a py::error_already_set, so with_gil's handler lets it through
        // untouched; pybind11's own summary travels along as the traceback.
        throw Error(
            QStringLiteral("The Daylight FLAPI module '%1' was not found. Looked for it in: "
                           "%2. Set TLV_FLAPI_PYTHONPATH to the folder that holds it.")
                .arg(QString::fromLatin1(kModule), looked.join(QStringLiteral(", ")))
                .toStdString(),
            "ModuleNotFoundError", e.what());
    }
}

// Builds the Python set that Scene.open_scene takes. Only Recover has a counterpart, so an empty
// list gives an empty set. The constant is read from the module under call()'s GIL.
py::object open_flags(std::initializer_list<OpenFlag> flags) {
    py::set s;
    for (OpenFlag f : flags)
        if (f == OpenFlag::Recover)
            s.add(module().attr("OPENFLAG_RECOVER"));
    return s;
}

// Accepts either a dict or an object with attributes. A field missing both ways reads as None,
// which to_qstring turns into an empty string.
ScenePath scene_path(py::object o) {
    ScenePath p;
    auto field = [&](const char* name) -> QString {
        py::object v = py::none();
        if (py::isinstance<py::dict>(o) && o.contains(name))
            v = o[name];
        else if (py::hasattr(o, name))
            v = o.attr(name);
        return to_qstring(v);
    };
    p.Type = field("Type");
    p.Host = field("Host");
    p.Job = field("Job");
    p.Scene = field("Scene");
    p.Tag = field("Tag");
    p.Filename = field("Filename");
    // text is read before o is moved into the Ref. The Ref keeps the Python object itself, so
    // new_scene and open_scene pass it back as FLAPI made it, not rebuilt from the fields.
    p.text = to_qstring(py::str(o));
    p.ref = make_ref(std::move(o));
    return p;
}
} // namespace

// The environment variable replaces the build default rather than adding to it. Empty pieces are
// dropped, so "/a::/b" gives two folders.
QStringList search_path() {
    QString v = qEnvironmentVariable("TLV_FLAPI_PYTHONPATH");
    if (v.isEmpty())
        v = QString::fromUtf8(TLV_FLAPI_PYTHONPATH_DEFAULT);
    return v.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

Connection::Connection(const QString& host) {
    // Constructing the connection imports flapi, so a missing module shows up here with the
    // descriptive message, before connect() is called.
    _ref = call([&] { return make_ref(module().attr("Connection")(qstr(host))); });
}

void Connection::connect() {
    call([&] { _ref->obj.attr("connect")(); });
}

void Connection::close() {
    call([&] { _ref->obj.attr("close")(); });
}

ScenePath Connection::parse_path(const QString& text) const {
    return call([&] { return scene_path(_ref->obj.attr("Scene").attr("parse_path")(qstr(text))); });
}

std::optional<Scene> Connection::new_scene(const ScenePath& path,
                                           const ScenePath& template_path) const {
    return call([&]() -> std::optional<Scene> {
        py::dict options;
        // Both paths must carry a Ref, as parse_path gives them; the template goes in an options
        // dict under "template".
        options["template"] = template_path.ref->obj;
        py::object s = _ref->obj.attr("Scene").attr("new_scene")(path.ref->obj, options);
        // FLAPI answering None is not an error here; the caller gets an empty optional and must
        // check it.
        if (s.is_none())
            return std::nullopt;
        return Scene(make_ref(s));
    });
}

std::optional<Scene> Connection::open_scene(const ScenePath& path,
                                            std::initializer_list<OpenFlag> flags) const {
    return call([&]() -> std::optional<Scene> {
        py::object s = _ref->obj.attr("Scene").attr("open_scene")(path.ref->obj, open_flags(flags));
        if (s.is_none())
            return std::nullopt;
        return Scene(make_ref(s));
    });
}

std::optional<SequenceDescriptor> Connection::get_for_file(const QString& path) const {
    return call([&]() -> std::optional<SequenceDescriptor> {
        py::object d = _ref->obj.attr("SequenceDescriptor").attr("get_for_file")(qstr(path));
        if (d.is_none())
            return std::nullopt;
        return SequenceDescriptor{make_ref(d)};
    });
}

std::vector<SequenceDescriptor> Connection::get_for_template(const QString& path_template) const {
    return call([&] {
        std::vector<SequenceDescriptor> out;
        py::object l =
            _ref->obj.attr("SequenceDescriptor").attr("get_for_template")(qstr(path_template));
        // None and an empty list both give an empty vector. Each element is borrowed and then
        // owned by its own Ref, so it outlives the list.
        if (!l.is_none())
            for (py::handle d : l)
                out.push_back({make_ref(py::reinterpret_borrow<py::object>(d))});
        return out;
    });
}

QueueManager Connection::create_local_queue() const {
    return call([&] {
        return QueueManager(make_ref(_ref->obj.attr("QueueManager").attr("create_local")()));
    });
}

QStringList JobManager::get_jobs(const QString& host) const {
    // JobManager holds the connection's Ref, so each query goes through the connection's
    // JobManager attribute.
    return call(
        [&] { return to_qstringlist(_conn->obj.attr("JobManager").attr("get_jobs")(qstr(host))); });
}

QStringList JobManager::get_scenes(const QString& host, const QString& job) const {
    return call([&] {
        return to_qstringlist(
            _conn->obj.attr("JobManager").attr("get_scenes")(qstr(host), qstr(job)));
    });
}

bool JobManager::scene_exists(const QString& host, const QString& job, const QString& scene) const {
    return call([&] {
        // py::bool_ applies Python truthiness, so any truthy answer counts as true.
        return py::bool_(_conn->obj.attr("JobManager")
                             .attr("scene_exists")(qstr(host), qstr(job), qstr(scene)))
            .cast<bool>();
    });
}

void Scene::start_delta(const QString& name) const {
    call([&] { _ref->obj.attr("start_delta")(qstr(name)); });
}
void Scene::end_delta() const {
    call([&] { _ref->obj.attr("end_delta")(); });
}
void Scene::close_scene() const {
    call([&] { _ref->obj.attr("close_scene")(); });
}
void Scene::release() const {
    call([&] { _ref->obj.attr("release")(); });
}
nlohmann::json Scene::get_shot_ids() const {
    return call([&] { return to_json(_ref->obj.attr("get_shot_ids")()); });
}
Shot Scene::get_shot(const nlohmann::json& shot_id) const {
    // The id is converted back to Python by to_py, so an entry as get_shot_ids returned it can be
    // passed as it is.
    return call([&] { return Shot(make_ref(_ref->obj.attr("get_shot")(to_py(shot_id)))); });
}
nlohmann::json Scene::get_metadata_definitions() const {
    return call([&] { return to_json(_ref->obj.attr("get_metadata_definitions")()); });
}
QStringList Scene::get_mark_categories() const {
    return call([&] { return to_qstringlist(_ref->obj.attr("get_mark_categories")()); });
}
void Scene::insert_sequence(const SequenceDescriptor& descriptor, InsertPosition) const {
    call([&] {
        _ref->obj.attr("insert_sequence")(descriptor.ref->obj, module().attr("INSERT_END"));
    });
}

nlohmann::json Shot::get_metadata(const QStringList& keys) const {
    return call([&] {
        // Keys go to FLAPI as a set, so a key listed twice is sent once.
        py::set s;
        for (const QString& k : keys)
            s.add(qstr(k));
        return to_json(_ref->obj.attr("get_metadata")(s));
    });
}
void Shot::set_metadata(const nlohmann::json& values) const {
    call([&] { _ref->obj.attr("set_metadata")(to_py(values)); });
}
void Shot::add_mark(long long frame, const QString& category, const QString& note) const {
    call([&] { _ref->obj.attr("add_mark")(frame, qstr(category), qstr(note)); });
}

std::vector<long long> QueueManager::get_operation_ids() const {
    return call([&] {
        std::vector<long long> out;
        py::object l = _ref->obj.attr("get_operation_ids")();
        // None gives an empty vector; each element must be castable to long long.
        if (!l.is_none())
            for (py::handle x : l)
                out.push_back(x.cast<long long>());
        return out;
    });
}
nlohmann::json QueueManager::get_operation(long long id) const {
    return call([&] { return to_json(_ref->obj.attr("get_operation")(id)); });
}
std::optional<nlohmann::json> QueueManager::get_operation_status(long long id) const {
    return call([&]() -> std::optional<nlohmann::json> {
        py::object s = _ref->obj.attr("get_operation_status")(id);
        // Unlike get_operation and get_operation_log, which return JSON null for None, the status
        // comes back as an empty optional.
        if (s.is_none())
            return std::nullopt;
        return to_json(s);
    });
}
nlohmann::json QueueManager::get_operation_log(long long id) const {
    return call([&] { return to_json(_ref->obj.attr("get_operation_log")(id)); });
}

} // namespace bridge::flapi
