#pragma once
// The lto work module: compares an LTO archive's checksum report (CSV) with the checksums
// Silverstack stored at offload time, and writes the PDF verification report.

#include "processes/DailiesPipe/silverstack_access.h"
#include "tilo/job_channel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace processes::lto {

using ProjectPtr = std::shared_ptr<SilverstackAccess::Project>;

inline const QString SST_FOLDER = QStringLiteral("folder");
inline const QString CSV_FILE = QStringLiteral("csv");
inline const QString HASH_METHOD = QStringLiteral("method");
inline const QString CSV_NAME_COLUMN = QStringLiteral("name");
inline const QStringList CSV_CHECKSUM_METHODS = {QStringLiteral("xxh"), QStringLiteral("md5"),
                                                 QStringLiteral("sha")};

struct MethodChoice {
    QString label;
    std::optional<QString> code; // no value: detect the hash column from the CSV
};
inline const std::array<MethodChoice, 4> USER_CHECKSUM_METHODS = {{
    {QStringLiteral("Auto (detect from CSV)"), std::nullopt},
    {QStringLiteral("XXH64"), QStringLiteral("xxh")},
    {QStringLiteral("MD5"), QStringLiteral("md5")},
    {QStringLiteral("SHA1"), QStringLiteral("sha1")},
}};

inline const QString LTO_OK = QStringLiteral("\u2705");
inline const QString LTO_KO = QStringLiteral("\u26A0\uFE0F");
inline const QString LTO_NF = QStringLiteral("\u274C");

// ---- CSV -------------------------------------------------------------------------------

// The delimiter among comma, semicolon and tab that splits the sample's lines most
// consistently. Throws std::runtime_error when none of them occurs.
QChar detect_delimiter(const QString& sample);

// Standard CSV with double-quote quoting; blank lines are skipped. `unclosed_line`, when
// given, receives the line on which a quote opens that the text never closes (0: none).
std::vector<QStringList> parse_csv(const QString& text, QChar delimiter,
                                   int* unclosed_line = nullptr);

// ---- Matching --------------------------------------------------------------------------

// For each pattern, the index of the first text (in order) that contains it, or -1.
// Patterns and texts are compared as given (callers lower-case both). One pass over the
// texts with an Aho-Corasick automaton, so the cost does not grow with patterns x texts.
std::vector<qsizetype> first_containing(const QStringList& patterns, const QStringList& texts);

// For each clip file name, the report row that names that file (-1: none). Names are compared
// as given (callers lower-case both). A row whose last path component is the file name wins;
// failing that, a row that ends with the file name after a character that cannot continue it
// ("tape1_a001c001.mov"). A row that merely continues the name ("a001c001.mov.part") or an
// empty file name never matches. The first such row in report order wins. A clip recorded
// without an extension (a folder of frames) also takes, after those, a row with a folder of
// its name on the path, then a row whose file is the clip with an extension or frame number.
std::vector<qsizetype> first_whole_name(const QStringList& basenames, const QStringList& names);

// "0123456789abcdef" -> "efcdab8967452301"; no value when the text is not whole hex bytes.
std::optional<QString> reverse_hex_bytes(const QString& hex);

// ---- Report ----------------------------------------------------------------------------

struct ReportRow {
    QString file;
    QString silverstack;
    QString lto;
};

struct Report {
    QList<ReportRow> missing;  // not in the LTO report
    QList<ReportRow> mismatch; // checksum differs
    QList<ReportRow> verified;
};

// The report's file: the CSV path with a final ".csv" (any case) replaced by "_verif.pdf".
QString report_path(const QString& csv_path);

// Writes the PDF next to the CSV file and returns its path. Needs a QGuiApplication.
// Throws std::runtime_error when the file cannot be written. A cancel of the job stops the
// drawing between two pages: nothing is written (an earlier report stays) and the path is empty.
QString write_report(const Report& report, const QString& csv_path, const QString& method_label,
                     const QString& project_name, const QString& folder_name,
                     tilo::JobChannel* ui = nullptr);

// Writes the report and opens it with the system's default application (empty when cancelled).
QString report_pdf(const Report& report, const QString& csv_path, const QString& method_label,
                   const QString& project_name, const QString& folder_name,
                   tilo::JobChannel* ui = nullptr);

// ---- The work function -----------------------------------------------------------------

// What the LTO form (or the command line) hands the check.
struct CheckParams {
    ProjectPtr handle;
    qint64 folder_key = 0;         // the Silverstack folder whose clips are checked
    QString csv_path;              // the LTO report
    std::optional<QString> method; // a method code of USER_CHECKSUM_METHODS; none: detected
};

// True when every clip of the folder was found in the LTO report with the checksum Silverstack
// stored. A differing checksum, or a check that compared nothing, is a failure.
bool check_csv(tilo::JobChannel* ui, const CheckParams& p);

} // namespace processes::lto
