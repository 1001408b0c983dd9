#pragma once
// The settings file: fourteen members in a fixed order, 4-blank indent, ASCII with \u escapes,
// no line feed after the closing brace. Writes are atomic (temporary file, then rename).

#include "tilo/result.h"
#include "tilo/settings_values.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace tlv::settings_file {

// The file's bytes for a record.
QByteArray serialize(const SettingsValues& v);

// Writes the bytes through a temporary file renamed over `path`, so that a crash or a full
// disk leaves the previous file whole. Creates the folder. Raises std::runtime_error.
void write(const QString& path, const SettingsValues& v);

// A member whose value has the wrong type: it is not read, and the file must be left as it is
// until the user saves a change, so that the value is not lost unseen.
struct Unread {
    QString key;
    QString reason; // "a number where a text is expected"
};

// What reading found.
struct ReadResult {
    // The record when the file held a non-empty JSON object.
    std::optional<SettingsValues> data;
    // Members of data that could not be read (a text where a list is expected is read as a
    // one-item list, not listed here).
    std::vector<Unread> unread;
    // Set when the file could not be read or parsed: the message and line for the user.
    std::optional<QString> error;
    int line = 0;
};

// Parses bytes: a non-object or empty object is no data; members not named are ignored, a
// missing or null member reads as empty.
ReadResult parse(const QByteArray& bytes);
// Reads and parses a file (an unreadable file is an error with line 0).
ReadResult read(const QString& path);

// Deletes the file (a reset); on failure returns the reason ("[Errno 2] No such file or
// directory: 'PATH'"), else no value.
tilo::Result<bool> remove(const QString& path);

} // namespace tlv::settings_file
