#include "processes/silverstack_status.h"

#include "platform/platform.h"

#include <QDir>

namespace processes::silverstack {

bool status_check() {
    QDir pomfort(platform::home_dir() + QStringLiteral("/Library/Application Support/Pomfort/"));
    if (!pomfort.exists())
        return false;
    // Any kind of entry counts, and the prefix test is case-sensitive.
    const QStringList entries =
        pomfort.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& e : entries)
        if (e.startsWith(QStringLiteral("Silverstack")))
            return true;
    return false;
}

} // namespace processes::silverstack
