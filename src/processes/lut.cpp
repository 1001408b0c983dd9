#include "processes/lut.h"

#include "tilo/constants.h"
#include "tilo/fs.h"
#include "tilo/log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace processes::lut {

namespace {

// White space as the number rule sees it, byte by byte (ASCII only: data lines are ASCII).
inline bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1f);
}
inline bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// A whole token of the form -?\d+(\.\d+)?([eE][+-]?\d+)?
bool is_number(const char* p, const char* e) {
    if (p < e && *p == '-')
        ++p;
    const char* d = p;
    while (p < e && is_digit(static_cast<unsigned char>(*p)))
        ++p;
    if (p == d)
        return false;
    if (p < e && *p == '.') {
        const char* f = ++p;
        while (p < e && is_digit(static_cast<unsigned char>(*p)))
            ++p;
        if (p == f)
            return false;
    }
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < e && (*p == '+' || *p == '-'))
            ++p;
        const char* x = p;
        while (p < e && is_digit(static_cast<unsigned char>(*p)))
            ++p;
        if (p == x)
            return false;
    }
    return p == e;
}

// Strict UTF-8 check (no overlong forms, surrogates or code points past U+10FFFF),
// the same bytes a strict decoder accepts.
bool valid_utf8(const QByteArray& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* e = s + bytes.size();
    while (s < e) {
        // ASCII runs are the whole of a data body: skip them eight bytes at a time.
        while (e - s >= 8) {
            std::uint64_t w;
            std::memcpy(&w, s, 8);
            if (w & 0x8080808080808080ULL)
                break;
            s += 8;
        }
        if (s == e)
            break;
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (e - s <= n)
            return false;
        if (s[1] < lo || s[1] > hi)
            return false;
        for (int i = 2; i <= n; ++i)
            if (s[i] < 0x80 || s[i] > 0xBF)
                return false;
        s += n + 1;
    }
    return true;
}

QByteArray read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()).toStdString());
    // One read into a buffer of the file's size: several times faster than readAll on a
    // 65-point cube. readAll still covers files whose size is not known in advance.
    QByteArray text;
    const qint64 size = f.size();
    if (const auto refused = too_large(path, size))
        throw std::runtime_error(refused->toStdString());
    if (size > 0) {
        text.resize(size);
        qint64 got = 0;
        while (got < size) {
            const qint64 n = f.read(text.data() + got, size - got);
            if (n <= 0)
                break;
            got += n;
        }
        text.resize(got);
        if (got == size)
            text += f.readAll(); // grew while being read
    } else {
        text = f.readAll();
    }
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()).toStdString());
    if (!valid_utf8(text))
        throw std::runtime_error(
            QStringLiteral("%1 is not a text LUT file (not valid UTF-8).").arg(path).toStdString());
    return with_line_feeds(std::move(text));
}

bool is_quote(char32_t c) {
    return c == U'`' || c == U'\'' || c == U'"' || c == 0x201C || c == 0x201D || c == 0x2018 ||
           c == 0x2019;
}

// Line breaks of a "split at any line break" (\r\n counts once).
bool is_line_break(QChar c) {
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == '\v' || u == '\f' || u == 0x1c || u == 0x1d ||
           u == 0x1e || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString value_from_line(QString line, const QString& key) {
    line.remove(key);
    // Drop the "# : " lead-in. Letters of any script are kept, not only ASCII ones, so that
    // a look named "Été" reads back whole.
    qsizetype i = 0;
    while (i < line.size()) {
        char32_t cp = line.at(i).unicode();
        qsizetype width = 1;
        if (line.at(i).isHighSurrogate() && i + 1 < line.size() &&
            line.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(line.at(i), line.at(i + 1));
            width = 2;
        }
        if (QChar::isLetterOrNumber(cp) || is_quote(cp))
            break;
        i += width;
    }
    line = line.mid(i).trimmed();
    qsizetype b = 0, e = line.size();
    while (b < e && is_quote(line.at(b).unicode()))
        ++b;
    while (e > b && is_quote(line.at(e - 1).unicode()))
        --e;
    return line.mid(b, e - b);
}

// An entry line of an earlier header of ours ("# Key: value"): the stamp replaces it.
bool own_header_line(std::string_view line, const std::vector<QByteArray>& keys) {
    for (const QByteArray& k : keys) {
        const std::string_view key(k.constData(), size_t(k.size()));
        if (line.size() > key.size() + 1 && line.substr(0, key.size()) == key &&
            line[key.size()] == ':')
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> too_large(const QString& name, qint64 bytes) {
    if (bytes <= LUT_MAX_BYTES)
        return std::nullopt;
    constexpr qint64 MB = 1024 * 1024;
    return QStringLiteral("%1 is too large for a LUT file (%2 MB; the largest accepted is %3 MB).")
        .arg(name)
        .arg((bytes + MB - 1) / MB)
        .arg(LUT_MAX_BYTES / MB);
}

QByteArray with_line_feeds(QByteArray text) {
    // Old Mac exports end their lines in a carriage return alone: without this, the whole
    // file is one line, which the comment filter would drop with the lattice in it.
    if (!text.contains('\n') && text.contains('\r'))
        text.replace('\r', '\n');
    return text;
}

qint64 count_data_lines(const QByteArray& text) {
    const char* p = text.constData();
    const char* end = p + text.size();
    qint64 count = 0;
    while (p < end) {
        // A data line holds three numbers separated by white space anywhere. Searching for
        // that pattern at any position comes down to three consecutive tokens where the first
        // ends in a digit, the middle one is a whole number and the last starts with one.
        const char* prev_end = nullptr;
        const char* mid_b = nullptr;
        const char* mid_e = nullptr;
        bool hit = false;
        while (p < end && *p != '\n') {
            if (is_space(static_cast<unsigned char>(*p))) {
                ++p;
                continue;
            }
            const char* b = p;
            while (p < end && *p != '\n' && !is_space(static_cast<unsigned char>(*p)))
                ++p;
            if (prev_end && is_digit(static_cast<unsigned char>(prev_end[-1])) &&
                is_number(mid_b, mid_e)) {
                const char* q = b;
                if (q < p && *q == '-')
                    ++q;
                if (q < p && is_digit(static_cast<unsigned char>(*q))) {
                    hit = true;
                    break;
                }
            }
            prev_end = mid_e;
            mid_b = b;
            mid_e = p;
        }
        if (hit) {
            ++count;
            p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            if (!p)
                break;
        }
        ++p; // past the line feed
    }
    return count;
}

int lattice_size(const QByteArray& text) {
    const qint64 n = count_data_lines(text);
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    return static_cast<int>(std::nearbyint(std::cbrt(static_cast<double>(n))));
}

std::optional<QString> header_value(const QByteArray& text, const QString& key) {
    const QByteArray k = key.toUtf8();
    if (k.isEmpty())
        return std::nullopt;
    // std::string_view::find is far quicker than QByteArray::indexOf on megabytes of data.
    const size_t found = std::string_view(text.constData(), static_cast<size_t>(text.size()))
                             .find(std::string_view(k.constData(), static_cast<size_t>(k.size())));
    if (found == std::string_view::npos)
        return std::nullopt;
    const auto pos = static_cast<qsizetype>(found);
    // The first occurrence lies in the first line that holds the key. Cut around it at line
    // feeds, then at every other line break inside that piece.
    const qsizetype start = pos == 0 ? 0 : text.lastIndexOf('\n', pos - 1) + 1;
    qsizetype stop = text.indexOf('\n', pos);
    if (stop < 0)
        stop = text.size();
    const QString piece = QString::fromUtf8(text.constData() + start, stop - start);
    qsizetype b = 0;
    while (b <= piece.size()) {
        qsizetype e = b;
        while (e < piece.size() && !is_line_break(piece.at(e)))
            ++e;
        const QString line = piece.mid(b, e - b);
        if (line.contains(key))
            return value_from_line(line, key);
        if (e >= piece.size())
            break;
        b = e + 1;
        if (piece.at(e) == u'\r' && b < piece.size() && piece.at(b) == u'\n')
            ++b;
    }
    return std::nullopt;
}

tilo::Result<QVariantMap, ReadError> read_file(const QString& path) {
    using R = tilo::Result<QVariantMap, ReadError>;
    if (!QFileInfo(path).isFile())
        return R::failure({.not_a_file = true, .reason = {}});
    try {
        const QByteArray text = read_text(path);
        QVariantMap out;
        for (const QString& key : LUT_READ_KEYS) {
            const auto v = header_value(text, key);
            out.insert(key, v ? QVariant(*v) : QVariant());
        }
        out.insert(LUT_SIZE, lattice_size(text));
        return out;
    } catch (const std::exception& e) {
        return R::failure({.not_a_file = false, .reason = QString::fromUtf8(e.what())});
    }
}

QString stamped_name(const Header& h) {
    return QStringList{h.project, h.look, h.colorspace_in, h.colorspace_out, h.size}.join(u'_') +
           QStringLiteral(".cube");
}

namespace {

// The header's entries, key and value, in the order they are written.
std::vector<std::pair<QString, QString>> header_entries(const Header& h) {
    return {{LUT_SIZE, h.size},
            {LUT_NAME, h.look},
            {LUT_PROJECT, h.project},
            {LUT_CREATED_BY, h.created_by},
            {LUT_COLORSPACE_IN, h.colorspace_in},
            {LUT_COLORSPACE_OUT, h.colorspace_out},
            {LUT_DRT, h.drt}};
}

// The new header: the two markers around one "# Key: value" line per entry. A value with a
// line break would spill into the LUT body, so it is refused.
QByteArray header_block(const Header& h) {
    QByteArray header = LUT_HEADER_BEGIN.toUtf8() + '\n';
    for (const auto& [key, value] : header_entries(h)) {
        for (QChar c : value)
            if (is_line_break(c))
                throw std::runtime_error(QStringLiteral("The value of %1 contains a line break.")
                                             .arg(key)
                                             .toStdString());
        header += "# " + key.toUtf8() + ": " + value.toUtf8() + '\n';
    }
    header += LUT_HEADER_END.toUtf8() + '\n';
    return header;
}

// Every key a header of ours may hold, including the form's own entries that never reach the
// header: lines naming any of them belong to an earlier stamp.
const QStringList LUT_FORM_KEYS = {LUT_PATH,           LUT_SIZE,       LUT_NAME,
                                   LUT_PROJECT,        LUT_CREATED_BY, LUT_COLORSPACE_IN,
                                   LUT_COLORSPACE_OUT, LUT_DRT,        LUT_NO_REPLACE};

// Appends to `out` the lines of `text` that survive the filter, each with its line feed:
// every earlier header line goes, so stamping twice leaves one header. Returns the number of
// data lines dropped with a comment that is not an entry of an earlier header of ours.
qint64 append_surviving_lines(QByteArray& out, const QByteArray& text) {
    std::vector<QByteArray> drop = {LUT_HEADER_BEGIN.toUtf8(), LUT_HEADER_END.toUtf8()};
    std::vector<QByteArray> entries;
    for (const QString& key : LUT_FORM_KEYS) {
        drop.push_back("# " + key.toUtf8());
        entries.push_back("# " + key.toUtf8());
    }
    qint64 lost = 0;
    // Every pattern holds a number sign, so only lines with one need a look: jump from
    // number sign to number sign and copy the runs of kept lines between dropped ones.
    const char* begin = text.constData();
    const char* end = begin + text.size();
    const char* run = begin; // start of the pending run of kept lines
    bool last_kept = true;   // the text after the last line feed survives
    const char* p = begin;
    while (p < end) {
        const char* hash = static_cast<const char*>(std::memchr(p, '#', size_t(end - p)));
        if (!hash)
            break;
        const char* ls = hash;
        while (ls > begin && ls[-1] != '\n')
            --ls;
        const char* le = static_cast<const char*>(std::memchr(hash, '\n', size_t(end - hash)));
        if (!le)
            le = end;
        const std::string_view line(ls, size_t(le - ls));
        const bool dropped = std::any_of(drop.begin(), drop.end(), [&](const QByteArray& d) {
            return line.find(std::string_view(d.constData(), size_t(d.size()))) !=
                   std::string_view::npos;
        });
        if (dropped) {
            if (!own_header_line(line, entries))
                lost += count_data_lines(QByteArray::fromRawData(ls, qsizetype(le - ls)));
            out.append(run, ls - run);
            run = le < end ? le + 1 : end;
            if (le == end)
                last_kept = false;
        }
        p = le < end ? le + 1 : end;
    }
    out.append(run, end - run);
    // Each surviving line gets a line feed: the lines before the last already carry theirs.
    if (last_kept)
        out += '\n';
    return lost;
}

// The stamped file's path: its name in the source's folder. The name is built from form
// values, which may come from another LUT's header: a separator would send the file into
// another folder.
QString stamped_path(const QString& source, const Header& h) {
    const QString name = stamped_name(h);
    if (name.contains(u'/') || name.contains(QChar(0)))
        throw std::runtime_error(
            QStringLiteral("The new LUT name \"%1\" contains a slash.").arg(name).toStdString());
    const qsizetype slash = source.lastIndexOf(u'/');
    return slash < 0 ? name : source.left(slash + 1) + name;
}

// True when the file at `path` holds exactly `text`: replacing it loses nothing.
bool holds(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.size() == text.size() && f.open(QIODevice::ReadOnly) && f.readAll() == text;
}

// The new file is complete on disk (a temporary file in the same folder, renamed into place)
// before the source may go. Never written straight into the target: a full disk would leave
// the only copy cut short. Another file of the new name goes to the Trash, not into oblivion.
void write_whole(tilo::JobChannel* ui, const QString& path, const QString& source,
                 const QByteArray& text) {
    QSaveFile f(path);
    auto refuse = [&](const QString& why) {
        f.cancelWriting();
        return std::runtime_error(QStringLiteral("Cannot write %1: %2. Nothing was written and "
                                                 "the original file is kept.")
                                      .arg(path, why)
                                      .toStdString());
    };
    if (!f.open(QIODevice::WriteOnly))
        throw refuse(f.errorString());
    // Flushed before anything is trashed, so that a full disk is found with the target intact.
    // A short write leaves Qt's text at "Unknown error"; the system's says "No space left".
    errno = 0;
    const bool written = f.write(text) == text.size() && f.flush();
    const int write_errno = errno;
    if (!written)
        throw refuse(write_errno ? tilo::fs::error_message(write_errno) : f.errorString());
    if (QFileInfo::exists(path) && !tilo::fs::same_entry(path, source) && !holds(path, text)) {
        try {
            tilo::fs::trash(path);
        } catch (const std::exception& e) {
            throw refuse(QStringLiteral("the file of that name could not be moved to the "
                                        "Trash (%1)")
                             .arg(QString::fromUtf8(e.what())));
        }
        tilo::log::info(ui, QStringLiteral("Replaced %1: moved to the Trash.").arg(path));
    }
    if (!f.commit())
        throw std::runtime_error(QStringLiteral("Cannot write %1: %2. The original file is kept.")
                                     .arg(path, f.errorString())
                                     .toStdString());
}

void remove_source(tilo::JobChannel* ui, const QString& path, const QString& new_path) {
    QFile src(path);
    if (!src.remove())
        throw std::runtime_error(QStringLiteral("%1 was written, but the original %2 could not be "
                                                "removed: %3")
                                     .arg(new_path, path, src.errorString())
                                     .toStdString());
    tilo::card_line(ui, tlv::MARK_OK + QStringLiteral("Original removed: ") + path);
}

} // namespace

std::optional<QString> size_mismatch(const QString& path, const QString& size, int lattice) {
    bool number = false;
    const int entered = size.trimmed().toInt(&number);
    if (lattice > 0 && number && entered == lattice)
        return std::nullopt;
    const QString lattice_text = lattice > 0 ? QStringLiteral("a %1-point lattice").arg(lattice)
                                             : QStringLiteral("no lattice");
    return QStringLiteral("The LUT size \"%1\" does not match %2, which holds %3. Nothing was "
                          "written.")
        .arg(size, path, lattice_text);
}

QByteArray stamp_text(const QByteArray& text, const Header& header, const QString& path) {
    QByteArray out = header_block(header);
    out.reserve(out.size() + text.size() + 1);
    const qint64 lost = append_surviving_lines(out, text);
    // A stamp must never cost the LUT a point of its lattice.
    if (lost > 0)
        throw std::runtime_error(
            QStringLiteral("%1 was not stamped: the header filter would drop %2 data line(s) "
                           "that share a line with a comment. Nothing was written and the "
                           "original file is kept.")
                .arg(path)
                .arg(lost)
                .toStdString());
    return out;
}

bool update_file(tilo::JobChannel* ui, const StampParams& p) {
    if (p.path.isEmpty()) {
        tilo::log::ko(ui, QStringLiteral("No LUT file chosen."));
        return false;
    }
    if (!QFileInfo(p.path).isFile()) {
        tilo::log::ko(ui, QStringLiteral("LUT file not found:"), p.path);
        return false;
    }
    QString new_path;
    try {
        const QByteArray text = read_text(p.path);
        // The size goes into the name and the header: one that is not the file's would
        // mislabel the look for everyone downstream.
        if (const auto wrong = size_mismatch(p.path, p.header.size, lattice_size(text))) {
            tilo::log::ko_status(ui, *wrong);
            return false;
        }
        const QByteArray out = stamp_text(text, p.header, p.path);
        new_path = stamped_path(p.path, p.header);
        write_whole(ui, new_path, p.path, out);
        tilo::log::data(nullptr, new_path);
        tilo::log::data(nullptr, p.path);

        // Another spelling of the same file (a case-insensitive volume, a doubled slash) is
        // the file just written: never delete it.
        if (!p.keep_source && new_path != p.path && !tilo::fs::same_entry(new_path, p.path))
            remove_source(ui, p.path, new_path);
    } catch (const std::exception& e) {
        // The card's status line says why, not only its error box.
        tilo::status(ui, QString::fromUtf8(e.what()));
        throw;
    }
    const QString written = QStringLiteral("LUT written to ") + new_path;
    tilo::card_line(ui, tlv::MARK_OK + written);
    tilo::status(ui, written);
    return true;
}

} // namespace processes::lut
