/*
 * Syncs a Silverstack project into the scenes of a Daylight job over a FLAPI connection to
 * localhost, and answers simple queries about that job. status_check, get_jobs and get_scenes each
 * open their own short-lived connection. sync opens one connection, fetches the library, then runs
 * the media step (_media_sync walks the folder tree, creates a scene per top-level or dated folder
 * and hands each bin to ingest_bin), then the metadata step (_metadata_sync) and the marks step
 * (_project_cue_sync), both of which walk every scene of the job and match shots to library
 * records by clip name. Each opened scene is held by OpenedScene, so a thrown error or a cancel
 * still ends its delta and closes it. The per-thread tally counts imports, metadata writes, marks
 * and skipped folders for sync's closing lines.
 */
#include "processes/daylight.h"

#include "bridge/flapi.h"
#include "processes/DailiesPipe/silverstack_access.h"
#include "processes/silverstack.h"
#include "tilo/json_text.h"
#include "tilo/log.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <stdexcept>

namespace processes::daylight {

namespace flapi = bridge::flapi;
namespace ssa = SilverstackAccess;

// The connection is opened and closed straight away only to prove it can be. Catching
// std::exception rather than only the FLAPI error turns any failure into false; the message is
// logged with no channel.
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

// Only FLAPI errors become a failed Result carrying the error text; any other exception passes
// through to the caller.
tilo::Result<QStringList> get_jobs() {
    try {
        flapi::Connection conn(LOCALHOST);
        conn.connect();
        return conn.job_manager().get_jobs(LOCALHOST);
    } catch (const bridge::FlapiError& e) {
        return tilo::Result<QStringList>::failure(QString::fromUtf8(e.what()));
    }
}

// Same pattern as get_jobs: a fresh connection per call, with only FLAPI errors turned into a
// failed Result.
tilo::Result<QStringList> get_scenes(const QString& job) {
    try {
        flapi::Connection conn(LOCALHOST);
        conn.connect();
        return conn.job_manager().get_scenes(LOCALHOST, job);
    } catch (const bridge::FlapiError& e) {
        return tilo::Result<QStringList>::failure(QString::fromUtf8(e.what()));
    }
}

namespace {

// The scene path FLAPI parses, e.g. job "J1" and scene "S1" give "localhost:J1:S1". Because ":"
// separates the parts, a scene name holding ":" cannot be parsed (see _media_sync).
QString scene_text(const QString& job, const QString& scene) {
    return LOCALHOST + FLAPI_SEPARATOR + job + FLAPI_SEPARATOR + scene;
}

// A null variant gives an empty string, so callers can test missing values with isEmpty.
QString text_value(const QVariant& v) {
    return v.isNull() ? QString() : v.toString();
}

// A member of a FLAPI answer; null when the answer is not a map or lacks it.
nlohmann::json member(const nlohmann::json& record, const char* key) {
    // nlohmann's value() throws on a non-object, so the is_object test is what makes an odd FLAPI
    // answer yield null instead of an exception.
    return record.is_object() ? record.value(key, nlohmann::json()) : nlohmann::json();
}

// A scene opened by the sync: closed (and released when asked) whatever happens, with its
// delta ended first, so that no failure leaves a scene open or a delta hanging in Daylight.
class OpenedScene {
public:
    // Takes the scene by move. `release` decides whether release() follows close_scene, both in
    // close() and in the destructor.
    OpenedScene(flapi::Scene scene, bool release) : _scene(std::move(scene)), _release(release) {}
    // Does nothing once close() has run. Otherwise it ends an open delta and then closes; each
    // step has its own try, so a failing end_delta still lets the scene close. Nothing escapes the
    // destructor, which matters because it runs while a JobCancelled or FLAPI error is unwinding.
    ~OpenedScene() {
        if (_done)
            return;
        try {
            if (_in_delta)
                _scene.end_delta();
        } catch (const std::exception& e) {
            tilo::log::simple(nullptr, e.what());
        }
        try {
            _scene.close_scene();
            if (_release)
                _scene.release();
        } catch (const std::exception& e) {
            tilo::log::simple(nullptr, e.what());
        }
    }
    // Without copies, two objects can never close the same scene.
    OpenedScene(const OpenedScene&) = delete;
    OpenedScene& operator=(const OpenedScene&) = delete;

    const flapi::Scene& operator*() const { return _scene; }
    const flapi::Scene* operator->() const { return &_scene; }
    // The flag is set only after start_delta returns, so if starting throws, the destructor will
    // not end a delta that never began.
    void start_delta() {
        _scene.start_delta(DELTA_NAME);
        _in_delta = true;
    }
    // The flag is cleared before the call, so if end_delta throws, the destructor skips a second
    // attempt and goes straight to closing.
    void end_delta() {
        _in_delta = false;
        _scene.end_delta();
    }
    // This does not end a delta, so callers call end_delta first. _done is set before the calls,
    // so if close_scene or release throws, the destructor does not try again.
    void close() {
        _done = true;
        _scene.close_scene();
        if (_release)
            _scene.release();
    }

private:
    flapi::Scene _scene;
    bool _release;
    bool _in_delta = false;
    bool _done = false;
};

// A failed scene listing becomes std::runtime_error. sync catches only JobCancelled and FLAPI
// errors, so this error reaches sync's caller.
QStringList scene_list(const QString& job) {
    const auto scenes = get_scenes(job);
    if (!scenes)
        throw std::runtime_error(
            QStringLiteral("Could not read the scene list of Daylight project %1: %2")
                .arg(job, scenes.error())
                .toStdString());
    return *scenes;
}

// What one sync run has done so far, for the last line of a cancelled run. Each sync runs on
// a thread of its own, so one tally per thread is one tally per run.
struct Tally {
    // Counts read in sync's cancel message. media is bumped per imported descriptor, metadata per
    // shot written, marks per cue added.
    int media = 0, metadata = 0, marks = 0;
    int folders_left_out = 0; // names FLAPI cannot take as a scene: their bins were not synced
};
// sync resets this at its start, so a thread that ran an earlier sync still begins at zero.
thread_local Tally tally;

// Unseparated digits need explicit word edges: letters (any script), digits and "_".
const QString EDGE_BEFORE = QStringLiteral("(?<![\\p{L}\\p{N}_])");
const QString EDGE_AFTER = QStringLiteral("(?![\\p{L}\\p{N}_])");

// year_first tells _get_date that capture 1 holds the year and capture 3 the day. Otherwise the
// order is day, month, year.
struct DateForm {
    QRegularExpression rx;
    bool year_first;
};

// Built once on first use. Order matters because _get_date takes the first form whose match is a
// valid date. The edges keep shorter forms from matching inside longer ones: in "05-01-2024" the
// first form stops at "05-01-20", the next character is a digit, so the lookahead fails and the
// four-digit form matches.
const std::vector<DateForm>& date_forms() {
    static const std::vector<DateForm> forms = [] {
        auto form = [](const char* body, bool year_first) {
            return DateForm{
                QRegularExpression(EDGE_BEFORE + QString::fromLatin1(body) + EDGE_AFTER),
                year_first};
        };
        return std::vector<DateForm>{
            form("([0-9]{2})[/-]([0-9]{2})[/-]([0-9]{2})", false),
            form("([0-9]{2})[/-]([0-9]{2})[/-]([0-9]{4})", false),
            form("([0-9]{2})_([0-9]{2})_([0-9]{2})", false),
            form("([0-9]{2})_([0-9]{2})_([0-9]{4})", false),
            form("([0-9]{2})([0-9]{2})([0-9]{2})", false),
            form("([0-9]{2})([0-9]{2})([0-9]{4})", false),
            form("([0-9]{4})[/_-]([0-9]{2})[/_-]([0-9]{2})", true),
        };
    }();
    return forms;
}

} // namespace

// Only each form's first match is tried. A match that is not a real date falls through to the next
// form. Example: "05-01-24" gives day 5, month 1, year "24", which becomes "2024" and then
// "2024-01-05". Example: "20240501" matches only the eight-digit day-first form as day 20, month
// 24, which is invalid; no later form matches, so the result is nothing.
std::optional<QString> _get_date(const QString& name) {
    for (const DateForm& f : date_forms()) {
        const auto m = f.rx.match(name);
        if (!m.hasMatch())
            continue;
        int day = m.captured(1).toInt(), month = m.captured(2).toInt();
        QString year = m.captured(3);
        if (f.year_first) {
            year = m.captured(1);
            day = m.captured(3).toInt();
        }
        if (year.size() == 2)
            year.prepend(QStringLiteral("20"));
        const QDate date(year.toInt(), month, day);
        if (date.isValid())
            return date.toString(QStringLiteral("yyyy-MM-dd"));
    }
    return std::nullopt;
}

// The lookup uses only the file name's extension (MatchExtension), so the file need not exist or
// be read. Any media type whose name begins with "audio", such as "audio/mpeg", counts. The
// database is built once.
bool _is_audio_file(const QString& path) {
    static const QMimeDatabase db;
    return db.mimeTypeForFile(QFileInfo(path).fileName(), QMimeDatabase::MatchExtension)
        .name()
        .startsWith(QLatin1String("audio"));
}

namespace {

// The clip names of a scene's shots ("clip" metadata).
QStringList clip_names(tilo::JobChannel* ui, const flapi::Scene& scene) {
    // One entry per shot, in the order of get_shot_ids. A cancel is checked before each shot is
    // read.
    QStringList names;
    for (const auto& record : scene.get_shot_ids()) {
        tilo::check_cancelled(ui);
        const flapi::Shot shot = scene.get_shot(member(record, "ShotId"));
        const auto values = shot.get_metadata({QStringLiteral("clip")});
        names << tilo::json_text(member(values, "clip"));
    }
    return names;
}

// Appends the descriptor at the end of the scene. The media tally rises before the log line, so
// the cancel report counts every insert that returned.
void import_descriptor(tilo::JobChannel* ui, const flapi::Scene& scene,
                       const flapi::SequenceDescriptor& d, const QString& path) {
    scene.insert_sequence(d, flapi::InsertPosition::End);
    ++tally.media;
    tilo::log::ok_status(ui, QStringLiteral("Imported media: ") + path);
}

// Opens the scene with Recover and release=false, then imports, inside one delta, each item not
// already present as a clip. A scene that will not open is logged and the bin is skipped; no
// failure is reported to _media_sync. `existing` is read once, before the loop.
void ingest_bin(tilo::JobChannel* ui, const flapi::Connection& conn,
                const flapi::ScenePath& scene_path, const QString& bin_name,
                const QStringList& items) {
    const auto opened = conn.open_scene(scene_path, {flapi::OpenFlag::Recover});
    if (!opened) {
        tilo::log::ko(ui, QStringLiteral("Unable to open scene %1.").arg(scene_path.text));
        return;
    }
    OpenedScene scene(*opened, false);
    scene.start_delta();
    QStringList existing = clip_names(ui, *scene);
    // A shot without a clip name (a title card, a slug) would otherwise match every item.
    existing.removeAll(QString());
    tilo::log::ok_status(ui,
                         QStringLiteral("Ingesting bin: %1/%2").arg(scene_path.Scene, bin_name));

    for (const QString& item : items) {
        // Cancel is looked at between clips, shots and marks: tilo::JobCancelled unwinds
        // through every opened scene, which ends its delta and closes on the way out.
        tilo::check_cancelled(ui);
        if (_is_audio_file(item))
            continue;
        if (silverstack::holds_item(existing, item))
            continue;
        // Trailing slashes are stripped first because QFileInfo gives an empty fileName for
        // "/vol/A001C003/". Example: "/vol/A001/A001C003/" gives own "A001C003" and holder "A001".
        const QFileInfo info(silverstack::without_trailing_slashes(item));
        const QString own = info.fileName();
        const QString holder = QFileInfo(info.path()).fileName();
        // A clip Daylight finds no media in is said, never passed over in silence.
        bool found = false;
        if (info.isFile()) {
            if (const auto d = conn.get_for_file(item)) {
                import_descriptor(ui, *scene, *d, item);
                found = true;
            }
        } else if (info.isDir()) {
            // Frame sequences: ARRIRAW named after the clip folder (ALEXA Mini LF), ARRIRAW
            // named after the parent folder (ALEXA 65), CinemaDNG.
            const QString folder = info.filePath();
            // The DNG stem is the name before the first "[" with trailing underscores removed.
            // Example: "CLIP_0001_[0001-0240]" becomes "CLIP_0001", so the template is
            // ".../CLIP_0001_%.6F.dng".
            QString dng = own.section(QLatin1Char('['), 0, 0);
            while (dng.endsWith(QLatin1Char('_')))
                dng.chop(1);
            const QStringList templates = {
                folder + QLatin1Char('/') + own + QStringLiteral(".%.7F.arx"),
                folder + QLatin1Char('/') + holder + QStringLiteral(".%.7F.ari"),
                folder + QLatin1Char('/') + dng + QStringLiteral("_%.6F.dng"),
            };
            // All three templates are tried, and every descriptor any of them yields is imported,
            // so one folder can add several sequences.
            for (const QString& t : templates)
                for (const auto& d : conn.get_for_template(t)) {
                    tilo::check_cancelled(ui);
                    import_descriptor(ui, *scene, d, item);
                    found = true;
                }
        } else {
            tilo::log::warn(ui,
                            QStringLiteral("Could not import clip (file not found): %1").arg(item));
            continue;
        }
        // found stays false when a file gets no descriptor or no template matches a folder.
        if (!found)
            tilo::log::warn(
                ui,
                QStringLiteral("Could not import clip (no media Daylight can read): %1").arg(item));
    }
    // The normal path ends the delta and closes here; any exception before this leaves both to
    // OpenedScene's destructor.
    scene.end_delta();
    scene.close();
}

} // namespace

// Recursive walk of the folder tree. current_scene is taken by value, so a scene set inside a
// subfolder never leaks back to the parent's list. A folder becomes a scene when it is at the top
// level or its name holds a date. Any other folder's bins use the scene inherited from above.
bool _media_sync(tilo::JobChannel* ui, const flapi::Connection& conn, const QString& job,
                 std::optional<flapi::ScenePath> current_scene,
                 const flapi::ScenePath& template_path, ssa::Project& project,
                 const std::vector<ssa::TreeNode>& nodes) {
    // Top level is detected by address, not content: only the very vector that
    // project.FolderStructure holds counts, so a copy passed in would make no folder a scene
    // unless it is dated.
    const bool top_level = project.FolderStructure && &nodes == &*project.FolderStructure;
    bool result = true;
    for (const ssa::TreeNode& node : nodes) {
        tilo::check_cancelled(ui);
        const QString name = text_value(node.name);
        if (node.type == QLatin1String("folder")) {
            if (top_level || _get_date(name)) {
                // A name FLAPI cannot take as a scene (one holding ":") costs that folder
                // only: its bins have no scene, the other folders go on.
                try {
                    current_scene = conn.parse_path(scene_text(job, name));
                } catch (const bridge::FlapiError& e) {
                    tilo::log::ko(ui, QStringLiteral("Cannot make a scene of folder %1: %2")
                                          .arg(name, QString::fromUtf8(e.what())));
                    ++tally.folders_left_out;
                    current_scene.reset();
                }
                // An existing scene is simply reused. Creation is attempted only when the name
                // parsed and the job lacks that scene.
                if (current_scene && !conn.job_manager().scene_exists(LOCALHOST, job, name)) {
                    // FLAPI answers nothing or raises (an unusable template): the same for us.
                    std::optional<flapi::Scene> created;
                    QString reason;
                    try {
                        created = conn.new_scene(*current_scene, template_path);
                    } catch (const bridge::FlapiError& e) {
                        reason = QString::fromUtf8(e.what());
                    }
                    if (created) {
                        tilo::log::ok_status(ui,
                                             QStringLiteral("Creating new scene %1...").arg(name));
                        // The new scene is wrapped with release=true and closed at once. close()
                        // marks it done, so the temporary's destructor does nothing more.
                        OpenedScene(*created, true).close();
                    } else {
                        tilo::log::ko(ui,
                                      QStringLiteral("Unable to create new scene %1.").arg(name));
                        if (!reason.isEmpty())
                            tilo::log::ko(ui, reason);
                        result = false;
                    }
                }
            }
            // After a failure, later subfolders are no longer walked, but this loop still goes on.
            // After the recursion the scene is cleared, so bins later in this list get no scene
            // unless a later folder sets one.
            if (node.subFolders && !node.subFolders->empty()) {
                if (result)
                    result = _media_sync(ui, conn, job, current_scene, template_path, project,
                                         *node.subFolders);
                current_scene.reset();
            }
        } else if (node.type == QLatin1String("bin") && current_scene) {
            // A bin still being offloaded fails the step but does not stop the walk; the next node
            // is handled.
            if (!project.MediaBinOffloaded(node.PK)) {
                tilo::log::ko(ui, "Silverstack is still processing offload.");
                tilo::log::ko(ui, "Restart the sync when everything is done.");
                result = false;
                continue;
            }
            // A failed fetch is logged with its error and then also reported as an empty bin.
            const auto items = project.FetchBinItems(node);
            if (!items)
                tilo::log::ko(ui, items.error());
            if (!items || items->isEmpty()) {
                tilo::log::warn_status(ui, QStringLiteral("Empty bin: ") + name);
                tilo::log::warn_status(ui, QStringLiteral("Are your volumes properly mounted ?"));
                result = false;
                continue;
            }
            ingest_bin(ui, conn, *current_scene, name, *items);
        }
    }
    return result;
}

const ssa::LibraryRecord* _find_silverstack_clip(const QString& clip_name,
                                                 const ssa::Project& project) {
    const QString cut = clip_name.section(QLatin1Char('.'), 0, 0);
    // An empty name is in every name: it would hand a shot some other clip's metadata.
    if (cut.isEmpty() || !project.Library)
        return nullptr;
    for (const ssa::LibraryRecord& r : *project.Library) {
        const QString name = r.name();
        if (silverstack::same_clip(cut, name))
            return &r;
    }
    return nullptr;
}

namespace {

// A reel is the leading letters, an optional "_" or "-", then digits: "A001C003" gives "A001" and
// "CAM_12x" gives "CAM_12". With no match the captured text is empty.
const QRegularExpression& reel_rx() {
    static const QRegularExpression rx(QStringLiteral("^[A-Za-z]+[_-]?[0-9]+"));
    return rx;
}
// The leading letters only, e.g. "A001C003" gives "A".
const QRegularExpression& letters_rx() {
    static const QRegularExpression rx(QStringLiteral("^[A-Za-z]+"));
    return rx;
}

// Builds the metadata object written to a shot. scene and shot join as "12/3", or stand alone when
// one is empty. The camera is taken from the camera field, else from the clip name. circletake is
// always written, and is true only when the flag is non-null and equals 1, so it can overwrite the
// shot's own value.
nlohmann::json shot_values(const ssa::LibraryRecord& r, const nlohmann::json& current) {
    nlohmann::json v = nlohmann::json::object();
    // An empty library value keeps the shot's own: written back as it was read, or left out
    // when the shot has none (an unset key is null, which no key's type accepts).
    auto kept = [&](const QString& value, const char* key) {
        if (!value.isEmpty())
            v[key] = value.toStdString();
        else if (const auto it = current.find(key); it != current.end() && !it->is_null())
            v[key] = *it;
    };
    const QString name = r.name();
    const QString scene = text_value(r["scene"]);
    const QString shot = text_value(r["shot"]);
    QString scene_text;
    if (!scene.isEmpty() && !shot.isEmpty())
        scene_text = scene + QLatin1Char('/') + shot;
    else
        scene_text = scene.isEmpty() ? shot : scene;
    const QString camera_field = text_value(r["camera"]);
    const QString camera =
        letters_rx().match(camera_field.isEmpty() ? name : camera_field).captured(0);
    const QString reel = reel_rx().match(name).captured(0);
    const QVariant flag = r["flag"];

    kept(scene_text, "scene");
    kept(text_value(r["take"]), "take");
    kept(camera, "camera");
    kept(text_value(r["shootingdate"]), "date");
    v["circletake"] = !flag.isNull() && flag.toLongLong() == 1;
    kept(reel, "tape");
    kept(text_value(r["comment"]), "comment");
    return v;
}

} // namespace

// Writes metadata to every shot of every scene of the job. A scene that will not open is skipped
// silently. A shot with no matching record is logged and sets the result false, while later shots
// go on.
bool _metadata_sync(tilo::JobChannel* ui, const flapi::Connection& conn, const QString& job,
                    ssa::Project& project) {
    bool result = true;
    for (const QString& scene_name : scene_list(job)) {
        tilo::check_cancelled(ui);
        const auto opened = conn.open_scene(conn.parse_path(scene_text(job, scene_name)),
                                            {flapi::OpenFlag::Recover});
        if (!opened)
            continue;
        OpenedScene scene(*opened, true);
        const auto shots = scene->get_shot_ids();
        QStringList keys;
        // The keys come from the scene's metadata definitions, so get_metadata returns every
        // defined key and shot_values can keep the values it has no replacement for.
        for (const auto& d : scene->get_metadata_definitions())
            keys << tilo::json_text(member(d, "Key"));
        scene.start_delta();
        for (const auto& record : shots) {
            tilo::check_cancelled(ui);
            const flapi::Shot shot = scene->get_shot(member(record, "ShotId"));
            nlohmann::json current = shot.get_metadata(keys);
            // A non-object answer is replaced with an empty object so that value() and find()
            // below cannot throw.
            if (!current.is_object())
                current = nlohmann::json::object();
            const QString clip = tilo::json_text(current.value("clip", nlohmann::json()));
            const ssa::LibraryRecord* found = _find_silverstack_clip(clip, project);
            if (!found) {
                tilo::log::ko(ui,
                              QStringLiteral(
                                  "Metadata import: unable to find clip %1 in Silverstack database")
                                  .arg(clip));
                result = false;
                continue;
            }
            shot.set_metadata(shot_values(*found, current));
            ++tally.metadata;
            tilo::log::ok(ui, QStringLiteral("Synced metadata for clip ") + found->name());
            tilo::status(ui, QStringLiteral("Synced metadata for clip: ") + found->name());
        }
        scene.end_delta();
        scene.close();
    }
    return result;
}

// Fetches the record's cue points and adds one mark each in `category`, with a note such as
// "Marker : Slate" when the cue has a name, or just the type when it has none. A failed fetch
// throws runtime_error, which sync does not catch. A frame that does not convert becomes 0 through
// toLongLong.
void _cue_sync(tilo::JobChannel* ui, const flapi::Shot& shot, const QString& category,
               const ssa::LibraryRecord& record, ssa::Project& project) {
    const auto cues = project.FetchCuePoints(record);
    if (!cues)
        throw std::runtime_error(cues.error().toStdString());
    for (const ssa::CueRecord& cue : *cues) {
        tilo::check_cancelled(ui);
        QString note = cue.type;
        const QString name = text_value(cue.name);
        if (!name.isEmpty())
            note += QStringLiteral(" : ") + name;
        shot.add_mark(cue.frame.toLongLong(), category, note);
        ++tally.marks;
    }
}

// Marks go only into scenes that define a mark category, and always into the first one. Scenes
// without categories are closed and skipped, and shots with no matching record are skipped without
// any message.
void _project_cue_sync(tilo::JobChannel* ui, const flapi::Connection& conn, const QString& job,
                       ssa::Project& project) {
    for (const QString& scene_name : scene_list(job)) {
        tilo::check_cancelled(ui);
        const auto opened = conn.open_scene(conn.parse_path(scene_text(job, scene_name)),
                                            {flapi::OpenFlag::Recover});
        if (!opened)
            continue;
        OpenedScene scene(*opened, true);
        const QStringList categories = scene->get_mark_categories();
        if (categories.isEmpty()) {
            scene.close();
            continue;
        }
        const auto shots = scene->get_shot_ids();
        scene.start_delta();
        for (const auto& record : shots) {
            tilo::check_cancelled(ui);
            const flapi::Shot shot = scene->get_shot(member(record, "ShotId"));
            const auto values = shot.get_metadata({QStringLiteral("clip")});
            const ssa::LibraryRecord* found =
                _find_silverstack_clip(tilo::json_text(member(values, "clip")), project);
            if (!found)
                continue;
            _cue_sync(ui, shot, categories.first(), *found, project);
            tilo::log::ok(ui, QStringLiteral("Synced markers for clip ") + found->name());
            tilo::status(ui, QStringLiteral("Synced markers for clip: ") + found->name());
        }
        scene.end_delta();
        scene.close();
    }
}

// Steps run in a fixed order: the library fetch (needed even for clip_files_only), media unless
// metadata_only, then metadata unless clip_files_only. Marks run only after the metadata step
// succeeds. Cancels and FLAPI errors end in false here; other exceptions reach the caller.
bool sync(tilo::JobChannel* ui, const SyncParams& p) {
    const ProjectPtr& project = p.project;
    const QString& job = p.job;
    const QString& template_scene = p.template_scene;
    const bool metadata_only = p.metadata_only;
    const bool clip_files_only = p.clip_files_only;
    if (!project)
        throw std::invalid_argument("No Silverstack project to sync from");
    // Resets the thread's counts so the cancel message reports only this run.
    tally = {};
    try {
        flapi::Connection conn(LOCALHOST);
        conn.connect();
        // The template path is parsed before any work, so a bad job or template name fails early
        // as a FLAPI error caught below.
        const flapi::ScenePath template_path = conn.parse_path(scene_text(job, template_scene));

        project->fetchLibrary();
        if (!project->Library || project->Library->empty()) {
            tilo::log::ko_status(ui, QStringLiteral("Error: Unable to fetch Silverstack Library."));
            return false;
        }
        if (!metadata_only) {
            const auto tree = project->fetchFolderStructure();
            // All three must hold: the fetch succeeded, its value is true, and the project now has
            // a folder structure to walk.
            if (!tree || !*tree || !project->FolderStructure) {
                tilo::log::ko_status(
                    ui, QStringLiteral("Error: Unable to fetch Silverstack clip media info."));
                return false;
            }
            tilo::log::info_status(ui,
                                   QStringLiteral("Syncing Silverstack Library to Daylight..."));
            // The walk starts with no scene; the top-level folders set it.
            const bool media_ok = _media_sync(ui, conn, job, std::nullopt, template_path, *project,
                                              *project->FolderStructure);
            tilo::check_cancelled(ui);
            if (media_ok) {
                tilo::log::ok_status(
                    ui, QStringLiteral("Silverstack Library %1 synced to Daylight project %2")
                            .arg(project->projectName, job));
            } else {
                tilo::log::ko_status(
                    ui, QStringLiteral(
                            "Error: Unable to sync media library. You might watn to check."));
                return false;
            }
        }
        if (!clip_files_only) {
            const bool metadata_ok = _metadata_sync(ui, conn, job, *project);
            tilo::check_cancelled(ui);
            if (metadata_ok) {
                _project_cue_sync(ui, conn, job, *project);
                tilo::check_cancelled(ui);
                tilo::log::ok_status(
                    ui, QStringLiteral("Metadata successfully imported from Silverstack Library %1")
                            .arg(project->projectName));
            } else {
                tilo::log::ko_status(
                    ui, QStringLiteral("Error: Unable to sync metadata. You might watn to check."));
                return false;
            }
        }
        tilo::check_cancelled(ui);
        // The other folders went ahead, but a day left out is no successful sync.
        if (tally.folders_left_out > 0) {
            tilo::log::ko_status(ui, QStringLiteral("Daylight sync using Silverstack Library %1 "
                                                    "ended with errors: %2 folder(s) could not "
                                                    "be made scenes, their bins were left out.")
                                         .arg(project->projectName)
                                         .arg(tally.folders_left_out));
            return false;
        }
        tilo::log::ok_status(ui, QStringLiteral("Daylight was synced using Silverstack Library %1")
                                     .arg(project->projectName));
        return true;
    } catch (const tilo::JobCancelled&) {
        tilo::log::warn_status(ui, QStringLiteral("Daylight sync cancelled. Done before the "
                                                  "cancel: %1 media imported, metadata of %2 "
                                                  "clips synced, %3 marks added.")
                                       .arg(tally.media)
                                       .arg(tally.metadata)
                                       .arg(tally.marks));
        return false;
    } catch (const bridge::FlapiError& e) {
        // A write-lock failure is recognised only by the substring "Write lock" in the error text,
        // which adds the request to close open scenes before the usual lines.
        if (QString::fromUtf8(e.what()).contains(QLatin1String("Write lock"))) {
            tilo::log::ko(ui,
                          "Would you mind closing all open scenes for a moment? This will allow "
                          "Talvoren to sync up metadata properly. Thanks!");
            tilo::log::ko(ui, "");
        }
        tilo::log::ko(ui, QStringLiteral("Daylight project %1.").arg(job));
        tilo::log::ko(ui, e);
        return false;
    }
}

} // namespace processes::daylight
