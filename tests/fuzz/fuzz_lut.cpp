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
    lut::Header form;
    form.size = QString::number(lattice);
    form.look = lut::header_value(text, lut::LUT_NAME).value_or(QString());
    form.project = lut::header_value(text, lut::LUT_PROJECT).value_or(QString());
    form.created_by = lut::header_value(text, lut::LUT_CREATED_BY).value_or(QString());
    form.colorspace_in = lut::header_value(text, lut::LUT_COLORSPACE_IN).value_or(QString());
    form.colorspace_out = lut::header_value(text, lut::LUT_COLORSPACE_OUT).value_or(QString());
    form.drt = lut::header_value(text, lut::LUT_DRT).value_or(QString());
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
