// LTO report verification: CSV reading, clip-to-row matching and the check itself.

#include "processes/lto.h"

#include "processes/silverstack.h"
#include "tilo/fs.h"
#include "tilo/log.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

namespace processes::lto {

namespace log = tilo::log;
using SilverstackAccess::TreeNode;

// ---- CSV -------------------------------------------------------------------------------

namespace {

const QChar DELIMITERS[] = {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')};

// Lines of the sample, split outside quotes; a final line cut off by the sample's end is
// dropped when there is another line to judge by.
QStringList sample_lines(const QString& sample, bool cut) {
    QStringList lines;
    QString line;
    bool quoted = false;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        const QChar c = sample[i];
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r'))) {
            if (!line.trimmed().isEmpty())
                lines << line;
            line.clear();
            continue;
        }
        line += c;
    }
    if (!line.trimmed().isEmpty() && (!cut || lines.isEmpty()))
        lines << line;
    return lines;
}

int count_outside_quotes(const QString& line, QChar d) {
    int n = 0;
    bool quoted = false;
    for (QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == d)
            ++n;
    }
    return n;
}

} // namespace

QChar detect_delimiter(const QString& sample) {
    const QString head = sample.left(1024);
    const QStringList lines = sample_lines(head, sample.size() > head.size());
    std::optional<QChar> best;
    int best_score = 0, best_mode = 0;
    for (QChar d : DELIMITERS) {
        // The most frequent non-zero count per line, and how many lines have it.
        std::map<int, int> freq;
        for (const QString& l : lines)
            if (int n = count_outside_quotes(l, d); n > 0)
                ++freq[n];
        int mode = 0, score = 0;
        for (const auto& [n, f] : freq)
            if (f > score || (f == score && n > mode))
                mode = n, score = f;
        if (score == 0)
            continue;
        if (score > best_score || (score == best_score && mode > best_mode)) {
            best = d;
            best_score = score;
            best_mode = mode;
        }
    }
    if (!best)
        throw std::runtime_error("Could not determine the delimiter of the csv file");
    return *best;
}

std::vector<QStringList> parse_csv(const QString& text, QChar delimiter, int* unclosed_line) {
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;      // inside a quoted field
    bool row_started = false; // the current row has at least one character
    int line = 1, quote_line = 0;
    const qsizetype n = text.size();
    auto end_row = [&] {
        row << field;
        field.clear();
        // A line with nothing on it is no row at all.
        if (row_started)
            rows.push_back(std::move(row));
        row = QStringList();
        row_started = false;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n'))
            ++line;
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
            quote_line = line;
            row_started = true;
        } else if (c == delimiter) {
            row << field;
            field.clear();
            row_started = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            end_row();
        } else {
            field += c;
            row_started = true;
        }
    }
    if (row_started || !field.isEmpty())
        end_row();
    if (unclosed_line)
        *unclosed_line = quoted ? quote_line : 0;
    return rows;
}

// ---- Matching --------------------------------------------------------------------------

namespace {

class Automaton {
public:
    explicit Automaton(const QStringList& patterns) {
        // The trie never has more edges than the patterns have characters, so the edge table is
        // sized once (about two thirds full at most) and never grows.
        size_t chars = 0;
        for (const QString& p : patterns)
            chars += size_t(p.size());
        _capacity = chars + chars / 2 + 16;
        _keys.assign(_capacity, 0);
        _values.resize(_capacity);
        _nodes.reserve(chars + 1);
        _nodes.push_back({});
        _same_next.assign(size_t(patterns.size()), -1);
        for (qsizetype p = 0; p < patterns.size(); ++p)
            insert(patterns[p], static_cast<int>(p));
        link(patterns);
    }

    // Calls hit(pattern) for every pattern occurring in the text; stops when hit returns true.
    template <typename Hit> void scan(const QString& text, Hit&& hit) const {
        int s = 0;
        for (QChar qc : text) {
            const char16_t c = qc.unicode();
            int next;
            while ((next = child(s, c)) < 0 && s != 0)
                s = _nodes[s].fail;
            s = next < 0 ? 0 : next;
            for (int o = _nodes[s].out >= 0 ? s : _nodes[s].dict; o > 0; o = _nodes[o].dict)
                for (int p = _nodes[o].out; p >= 0; p = _same_next[p])
                    if (hit(p))
                        return;
        }
    }

private:
    struct Node {
        int fail = -1; // -1 until linked
        int dict = 0;  // nearest proper suffix node that ends a pattern (0: none)
        int out = -1;  // first pattern ending here; the rest through _same_next
    };

    // Edges live in one open-addressing table (linear probing): a lookup is a multiply and,
    // nearly always, one cache line, where a node-based map costs a pointer chase per step.
    // Key 0 marks a free slot, so stored keys are offset by one.
    static quint64 key(int node, char16_t c) { return ((quint64(quint32(node)) << 16) | c) + 1; }

    size_t slot(quint64 k) const {
        // Multiply-shift maps the mixed key onto [0, capacity) without a division.
        const quint64 h = k * 0x9E3779B97F4A7C15ull;
        return size_t((quint64(quint32(h >> 32)) * _capacity) >> 32);
    }

    int child(int node, char16_t c) const {
        const quint64 k = key(node, c);
        for (size_t i = slot(k);; i = i + 1 == _capacity ? 0 : i + 1) {
            if (_keys[i] == k)
                return _values[i];
            if (_keys[i] == 0)
                return -1;
        }
    }

    void add_edge(int node, char16_t c, int target) {
        const quint64 k = key(node, c);
        size_t i = slot(k);
        while (_keys[i] != 0)
            i = i + 1 == _capacity ? 0 : i + 1;
        _keys[i] = k;
        _values[i] = target;
    }

    void insert(const QString& pattern, int id) {
        int s = 0;
        for (QChar qc : pattern) {
            const char16_t c = qc.unicode();
            int next = child(s, c);
            if (next < 0) {
                next = static_cast<int>(_nodes.size());
                _nodes.push_back({});
                add_edge(s, c, next);
            }
            s = next;
        }
        _same_next[size_t(id)] = _nodes[s].out;
        _nodes[s].out = id;
    }

    // Failure links in order of depth, found by walking every pattern one character deeper per
    // round: a node's failure target is shallower, so it is always linked first. This needs no
    // child lists and no queue.
    void link(const QStringList& patterns) {
        _nodes[0].fail = 0;
        std::vector<int> at(size_t(patterns.size()), 0); // each pattern's node at this depth
        std::vector<int> live(size_t(patterns.size()));
        for (size_t p = 0; p < live.size(); ++p)
            live[p] = int(p);
        for (qsizetype depth = 0; !live.empty(); ++depth) {
            size_t kept = 0;
            for (int p : live) {
                const QString& pattern = patterns[p];
                const char16_t c = pattern[depth].unicode();
                const int u = at[size_t(p)];
                const int v = child(u, c);
                if (_nodes[v].fail < 0) {
                    int f = _nodes[u].fail;
                    int g = -1;
                    if (u != 0)
                        while ((g = child(f, c)) < 0 && f != 0)
                            f = _nodes[f].fail;
                    _nodes[v].fail = g >= 0 ? g : 0;
                    const int fv = _nodes[v].fail;
                    _nodes[v].dict = _nodes[fv].out >= 0 ? fv : _nodes[fv].dict;
                }
                at[size_t(p)] = v;
                if (depth + 1 < pattern.size())
                    live[kept++] = p;
            }
            live.resize(kept);
        }
    }

    std::vector<Node> _nodes;
    std::vector<int> _same_next;
    std::vector<quint64> _keys;
    std::vector<int> _values;
    size_t _capacity = 0;
};

} // namespace

std::vector<qsizetype> first_containing(const QStringList& patterns, const QStringList& texts) {
    std::vector<qsizetype> found(size_t(patterns.size()), -1);
    // Every text contains the empty text; it never enters the automaton.
    QStringList real;
    std::vector<qsizetype> real_index;
    for (qsizetype p = 0; p < patterns.size(); ++p) {
        if (patterns[p].isEmpty()) {
            if (!texts.isEmpty())
                found[size_t(p)] = 0;
        } else {
            real << patterns[p];
            real_index.push_back(p);
        }
    }
    if (real.isEmpty())
        return found;
    const Automaton automaton(real);
    qsizetype left = real.size();
    for (qsizetype t = 0; t < texts.size() && left > 0; ++t)
        automaton.scan(texts[t], [&](int p) {
            qsizetype& slot = found[size_t(real_index[size_t(p)])];
            if (slot < 0) {
                slot = t;
                --left;
            }
            return left == 0;
        });
    return found;
}

std::vector<qsizetype> first_whole_name(const QStringList& basenames, const QStringList& names) {
    // Each row offers its last path component, and every tail that starts after a character
    // that cannot continue a name; the first row offering a text keeps it.
    QHash<QStringView, qsizetype> last_component, tail, folder, stem;
    for (qsizetype r = 0; r < names.size(); ++r) {
        const QStringView name = QStringView(names[r]).trimmed();
        const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
        if (const QStringView last = name.mid(slash + 1);
            !last.isEmpty() && !last_component.contains(last))
            last_component.insert(last, r);
        qsizetype start = 0;
        for (qsizetype i = 0; i < slash; ++i)
            if (name[i] == u'/' || name[i] == u'\\') {
                if (i > start && !folder.contains(name.mid(start, i - start)))
                    folder.insert(name.mid(start, i - start), r);
                start = i + 1;
            }
        if (slash > start && !folder.contains(name.mid(start, slash - start)))
            folder.insert(name.mid(start, slash - start), r);
        if (const QStringView last = name.mid(slash + 1); last.indexOf(u'.') > 0) {
            const QStringView cut = last.left(last.indexOf(u'.'));
            if (!stem.contains(cut))
                stem.insert(cut, r);
        }
        for (qsizetype i = 0; i + 1 < name.size(); ++i)
            if (!name[i].isLetterOrNumber() && !tail.contains(name.mid(i + 1)))
                tail.insert(name.mid(i + 1), r);
    }
    std::vector<qsizetype> found(size_t(basenames.size()), -1);
    for (qsizetype b = 0; b < basenames.size(); ++b) {
        const QStringView base(basenames[b]);
        if (base.isEmpty())
            continue;
        qsizetype row = last_component.value(base, tail.value(base, -1));
        if (row < 0 && !base.contains(u'.'))
            row = folder.value(base, stem.value(base, -1));
        found[size_t(b)] = row;
    }
    return found;
}

std::optional<QString> reverse_hex_bytes(const QString& hex) {
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return std::nullopt;
    for (QChar c : hex)
        if (c.unicode() > 0x7f || !std::isxdigit(static_cast<unsigned char>(c.toLatin1())))
            return std::nullopt;
    QString out;
    out.reserve(hex.size());
    for (qsizetype i = hex.size() - 2; i >= 0; i -= 2)
        out += hex.mid(i, 2);
    return out.toLower();
}

// ---- The check -------------------------------------------------------------------------

namespace {

struct Item {
    QString name;
    std::optional<QString> path;
    QString basename;
    QString checksum;
};

QString read_utf8(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot open csv file %1: %2").arg(path, f.errorString()).toStdString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(
            QStringLiteral("Cannot read csv file %1: %2").arg(path, f.errorString()).toStdString());
    QStringDecoder decode(QStringDecoder::Utf8); // drops a leading byte order mark
    QString text = decode(bytes);
    if (decode.hasError())
        throw std::runtime_error(
            QStringLiteral("The csv file %1 is not UTF-8 text").arg(path).toStdString());
    return text;
}

void write_text(const QString& path, const QString& text) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()).toStdString());
    out.write(text.toUtf8());
    if (!out.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()).toStdString());
}

int first_column(const QStringList& header, const QStringList& fragments) {
    for (qsizetype i = 0; i < header.size(); ++i) {
        const QString lower = header[i].toLower();
        for (const QString& f : fragments)
            if (lower.contains(f))
                return static_cast<int>(i);
    }
    return -1;
}

void collect_bins(const TreeNode& node, std::vector<const TreeNode*>& bins) {
    if (node.type == QLatin1String("bin"))
        bins.push_back(&node);
    if (node.subFolders)
        for (const TreeNode& child : *node.subFolders)
            collect_bins(child, bins);
}

// The LTO report as read: its text, rows and the two columns the check compares.
struct Csv {
    QString text;
    std::vector<QStringList> rows;
    int name_col = -1;
    int hash_col = -1;
    QString hash_name;
};

// One check of a CSV against a Silverstack folder, phase by phase. Each phase that can stop
// the check reports why on the card and answers false; a cancel stops it before each phase
// and writes nothing.
class Check {
public:
    Check(tilo::JobChannel* ui, ProjectPtr handle, const QString& csv_path,
          const std::optional<QString>& method)
        : _ui(ui), _handle(std::move(handle)), _csv_path(csv_path), _method(method) {}

    bool run(qint64 folder_key, bool rewritten) {
        if (!fetch_folder(folder_key) || !read_csv())
            return false;
        if (_csv.hash_col < 0)
            return without_hash_column(folder_key, rewritten);
        if (_csv.name_col < 0) {
            log::ko_status(_ui,
                           QStringLiteral("Error: No name column in CSV file %1.").arg(_csv_path));
            return false;
        }
        if (!gather())
            return false;
        return compare() && report();
    }

private:
    // The library and the chosen folder of the Silverstack project.
    bool fetch_folder(qint64 folder_key) {
        log::info_status(_ui, QStringLiteral("Fetching Silverstack Library"));
        const QString no_library = QStringLiteral("Error: Unable to fetch Silverstack Library.");
        if (!_handle) {
            log::ko_status(_ui, no_library);
            return false;
        }
        const auto fetched = _handle->fetchLibrary();
        if (tilo::cancelled(_ui))
            return false;
        if (!fetched || !_handle->Library || _handle->Library->empty()) {
            log::ko_status(_ui, no_library);
            return false;
        }
        _folder = silverstack::get_folder(_handle, folder_key);
        if (!_folder) {
            log::ko_status(_ui, QStringLiteral("Error: The chosen folder is no longer in the "
                                               "Silverstack project."));
            return false;
        }
        return true;
    }

    bool read_csv() {
        if (!QFileInfo(_csv_path).isFile()) {
            // Nothing to compare: no report is written for a file that is not there.
            log::ko(_ui, QStringLiteral("Cannot read csv file %1.").arg(_csv_path));
            tilo::status(_ui, QStringLiteral("Error: Cannot read csv file %1.").arg(_csv_path));
            return false;
        }
        _csv.text = read_utf8(_csv_path);
        int unclosed = 0;
        _csv.rows = parse_csv(_csv.text, detect_delimiter(_csv.text), &unclosed);
        // Otherwise the clips after that quote are merely "not found", with no word why.
        if (unclosed > 0)
            log::warn(_ui, QStringLiteral("The csv file %1 has a quote on line %2 that is never "
                                          "closed: the rest of the file was read as one field.")
                               .arg(_csv_path)
                               .arg(unclosed));
        if (tilo::cancelled(_ui))
            return false;
        const QStringList header = _csv.rows.empty() ? QStringList() : _csv.rows.front();
        _csv.name_col = first_column(header, {CSV_NAME_COLUMN});
        _csv.hash_col =
            _method ? first_column(header, {*_method}) : first_column(header, CSV_CHECKSUM_METHODS);
        if (_csv.hash_col >= 0)
            _csv.hash_name = header[_csv.hash_col];
        return true;
    }

    // The archiving tool named its column "checksum": the check runs again on a copy that
    // names it after the chosen method.
    bool without_hash_column(qint64 folder_key, bool rewritten) {
        if (!_method) {
            log::ko_status(_ui, QStringLiteral("No explicit hash method in CSV file. You need to "
                                               "specify the hash method from Talvoren."));
            return false;
        }
        if (rewritten) {
            log::ko_status(
                _ui, QStringLiteral("Error: No %1 column in CSV file %2, nor any checksum column "
                                    "to read as %1. Choose the hash method of the CSV's hash "
                                    "column.")
                         .arg(*_method, _csv_path));
            return false;
        }
        const QString copy = _csv_path + QStringLiteral("-temp.csv");
        QString renamed = _csv.text;
        write_text(copy, renamed.replace(QStringLiteral("checksum"), *_method));
        // The copy goes to the Trash however the check ends.
        struct TrashCopy {
            tilo::JobChannel* ui;
            QString path;
            ~TrashCopy() {
                try {
                    tilo::fs::trash(path);
                } catch (const std::exception& e) {
                    log::warn(ui, QStringLiteral("Cannot move %1 to the Trash:").arg(path), e);
                }
            }
        } trash_copy{_ui, copy};
        return Check(_ui, _handle, copy, _method).run(folder_key, true);
    }

    // The clips of the folder's bins, depth first in tree order, with their best paths and
    // stored checksums.
    bool gather() {
        std::vector<const TreeNode*> bins;
        collect_bins(*_folder, bins);
        for (size_t b = 0; b < bins.size(); ++b) {
            if (tilo::cancelled(_ui))
                return false;
            const auto keys = _handle->FetchBinItemsPK(*bins[b]);
            if (!keys) {
                log::ko_status(_ui, keys.error());
                return false;
            }
            gather_bin(*keys);
            tilo::progress(_ui, 90.0 * double(b + 1) / double(bins.size()));
        }
        return !tilo::cancelled(_ui);
    }

    // The paths and checksums of a bin come through one connection each, not two per clip.
    void gather_bin(const QList<qint64>& keys) {
        QList<qint64> known;
        std::vector<const SilverstackAccess::LibraryRecord*> records;
        for (qint64 key : keys)
            if (const auto* record = _handle->getClipFromLibrary(key)) {
                known << key;
                records.push_back(record);
            }
        const auto paths = _handle->getCurrentBestClips(known, false);
        const QStringList sums = _handle->GetHashes(known, _csv.hash_name);
        for (qsizetype k = 0; k < known.size(); ++k) {
            Item item;
            item.name = records[size_t(k)]->name();
            item.path = paths[size_t(k)];
            if (item.path)
                item.basename = item.path->section(QLatin1Char('/'), -1);
            item.checksum = sums[k].toLower();
            _items.push_back(std::move(item));
        }
    }

    // For each clip, the LTO row that names the clip's file (-1: none).
    std::vector<qsizetype> match(const QStringList& lto_names) const {
        QStringList patterns;
        std::vector<size_t> pattern_item;
        for (size_t i = 0; i < _items.size(); ++i)
            if (_items[i].path) {
                patterns << _items[i].basename.toLower();
                pattern_item.push_back(i);
            }
        const std::vector<qsizetype> matched = first_whole_name(patterns, lto_names);
        std::vector<qsizetype> row_of(_items.size(), -1);
        for (size_t p = 0; p < pattern_item.size(); ++p)
            row_of[pattern_item[p]] = matched[p];
        return row_of;
    }

    bool compare() {
        // LTO rows: a short row reads its missing fields as empty text.
        QStringList lto_names, lto_sums;
        lto_names.reserve(qsizetype(_csv.rows.size()));
        lto_sums.reserve(qsizetype(_csv.rows.size()));
        for (size_t r = 1; r < _csv.rows.size(); ++r) {
            lto_names << _csv.rows[r].value(_csv.name_col).toLower();
            lto_sums << _csv.rows[r].value(_csv.hash_col).toLower();
        }
        const std::vector<qsizetype> row_of = match(lto_names);
        const bool xxh = _csv.hash_name.contains(QLatin1String("xxh"), Qt::CaseInsensitive) ||
                         (_method && _method->contains(QLatin1String("xxh"), Qt::CaseInsensitive));
        for (size_t i = 0; i < _items.size(); ++i) {
            if (tilo::cancelled(_ui))
                return false;
            compare_item(_items[i], row_of[i] < 0 ? nullptr : &lto_sums[row_of[i]], xxh);
        }
        return !tilo::cancelled(_ui);
    }

    void compare_item(Item& item, const QString* lto_sum, bool xxh) {
        if (!item.path) {
            // No file record: nothing can be on tape under its name.
            log::simple_status(_ui, QStringLiteral("%1 %2 not found in LTO CSV (no media file "
                                                   "recorded in Silverstack).")
                                        .arg(LTO_NF, item.name));
            _report.missing.append({item.name, item.checksum, QStringLiteral("-")});
            ++_errors;
            return;
        }
        if (!lto_sum) {
            log::simple_status(
                _ui, QStringLiteral("%1 %2 not found in LTO CSV.").arg(LTO_NF, item.basename));
            _report.missing.append({item.basename, item.checksum, QStringLiteral("-")});
            ++_errors;
            return;
        }
        // A pair of real values was compared, whatever the outcome.
        if (!lto_sum->isEmpty() && reverse_hex_bytes(item.checksum))
            ++_compared;
        if (item.checksum != *lto_sum && xxh)
            if (const auto reversed = reverse_hex_bytes(item.checksum))
                item.checksum = *reversed;
        if (item.checksum == *lto_sum) {
            log::simple_status(_ui, QStringLiteral("%1 %2").arg(LTO_OK, item.basename));
            _report.verified.append({item.basename, item.checksum, *lto_sum});
            ++_verified;
        } else {
            log::simple_status(_ui,
                               QStringLiteral("%1 Mismatch for file %2: %3 (silverstack) -- %4 "
                                              "(csv)")
                                   .arg(LTO_KO, item.basename, item.checksum, *lto_sum));
            _report.mismatch.append({item.basename, item.checksum, *lto_sum});
            ++_warnings;
        }
    }

    // The PDF, opened, and the summary on the card. Its last line names the report.
    bool report() {
        const QString method_label = _method ? *_method : _csv.hash_name;
        const QString pdf = report_pdf(_report, _csv_path, method_label, _handle->projectName,
                                       _folder->name.toString(), _ui);
        if (pdf.isEmpty())
            return false; // cancelled while drawing: no report, nothing opened
        tilo::progress(_ui, 100);

        const int total = static_cast<int>(_items.size());
        tilo::status(
            _ui,
            QStringLiteral("%1/%2 hash values successfully verified.").arg(_verified).arg(total));
        log::info(
            _ui,
            QStringLiteral("%1/%2 hash values successfully vrified.").arg(_verified).arg(total));
        if (_warnings)
            log::simple_status(_ui, QStringLiteral("%1 hash values could not be matched to "
                                                   "Silverstack database. (%1 hash values not "
                                                   "matching!).")
                                        .arg(_warnings));
        bool passed = true;
        if (_errors) {
            log::simple_status(_ui, QStringLiteral("%1 Errors raised during checksum "
                                                   "verification: files missing from LTO! No "
                                                   "checksum verification is possible.")
                                        .arg(_errors));
            passed = false;
        } else if (const QString why = failure(); !why.isEmpty()) {
            log::ko_status(_ui, why);
            passed = false;
        }
        log::info_status(_ui, QStringLiteral("Report: ") + pdf);
        return passed;
    }

    // Why a check with every clip found still failed (empty: it passed). A tape whose
    // checksum differs is the very fault the check exists to catch, and a check that compared
    // nothing proves nothing.
    QString failure() const {
        if (_items.empty())
            return QStringLiteral("Verification failed: the folder %1 holds no clip, nothing was "
                                  "compared.")
                .arg(_folder->name.toString());
        if (_compared == 0)
            return QStringLiteral("Verification failed: no clip has a readable %1 value both "
                                  "in Silverstack and in the LTO report, nothing was compared.")
                .arg(_csv.hash_name);
        if (_warnings)
            return QStringLiteral("Verification failed: %1 of %2 hash values differ between "
                                  "Silverstack and the LTO report.")
                .arg(_warnings)
                .arg(_items.size());
        return {};
    }

    tilo::JobChannel* _ui;
    ProjectPtr _handle;
    QString _csv_path;
    std::optional<QString> _method;
    std::optional<TreeNode> _folder;
    Csv _csv;
    std::vector<Item> _items;
    Report _report;
    int _verified = 0, _warnings = 0, _errors = 0;
    int _compared = 0; // clips with a real checksum on both sides
};

} // namespace

bool check_csv(tilo::JobChannel* ui, const CheckParams& p) {
    return Check(ui, p.handle, p.csv_path, p.method).run(p.folder_key, false);
}

} // namespace processes::lto
