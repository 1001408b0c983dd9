#pragma once
// LUT metadata header: reads the lattice size and an earlier header from a ".cube" file,
// and rewrites the file with a fresh header under a name built from the metadata.

#include "tilo/job_channel.h"
#include "tilo/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

namespace processes::lut {

// Form field names; all but path and noreplace are also the keys written into the header.
inline const QString LUT_PATH = QStringLiteral("path");
inline const QString LUT_SIZE = QStringLiteral("LUTSize");
inline const QString LUT_NAME = QStringLiteral("Look");
inline const QString LUT_PROJECT = QStringLiteral("ProjectName");
inline const QString LUT_CREATED_BY = QStringLiteral("LookCreatedBy");
inline const QString LUT_COLORSPACE_IN = QStringLiteral("ColorspaceIn");
inline const QString LUT_COLORSPACE_OUT = QStringLiteral("ColorspaceOut");
inline const QString LUT_DRT = QStringLiteral("DRT");
inline const QString LUT_NO_REPLACE = QStringLiteral("noreplace");

inline const QString LUT_HEADER_BEGIN = QStringLiteral("# ---------Renamed with Talvoren---------");
inline const QString LUT_HEADER_END = QStringLiteral("# ----------Begin original file----------");

// No real cube comes near this size (a 65-point cube is about 7 MB): a larger file is refused
// before it is read.
inline constexpr qint64 LUT_MAX_BYTES = 256LL * 1024 * 1024;

// Why a file of `bytes` bytes is refused unread ("NAME is too large..."); no value when its
// size is acceptable.
std::optional<QString> too_large(const QString& name, qint64 bytes);

// The header keys that read_file looks up in the text, in the order it reports them.
inline const QStringList LUT_READ_KEYS = {LUT_NAME,          LUT_PROJECT,        LUT_CREATED_BY,
                                          LUT_COLORSPACE_IN, LUT_COLORSPACE_OUT, LUT_DRT};

// The metadata a stamp writes, as entered in the form (or given on the command line).
struct Header {
    QString size;           // LUTSize
    QString look;           // Look
    QString project;        // ProjectName
    QString created_by;     // LookCreatedBy
    QString colorspace_in;  // ColorspaceIn
    QString colorspace_out; // ColorspaceOut
    QString drt;            // DRT
};

// What the LUT page hands the stamp job.
struct StampParams {
    QString path; // the LUT file to stamp
    Header header;
    bool keep_source = false; // "Create copy": the source file stays
};

// The text with lone carriage returns turned into line feeds when it holds no line feed
// at all (old Mac exports); any other text as it is.
QByteArray with_line_feeds(QByteArray text);
// Number of data lines (three numbers separated by white space, anywhere in the line)
// in UTF-8 text split at line feeds.
qint64 count_data_lines(const QByteArray& text);
// Cube root of the data-line count, rounded to the nearest integer (halves to even).
int lattice_size(const QByteArray& text);
// The value of one header key in UTF-8 text; no value when no line holds the key.
std::optional<QString> header_value(const QByteArray& text, const QString& key);

// Why read_file has no values: no file at the path, or the reason it could not be read or
// is not valid UTF-8 text.
struct ReadError {
    bool not_a_file = false;
    QString reason;
};
// Reads a LUT file: the six header keys (invalid QVariant when absent) and LUTSize (int).
tilo::Result<QVariantMap, ReadError> read_file(const QString& path);

// Why a stamp with `size` (as entered) must be refused for a file whose lattice has
// `lattice` points per side; no value when they agree.
std::optional<QString> size_mismatch(const QString& path, const QString& size, int lattice);

// The stamped file's name (no folder).
QString stamped_name(const Header& header);

// The stamped text of a file's UTF-8 text (line feeds as with_line_feeds gives them): the
// header, then every line that survives the filter (which drops every line holding "# " and
// one of the nine form field names, as earlier headers of ours do). Throws
// std::runtime_error when a value holds a line break or the filter would drop a data line
// that is not an entry of an earlier header of ours; `path` names the file in that message.
QByteArray stamp_text(const QByteArray& text, const Header& header, const QString& path);

// Writes the stamped file next to the source (a temporary file in that folder, renamed into
// place; another file of the new name goes to the Trash first) and, unless `keep_source`,
// deletes the source once the new file is complete. False when the path is not a file or the
// size entered is not the file's; throws std::runtime_error when reading, writing, trashing
// or deleting fails, and then the source is untouched unless the new file is complete.
bool update_file(tilo::JobChannel* ui, const StampParams& p);

} // namespace processes::lut
