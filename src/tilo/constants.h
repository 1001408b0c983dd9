/*
 * Holds the fixed values the rest of the program reads: the application name and version, the
 * colour-space and DRT choice lists, the server paths, and the status glyphs and icon file names.
 * All are inline namespace-scope values, so every translation unit shares one object of each. Some
 * are built from others above them, so a value must stay below anything it uses. Server paths are
 * meant to be joined onto PRODUCT_SERVER.
 */
#pragma once
// Constants shared by every part of the application. None changes at run time.

#include <QString>
#include <QStringList>

namespace tlv {

inline const QString NAME = QStringLiteral("Talvoren");
inline const QString VERSION = QStringLiteral("v1.4.8-kesh-unexplicit-checksum");

// Seven input names, which also form the tail of TLV_COLORSPACE_OUT.
inline const QStringList TLV_COLORSPACE_IN = {
    QStringLiteral("ACEScct-AP1"),  QStringLiteral("DLog-DGamut"),
    QStringLiteral("Log3G10-RWG"),  QStringLiteral("LogC4-AWG4"),
    QStringLiteral("LogC3-AWG3"),   QStringLiteral("S-Log3-SGammut3Cine"),
    QStringLiteral("TLog-EGamut2"),
};
// Eleven entries: the four output-only names first, then all seven input names in the same order.
// Code that indexes this list by position depends on that order. It must stay below
// TLV_COLORSPACE_IN, which it copies.
inline const QStringList TLV_COLORSPACE_OUT =
    QStringList{QStringLiteral("2_4Gamma-Rec709"), QStringLiteral("2_4Gamma-Rec2020"),
                QStringLiteral("DCI-P3HLG-Rec2020"), QStringLiteral("ST2084PQ-Rec2020")} +
    TLV_COLORSPACE_IN;
// No_DRT is the last entry, after the eight named transforms.
inline const QStringList TLV_DRT = {
    QStringLiteral("ACES"),     QStringLiteral("ARRI-ALF2"), QStringLiteral("ARRI-Reveal"),
    QStringLiteral("DaVinci"),  QStringLiteral("DJI"),       QStringLiteral("Filmlight-TCAMV3"),
    QStringLiteral("RED-IPP2"), QStringLiteral("Sony-Cine"), QStringLiteral("No_DRT"),
};

// The product web server's host is a build setting (CMake cache TLV_PRODUCT_HOST).
inline const QString PRODUCT_SERVER =
    QStringLiteral(TLV_PRODUCT_SCHEME) + QStringLiteral("://") + QStringLiteral(TLV_PRODUCT_HOST);
// Each path starts with '/' and PRODUCT_SERVER ends in no slash, so plain concatenation gives
// exactly one slash between them.
inline const QString UPDATE_VERSION_PATH = QStringLiteral("/public/talvoren/version.txt");
inline const QString INSTALL_SCRIPT_PATH = QStringLiteral("/public/talvoren/install.sh");
// The space is already written as %20, so the joined URL needs no further encoding.
inline const QString TLV_DOCS_PATH =
    QStringLiteral("/public/talvoren/Talvoren%20documentation.pdf");
inline const QString TLV_FEEDBACK_PATH = QStringLiteral("/tlv-contact");
inline const QString STREAMDECK_PROFILE_PATH =
    QStringLiteral("/public/talvoren/Talvoren.streamDeckProfile");
// This is the only full URL built here. It must stay below both PRODUCT_SERVER and the path it
// joins.
inline const QString STREAMDECK_PROFILE = PRODUCT_SERVER + STREAMDECK_PROFILE_PATH;

// The public DNS server that check_internet probes is a build setting too.
inline const QString TLV_DNS_PROBE = QStringLiteral(TLV_DNS_PROBE_HOST);

inline constexpr int TLV_NO_PIPE = -1;
inline constexpr int TLV_NO_PREV_CALL = -1;
inline constexpr int TLV_WATCH_INTERVAL = 30000;

// Markers: status glyphs with the blank that follows them.
inline const QString MARK_OK = QStringLiteral("\u2705 ");
// Each marker ends in a blank, so the message text is appended directly with no separator of its
// own.
inline const QString MARK_KO = QStringLiteral("\u274C ");
inline const QString MARK_WARN = QStringLiteral("\u26A0\uFE0F ");
inline const QString MARK_INFO = QStringLiteral("\u2139\uFE0F ");
inline const QString MARK_RUNNING = QStringLiteral("\U0001F504 ");
inline const QString MARK_LIGHT_OFF = QStringLiteral("\u26AA\uFE0F ");
inline const QString MARK_LIGHT_ON = QStringLiteral("\U0001F7E2 ");
inline const QString MARK_LIGHT_WATCHED = QStringLiteral("\U0001F535 ");

// Icon file names, resolved by Tlv::icon.
inline const QString WATCH_ICON = QStringLiteral("bxs-bell.svg");
inline const QString DAILIES_ICON = QStringLiteral("bxs-videos.svg");
inline const QString LUT_ICON = QStringLiteral("bxs-cube.svg");
inline const QString STILLS_ICON = QStringLiteral("bxs-images.svg");
inline const QString EOD_ICON = QStringLiteral("bxs-briefcase-alt.svg");
inline const QString SETTINGS_ICON = QStringLiteral("bxs-cog.svg");
inline const QString DOC_ICON = QStringLiteral("bxs-help-circle.svg");
inline const QString MAIL_ICON = QStringLiteral("bxs-envelope.svg");
inline const QString UPDATE_ICON = QStringLiteral("bxs-download.svg");
inline const QString MRV_LOGO = QStringLiteral("morvane.png");

} // namespace tlv
