#pragma once
// C++ facade of the grading application's FLAPI module (`flapi`), loaded through the bridge.
// Every call may throw bridge::FlapiError (FLAPI's own errors, with FLAPI's text) or
// bridge::Error (anything else Python raised).

#include "bridge/python.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace bridge::flapi {

// Where the vendor's module is installed: TLV_FLAPI_PYTHONPATH (folders separated by ':'),
// else the installation default given at build time, else the interpreter's own path.
QStringList search_path();

enum class OpenFlag { Recover };   // OPENFLAG_RECOVER
enum class InsertPosition { End }; // INSERT_END

// A scene path as Scene.parse_path returns it; `text` is the path's text form.
struct ScenePath {
    Ref ref;
    QString Type, Host, Job, Scene, Tag, Filename;
    QString text;
};

struct SequenceDescriptor {
    Ref ref;
};

class Shot {
public:
    explicit Shot(Ref r) : _ref(std::move(r)) {}
    // Map from key to value for the given keys.
    nlohmann::json get_metadata(const QStringList& keys) const;
    void set_metadata(const nlohmann::json& values) const;
    void add_mark(long long frame, const QString& category, const QString& note) const;

private:
    Ref _ref;
};

class Scene {
public:
    explicit Scene(Ref r) : _ref(std::move(r)) {}
    void start_delta(const QString& name) const;
    void end_delta() const;
    void close_scene() const;
    void release() const;
    // Shot records, each with at least "ShotId".
    nlohmann::json get_shot_ids() const;
    Shot get_shot(const nlohmann::json& shot_id) const;
    // Definitions, each with at least "Key".
    nlohmann::json get_metadata_definitions() const;
    QStringList get_mark_categories() const;
    void insert_sequence(const SequenceDescriptor& descriptor, InsertPosition where) const;

private:
    Ref _ref;
};

class QueueManager {
public:
    explicit QueueManager(Ref r) : _ref(std::move(r)) {}
    std::vector<long long> get_operation_ids() const;
    // The operation record ("Description").
    nlohmann::json get_operation(long long id) const;
    // "Status", "Progress", "TimeRemaining"; nothing when FLAPI gives no status.
    std::optional<nlohmann::json> get_operation_status(long long id) const;
    // Entries with "Time", "Message", "Detail", in time order.
    nlohmann::json get_operation_log(long long id) const;

private:
    Ref _ref;
};

class JobManager {
public:
    explicit JobManager(Ref conn) : _conn(std::move(conn)) {}
    QStringList get_jobs(const QString& host) const;
    QStringList get_scenes(const QString& host, const QString& job) const;
    bool scene_exists(const QString& host, const QString& job, const QString& scene) const;

private:
    Ref _conn;
};

// One FLAPI connection. Creating it loads the module; connect() opens it.
class Connection {
public:
    explicit Connection(const QString& host);
    void connect();
    void close();

    JobManager job_manager() const { return JobManager(_ref); }
    // Scene.parse_path, Scene.new_scene (options {"template": template}), Scene.open_scene.
    ScenePath parse_path(const QString& text) const;
    std::optional<Scene> new_scene(const ScenePath& path, const ScenePath& template_path) const;
    std::optional<Scene> open_scene(const ScenePath& path, std::initializer_list<OpenFlag> flags = {
                                                               OpenFlag::Recover}) const;
    // SequenceDescriptor.get_for_file and get_for_template.
    std::optional<SequenceDescriptor> get_for_file(const QString& path) const;
    std::vector<SequenceDescriptor> get_for_template(const QString& path_template) const;
    // QueueManager.create_local
    QueueManager create_local_queue() const;

private:
    Ref _ref;
};

} // namespace bridge::flapi
