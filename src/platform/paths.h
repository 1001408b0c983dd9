#pragma once
// Where the application keeps its files.

#include <QString>

namespace tlv::paths {

// A file shipped with the application: the bundle's Resources folder when packaged,
// TLV_RESOURCE_DIR when set, the share/talvoren folder of an installed copy, else the
// current working folder (a source tree).
QString resource(const QString& relative);
// <home>/Library/Application Support/Talvoren/<relative>
QString home_resource(const QString& relative);
QString icon(const QString& file_name);
QString settings();
QString logdir();
QString logfile();

} // namespace tlv::paths
