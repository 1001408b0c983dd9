// Scene grouping of stills names from arbitrary text: one name per line, the first byte
// chooses the grid. Every still lands on exactly one page, no page holds more than its grid.
#include "processes/continuity.h"

#include <cstddef>
#include <cstdint>

namespace cont = processes::continuity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const int side = 1 + data[0] % 6;
    const int cells = side * side;
    QStringList stills =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))
            .split(QLatin1Char('\n'));
    for (const QString& s : stills)
        (void)cont::first_token(s);
    cont::natural_sort(stills);
    for (const auto& pages : {cont::scene_pages(stills, cells), cont::fill_pages(stills, cells)}) {
        qsizetype placed = 0;
        for (const auto& page : pages) {
            if (page.stills.size() > cells)
                __builtin_trap();
            placed += page.stills.size();
        }
        if (placed != stills.size())
            __builtin_trap();
    }
    return 0;
}
