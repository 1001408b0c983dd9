// The LTO checksum report reader on arbitrary bytes: delimiter sniffing, quoting, column
// detection and the byte-order reversal of checksums.
#include "processes/lto.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace lto = processes::lto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QChar delimiter;
    try {
        delimiter = lto::detect_delimiter(text);
    } catch (const std::runtime_error&) {
        return 0; // no delimiter: the report is refused
    }
    const std::vector<QStringList> rows = lto::parse_csv(text, delimiter);
    if (rows.empty())
        return 0;
    QStringList header;
    for (const QString& h : rows.front())
        header << h.toLower();
    QStringList patterns = lto::CSV_CHECKSUM_METHODS;
    patterns << lto::CSV_NAME_COLUMN;
    const std::vector<qsizetype> found = lto::first_containing(patterns, header);
    if (found.size() != size_t(patterns.size()))
        __builtin_trap();
    for (qsizetype col : found) {
        if (col < -1 || col >= header.size())
            __builtin_trap();
        if (col < 0)
            continue;
        for (const QStringList& row : rows)
            if (col < row.size())
                (void)lto::reverse_hex_bytes(row.at(col));
    }
    return 0;
}
