#include "processes/DailiesPipe/silverstack_access.h"

#include "platform/platform.h"
#include "tilo/fs.h"
#include "tilo/log.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <plist/plist.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace SilverstackAccess {
namespace {

// Silverstack stores dates as seconds since 2001-01-01 UTC; the shooting date is read six
// hours earlier so that a shooting day runs from 06:00 to 06:00 UTC.
constexpr qint64 SHOOTING_DATE_OFFSET = 978285600;
constexpr qint64 APPLE_EPOCH = 978307200;

// Entries of a folder in the order the directory listing yields them (not sorted), or the
// system's text for why it cannot be listed.
Result<QStringList> list_dir(const QString& path) {
    const auto entries = tilo::fs::list(path);
    if (!entries)
        return Result<QStringList>::failure(tilo::fs::error_message(entries.error()));
    QStringList names;
    for (const auto& e : *entries)
        names << QFile::decodeName(e.name);
    return names;
}

} // namespace

// Answers "is this path on disk" for many paths in few folders: a folder asked about twice is
// listed once, and its entries answer the rest (a card folder of a hundred clips costs one
// listing instead of a hundred path walks). It never says yes where stat would say no: a name
// the listing lacks, a link, or an entry of unknown type is asked of stat itself.
class OnDisk {
public:
    bool exists(const QString& path) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0 || slash == path.size() - 1)
            return tilo::fs::exists(path);
        const QString parent = path.left(slash);
        Folder& folder = _folders[parent];
        if (!folder.listed && ++folder.asked >= 2)
            list(folder, parent);
        if (folder.listed) {
            if (folder.gone)
                return false;
            const auto it = folder.entries.constFind(QFile::encodeName(path.mid(slash + 1)));
            if (it != folder.entries.cend() && !*it)
                return true;
        }
        return tilo::fs::exists(path);
    }

private:
    struct Folder {
        int asked = 0;
        bool listed = false;
        bool gone = false;               // the folder itself is missing: nothing in it exists
        QHash<QByteArray, bool> entries; // name to "is a link"
    };

    static void list(Folder& folder, const QString& path) {
        folder.listed = true;
        const auto entries = tilo::fs::list(path);
        if (!entries) {
            // Any other failure (no read right on the folder) leaves every answer to stat.
            folder.gone = entries.error() == ENOENT || entries.error() == ENOTDIR;
            return;
        }
        for (const auto& e : *entries)
            folder.entries.insert(e.name, e.link);
    }

    QHash<QString, Folder> _folders;
};

qint64 plist_date_ms(void* node) {
    // libplist's own reader cuts the seconds toward zero, hands the fraction back without
    // its sign (2000-06-15T12:00:00.25Z would read as 12:00:01.75) and casts the seconds to
    // 32 bits. Its binary writer stores the date's double as it is: read it from there.
    double secs = 0;
    char* bin = nullptr;
    uint32_t size = 0;
    plist_to_bin(node, &bin, &size);
    const bool have = bin && size >= 17 && std::memcmp(bin, "bplist00", 8) == 0 &&
                      static_cast<unsigned char>(bin[8]) == 0x33;
    if (have) {
        quint64 raw = 0;
        for (int i = 0; i < 8; ++i)
            raw = (raw << 8) | static_cast<unsigned char>(bin[9 + i]);
        secs = std::bit_cast<double>(raw);
    }
    if (bin)
        plist_to_bin_free(bin);
    if (!have)
        throw std::runtime_error("has a date that cannot be read");
    // Far past any calendar (a damaged file): clamped so that the conversions stay defined.
    constexpr double LIMIT = 1e13;
    if (std::isnan(secs))
        secs = 0;
    secs = std::clamp(secs, -LIMIT, LIMIT);
    return (APPLE_EPOCH * 1000) + static_cast<qint64>(std::floor(secs * 1000.0));
}

namespace {

// The folder part of a path, as a POSIX dirname without trailing separators.
QString parent_of(const QString& path) {
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    QString head = path.left(i + 1);
    if (!head.isEmpty() && head.count(QLatin1Char('/')) != head.size()) {
        while (head.endsWith(QLatin1Char('/')))
            head.chop(1);
    }
    return head;
}

// Rounds to two decimals the way a correctly rounded decimal conversion does.
double round2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return std::strtod(buf, nullptr);
}

bool truthy(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return false;
    return v.toDouble() != 0.0;
}

QString plist_string(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        throw std::runtime_error(std::string("has no text '") + key + "'");
    // By pointer and length: libplist's copying reader aborts the whole process on a text
    // that holds a zero byte (a damaged or crafted file). The text ends at that byte, as the
    // copying reader's does.
    uint64_t length = 0;
    const char* s = plist_get_string_ptr(node, &length);
    if (!s)
        return {};
    return QString::fromUtf8(
        s, qsizetype(::strnlen(s, size_t(std::min<uint64_t>(length, INT32_MAX)))));
}

QDateTime plist_date(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        throw std::runtime_error(std::string("has no date '") + key + "'");
    return QDateTime::fromMSecsSinceEpoch(plist_date_ms(node), Qt::UTC);
}

ProjectEntry read_project_entry(const QString& instance, const QString& folder_path,
                                const QString& folder_name) {
    const QString plist_path = folder_path + QStringLiteral("/Project.plist");
    QFile f(plist_path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot read " + plist_path.toStdString() + ": " +
                                 f.errorString().toStdString());
    ProjectEntry e;
    try {
        const ProjectPlist p = read_project_plist(f.readAll());
        e.name = p.name;
        e.creationDate = p.creationDate;
    } catch (const std::runtime_error& err) {
        throw std::runtime_error(plist_path.toStdString() + " " + err.what());
    }
    const QStringList parts = folder_name.split(QLatin1Char('-'));
    e.id = parts.value(1);
    e.instance = instance;
    return e;
}

QString node_type(qint64 kind) {
    if (kind == FOLDER_FOLDER)
        return QStringLiteral("folder");
    if (kind == FOLDER_BIN)
        return QStringLiteral("bin");
    return QStringLiteral("Unknown");
}

struct FolderRow {
    qint64 pk;
    qint64 kind;
    QVariant sort;
    QVariant parent;
    QVariant name;
};

// A null sort index sorts first, as in the database's own ordering.
bool sort_less(const QVariant& a, const QVariant& b) {
    if (a.isNull() || !a.isValid())
        return !(b.isNull() || !b.isValid());
    if (b.isNull() || !b.isValid())
        return false;
    return a.toDouble() < b.toDouble();
}

std::vector<TreeNode> children_of(qint64 key,
                                  const QHash<qint64, QList<const FolderRow*>>& by_parent) {
    std::vector<TreeNode> out;
    for (const FolderRow* r : by_parent.value(key)) {
        TreeNode n;
        n.PK = r->pk;
        n.name = r->name;
        n.type = node_type(r->kind);
        n.sortIndex = r->sort;
        n.parent = r->parent;
        if (r->kind == FOLDER_FOLDER)
            n.subFolders = children_of(r->pk, by_parent);
        out.push_back(std::move(n));
    }
    std::stable_sort(out.begin(), out.end(), [](const TreeNode& a, const TreeNode& b) {
        return sort_less(a.sortIndex, b.sortIndex);
    });
    return out;
}

QHash<qint64, VolumeRecord> read_volumes(Database& db) {
    QHash<qint64, VolumeRecord> out;
    auto st = db.prepare("SELECT Z_PK, ZPLAYBACKPRIORITY, ZLABEL, ZMOUNTPATH FROM ZVOLUME");
    while (st.step())
        out.insert(st.int64(0), VolumeRecord{st.value(2), st.value(3), st.value(1)});
    return out;
}

FileRecord file_record(const Statement& st, int first, const VolumeRecord& v) {
    return FileRecord{st.value(first), st.value(first + 1), st.value(first + 2),
                      v.label,         v.mountPath,         v.playbackPriority};
}

// A RED clip's spanned file: NAME_001.R3D; its stem is NAME.
const QRegularExpression& red_span() {
    static const QRegularExpression re(QStringLiteral("_[0-9]{3}\\.[A-Za-z0-9_]{3}$"));
    return re;
}

QString last_component(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

const char* const HASH_COLUMNS[][2] = {{"md5", "ZMD5"},           {"sha1", "ZSHA1"},
                                       {"xxh", "ZXXHASH"},        {"xxh3", "ZXXHASH3"},
                                       {"xxh64", "ZXXHASH64"},    {"xxh128", "ZXXHASH128"},
                                       {"xxhash", "ZXXHASH"},     {"xxhash3", "ZXXHASH3"},
                                       {"xxhash64", "ZXXHASH64"}, {"xxhash128", "ZXXHASH128"}};

} // namespace

ProjectPlist read_project_plist(const QByteArray& data) {
    plist_t root = nullptr;
    if (!data.isEmpty())
        plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (!root)
        throw std::runtime_error("is not a valid property list");
    struct Free {
        plist_t p;
        ~Free() { plist_free(p); }
    } guard{root};
    if (plist_get_node_type(root) != PLIST_DICT)
        throw std::runtime_error("is not a valid property list");
    return {plist_string(root, "name"), plist_date(root, "creationDate")};
}

int LibraryRecord::index_of(std::string_view key) {
    for (size_t i = 0; i < KEYS.size(); ++i)
        if (KEYS[i] == key)
            return static_cast<int>(i);
    throw std::out_of_range("no library key " + std::string(key));
}

bool state_finished(const QString& s) {
    return s.contains(QLatin1String("finishedSuccessfully"));
}
bool state_running(const QString& s) {
    return s.contains(QLatin1String("started")) || s.contains(QLatin1String("will")) ||
           s.contains(QLatin1String("suspended")) || s.contains(QLatin1String("scheduled"));
}
bool state_never_offloaded(const QString& s) {
    return s.contains(QLatin1String("neverOffloaded"));
}

QString cue_type_name(const QVariant& ztype) {
    static const char* const names[] = {"Mark",      "Content",     "Flicker", "Exposure",
                                        "Sharpness", "Compression", "Pixel",   "Corrupt frame"};
    if (!ztype.isValid() || ztype.isNull())
        return QStringLiteral("Mark");
    bool ok = false;
    const qint64 t = ztype.toLongLong(&ok);
    if (ok && t >= 0 && t < 8)
        return QString::fromLatin1(names[t]);
    return QStringLiteral("Unknown");
}

QString pomfort_folder() {
    return platform::home_dir() + QStringLiteral("/Library/Application Support/Pomfort/");
}

Result<QStringList> findSilverstackInstances() {
    const QString os = platform::os_name();
    // Linux reads the same per-user layout under HOME, so it counts as compatible.
    if (os != QLatin1String("Darwin") && os != QLatin1String("Linux"))
        return Result<QStringList>::failure(OS_ERROR);
    auto entries = list_dir(pomfort_folder());
    if (!entries)
        return Result<QStringList>::failure(NOT_INSTALLED_ERROR);
    QStringList out;
    for (const QString& e : *entries)
        if (e.startsWith(QLatin1String("Silverstack")))
            out << e;
    return out;
}

Result<QList<ProjectEntry>> getProjectList(int index) {
    using Answer = Result<QList<ProjectEntry>>;
    const auto found = findSilverstackInstances();
    if (!found)
        return Answer::failure(found.error());
    const QStringList& instances = *found;
    if (index < 0 || index >= instances.size())
        return Answer::failure(
            QStringLiteral("There is no Silverstack instance number %1").arg(index));
    const QString instance = instances[index];
    const QString folder = pomfort_folder() + instance;
    auto entries = list_dir(folder);
    if (!entries)
        return Answer::failure(QStringLiteral("Cannot list the Silverstack instance %1: %2")
                                   .arg(instance, entries.error()));
    QList<ProjectEntry> out;
    try {
        for (const QString& e : *entries)
            if (e.startsWith(QLatin1String("Project-")))
                out << read_project_entry(instance, folder + QLatin1Char('/') + e, e);
    } catch (const std::runtime_error& e) {
        return Answer::failure(QString::fromUtf8(e.what()));
    }
    return out;
}

struct Project::Kept {
    std::mutex lock;
    std::unique_ptr<Database> db;
    QString path;
    std::pair<dev_t, ino_t> file{};
};

Project::Project(const ProjectEntry& entry)
    : projectName(entry.name), id(entry.id), instance(entry.instance),
      _kept(std::make_shared<Kept>()) {
    const QString base = pomfort_folder() + instance;
    pathToInstance = base + QLatin1Char('/');
    pathToProject = base + QStringLiteral("/Project-") + id;
}

namespace {

// The database file's identity: a project re-created under the same name is another file.
std::optional<std::pair<dev_t, ino_t>> file_identity(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

} // namespace

void Project::GiveBack::operator()(Database* db) const {
    std::unique_ptr<Database> owned(db);
    if (!kept || !db)
        return;
    const std::lock_guard guard(kept->lock);
    // One is kept; a second one open at the same time (another thread) is closed.
    if (!kept->db)
        kept->db = std::move(owned);
}

Project::Connection Project::open() const {
    const QString path = database_path();
    const auto identity = file_identity(path);
    {
        const std::lock_guard guard(_kept->lock);
        std::unique_ptr<Database> db = std::move(_kept->db);
        if (db && identity && _kept->path == path && _kept->file == *identity)
            return Connection(db.release(), GiveBack{_kept});
    }
    auto db = Database::open_readonly(path);
    if (!db)
        return Connection(nullptr, GiveBack{});
    if (identity) {
        const std::lock_guard guard(_kept->lock);
        _kept->path = path;
        _kept->file = *identity;
        return Connection(db.release(), GiveBack{_kept});
    }
    return Connection(db.release(), GiveBack{});
}

Result<bool> Project::fetchVolumes() {
    auto db = open();
    if (!db)
        return Result<bool>::failure(CONNECT_ERROR);
    auto st = db->prepare("SELECT * FROM ZVOLUME ORDER BY ZPLAYBACKPRIORITY DESC, ZISOFFLINE ASC");
    if (st.column_count() < 16)
        throw DatabaseError("Silverstack database: ZVOLUME has fewer columns than expected");
    QList<VolumeListRecord> out;
    while (st.step())
        out << VolumeListRecord{st.value(5), st.value(8), st.value(9), st.value(14), st.value(15)};
    Volumes = std::move(out);
    return true;
}

Result<std::optional<VolumeRecord>> Project::getVolume(qint64 key) {
    auto db = open();
    if (!db)
        return Result<std::optional<VolumeRecord>>::failure(CONNECT_ERROR);
    auto st =
        db->prepare("SELECT ZPLAYBACKPRIORITY, ZLABEL, ZMOUNTPATH FROM ZVOLUME WHERE Z_PK = ?");
    st.bind(1, key);
    if (!st.step())
        return std::optional<VolumeRecord>();
    return std::optional<VolumeRecord>(VolumeRecord{st.value(1), st.value(2), st.value(0)});
}

Result<bool> Project::fetchFolderStructure() {
    auto db = open();
    if (!db)
        return Result<bool>::failure(CONNECT_ERROR);
    auto root = db->prepare("SELECT Z_PK FROM ZFOLDER WHERE ZFOLDERTYPE = ? AND ZTRASHDATE IS NULL "
                            "ORDER BY Z_PK LIMIT 1");
    root.bind(1, FOLDER_ROOT);
    if (!root.step()) {
        FolderStructure = FolderTree{};
        return true;
    }
    const qint64 root_pk = root.int64(0);
    auto st = db->prepare("SELECT Z_PK, ZFOLDERTYPE, ZSORTINDEX, ZMEDIABININFO, ZPARENT, ZNAME "
                          "FROM ZFOLDER ORDER BY ZSORTINDEX, Z_PK");
    std::vector<FolderRow> rows;
    while (st.step())
        rows.push_back(FolderRow{st.int64(0), st.int64(1), st.value(2), st.value(4), st.value(5)});
    QHash<qint64, QList<const FolderRow*>> by_parent;
    for (const FolderRow& r : rows)
        if (r.parent.isValid())
            by_parent[r.parent.toLongLong()].append(&r);
    FolderStructure = children_of(root_pk, by_parent);
    return true;
}

Result<QList<qint64>> Project::FetchBinItemsPK(const TreeNode& bin) {
    auto db = open();
    if (!db)
        return Result<QList<qint64>>::failure(CONNECT_ERROR);
    auto info =
        db->prepare("SELECT Z_PK FROM ZMEDIABININFO WHERE ZFOLDER = ? ORDER BY Z_PK LIMIT 1");
    info.bind(1, bin.PK);
    if (!info.step())
        return QList<qint64>();
    auto st =
        db->prepare("SELECT DISTINCT ZOWNER FROM ZVERSION WHERE ZMEDIABIN = ? AND ZOWNER IS NOT "
                    "NULL ORDER BY ZOWNER");
    st.bind(1, info.int64(0));
    QList<qint64> out;
    while (st.step())
        out << st.int64(0);
    return out;
}

namespace {

// The library statement: one statement for the four selections (live bins, their bin
// information, the clips of those bins, the clips that come from an import or are sidecars).
constexpr const char* LIBRARY_SQL =
    "SELECT Z_PK, Z_ENT, ZNAME, ZIDENTIFIER, ZTAPE, ZSHOOTINGDATE, ZASA, ZCAMERAROLL, "
    "ZCAMERATILT, ZEXPOSURE, ZFOCALLENGTH, ZFOCUSDISTANCE, ZFPS, ZNATIVEISO, ZNDFILTER, "
    "ZSENSORFPS, ZSHUTTER, ZWHITEPOINTCCSHIFT, ZDAYNIGHT, ZEPISODE, ZSEASON, ZINDOOROUTDOOR, "
    "ZSCENE, ZSHOT, ZTAKE, ZGPSPOSITION, ZCAMERA, ZCAMERAORIENTATION, ZFSTOP, ZFILTER, ZLENS, "
    "ZTSTOP, ZADDITIONALFIELDSDATA, ZCOMPANIONSIDECAR, ZHASHINFO FROM ZRESOURCEOWNER "
    "WHERE Z_PK IN (SELECT ZOWNER FROM ZVERSION WHERE ZMEDIABIN IN "
    "(SELECT Z_PK FROM ZMEDIABININFO WHERE ZFOLDER IN "
    "(SELECT Z_PK FROM ZFOLDER WHERE ZFOLDERTYPE = 20005 AND ZTRASHDATE IS NULL))) "
    "AND (ZIMPORTPLUGINIDENTIFIER IS NOT NULL OR ZCOMPANIONSIDECAR IS NOT NULL) ORDER BY Z_PK";

// Its columns, in its order.
enum LibraryColumn : int {
    COL_PK,
    COL_ENT,
    COL_NAME,
    COL_IDENTIFIER,
    COL_TAPE,
    COL_SHOOTINGDATE,
    COL_ASA,
    COL_ROLL,
    COL_TILT,
    COL_EXPOSURE,
    COL_FOCALLENGTH,
    COL_FOCUSDISTANCE,
    COL_FPS,
    COL_NATIVEISO,
    COL_NDFILTER,
    COL_SENSORFPS,
    COL_SHUTTER,
    COL_WHITEPOINTCCSHIFT,
    COL_DAYNIGHT,
    COL_EPISODE,
    COL_SEASON,
    COL_INDOOROUTDOOR,
    COL_SCENE,
    COL_SHOT,
    COL_TAKE,
    COL_GPSPOSITION,
    COL_CAMERA,
    COL_CAMERAORIENTATION,
    COL_FSTOP,
    COL_FILTER,
    COL_LENS,
    COL_TSTOP,
    COL_ADDITIONAL,
    COL_SIDECAR,
    COL_HASHINFO,
};

// The columns a record keeps as stored, each with the record's key for it.
struct StoredColumn {
    LibraryColumn column;
    int slot;
};
constexpr StoredColumn stored(LibraryColumn column, std::string_view key) {
    return {column, LibraryRecord::slot(key)};
}
constexpr StoredColumn STORED_COLUMNS[] = {
    stored(COL_PK, "PK"),
    stored(COL_ENT, "ENT"),
    stored(COL_NAME, "name"),
    stored(COL_IDENTIFIER, "clipidentifier"),
    stored(COL_TAPE, "tape"),
    stored(COL_ASA, "asa"),
    stored(COL_ROLL, "roll"),
    stored(COL_TILT, "tilt"),
    stored(COL_EXPOSURE, "exposure"),
    stored(COL_FOCALLENGTH, "focallength"),
    stored(COL_FOCUSDISTANCE, "focusdistance"),
    stored(COL_FPS, "fps"),
    stored(COL_NATIVEISO, "nativeiso"),
    stored(COL_NDFILTER, "ndfilter"),
    stored(COL_SENSORFPS, "sensorfps"),
    stored(COL_SHUTTER, "shutter"),
    stored(COL_WHITEPOINTCCSHIFT, "whitepointccshift"),
    stored(COL_DAYNIGHT, "daynight"),
    stored(COL_EPISODE, "episode"),
    stored(COL_SEASON, "season"),
    stored(COL_INDOOROUTDOOR, "indooroutdoor"),
    stored(COL_SCENE, "scene"),
    stored(COL_SHOT, "shot"),
    stored(COL_TAKE, "take"),
    stored(COL_GPSPOSITION, "gpsposition"),
    stored(COL_CAMERA, "camera"),
    stored(COL_CAMERAORIENTATION, "cameraorientation"),
    stored(COL_FSTOP, "fstop"),
    stored(COL_FILTER, "filter"),
    stored(COL_LENS, "lens"),
    stored(COL_TSTOP, "tstop"),
    stored(COL_ADDITIONAL, "additional"),
    stored(COL_HASHINFO, "hash_info"),
};

// The record's keys that the decoder derives or fills from other tables.
constexpr int SHOOTINGDATE = LibraryRecord::slot("shootingdate");
constexpr int SENSORFPS = LibraryRecord::slot("sensorfps");
constexpr int SHUTTER = LibraryRecord::slot("shutter");
constexpr int SHUTTERSPEED = LibraryRecord::slot("shutterspeed");
constexpr int SHUTTERANGLE = LibraryRecord::slot("shutterangle");
constexpr int FLAG = LibraryRecord::slot("flag");
constexpr int COMMENT = LibraryRecord::slot("comment");
constexpr int UNIT = LibraryRecord::slot("unit");
constexpr int DAY = LibraryRecord::slot("day");
constexpr int IS_SIDECAR = LibraryRecord::slot("is_sidecar");
static_assert(std::size(STORED_COLUMNS) + 8 == LibraryRecord::KEYS.size(),
              "every key is stored, derived or filled");

// The two values of a clip's first row in a table that points at clips (user info,
// production info), read alongside the library: both walk the clips in key order, so each
// row is looked at once and its values move into the record without a look-up table.
class FirstRowOf {
public:
    FirstRowOf(Database& db, const char* sql) : _st(db.prepare(sql)) { _have = _st.step(); }

    // The first row of `clip`; keys must come in ascending order. False when it has none.
    bool seek(qint64 clip) {
        while (_have && _st.int64(0) < clip)
            _have = _st.step();
        if (!_have || _st.int64(0) != clip)
            return false;
        _first = _st.value(1);
        _second = _st.value(2);
        // The clip's later rows are never wanted.
        while ((_have = _st.step()) && _st.int64(0) == clip) {
        }
        return true;
    }
    QVariant first() { return std::move(_first); }
    QVariant second() { return std::move(_second); }

private:
    Statement _st;
    bool _have = false;
    QVariant _first, _second;
};

// Turns rows of the library statement into records. Derived values repeat from clip to clip
// (a shooting day, a shutter, a frame rate): each distinct input is converted once.
class LibraryDecoder {
public:
    // Records are decoded in ascending clip key order (the library statement's order).
    explicit LibraryDecoder(Database& db)
        : _users(db, "SELECT ZRESOURCEOWNER, ZFLAG, ZCOMMENT FROM ZUSERINFO "
                     "WHERE ZRESOURCEOWNER IS NOT NULL ORDER BY ZRESOURCEOWNER, Z_PK"),
          _productions(db, "SELECT ZRESOURCEOWNER, ZCREWUNIT, ZSHOOTINGDAY FROM ZPRODUCTIONINFO "
                           "WHERE ZRESOURCEOWNER IS NOT NULL ORDER BY ZRESOURCEOWNER, Z_PK") {}

    void decode(const Statement& row, LibraryRecord& record) {
        auto& v = record.values;
        for (const StoredColumn& c : STORED_COLUMNS)
            v[c.slot] = row.value(c.column);
        v[SHOOTINGDATE] = shooting_date(row.value(COL_SHOOTINGDATE));
        shutter(v);
        const qint64 pk = row.int64(COL_PK);
        if (_users.seek(pk)) {
            v[FLAG] = _users.first();
            v[COMMENT] = _users.second();
        } else {
            v[FLAG] = QVariant::fromValue<qint64>(0);
            v[COMMENT] = QString();
        }
        if (_productions.seek(pk)) {
            v[UNIT] = _productions.first();
            v[DAY] = _productions.second();
        } else {
            v[UNIT] = QString();
            v[DAY] = QString();
        }
        // Only the text "1" marks a sidecar; a numeric 1 does not.
        v[IS_SIDECAR] = row.is_text(COL_SIDECAR) && row.text(COL_SIDECAR) == QLatin1String("1");
    }

private:
    static quint64 bits(double d) { return std::bit_cast<quint64>(d); }

    // The shooting day as "yyyy-MM-dd"; nothing without a date.
    QVariant shooting_date(const QVariant& stored_date) {
        // A value far past any calendar (a damaged or foreign row) has no date, like none.
        constexpr double MAX_DATE_SECS = 1e15;
        if (!truthy(stored_date) || std::fabs(stored_date.toDouble()) >= MAX_DATE_SECS)
            return {};
        const qint64 secs =
            static_cast<qint64>(std::floor(stored_date.toDouble())) + SHOOTING_DATE_OFFSET;
        auto date_text = [&] {
            return QDateTime::fromSecsSinceEpoch(secs, _utc)
                .date()
                .toString(QStringLiteral("yyyy-MM-dd"));
        };
        // Within a few thousand years of the epoch the date depends on the day alone.
        constexpr qint64 SAFE = qint64(1) << 40;
        if (secs > -SAFE && secs < SAFE) {
            const qint64 day = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
            auto d = _day_texts.constFind(day);
            if (d == _day_texts.cend())
                d = _day_texts.insert(day, date_text());
            return *d;
        }
        if (const QString text = date_text(); !text.isEmpty())
            return text;
        return {};
    }

    // The shutter speed text and the shutter angle, from the shutter and the sensor rate.
    void shutter(std::array<QVariant, 41>& v) {
        const QVariant& shutter = v[SHUTTER];
        const QVariant& sensorfps = v[SENSORFPS];
        if (!truthy(shutter))
            return;
        const double shutter_d = shutter.toDouble();
        const double per_second = 1.0 / shutter_d;
        auto sp = _speed_texts.constFind(bits(shutter_d));
        if (sp == _speed_texts.cend()) {
            // A rate past 64 bits (an exposure of 1e-19 s) is a damaged value: no text.
            constexpr double MAX_RATE = 9.0e18;
            QVariant text;
            if (std::fabs(per_second) < MAX_RATE)
                text = QStringLiteral("1/%1s").arg(
                    static_cast<qint64>(std::trunc(round2(per_second))));
            sp = _speed_texts.insert(bits(shutter_d), text);
        }
        v[SHUTTERSPEED] = *sp;
        if (truthy(sensorfps)) {
            const double fps = sensorfps.toDouble();
            const std::pair key{bits(fps), bits(shutter_d)};
            auto a = _angles.constFind(key);
            if (a == _angles.cend())
                a = _angles.insert(key, round2(fps * 360.0 / per_second));
            v[SHUTTERANGLE] = *a;
        }
    }

    FirstRowOf _users;
    FirstRowOf _productions;
    const QTimeZone _utc = QTimeZone::utc();
    QHash<qint64, QString> _day_texts;
    QHash<quint64, QVariant> _speed_texts;
    QHash<std::pair<quint64, quint64>, double> _angles;
};

} // namespace

Result<bool> Project::fetchLibrary() {
    auto db = open();
    if (!db)
        return Result<bool>::failure(CONNECT_ERROR);
    auto clips = db->prepare(LIBRARY_SQL);
    LibraryDecoder decoder(*db);
    std::vector<LibraryRecord> library;
    std::vector<qint64> keys;
    {
        // A record is over a kilobyte: growing the vector row by row would copy the whole
        // library several times. Every clip has a version row, so their count bounds it.
        // Capped so that a huge version table cannot ask for gigabytes up front.
        auto count = db->prepare("SELECT COUNT(*) FROM ZVERSION");
        const qint64 bound = count.step() ? std::clamp<qint64>(count.int64(0), 0, 200000) : 0;
        library.reserve(static_cast<size_t>(bound));
        keys.reserve(static_cast<size_t>(bound));
    }
    while (clips.step()) {
        decoder.decode(clips, library.emplace_back());
        keys.push_back(clips.int64(COL_PK));
    }
    // Many versions per clip leave room unused.
    if (library.capacity() > 2 * library.size())
        library.shrink_to_fit();
    Library = std::move(library);
    _library_keys = std::move(keys);
    return true;
}

const LibraryRecord* Project::getClipFromLibrary(qint64 key) const {
    if (!Library)
        return nullptr;
    // The library is read in key order: its keys are sorted.
    const auto it = std::lower_bound(_library_keys.begin(), _library_keys.end(), key);
    if (it == _library_keys.end() || *it != key)
        return nullptr;
    return &(*Library)[static_cast<size_t>(it - _library_keys.begin())];
}

namespace {

Statement files_statement(Database& db) {
    return db.prepare("SELECT ZRELATIVEPATH, ZFILESIZE, ZFILETYPE, ZVOLUME FROM ZFILERESOURCE "
                      "WHERE ZOWNER = ? ORDER BY Z_PK");
}

// The files of one clip through a prepared files_statement.
QList<FileRecord> files_of(Statement& st, qint64 key, const QHash<qint64, VolumeRecord>& volumes) {
    st.reset();
    st.bind(1, key);
    QList<FileRecord> out;
    while (st.step()) {
        if (st.is_null(3))
            continue;
        auto v = volumes.constFind(st.int64(3));
        if (v != volumes.cend())
            out << file_record(st, 0, *v);
    }
    return out;
}

} // namespace

Result<QList<FileRecord>> Project::fetchFiles(qint64 key) {
    auto db = open();
    if (!db)
        return Result<QList<FileRecord>>::failure(CONNECT_ERROR);
    const auto volumes = read_volumes(*db);
    auto st = files_statement(*db);
    return files_of(st, key, volumes);
}

std::optional<QString> Project::best_path(const QList<FileRecord>& files_in, bool online,
                                          OnDisk& on_disk) const {
    QList<FileRecord> files = files_in;
    if (preferredVolume) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QString label = files[i].volumeLabel.toString();
            if (!label.isEmpty() && preferredVolume->contains(label)) {
                files.move(i, 0);
                break;
            }
        }
    }
    for (const FileRecord& f : files) {
        if (!f.volumeMountPath.isValid() || !f.relativePath.isValid())
            continue;
        QString candidate = f.volumeMountPath.toString() + f.relativePath.toString();
        // Frame sequences are named with "#" placeholders: the folder is the clip.
        if (candidate.contains(QLatin1Char('#')))
            candidate = parent_of(candidate);
        if (!online || on_disk.exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> Project::getCurrentBestClip(qint64 key, bool online) {
    return getCurrentBestClips({key}, online).front();
}

std::vector<std::optional<QString>> Project::getCurrentBestClips(const QList<qint64>& keys,
                                                                 bool online) {
    std::vector<std::optional<QString>> out(size_t(keys.size()));
    auto db = open();
    if (!db)
        return out;
    const ReadTransaction batch(*db);
    const auto volumes = read_volumes(*db);
    auto st = files_statement(*db);
    OnDisk on_disk;
    for (qsizetype i = 0; i < keys.size(); ++i)
        if (getClipFromLibrary(keys[i]))
            out[size_t(i)] = best_path(files_of(st, keys[i], volumes), online, on_disk);
    return out;
}

Result<QStringList> Project::FetchBinItems(const TreeNode& bin, std::optional<int> limit) {
    // One connection for the whole bin: every open re-reads the schema, which costs more
    // than the bin's own rows.
    auto db = open();
    if (!db)
        return Result<QStringList>::failure(CONNECT_ERROR);
    QStringList collected;
    if (!Library || (limit && *limit <= 0))
        return collected;
    const auto volumes = read_volumes(*db);
    // The files of the bin's clips, clip by clip in key order: a clip without a usable
    // file has no path, so the clips with files are the only ones to look at.
    auto st =
        db->prepare("SELECT ZOWNER, ZRELATIVEPATH, ZVOLUME FROM ZFILERESOURCE "
                    "WHERE ZOWNER IN (SELECT ZOWNER FROM ZVERSION WHERE ZMEDIABIN = "
                    "(SELECT Z_PK FROM ZMEDIABININFO WHERE ZFOLDER = ? ORDER BY Z_PK LIMIT 1)) "
                    "ORDER BY ZOWNER, Z_PK");
    st.bind(1, bin.PK);

    OnDisk on_disk;
    // Adds the best path of one clip; false once the limit is reached.
    auto take = [&](qint64 key, const QList<FileRecord>& files) {
        const bool room = !(limit && collected.size() >= *limit);
        if (!room || files.isEmpty() || !getClipFromLibrary(key))
            return room;
        const auto path = best_path(files, true, on_disk);
        if (!path)
            return true;
        if (path->contains(u".R3D") || path->contains(u".r3d")) {
            const auto m = red_span().match(*path);
            bool mirror = false;
            if (m.hasMatch()) {
                const QString stem =
                    last_component(path->left(path->lastIndexOf(QLatin1Char('_'))));
                for (const QString& earlier : collected)
                    if (last_component(earlier).contains(stem)) {
                        mirror = true;
                        break;
                    }
            }
            if (mirror) {
                tilo::log::simple(nullptr, QStringLiteral("Skipping R3D mirror: ") + *path);
            } else {
                tilo::log::simple(nullptr, QStringLiteral("Ingesting R3D file: ") + *path);
                collected << *path;
            }
        } else {
            collected << *path;
        }
        return !(limit && collected.size() >= *limit);
    };

    std::optional<qint64> owner;
    QList<FileRecord> files;
    while (st.step()) {
        if (st.is_null(0))
            continue;
        const qint64 key = st.int64(0);
        if (owner && *owner != key) {
            if (!take(*owner, files))
                return collected;
            files.clear();
        }
        owner = key;
        if (st.is_null(2))
            continue;
        // Size and type play no part in choosing a path.
        auto v = volumes.constFind(st.int64(2));
        if (v != volumes.cend())
            files << FileRecord{st.value(1), {}, {}, v->label, v->mountPath, v->playbackPriority};
    }
    if (owner)
        take(*owner, files);
    return collected;
}

QString Project::MediaBinOffloadState(qint64 bin_key) {
    auto db = open();
    if (!db)
        return CONNECT_ERROR;
    auto folder = db->prepare("SELECT ZMEDIABININFO FROM ZFOLDER WHERE Z_PK = ?");
    folder.bind(1, bin_key);
    if (!folder.step() || folder.is_null(0))
        return QStringLiteral("neverOffloaded");
    auto info = db->prepare("SELECT ZOFFLOADJOB FROM ZMEDIABININFO WHERE Z_PK = ?");
    info.bind(1, folder.int64(0));
    if (!info.step() || info.is_null(0) || info.int64(0) == 0)
        return QStringLiteral("neverOffloaded");
    auto job = db->prepare("SELECT ZSTATEIDENTIFIER FROM ZACTIVITYJOB WHERE Z_PK = ?");
    job.bind(1, info.int64(0));
    if (!job.step())
        return QStringLiteral("interrupted");
    return job.text(0);
}

bool Project::MediaBinOffloaded(qint64 bin_key) {
    const QString s = MediaBinOffloadState(bin_key);
    return state_finished(s) || state_never_offloaded(s);
}

Result<QList<JobRecord>> Project::getJobs() {
    auto db = open();
    if (!db)
        return Result<QList<JobRecord>>::failure(CONNECT_ERROR);
    auto st = db->prepare("SELECT Z_PK, Z_ENT, Z_OPT, ZNAME, ZPROGRESS, ZSTARTDATE, ZJOBQUEUENAME, "
                          "ZSTATEIDENTIFIER, ZSOURCEMEDIABININFO, ZSOURCEPATH1, ZTIMEELAPSED "
                          "FROM ZACTIVITYJOB ORDER BY Z_PK");
    QList<JobRecord> out;
    while (st.step())
        out << JobRecord{st.int64(0), st.value(3), st.value(4),
                         st.value(5), st.text(7),  st.value(6)};
    return out;
}

Result<QList<CueRecord>> Project::FetchCuePoints(const LibraryRecord& record) {
    return FetchCuePoints(record.PK());
}

Result<QList<CueRecord>> Project::FetchCuePoints(qint64 clip_key) {
    auto db = open();
    if (!db)
        return Result<QList<CueRecord>>::failure(CONNECT_ERROR);
    auto st = db->prepare("SELECT ZFRAMEPOSITION, ZDURATION, ZTYPE, ZNAME FROM ZCUEPOINT "
                          "WHERE ZVIDEOCLIP = ? ORDER BY Z_PK");
    st.bind(1, clip_key);
    QList<CueRecord> out;
    while (st.step())
        out << CueRecord{st.value(0), st.value(1), cue_type_name(st.value(2)), st.value(3)};
    return out;
}

QString Project::GetHash(const LibraryRecord& record, const QString& method) {
    return GetHash(record.PK(), method);
}

QString Project::GetHash(qint64 clip_key, const QString& method) {
    return GetHashes({clip_key}, method).value(0);
}

QStringList Project::GetHashes(const QList<qint64>& keys, const QString& method) {
    auto db = open();
    if (!db)
        return QStringList(keys.size(), CONNECT_ERROR);
    const QString wanted = method.toLower();
    QStringList columns;
    for (int i = int(std::size(HASH_COLUMNS)) - 1; i >= 0; --i) {
        const QString col = QString::fromLatin1(HASH_COLUMNS[i][1]);
        if (col.toLower().contains(wanted) && !columns.contains(col))
            columns << col;
    }
    const QString missing = QStringLiteral("No checksum found for '%1' method").arg(method);
    QStringList out(keys.size(), missing);
    if (columns.isEmpty())
        return out;
    const ReadTransaction batch(*db);
    auto st = db->prepare("SELECT * FROM ZHASHINFO WHERE ZRESOURCEOWNER = ? ORDER BY Z_PK LIMIT 1");
    std::vector<int> at;
    for (qsizetype k = 0; k < keys.size(); ++k) {
        st.reset();
        st.bind(1, keys[k]);
        if (!st.step())
            continue;
        if (at.empty())
            for (const QString& col : columns)
                at.push_back(st.column(col.toLatin1().constData()));
        for (const int c : at) {
            if (st.is_null(c))
                continue;
            const QString v = st.text(c);
            if (!v.isEmpty()) {
                out[k] = v;
                break;
            }
        }
    }
    return out;
}

} // namespace SilverstackAccess
