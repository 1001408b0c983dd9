// LUT reader and stamper on arbitrary bytes: the lattice count, every header value and the
// stamp of a form whose values come from the input's own header.
#include "processes/lut.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace lut = processes::lut;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text =
        lut::with_line_feeds(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (lut::count_data_lines(text) < 0)
        __builtin_trap();
    const int lattice = lut::lattice_size(text);
    lut::FormEntries form;
    form.emplace_back(lut::LUT_PATH, QStringLiteral("/fuzz/in.cube"));
    form.emplace_back(lut::LUT_SIZE, QString::number(lattice));
    for (const QString& key : lut::LUT_READ_KEYS)
        form.emplace_back(key, lut::header_value(text, key).value_or(QString()));
    form.emplace_back(lut::LUT_NO_REPLACE, true);
    (void)lut::stamped_name(form);
    try {
        const QByteArray out = lut::stamp_text(text, form, QStringLiteral("/fuzz/in.cube"));
        if (!out.startsWith(lut::LUT_HEADER_BEGIN.toUtf8() + '\n'))
            __builtin_trap();
        // A stamped text stamps again (the header is replaced, not refused).
        (void)lut::stamp_text(out, form, QStringLiteral("/fuzz/in.cube"));
    } catch (const std::runtime_error&) {
        // A refused stamp (a line break in a value, a data line with a comment) is an answer.
    }
    return 0;
}
