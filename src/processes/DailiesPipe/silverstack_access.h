#pragma once
// Reader of Silverstack's per-user files: instances, projects and the project database.
// Read-only: every database operation opens its own connection and closes it before it
// returns, so several handles (and Silverstack itself) may use the same database at once.

#include "processes/DailiesPipe/sqlite_db.h"
#include "tilo/result.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace SilverstackAccess {

// Milliseconds since 1970 of a property-list date node (a libplist `plist_t` of type date),
// fraction and sign as stored; a date far past any calendar is clamped. Throws
// std::runtime_error when the node cannot be read as a date.
qint64 plist_date_ms(void* date_node);

// The two values of a project's "Project.plist" that the project list shows.
struct ProjectPlist {
    QString name;
    QDateTime creationDate; // UTC
};
// Reads them from the file's bytes (binary or XML property list). Throws std::runtime_error
// with the reason when the bytes are no property list or lack either value.
ProjectPlist read_project_plist(const QByteArray& data);

class OnDisk;

inline const QString CONNECT_ERROR =
    QStringLiteral("Error: Could not connect to Project Database.");
inline const QString OS_ERROR = QStringLiteral(
    "Error: You are not working on an compatible OS. Only MacOS 10.15.7 or higher is supported");
inline const QString NOT_INSTALLED_ERROR =
    QStringLiteral("Error: Silverstack doesn't appear to be installed on your system");

inline constexpr int FOLDER_ROOT = 20014;
inline constexpr int FOLDER_FOLDER = 20004;
inline constexpr int FOLDER_BIN = 20005;

// Every reader of the project answers with its value or, when the project database cannot
// be opened, the text that stands in its place.
using tilo::Result;

struct ProjectEntry {
    QString id;
    QString name;
    QString instance;
    QDateTime creationDate; // UTC
};

struct TreeNode {
    qint64 PK = 0;
    QVariant name;
    QString type; // "folder", "bin" or "Unknown"
    QVariant sortIndex;
    QVariant parent;
    std::optional<std::vector<TreeNode>> subFolders; // folders only
};
using FolderTree = std::vector<TreeNode>;

// One row of the volume list, by ZVOLUME's column positions.
struct VolumeListRecord {
    QVariant freeSpace;
    QVariant priority;
    QVariant totalSize;
    QVariant label;
    QVariant mountPath;
};

struct VolumeRecord {
    QVariant label;
    QVariant mountPath;
    QVariant playbackPriority;
};

struct FileRecord {
    QVariant relativePath;
    QVariant fileSize;
    QVariant fileType;
    QVariant volumeLabel;
    QVariant volumeMountPath;
    QVariant volumePlaybackPriority;
};

struct JobRecord {
    qint64 PK = 0; // database order; not one of the record's keys
    QVariant name;
    QVariant progress;
    QVariant startdarte;
    QString state; // a null state reads as the empty text
    QVariant jobquename;
};

struct CueRecord {
    QVariant frame;
    QVariant duration;
    QString type;
    QVariant name;
};

// One clip of the library: 41 values in the order of KEYS.
struct LibraryRecord {
    static constexpr std::array<std::string_view, 41> KEYS = {"PK",           "ENT",
                                                              "name",         "clipidentifier",
                                                              "tape",         "shootingdate",
                                                              "asa",          "roll",
                                                              "tilt",         "exposure",
                                                              "focallength",  "focusdistance",
                                                              "fps",          "nativeiso",
                                                              "ndfilter",     "sensorfps",
                                                              "shutter",      "shutterspeed",
                                                              "shutterangle", "whitepointccshift",
                                                              "daynight",     "episode",
                                                              "season",       "indooroutdoor",
                                                              "scene",        "shot",
                                                              "take",         "gpsposition",
                                                              "camera",       "cameraorientation",
                                                              "fstop",        "filter",
                                                              "lens",         "tstop",
                                                              "additional",   "flag",
                                                              "comment",      "unit",
                                                              "day",          "is_sidecar",
                                                              "hash_info"};
    static int index_of(std::string_view key);
    // The position of a key, for positions fixed at compile time (-1: no such key).
    static constexpr int slot(std::string_view key) {
        for (size_t i = 0; i < KEYS.size(); ++i)
            if (KEYS[i] == key)
                return static_cast<int>(i);
        return -1;
    }

    std::array<QVariant, 41> values;

    const QVariant& operator[](std::string_view key) const { return values[index_of(key)]; }
    qint64 PK() const { return values[0].toLongLong(); }
    QString name() const { return values[2].toString(); }
};

// Offload and job state tests (case-sensitive substrings).
bool state_finished(const QString& state);
bool state_running(const QString& state);
bool state_never_offloaded(const QString& state);

// The cue type name of a ZTYPE value.
QString cue_type_name(const QVariant& ztype);

// The Pomfort folder: <home>/Library/Application Support/Pomfort/
QString pomfort_folder();

// The instance folder names (possibly none), or the reason there are none to look at.
Result<QStringList> findSilverstackInstances();
// The projects of an instance, or why they cannot be read: the instance cannot be listed or a
// property list is bad.
Result<QList<ProjectEntry>> getProjectList(int index);

class Project {
public:
    explicit Project(const ProjectEntry& entry);

    QString projectName;
    QString id;
    QString instance;
    QString pathToInstance;
    QString pathToProject;
    std::optional<QList<VolumeListRecord>> Volumes;
    std::optional<std::vector<LibraryRecord>> Library;
    std::optional<FolderTree> FolderStructure;
    std::optional<QString> preferredVolume;

    QString database_path() const { return pathToProject + QStringLiteral("/Silverstack.psdb"); }

    void setPreferredVolume(const QString& path) { preferredVolume = path; }
    Result<bool> fetchVolumes();
    Result<std::optional<VolumeRecord>> getVolume(qint64 key);
    Result<bool> fetchFolderStructure();
    Result<QList<qint64>> FetchBinItemsPK(const TreeNode& bin);

    Result<bool> fetchLibrary();
    const LibraryRecord* getClipFromLibrary(qint64 key) const;
    Result<QList<FileRecord>> fetchFiles(qint64 key);
    std::optional<QString> getCurrentBestClip(qint64 key, bool online = true);
    // getCurrentBestClip of each key, in order, through one connection.
    std::vector<std::optional<QString>> getCurrentBestClips(const QList<qint64>& keys,
                                                            bool online = true);
    Result<QStringList> FetchBinItems(const TreeNode& bin, std::optional<int> limit = std::nullopt);
    QString MediaBinOffloadState(qint64 bin_key);
    bool MediaBinOffloaded(qint64 bin_key);
    Result<QList<JobRecord>> getJobs();
    Result<QList<CueRecord>> FetchCuePoints(const LibraryRecord& record);
    Result<QList<CueRecord>> FetchCuePoints(qint64 clip_key);
    QString GetHash(const LibraryRecord& record, const QString& method);
    QString GetHash(qint64 clip_key, const QString& method);
    // GetHash of each key, in order, through one connection.
    QStringList GetHashes(const QList<qint64>& keys, const QString& method);

private:
    // A connection goes back to its project when the read is done, and the next read takes it
    // again while the database is the same file: a sync reads bin after bin, and each new
    // connection would read the whole schema again first.
    struct Kept;
    struct GiveBack {
        std::shared_ptr<Kept> kept;
        void operator()(Database* db) const;
    };
    using Connection = std::unique_ptr<Database, GiveBack>;
    Connection open() const;
    std::shared_ptr<Kept> _kept;
    std::optional<QString> best_path(const QList<FileRecord>& files, bool online,
                                     OnDisk& on_disk) const;
    std::vector<qint64> _library_keys; // Library's keys, ascending, at the same positions
};

} // namespace SilverstackAccess
