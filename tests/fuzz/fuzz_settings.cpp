// The settings file reader on arbitrary bytes: whatever it accepts, it writes back in the
// fixed form, and that form reads back to the same record.
#include "tilo/settings_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto r =
        tlv::settings_file::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (r.error && r.line < 1)
        __builtin_trap();
    if (!r.data)
        return 0;
    const QByteArray bytes = tlv::settings_file::serialize(*r.data);
    const auto again = tlv::settings_file::parse(bytes);
    if (!again.data || again.error)
        __builtin_trap();
    if (tlv::settings_file::serialize(*again.data) != bytes)
        __builtin_trap();
    return 0;
}
