// A project's property list from arbitrary bytes (binary or XML): the name and creation
// date as the project list reads them, and every date reachable through arrays and the
// seeds' keys, each read to a defined time.
#include "processes/DailiesPipe/silverstack_access.h"

#include <QTimeZone>

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace {

void visit(plist_t node, int depth) {
    if (!node || depth > 64)
        return;
    switch (plist_get_node_type(node)) {
    case PLIST_DATE:
        try {
            (void)QDateTime::fromMSecsSinceEpoch(SilverstackAccess::plist_date_ms(node),
                                                 QTimeZone::utc())
                .toString(Qt::ISODateWithMs);
        } catch (const std::runtime_error&) {
        }
        break;
    case PLIST_ARRAY:
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            visit(plist_array_get_item(node, i), depth + 1);
        break;
    case PLIST_DICT:
        // Looked up by key, as the reader does: libplist's dictionary iterator aborts on a
        // key holding a zero byte.
        for (const char* key : {"creationDate", "dates", "nested", "modified"})
            visit(plist_dict_get_item(node, key), depth + 1);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)SilverstackAccess::read_project_plist(bytes);
    } catch (const std::runtime_error&) {
        // Not a project list entry: the project list reports it.
    }
    plist_t root = nullptr;
    if (size > 0)
        plist_from_memory(bytes.constData(), uint32_t(size), &root);
    visit(root, 0);
    if (root)
        plist_free(root);
    return 0;
}
