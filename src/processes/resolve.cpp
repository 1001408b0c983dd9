/*
 * Syncs a Silverstack library into a DaVinci Resolve project. sync takes or opens the project and
 * the library connection, fetches the library, then, unless metadata_only, mirrors the Silverstack
 * folder and bin tree into the media pool and imports what is missing; then, unless
 * clip_files_only, writes metadata and the Green flag to each video clip matched to a library
 * record and adds Blue markers from cue points, timeline items first, then media pool clips not
 * yet handled. Refused imports and writes are logged, counted in a SyncTally and do not stop the
 * sync; failed library reads and cancellation throw.
 */
#include "processes/resolve.h"

#include "processes/silverstack.h"
#include "tilo/log.h"
#include "tilo/resolve_access.h"
#include "tilo/silverstack_access.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

namespace processes::resolve {

namespace log = tilo::log;
namespace ssa = SilverstackAccess;

namespace {

// Substring tests, so any type text holding either word counts as video.
bool is_video(const QString& type) {
    // English and French editions name the type differently.
    return type.contains(QStringLiteral("Video")) || type.contains(QStringLiteral("Vidéo"));
}

// Only invalid, null or empty-string values count as empty; a number 0 or the text "0" does not.
bool empty_value(const QVariant& v) {
    return !v.isValid() || v.isNull() ||
           (v.typeId() == QMetaType::QString && v.toString().isEmpty());
}

// Only these stored numeric types count; numeric text such as "2.8" does not, which is_set relies
// on.
bool is_number(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// A floating value as the library's other readers print it: shortest form, "180.0" for a
// whole number.
QString float_text(double v) {
    // 180 gives "180", then "180.0"; 2.8 stays "2.8"; text with an exponent gets no ".0", and
    // infinities and NaN are left as Qt prints them.
    QString t = QString::number(v, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(v) && !t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e')))
        t += QStringLiteral(".0");
    return t;
}

// The text the application receives for a library value; a value the library does not hold
// is written as empty text.
QString text(const QVariant& v) {
    // Floating values go through float_text; integers and text as QVariant converts them (an int
    // 24 gives "24").
    if (empty_value(v))
        return QString();
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return float_text(v.toDouble());
    return v.toString();
}

// False for empty, unconvertible, zero or non-finite values, and then `out` is left untouched;
// numeric text such as "35" converts and counts.
bool nonzero_number(const QVariant& v, double* out = nullptr) {
    if (empty_value(v))
        return false;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || d == 0 || !std::isfinite(d))
        return false;
    if (out)
        *out = d;
    return true;
}

// A stop of 0 is what cameras write when they know none.
bool is_set(const QVariant& v) {
    // Only a stored number equal to zero is unset; the text "0" counts as set.
    return !empty_value(v) && !(is_number(v) && v.toDouble() == 0);
}

// Group 0 is the whole match; empty text when nothing matches.
QString capture(const QRegularExpression& re, const QString& text, int group = 0) {
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(group) : QString();
}

QString node_name(const ssa::TreeNode& node) {
    return node.name.toString();
}

// The name of a clip already in a bin folder, as the import compares it: a frame-range name
// ("A001C003_[0001-0100].ari", "A001C003.[0001-0100].ari") is cut before its range, other
// names before their first ".".
QString existing_clip_name(QString name) {
    // "A001C003_[0001-0100].ari" is cut to "A001C003_" and loses the "_". A name starting with "["
    // yields empty text, which _media_sync takes as a sequence with no name.
    const qsizetype bracket = name.indexOf(QLatin1Char('['));
    if (bracket >= 0) {
        name.truncate(bracket);
        while (name.endsWith(QLatin1Char('_')) || name.endsWith(QLatin1Char('.')))
            name.chop(1);
        return name;
    }
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot >= 0 ? name.left(dot) : name;
}

// The folder of a frame sequence's clip from its file path: the application gives the
// folder itself or a frame-range pattern inside it ("/SEQ/[0000001-0000003].dng").
QString sequence_folder(const QString& file_path) {
    // Trailing slashes go first, so "/SEQ/" gives "/SEQ" and "/SEQ/[0000001-0000003].dng" gives
    // "/SEQ"; an empty path stays empty.
    const QString path = silverstack::without_trailing_slashes(file_path);
    if (path.isEmpty())
        return path;
    const QFileInfo info(path);
    return info.fileName().contains(QLatin1Char('[')) ? info.path() : path;
}

// Extensions of what the application imports: video, sound and image files. Anything else
// beside the media (reports, sidecars) is never imported.
bool is_media_file(const QString& path) {
    static const QStringList media = {
        // video
        QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mxf"),
        QStringLiteral("avi"), QStringLiteral("mkv"), QStringLiteral("mts"), QStringLiteral("r3d"),
        QStringLiteral("braw"), QStringLiteral("crm"), QStringLiteral("mpg"),
        QStringLiteral("mpeg"), QStringLiteral("webm"),
        // sound
        QStringLiteral("wav"), QStringLiteral("aif"), QStringLiteral("aiff"), QStringLiteral("mp3"),
        QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("flac"), QStringLiteral("bwf"),
        // images and frames
        QStringLiteral("ari"), QStringLiteral("arx"), QStringLiteral("dng"), QStringLiteral("exr"),
        QStringLiteral("dpx"), QStringLiteral("cin"), QStringLiteral("tif"), QStringLiteral("tiff"),
        QStringLiteral("tga"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("bmp"), QStringLiteral("j2c"), QStringLiteral("jp2"), QStringLiteral("sgi")};
    // The suffix after the last dot, lower-cased, so "CLIP.MOV" matches; a file without an
    // extension never does.
    return media.contains(QFileInfo(path).suffix().toLower());
}

// A write the application refused: said with its clip and field, and counted.
void refused(tilo::JobChannel* ui, SyncTally* tally, const QString& what, const QString& clip) {
    // Without a tally the refusal is only logged.
    log::ko(ui, QStringLiteral("DaVinci Resolve refused %1 for clip %2").arg(what, clip));
    if (tally)
        ++tally->refused_writes;
}

// Imports into the media pool's current folder (the bin's). A refusal (an error, no answer,
// or nothing imported) is reported for its bin and counted; the sync goes on.
bool import(tilo::JobChannel* ui, const ResolvePtr& project, const QStringList& paths,
            const QString& bin, SyncTally* tally) {
    // One path goes through the single-path call, several through the list call. Only
    // bridge::Error is caught here; any other exception leaves the function. The import count
    // grows by the number of clips returned.
    QString reason;
    try {
        const auto added = paths.size() == 1 ? project->AddToMediaPool(paths.first())
                                             : project->AddToMediaPool(paths);
        if (!added.empty()) {
            if (tally)
                tally->imported += static_cast<int>(added.size());
            return true;
        }
        reason = QStringLiteral("DaVinci Resolve imported nothing");
    } catch (const bridge::Error& e) {
        reason = QString::fromUtf8(e.what());
    }
    log::ko_status(ui, QStringLiteral("Could not import %1 into bin %2: %3")
                           .arg(paths.join(QStringLiteral(", ")), bin, reason));
    if (tally)
        ++tally->refused_imports;
    return false;
}

// The media files of a sound roll's folder, for one import of the whole roll.
QStringList media_files_of(const QString& folder) {
    // Searches subfolders too; files whose name starts with "." are skipped. Sorting fixes the
    // order the application receives them in.
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (is_media_file(f) && !QFileInfo(f).fileName().startsWith(QLatin1Char('.')))
            out << f;
    }
    out.sort();
    return out;
}

} // namespace

QString SyncTally::done() const {
    return QStringLiteral("%1 media imported, metadata written to %2 clips, %3 markers added")
        .arg(imported)
        .arg(metadata)
        .arg(markers);
}

bool status_check() {
    return DaVinciAccess::init();
}

// ---------------------------------------------------------------- sync

std::optional<QString> _get_date(const QString& name) {
    // A name holding "AAD" never counts, whatever digits it has. Otherwise the whole name is
    // returned, not the matched part, and the patterns are unanchored: "DAY01_240612" matches
    // through its six digits, "A001" through none.
    if (name.contains(QStringLiteral("AAD")))
        return std::nullopt;
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral(R"(\d{2}[/-]\d{2}[/-]\d{2})")),
        QRegularExpression(QStringLiteral(R"(\d{2}[/-]\d{2}[/-]\d{4})")),
        QRegularExpression(QStringLiteral(R"(\d{2}_\d{2}_\d{2})")),
        QRegularExpression(QStringLiteral(R"(\d{2}_\d{2}_\d{4})")),
        QRegularExpression(QStringLiteral(R"(\d{6})")),
        QRegularExpression(QStringLiteral(R"(\d{8})")),
        QRegularExpression(QStringLiteral(R"(\d{4}[/\-_]\d{2}[/\-_]\d{2})")),
    };
    for (const auto& re : forms)
        if (re.match(name).hasMatch())
            return name;
    return std::nullopt;
}

bool _media_sync(tilo::JobChannel* ui, const ResolvePtr& project, const dvr::Folder& parent,
                 const SilverstackPtr& silverstack, const std::vector<ssa::TreeNode>& nodes,
                 SyncTally* tally) {
    // Folder nodes are recreated by name and walked recursively; bin nodes become media pool
    // folders filled with imports; nodes of any other type are skipped. The tally is shared across
    // the whole walk.
    for (const ssa::TreeNode& node : nodes) {
        tilo::check_cancelled(ui);
        const QString name = node_name(node);
        const auto existing = DaVinciAccess::getSubfolderByName(parent, name);
        if (node.type == QLatin1String("folder")) {
            const dvr::Folder folder = existing ? *existing : project->CreateFolder(parent, name);
            if (node.subFolders && !node.subFolders->empty())
                _media_sync(ui, project, folder, silverstack, *node.subFolders, tally);
            continue;
        }
        if (node.type != QLatin1String("bin"))
            continue;
        const dvr::Folder folder = existing ? *existing : project->CreateFolder(parent, name);
        // Stops this level's loop at the first bin still offloading; later siblings here are
        // skipped, while the caller goes on with its own remaining nodes.
        if (!silverstack->MediaBinOffloaded(node.PK)) {
            log::ko(ui, "Silverstack is still processing offload.");
            log::ko(ui, "Restart the sync when everything is done.");
            break;
        }
        // A failed read throws out of sync itself, which catches only cancellation.
        const auto read = silverstack->FetchBinItems(node);
        // The reader's text in place of the list: nothing of this bin can be trusted.
        if (!read)
            throw std::runtime_error(read.error().toStdString());
        const QStringList& items = *read;

        // The import goes into the media pool's current folder, so it must point at this bin
        // first.
        project->mediaPool.SetCurrentFolder(folder);
        QStringList present;
        // A sequence whose frames carry only numbers has no name to know it by
        // ("[0000001-0000003].dng"): its files' folder tells whether it is there.
        QStringList nameless_folders;
        for (const dvr::Clip& clip : folder.GetClipList()) {
            const QString clip_name = existing_clip_name(clip.GetName());
            present << clip_name;
            if (clip_name.isEmpty())
                nameless_folders << sequence_folder(
                    clip.GetClipProperty(QStringLiteral("File Path")));
        }

        // A sound roll new to the project: its whole folder at once. Once any of it is there,
        // only what is missing is imported, so nothing arrives twice.
        if (present.isEmpty() && !items.isEmpty() &&
            (name.contains(QStringLiteral(".AAC")) || name.contains(QStringLiteral(".AAD")))) {
            const QStringList files = media_files_of(
                QFileInfo(silverstack::without_trailing_slashes(items.first())).path());
            if (!files.isEmpty())
                import(ui, project, files, name, tally);
            continue;
        }
        if (items.isEmpty()) {
            log::warn_status(ui, QStringLiteral("Empty bin: ") + name);
            log::warn_status(ui, QStringLiteral("Are your volumes properly mounted ?"));
            continue;
        }
        for (const QString& item : items) {
            tilo::check_cancelled(ui);
            if (silverstack::holds_item(present, item))
                continue;
            const QFileInfo info(silverstack::without_trailing_slashes(item));
            // A folder item that is the folder of a nameless sequence already in the bin counts as
            // present.
            if (info.isDir() && nameless_folders.contains(info.filePath()))
                continue;
            const QString own = info.fileName();
            // Only files are filtered by extension; a directory item, such as a frame-sequence
            // folder, goes on to import.
            if (info.isFile() && !is_media_file(item)) {
                log::info(ui, QStringLiteral("%1 is not a media file: not imported.").arg(own));
                continue;
            }
            log::info(ui, QStringLiteral("%1 not existing: imported.").arg(own));
            // A missing file is warned about but not counted as a refused import.
            if (!info.exists()) {
                log::warn_status(ui, QStringLiteral("Missing media file: ") + item);
            } else if (import(ui, project, {item}, name, tally)) {
                // Recorded as present so later items of this bin are checked against it too.
                present << existing_clip_name(own);
                log::ok_status(ui, QStringLiteral("Imported media: ") + item);
            }
        }
    }
    // The tally is cumulative: once any import has been refused, every later return is false.
    // Without a tally the result is always true.
    return !tally || tally->refused_imports == 0;
}

const ssa::LibraryRecord* _find_silverstack_clip(const dvr::Clip& item,
                                                 const SilverstackPtr& silverstack) {
    // Cut at the first dot, then compared with each record by same_clip; the first match wins. The
    // pointer refers into Library and stays valid only while that list is unchanged.
    QString name = item.GetName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (!silverstack->Library)
        return nullptr;
    for (const ssa::LibraryRecord& r : *silverstack->Library) {
        const QString rn = r.name();
        if (silverstack::same_clip(name, rn))
            return &r;
    }
    return nullptr;
}

nlohmann::ordered_json metadata_map(const ssa::LibraryRecord& r,
                                    const std::optional<QString>& shooting_day) {
    // reel_re takes leading letters, an optional "_" or "-" and digits: "A001C003" gives "A001",
    // "A_001" stays whole. When the name yields nothing, the tape field is tried.
    static const QRegularExpression reel_re(QStringLiteral("^[A-Za-z]+[_-]?\\d+"));
    // On "A001_C003", "A001" and "_" are passed over and group 1 is "C003"; otherwise the first
    // "C" followed by digits anywhere in the name is used.
    static const QRegularExpression clip_re(
        QStringLiteral("^[A-Za-z]\\d*[^A-Za-z\\d]*([A-Za-z]\\d*)"));
    static const QRegularExpression clip_c_re(QStringLiteral("C\\d+"));
    static const QRegularExpression letters_re(QStringLiteral("^[A-Za-z]+"));

    const QString name = r.name();
    QString reel = capture(reel_re, name);
    if (reel.isEmpty())
        reel = capture(reel_re, text(r["tape"]));
    QString clip_number = capture(clip_re, name, 1);
    if (clip_number.isEmpty())
        clip_number = capture(clip_c_re, name);
    const QString camera_text = text(r["camera"]);
    // Leading letters of the camera field, or of the clip name when that field is empty:
    // "A001C003" gives "A".
    const QString camera = capture(letters_re, camera_text.isEmpty() ? name : camera_text);

    QString focal;
    double focal_mm = 0;
    // Rounded to one decimal: 35.04 gives "35.0 mm", 24.96 gives "25.0 mm".
    if (nonzero_number(r["focallength"], &focal_mm))
        focal = QString::number(std::round(focal_mm * 10) / 10, 'f', 1) + QStringLiteral(" mm");

    QString focus_mm, focus_ft;
    double distance = 0;
    // The distance is treated as metres: 2.5 gives focus_mm "2500" and 8.2021 feet, rounded to
    // hundredths as 8.2, so "8.2 ft".
    if (nonzero_number(r["focusdistance"], &distance)) {
        focus_mm = QString::number(static_cast<long long>(std::llround(distance * 1000)));
        focus_ft = float_text(std::round(distance * 3.28084 * 100) / 100) + QStringLiteral(" ft");
    }

    QString aperture_type, aperture;
    // T-stop wins over F-stop; a stop of 0 is unset, so a zero T-stop falls through to the F-stop;
    // with neither, type and value stay empty.
    if (is_set(r["tstop"])) {
        aperture_type = QStringLiteral("T-Stop");
        aperture = text(r["tstop"]);
    } else if (is_set(r["fstop"])) {
        aperture_type = QStringLiteral("F-Stop");
        aperture = text(r["fstop"]);
    }

    // Circled only when the flag converts to exactly 1.
    const bool circled = r["flag"].toInt() == 1;
    auto t = [](const QString& s) { return s.toStdString(); };
    // ordered_json keeps this insertion order. Every key is always written, as empty text when the
    // library holds no value.
    nlohmann::ordered_json m;
    m["Scene"] = t(text(r["scene"]));
    m["Shot"] = t(text(r["shot"]));
    m["Take"] = t(text(r["take"]));
    m["Day / Night"] = t(text(r["daynight"]));
    m["Shoot Day"] = t(shooting_day.value_or(QString()));
    m["Date Recorded"] = t(text(r["shootingdate"]));
    m["Camera #"] = t(camera);
    m["Roll Card #"] = t(name);
    m["Reel Number"] = t(reel);
    m["Clip Number"] = t(clip_number);
    m["Episode #"] = t(text(r["episode"]));
    m["Camera FPS"] = t(text(r["sensorfps"]));
    m["Shutter Angle"] = t(text(r["shutterangle"]));
    m["Shutter Speed"] = t(text(r["shutterspeed"]));
    m["Lens Type"] = t(text(r["lens"]));
    m["Lens Number"] = t(focal);
    m["Camera Aperture Type"] = t(aperture_type);
    m["Camera Aperture"] = t(aperture);
    m["Focal Point (mm)"] = t(focus_mm);
    m["Distance"] = t(focus_ft);
    m["Filter"] = t(text(r["filter"]));
    m["ND Filter"] = t(text(r["ndfilter"]));
    m["Camera Tilt Angle"] = t(text(r["tilt"]));
    m["Camera Roll Angle"] = t(text(r["roll"]));
    m["Camera Position"] = t(text(r["gpsposition"]));
    m["Comments"] = t(text(r["comment"]));
    m["Unit Name"] = t(text(r["unit"]));
    m["Good Take"] = circled ? "1" : "0";
    return m;
}

namespace {

// Writes the map. Refused whole, each field is written alone: what the application takes is
// kept, and the fields it refuses are named.
bool write_metadata(tilo::JobChannel* ui, const dvr::Clip& clip,
                    const nlohmann::ordered_json& values, const QString& name, SyncTally* tally) {
    // The whole map is tried first. After a refusal each field is retried alone; fields accepted
    // alone stay written, and the clip is still counted once as refused and returns false. When
    // every field is accepted alone, the message names "the metadata".
    tilo::check_cancelled(ui);
    if (clip.SetMetadata(values))
        return true;
    QStringList fields;
    for (auto it = values.begin(); it != values.end(); ++it) {
        tilo::check_cancelled(ui);
        nlohmann::ordered_json one;
        one[it.key()] = it.value();
        if (!clip.SetMetadata(one))
            fields << QString::fromStdString(it.key());
    }
    log::ko_status(ui, QStringLiteral("Impossible to sync metadata for clip ") + name);
    refused(ui, tally,
            fields.isEmpty() ? QStringLiteral("the metadata")
                             : QStringLiteral("the field(s) ") + fields.join(QStringLiteral(", ")),
            name);
    return false;
}

} // namespace

bool _metadata_sync(tilo::JobChannel* ui, const ResolvePtr& project, const dvr::Folder& folder,
                    const SilverstackPtr& silverstack, const std::optional<QString>& shooting_day,
                    SyncTally* tally) {
    // Any failure below, in a subfolder or a clip, leaves this false.
    bool result = true;
    const auto subs = folder.GetSubFolders();
    // A day passed down by the parent is given to one subfolder only; the others get this folder's
    // own date, taken from its name, only when it has subfolders. A folder named "DAY01_240612"
    // holding bins A and B, reached from the root with no day, passes its name to both.
    std::optional<QString> held = shooting_day;
    std::optional<QString> own_date;
    if (!subs.empty())
        own_date = _get_date(folder.GetName());
    // Last in the application's order first: that one inherits the day this folder received.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        const std::optional<QString> day = held ? held : own_date;
        // One folder's failure is not undone by a later folder's success.
        if (!_metadata_sync(ui, project, it->second, silverstack, day, tally))
            result = false;
        held.reset();
    }
    // Clips of a folder that has subfolders get no shooting day; a leaf folder's clips get the day
    // passed in.
    const std::optional<QString> clip_day = subs.empty() ? shooting_day : std::nullopt;

    for (const auto& [position, clip] : folder.GetClips()) {
        tilo::check_cancelled(ui);
        // Sound clips and other non-video types get neither metadata nor flags.
        if (!is_video(clip.GetClipProperty(QStringLiteral("Type"))))
            continue;
        const ssa::LibraryRecord* record = _find_silverstack_clip(clip, silverstack);
        if (!record) {
            // Renders and other videos from outside the library are simply not ours.
            log::info(ui, QStringLiteral(
                              "Metadata import: unable to find clip %1 in Silverstack database")
                              .arg(clip.GetClipProperty(QStringLiteral("Clip Name"))));
            continue;
        }
        const nlohmann::ordered_json values = metadata_map(*record, clip_day);
        const QString name = record->name();
        tilo::check_cancelled(ui);
        // Flag 1 adds Green, anything else clears Green; a refusal of either is counted, yet the
        // metadata below is still written.
        if ((*record)["flag"].toInt() == 1) {
            if (!clip.AddFlag(QStringLiteral("Green"))) {
                refused(ui, tally, QStringLiteral("the Green flag"), name);
                result = false;
            }
        } else if (!clip.ClearFlags(QStringLiteral("Green"))) {
            refused(ui, tally, QStringLiteral("clearing the Green flag"), name);
            result = false;
        }
        if (write_metadata(ui, clip, values, name, tally)) {
            log::ok(ui, QStringLiteral("Synced metadata for clip ") + name);
            tilo::status(ui, QStringLiteral("Synced metadata for clip: ") + name);
            if (tally)
                ++tally->metadata;
        } else {
            result = false;
        }
    }
    return result;
}

bool _cue_sync(tilo::JobChannel* ui, const dvr::Clip& item, const ssa::LibraryRecord& record,
               const SilverstackPtr& silverstack, SyncTally* tally) {
    // A failed fetch throws out of sync.
    const auto cues = silverstack->FetchCuePoints(record);
    if (!cues)
        throw std::runtime_error(cues.error().toStdString());
    bool all = true;
    std::optional<std::map<int, nlohmann::json>> there;
    for (const ssa::CueRecord& cue : *cues) {
        tilo::check_cancelled(ui);
        const long long frame = cue.frame.toLongLong();
        // Truncated and then one added: 0.0 gives 1 frame, 2.7 gives 3.
        const long long duration = static_cast<long long>(std::trunc(cue.duration.toDouble())) + 1;
        if (item.AddMarker(frame, QStringLiteral("Blue"), cue.type,
                           cue.name.isNull() ? QString() : cue.name.toString(), duration,
                           QString())) {
            if (tally)
                ++tally->markers;
            continue;
        }
        // The application keeps one marker per frame: one there already (an earlier sync) is
        // not a refusal.
        if (!there)
            there = item.GetMarkers();
        if (there->count(static_cast<int>(frame)))
            continue;
        refused(ui, tally, QStringLiteral("the marker at frame %1").arg(frame), record.name());
        all = false;
    }
    return all;
}

namespace {
void marked(tilo::JobChannel* ui, const QString& name) {
    log::ok(ui, QStringLiteral("Synced markers for clip ") + name);
    tilo::status(ui, QStringLiteral("Synced markers for clip: ") + name);
}
} // namespace

QStringList _timelines_cue_sync(tilo::JobChannel* ui, const ResolvePtr& project,
                                const SilverstackPtr& silverstack, SyncTally* tally) {
    // Timelines and tracks are numbered from 1. A clip used in several timeline items is synced
    // once per item.
    QStringList handled;
    const int timelines = project->project.GetTimelineCount();
    for (int t = 1; t <= timelines; ++t) {
        const dvr::Timeline timeline = project->project.GetTimelineByIndex(t);
        const int tracks = timeline.GetTrackCount(QStringLiteral("video"));
        for (int track = 1; track <= tracks; ++track) {
            const auto items = timeline.GetItemListInTrack(QStringLiteral("video"), track);
            if (!items)
                throw dvr::MissingAnswer("GetItemListInTrack");
            for (const dvr::Clip& item : *items) {
                tilo::check_cancelled(ui);
                const ssa::LibraryRecord* record = _find_silverstack_clip(item, silverstack);
                if (!record)
                    continue;
                const bool all = _cue_sync(ui, item, *record, silverstack, tally);
                // Recorded even when some markers were refused, so the media pool pass does not
                // retry the clip.
                handled << item.GetName();
                if (all)
                    marked(ui, record->name());
            }
        }
    }
    return handled;
}

QStringList _media_pool_cue_sync(tilo::JobChannel* ui, const ResolvePtr& project,
                                 const dvr::Folder& folder, const SilverstackPtr& silverstack,
                                 QStringList handled, SyncTally* tally) {
    // Subfolders first, depth first; the handled list passes through each call and back. Clips are
    // matched to it by exact name.
    for (const dvr::Folder& sub : folder.GetSubFolderList())
        handled = _media_pool_cue_sync(ui, project, sub, silverstack, std::move(handled), tally);
    for (const dvr::Clip& clip : folder.GetClipList()) {
        tilo::check_cancelled(ui);
        if (!is_video(clip.GetClipProperty(QStringLiteral("Type"))))
            continue;
        const QString name = clip.GetName();
        if (handled.contains(name))
            continue;
        const ssa::LibraryRecord* record = _find_silverstack_clip(clip, silverstack);
        if (!record)
            continue;
        const bool all = _cue_sync(ui, clip, *record, silverstack, tally);
        handled << name;
        if (all)
            marked(ui, record->name());
    }
    return handled;
}

bool sync(tilo::JobChannel* ui, const SyncParams& p) {
    SilverstackPtr silverstack = p.silverstack;
    ResolvePtr project = p.project;
    const bool metadata_only = p.metadata_only;
    const bool clip_files_only = p.clip_files_only;
    // Without a project or connection in the parameters, project 0 is opened and a new connection
    // made.
    if (!project)
        project = tilo::resolve_access::open_project(0);
    if (!silverstack)
        silverstack = tilo::silverstack_access::connect();
    // Nothing to sync with: the openers have said why.
    if (!project || !silverstack)
        return false;
    const QString library = silverstack->projectName;
    SyncTally tally;

    try {
        log::info_status(ui, QStringLiteral("Fetching Silverstack Library"));
        const auto fetched = silverstack->fetchLibrary();
        // A failed fetch or an empty library ends the sync before any step and before the closing
        // summary.
        if (!fetched || !silverstack->Library || silverstack->Library->empty()) {
            log::ko_status(ui, QStringLiteral("Error: Unable to fetch Silverstack Library."));
            return false;
        }

        if (!metadata_only) {
            const auto tree = silverstack->fetchFolderStructure();
            if (!tree || !*tree || !silverstack->FolderStructure) {
                log::ko_status(
                    ui, QStringLiteral("Error: Unable to fetch Silverstack clip media info."));
                return false;
            }
            log::info_status(ui,
                             QStringLiteral("Syncing Silverstack Library to Davinci Resolve..."));
            // Media are mirrored under the source folder, while metadata and markers below start
            // at RootFolder.
            const bool media_ok = _media_sync(ui, project, project->getSourceFolder(), silverstack,
                                              *silverstack->FolderStructure, &tally);
            // A cancel during the last call of a step is seen before that step's success line.
            tilo::check_cancelled(ui);
            if (media_ok)
                log::ok_status(
                    ui,
                    QStringLiteral("Silverstack Library %1 synced to DaVinci Resolve project %2")
                        .arg(library, project->projectName));
            else
                log::ko_status(ui, QStringLiteral("Error: %1 import(s) into DaVinci Resolve "
                                                  "project %2 failed.")
                                       .arg(tally.refused_imports)
                                       .arg(project->projectName));
        }

        if (!clip_files_only) {
            // A refused write does not keep the markers of the other clips from being synced.
            const bool stored =
                _metadata_sync(ui, project, project->RootFolder, silverstack, std::nullopt, &tally);
            const QStringList handled = _timelines_cue_sync(ui, project, silverstack, &tally);
            // The returned list is not needed after this last pass.
            _media_pool_cue_sync(ui, project, project->RootFolder, silverstack, handled, &tally);
            tilo::check_cancelled(ui);
            if (stored && tally.refused_writes == 0)
                log::ok_status(
                    ui, QStringLiteral("Metadata successfully imported from Silverstack Library %1")
                            .arg(library));
            else
                log::ko_status(
                    ui, QStringLiteral("Error: Unable to sync metadata. You might watn to check."));
        }
        // Checked once more so a cancel after the last step is never followed by the success lines
        // below.
        tilo::check_cancelled(ui);
    } catch (const tilo::JobCancelled&) {
        // Never a success line after a cancel: the last one says what was done.
        log::warn_status(ui,
                         QStringLiteral("DaVinci Resolve sync cancelled: %1.").arg(tally.done()));
        // Only cancellation gets this line; other exceptions leave sync without a summary.
        throw;
    }

    // Any refusal in any step makes the whole sync false, even when a step's own line reported
    // success.
    if (tally.refused_imports || tally.refused_writes) {
        log::ko_status(ui, QStringLiteral("DaVinci Resolve sync using Silverstack Library %1 ended "
                                          "with errors: %2 import(s) and %3 write(s) refused; %4.")
                               .arg(library)
                               .arg(tally.refused_imports)
                               .arg(tally.refused_writes)
                               .arg(tally.done()));
        return false;
    }
    log::ok_status(
        ui, QStringLiteral("DaVinci Resolve was synced using Silverstack Library %1").arg(library));
    return true;
}

} // namespace processes::resolve
