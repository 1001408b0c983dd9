/*
 * Builds the application's file paths. Shipped resources are looked up through an ordered chain of
 * candidate roots, from the bundle's Resources folder down to the working folder. Per-user files
 * sit under a hidden folder in the home directory, and the settings file and the log locations are
 * derived from it. Nothing here creates a folder.
 */
#include "platform/paths.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
const QString SETTINGS_FILE = QStringLiteral("settings.json");
const QString HOME_HIDDEN_FOLDER = QStringLiteral("Library/Application Support/Talvoren/");
} // namespace

namespace tlv::paths {

QString resource(const QString& relative) {
    // Inside a macOS bundle the executable sits in Contents/MacOS, next to Contents/Resources.
    if (QCoreApplication::instance()) {
        QDir app(QCoreApplication::applicationDirPath());
        // cdUp only moves app when it succeeds, so Resources is looked for one level above the
        // executable's folder, in Contents.
        if (app.dirName() == QStringLiteral("MacOS") && app.cdUp() &&
            app.exists(QStringLiteral("Resources")))
            return QDir(app.filePath(QStringLiteral("Resources"))).filePath(relative);
    }
    const QString dir = qEnvironmentVariable("TLV_RESOURCE_DIR");
    if (!dir.isEmpty())
        return QDir(dir).filePath(relative);
#ifdef TLV_RESOURCE_FROM_BIN
    // An installed copy: <prefix>/bin/talvoren next to <prefix>/share/talvoren.
    if (QCoreApplication::instance()) {
        const QDir installed(QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QStringLiteral(TLV_RESOURCE_FROM_BIN)));
        if (installed.exists())
            return QDir::cleanPath(installed.filePath(relative));
    }
#endif
    // This is the last resort and is used even when nothing exists there, so the result is never
    // empty.
    return QDir::current().filePath(relative);
}

QString home_resource(const QString& relative) {
    return QDir(QDir(platform::home_dir()).filePath(HOME_HIDDEN_FOLDER)).filePath(relative);
}

QString icon(const QString& file_name) {
    return QDir(resource(QStringLiteral("icons"))).filePath(file_name);
}

QString guide() {
    // The resources folder is share/talvoren when installed and resources/ in a source tree.
    for (const QString relative :
         {QStringLiteral("../doc/talvoren/guide.md"), QStringLiteral("../docs/guide.md")}) {
        // cleanPath folds the leading "..": with an installed root of <prefix>/share/talvoren, the
        // first entry becomes <prefix>/share/doc/talvoren/guide.md.
        const QString path = QDir::cleanPath(resource(relative));
        if (QFileInfo(path).isFile())
            return QFileInfo(path).absoluteFilePath();
    }
    return {};
}

QString settings() {
    return QDir(home_resource(QStringLiteral("settings"))).filePath(SETTINGS_FILE);
}

QString logdir() {
    return home_resource(QStringLiteral("debug"));
}

QString logfile() {
    return QDir(logdir()).filePath(QStringLiteral("tlv_log.txt"));
}

} // namespace tlv::paths
