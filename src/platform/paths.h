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
// The user guide shipped with the application: <prefix>/share/doc/talvoren/guide.md of an
// installed copy, docs/guide.md of a source tree; empty when there is none.
QString guide();
QString settings();
QString logdir();
QString logfile();

} // namespace tlv::paths
