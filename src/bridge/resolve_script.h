#pragma once
// C++ facade of the editing application's scripting module (`DaVinciResolveScript`).
// Objects wrap the module's own objects. Where the application may answer "nothing" (no such
// project, timeline or folder) a call gives an empty object. Where it owes an answer (a name,
// a count, a list, a record) and gives none (not running, project closed, connection gone),
// the call throws MissingAnswer; so does any call on an empty object. A Python error raised
// by the module throws bridge::Error.

#include "bridge/python.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

namespace bridge::resolve {

// The application left a call unanswered where an answer was due.
class MissingAnswer : public Error {
public:
    explicit MissingAnswer(const std::string& call);
};

// Metadata fields in the order they are written.
using Metadata = nlohmann::ordered_json;

// Where the application installs its scripting module on macOS.
inline const QString DVR_PATH = QStringLiteral(
    "/Library/Application Support/Blackmagic Design/DaVinci Resolve/Developer/Scripting/Modules/");

// The folder added to the module search path: the environment's DVR_PATH when set (another
// installation, or the stand-in), else the DVR_PATH above.
QString module_folder();

// The platform's default folder of the module (DVR_PATH on macOS).
QString default_module_folder();

class Object {
public:
    Object() = default;
    explicit Object(Ref r) : _ref(std::move(r)) {}
    explicit operator bool() const { return static_cast<bool>(_ref); }
    const Ref& ref() const { return _ref; }

protected:
    Ref _ref;
};

class Folder : public Object {
public:
    using Object::Object;
    QString GetName() const;
    std::vector<Folder> GetSubFolderList() const;
    std::vector<class Clip> GetClipList() const;
    // Maps from position (from 1) to sub-folder, to clip.
    std::map<int, Folder> GetSubFolders() const;
    std::map<int, class Clip> GetClips() const;
};

// A media-pool clip or a timeline item: both take markers and answer their name.
class Clip : public Object {
public:
    using Object::Object;
    QString GetName() const;
    QString GetClipProperty(const QString& key) const;
    // True when the application stored every value. The fields go in the map's order.
    bool SetMetadata(const Metadata& values) const;
    bool AddFlag(const QString& color) const;
    bool ClearFlags(const QString& color) const;
    bool AddMarker(long long frame, const QString& color, const QString& name, const QString& note,
                   long long duration, const QString& custom_data = {}) const;
    // Frame -> marker record.
    std::map<int, nlohmann::json> GetMarkers() const;
};

class MediaPool : public Object {
public:
    using Object::Object;
    Folder GetRootFolder() const;
    Folder AddSubFolder(const Folder& parent, const QString& name) const;
    bool SetCurrentFolder(const Folder& folder) const;
};

class Timeline : public Object {
public:
    using Object::Object;
    QString GetName() const;
    int GetTrackCount(const QString& type) const;
    // Nothing when the application gives no answer.
    std::optional<std::vector<Clip>> GetItemListInTrack(const QString& type, int index) const;
};

class Project : public Object {
public:
    using Object::Object;
    QString GetName() const;
    MediaPool GetMediaPool() const;
    int GetTimelineCount() const;
    Timeline GetTimelineByIndex(int index) const;
    bool IsRenderingInProgress() const;
    // Position (from 1) -> {"JobId", "VideoCodec", ...}, in position order.
    std::map<int, nlohmann::json> GetRenderJobs() const;
    // {"JobStatus", "CompletionPercentage", "EstimatedTimeRemainingInMs"}.
    nlohmann::json GetRenderJobStatus(const QString& job_id) const;
};

class ProjectManager : public Object {
public:
    using Object::Object;
    bool GotoRootFolder() const;
    bool GotoParentFolder() const;
    // False when the current folder has no sub-folder of that name.
    bool OpenFolder(const QString& name) const;
    // Names of the sub-folders of the current folder; nothing when no answer.
    std::optional<QStringList> GetFolderListInCurrentFolder() const;
    // Nothing when the application gives no answer.
    std::optional<QStringList> GetProjectListInCurrentFolder() const;
    Project GetCurrentProject() const;
    Project LoadProject(const QString& name) const;
};

class MediaStorage : public Object {
public:
    using Object::Object;
    // Imports into the media pool's current folder; the application's answer (the new
    // clips), empty when nothing was imported.
    std::vector<Clip> AddItemListToMediaPool(const QStringList& paths) const;
    std::vector<Clip> AddItemListToMediaPool(const QString& path) const;
};

class Resolve : public Object {
public:
    using Object::Object;
    ProjectManager GetProjectManager() const;
    MediaStorage GetMediaStorage() const;
};

// Loads the scripting module and returns scriptapp("Resolve"): an empty object when the
// module is missing (after the console notes) or the application does not answer.
Resolve GetResolve();

} // namespace bridge::resolve
