/*
 * Tests the LTO checksum check of processes::lto against a Silverstack library built from a JSON
 * scenario inside a temporary home. The LtoCheck fixture builds the library, maps folder names to
 * their keys, writes CSV files under home/lto and calls check_csv, then compares its per-file
 * lines, status lines, error lines, PDF report and the files handed to the opener. The remaining
 * tests call the parts on their own: write_report, read back with external PDF tools through
 * tlvtest::run, report_path, detect_delimiter, parse_csv, reverse_hex_bytes, first_whole_name and
 * first_containing.
 */
#include "../fixtures/silverstack_fixture.h"
#include "processes/lto.h"
#include "processes/silverstack.h"
#include "test_support.h"
#include "tilo/constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace processes::lto;
using tlvtest::ConsoleCapture;
using tlvtest::RecordingChannel;
using tlvtest::TempHome;

namespace {

// The report is drawn with QPdfWriter, which needs a QGuiApplication.
class GuiEnvironment : public ::testing::Environment {
public:
    // QT_QPA_PLATFORM becomes offscreen only when empty, so the tests run without a display while
    // an explicit choice is kept.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // argc and argv are static because QGuiApplication keeps references to them for its whole
        // life.
        static int argc = 1;
        static char name[] = "test_lto";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    // The application is deleted once all tests have run.
    void TearDown() override { delete app; }
    QGuiApplication* app = nullptr;
};
// Registered during static initialisation; gtest takes ownership of the environment and calls
// SetUp before the first test.
const auto* const gui_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Per-file line prefixes: each mark followed by one blank.
const QString OK = LTO_OK + " ";
const QString KO = LTO_KO + " ";
const QString NF = LTO_NF + " ";

// Day 1 holds three clips (one in a sub-folder); Day 2 a clip without an xxHash64 value and
// a clip without any file record.
const QByteArray SCENARIO = R"({"instances": [{"name": "Silverstack", "projects": [
  {"id": "L1", "name": "Feature", "volumes": [{"label": "RAID", "mount": "{home}/Volumes/RAID"}],
   "tree": [
     {"folder": "Day 1", "sort": 0, "children": [
       {"bin": "A001", "sort": 0, "offload": "finishedSuccessfully", "clips": [
         {"name": "A001C001", "files": [{"volume": "RAID", "path": "/Day1/A001/A001C001.mov"}],
          "hash": {"ZXXHASH64": "0123456789ABCDEF", "ZMD5": "0cc175b9c0f1b6a831c399e269772661",
                   "ZSHA1": "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"}},
         {"name": "A001C002", "files": [{"volume": "RAID", "path": "/Day1/A001/A001C002.mov"}],
          "hash": {"ZXXHASH64": "1111222233334444", "ZMD5": "92eb5ffee6ae2fec3ad71c777531578f",
                   "ZSHA1": "e9d71f5ee7c92d6dc9e92ffdad17b8bd49418f98"}}]},
       {"folder": "Sub", "sort": 1, "children": [
         {"bin": "A002", "offload": "finishedSuccessfully", "clips": [
           {"name": "A002C001", "files": [{"volume": "RAID", "path": "/Day1/A002/A002C001.mov"}],
            "hash": {"ZXXHASH64": "0a0b0c0d", "ZMD5": "4a8a08f09d37b73795649038408b5f33",
                     "ZSHA1": "84a516841ba77a5b4648de2cd0dfcb30ea46dbb4"}}]}]}]},
     {"folder": "Day 2", "sort": 1, "children": [
       {"bin": "B001", "offload": "finishedSuccessfully", "clips": [
         {"name": "B001C001", "files": [{"volume": "RAID", "path": "/Day2/B001/B001C001.mov"}],
          "hash": {"ZMD5": "aabbccdd"}},
         {"name": "B001C002", "files": [], "hash": {"ZXXHASH64": "ffff"}}]}]},
     {"folder": "Day 3", "sort": 2, "children": [
       {"bin": "C001", "offload": "finishedSuccessfully", "clips": []}]}
   ]}]}]})";

class LtoCheck : public ::testing::Test {
protected:
    // The library is written inside the temporary home, and the first project of instance 0
    // becomes the handle every check uses.
    void SetUp() override {
        tlvtest::build_silverstack(home.path(), SCENARIO);
        handle = std::make_shared<SilverstackAccess::Project>(
            SilverstackAccess::getProjectList(0)->first());
        const auto folders = processes::silverstack::get_folder_list(handle);
        // Folder names map to primary keys; the scenario's folder names are unique, so each lookup
        // is unambiguous.
        for (const auto& e : *folders)
            keys[e.name] = e.PK;
        QDir().mkpath(home.file("lto"));
    }
    QString csv(const QString& name, const QByteArray& content) {
        // Returns the path of the written file.
        return tlvtest::write_file(home.file("lto/" + name), content);
    }
    bool check(const QString& path, std::optional<QString> method,
               const QString& folder = "Day 1") {
        // The folder name is looked up in keys; an unknown name gives key 0 from QHash::value.
        return check_csv(&ch, {handle, keys.value(folder), path, method});
    }
    // The per-file lines, in walk order.
    QStringList file_lines() const {
        QStringList out;
        // Keeps only lines starting with one of the three marks, dropping info and summary lines.
        for (const QString& l : ch.out)
            if (l.startsWith(OK) || l.startsWith(KO) || l.startsWith(NF))
                out << l;
        return out;
    }
    QStringList opened_files() const { return opener.opened(); }

    // Declaration order is construction order: home must come before opener, which is built from
    // home.path().
    TempHome home;
    ConsoleCapture console;
    RecordingChannel ch;
    tlvtest::RecordingOpener opener{home.path()};
    ProjectPtr handle;
    QHash<QString, qint64> keys;
};

// what labels the trace, csv holds the file's bytes, method is the explicit hash method or nullopt
// to take it from the header, result is check_csv's expected return and lines the expected
// per-file lines.
struct CsvCase {
    const char* what;
    QByteArray csv;
    std::optional<QString> method;
    bool result;
    QStringList lines;
};

// The scenario's MD5 and SHA1 values for the three Day 1 clips, in the order A001C001, A001C002,
// A002C001.
const QString MD5_1 = "0cc175b9c0f1b6a831c399e269772661";
const QString MD5_2 = "92eb5ffee6ae2fec3ad71c777531578f";
const QString MD5_3 = "4a8a08f09d37b73795649038408b5f33";
const QString SHA_1 = "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8";
const QString SHA_2 = "e9d71f5ee7c92d6dc9e92ffdad17b8bd49418f98";
const QString SHA_3 = "84a516841ba77a5b4648de2cd0dfcb30ea46dbb4";

TEST_F(LtoCheck, TableOfReports) {
    // In the first case xxHash64 values match in either byte order and case: EFCDAB8967452301 is
    // the stored 0123456789ABCDEF reversed by bytes, 1111222233334444 matches as stored, and the
    // mismatch shows the stored 0a0b0c0d reversed as 0d0c0b0a. In the whole-names case A001C002
    // matches through /A001/A001C002.mov, not tape1_a001c002.mov, and A002C001 is not found
    // because the xA002C001 and .part rows are not whole names.
    const std::vector<CsvCase> cases = {
        {"comma, auto: xxHash64 column, byte-reversed value, case difference, a mismatch",
         "File Name,Size,xxHash64\n/Archive/Day1/A001C001.MOV,1,EFCDAB8967452301\n"
         "/Archive/Day1/A001C002.mov,2,1111222233334444\nA002C001.mov,3,deadbeef\n",
         std::nullopt,
         false,
         {OK + "A001C001.mov", OK + "A001C002.mov",
          KO + "Mismatch for file A002C001.mov: 0d0c0b0a (silverstack) -- deadbeef (csv)"}},
        {"semicolon, MD5, quoted field holding the delimiter, CRLF",
         "Name;MD5\r\n\"Tape 1; A001C001.mov\";" + MD5_1.toUtf8() + "\r\nA001C002.mov;" +
             MD5_2.toUtf8() + "\r\n\"A002C001.mov\";\"" + MD5_3.toUtf8().toUpper() + "\"\r\n",
         "md5",
         true,
         {OK + "A001C001.mov", OK + "A001C002.mov", OK + "A002C001.mov"}},
        {"tab, SHA1, a short row counts as an empty checksum",
         "Object Name\tSHA1\tTape\nA001C001.mov\t" + SHA_1.toUtf8() + "\tT1\nA001C002.mov\t" +
             SHA_2.toUtf8() + "\tT1\nA002C001.mov\n",
         "sha1",
         false,
         {OK + "A001C001.mov", OK + "A001C002.mov",
          KO + "Mismatch for file A002C001.mov: " + SHA_3 + " (silverstack) --  (csv)"}},
        {"quoted fields with doubled quotes and a line break inside",
         "\"Name\",\"MD5\"\n\"Day \"\"1\"\" A001C001.mov\",\"" + MD5_1.toUtf8() +
             "\"\n\"note\nA001C002.mov\"," + MD5_2.toUtf8() + "\nA002C001.mov," + MD5_3.toUtf8() +
             "\n",
         std::nullopt,
         true,
         {OK + "A001C001.mov", OK + "A001C002.mov", OK + "A002C001.mov"}},
        {"whole names: a row that continues the name is not the file, the last path "
         "component wins over an earlier tail",
         "name,xxHash\n/Day1/A001C001.mov.part,0000000000000000\n"
         "tape1_a001c002.mov,ffffffffffffffff\n/Day1/A001C001.mov,efcdab8967452301\n"
         "/Day1/xA002C001.mov,0d0c0b0a\n/Day1/A002C001.mov.part,0d0c0b0a\n"
         "/A001/A001C002.mov,4444333322221111\n",
         std::nullopt,
         false,
         {OK + "A001C001.mov", OK + "A001C002.mov", NF + "A002C001.mov not found in LTO CSV."}},
        {"a missing file makes the check false",
         "Name,xxHash64\nA001C001.mov,0123456789abcdef\nA001C002.mov,1111222233334444\n",
         std::nullopt,
         false,
         {OK + "A001C001.mov", OK + "A001C002.mov", NF + "A002C001.mov not found in LTO CSV."}},
    };
    // Each case reuses case.csv, clears the earlier output and deletes the previous report, so the
    // report's existence proves this run wrote it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ch.out.clear();
        ch.statuses.clear();
        const QString path = csv("case.csv", c.csv);
        QFile::remove(home.file("lto/case_verif.pdf"));
        EXPECT_EQ(check(path, c.method), c.result);
        EXPECT_EQ(file_lines(), c.lines);
        EXPECT_TRUE(QFileInfo::exists(home.file("lto/case_verif.pdf")));
        // The report is handed to the opener after each check, so it is the last opened file.
        EXPECT_EQ(opened_files().value(opened_files().size() - 1), home.file("lto/case_verif.pdf"));
    }
}

TEST_F(LtoCheck, SummariesAndMessages) {
    // Only A001C001 matches; A002C001's ffff differs from its stored value and A001C002 is absent:
    // one verified, one mismatch and one missing out of 3.
    const QString path = csv("Tape 01.CSV", "Name,xxHash64\nA001C001.mov,0123456789abcdef\n"
                                            "A002C001.mov,ffff\n");
    EXPECT_FALSE(check(path, std::nullopt));
    EXPECT_EQ(ch.out.first(), tlv::MARK_INFO + "Fetching Silverstack Library");
    EXPECT_EQ(ch.statuses.first(), "Fetching Silverstack Library");
    EXPECT_TRUE(ch.out.contains(tlv::MARK_INFO + "1/3 hash values successfully vrified."));
    EXPECT_TRUE(ch.statuses.contains("1/3 hash values successfully verified."));
    const QString warn = "1 hash values could not be matched to Silverstack database. (1 hash "
                         "values not matching!).";
    const QString errors = "1 Errors raised during checksum verification: files missing from "
                           "LTO! No checksum verification is possible.";
    // The .CSV extension is dropped whatever its case and _verif.pdf is appended.
    const QString report = "Report: " + home.file("lto/Tape 01_verif.pdf");
    // The last three output lines are the warning, the error summary and the report line; the
    // status list ends with the same texts, the report without its mark.
    EXPECT_EQ(ch.out.mid(ch.out.size() - 3), (QStringList{warn, errors, tlv::MARK_INFO + report}));
    EXPECT_EQ(ch.statuses.mid(ch.statuses.size() - 3), (QStringList{warn, errors, report}));
    EXPECT_TRUE(QFileInfo::exists(home.file("lto/Tape 01_verif.pdf")));
}

// Every clip found is not enough: a differing checksum or a check that compared nothing ends
// failed, with the reason just before the report's line.
TEST_F(LtoCheck, MismatchesAndEmptyChecksFail) {
    struct Ending {
        const char* what;
        QByteArray csv;
        QString folder;
        bool result;
        QString why;        // the line before the report's; empty: the check passed
        QStringList errors; // on the error channel
    };
    const QString fail_diff = "Verification failed: 1 of 3 hash values differ between "
                              "Silverstack and the LTO report.";
    const QString fail_empty = "Verification failed: no clip has a readable md5 value both in "
                               "Silverstack and in the LTO report, nothing was compared.";
    const QString fail_none = "Verification failed: the folder Day 3 holds no clip, nothing "
                              "was compared.";
    const QString missing = "3 Errors raised during checksum verification: files missing from "
                            "LTO! No checksum verification is possible.";
    const std::vector<Ending> endings = {
        {"every checksum matches",
         "Name,md5\nA001C001.mov," + MD5_1.toUtf8() + "\nA001C002.mov," + MD5_2.toUtf8() +
             "\nA002C001.mov," + MD5_3.toUtf8() + "\n",
         "Day 1",
         true,
         "",
         {}},
        {"one checksum differs",
         "Name,md5\nA001C001.mov," + MD5_1.toUtf8() + "\nA001C002.mov," + MD5_2.toUtf8() +
             "\nA002C001.mov,00\n",
         "Day 1",
         false,
         fail_diff,
         {tlv::MARK_KO + fail_diff}},
        {"empty hash cells",
         "Name,md5\nA001C001.mov,\nA001C002.mov,\nA002C001.mov\n",
         "Day 1",
         false,
         fail_empty,
         {tlv::MARK_KO + fail_empty}},
        {"a folder without clips",
         "Name,md5\nA001C001.mov," + MD5_1.toUtf8() + "\n",
         "Day 3",
         false,
         fail_none,
         {tlv::MARK_KO + fail_none}},
        {"a quote never closed swallows the rest of the file",
         "Name,md5\n\"A001C001.mov," + MD5_1.toUtf8() + "\nA001C002.mov," + MD5_2.toUtf8() +
             "\nA002C001.mov," + MD5_3.toUtf8() + "\n",
         "Day 1",
         false,
         missing,
         {tlv::MARK_WARN + "The csv file " + home.file("lto/end.csv") +
          " has a quote on line 2 that is never closed: the rest of the file was read as one "
          "field."}},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.what);
        ch.out.clear();
        ch.err.clear();
        ch.statuses.clear();
        const QString path = csv("end.csv", e.csv);
        // Day 3 holds no clips, so that case fails without any per-file line.
        EXPECT_EQ(check(path, std::nullopt, e.folder), e.result);
        const QString report = "Report: " + home.file("lto/end_verif.pdf");
        // Every ending, passing or failing, finishes with the report line on both the status and
        // the output lists.
        EXPECT_EQ(ch.statuses.last(), report);
        EXPECT_EQ(ch.out.last(), tlv::MARK_INFO + report);
        EXPECT_TRUE(QFileInfo::exists(home.file("lto/end_verif.pdf")));
        EXPECT_EQ(ch.err, e.errors);
        if (!e.why.isEmpty()) {
            // For a failure, the reason is the status just before the report.
            EXPECT_EQ(ch.statuses.value(ch.statuses.size() - 2), e.why);
        }
    }
}

// Decisions for what the check cannot compare: a clip without a file record, and a stored
// checksum that is not hexadecimal text (no xxHash64 value behind a column named XXH64).
TEST_F(LtoCheck, ClipWithoutFileAndNonHexChecksum) {
    // In Day 2, B001C001 has only an MD5 stored, so an XXH64 column finds no value for it;
    // B001C002 has no file record and is reported by clip name, without extension.
    const QString path = csv("day2.csv", "Name,XXH64\nB001C001.mov,0011\n");
    EXPECT_FALSE(check(path, std::nullopt, "Day 2"));
    EXPECT_EQ(file_lines(),
              (QStringList{KO + "Mismatch for file B001C001.mov: no checksum found for 'xxh64' "
                                "method (silverstack) -- 0011 (csv)",
                           NF + "B001C002 not found in LTO CSV (no media file recorded in "
                                "Silverstack)."}));
}

TEST_F(LtoCheck, ChecksumColumnIsRenamedInATrashedCopy) {
    // A column called checksum names no method; with method 'xxh' the check works on a copy at
    // path + '-temp.csv' whose column is renamed.
    const QString path = csv("tape.csv", "name,checksum\nA001C001.mov,efcdab8967452301\n"
                                         "A001C002.mov,1111222233334444\nA002C001.mov,0a0b0c0d\n");
    EXPECT_TRUE(check(path, QString("xxh")));
    EXPECT_EQ(file_lines(),
              (QStringList{OK + "A001C001.mov", OK + "A001C002.mov", OK + "A002C001.mov"}));
    // The copy is removed afterwards, but the report is named after it, at path +
    // '-temp_verif.pdf', and no tape_verif.pdf is written.
    EXPECT_FALSE(QFileInfo::exists(path + "-temp.csv"));
    EXPECT_TRUE(QFileInfo::exists(path + "-temp_verif.pdf"));
    EXPECT_FALSE(QFileInfo::exists(home.file("lto/tape_verif.pdf")));
    EXPECT_TRUE(QFileInfo::exists(path)); // the user's file is untouched
}

TEST_F(LtoCheck, FailuresWithoutReport) {
    struct Failure {
        const char* what;
        QByteArray csv; // empty: the path does not exist
        std::optional<QString> method;
        QString message;
    };
    // Each failure stops before any report; the last error line ends with the message, %1 filled
    // with the CSV path.
    const std::vector<Failure> failures = {
        {"auto mode without a hash column", "name,checksum\nA001C001.mov,00\n", std::nullopt,
         "No explicit hash method in CSV file. You need to specify the hash method from Talvoren."},
        {"the renamed copy still has no md5 column", "Name,xxHash64\nA001C001.mov,00\n",
         QString("md5"),
         "Error: No md5 column in CSV file %1-temp.csv, nor any checksum column "
         "to read as md5. Choose the hash method of the CSV's hash column."},
        {"no name column", "File,md5\nA001C001.mov,00\n", std::nullopt,
         "Error: No name column in CSV file %1."},
        {"missing CSV file", "", std::nullopt, "Cannot read csv file %1."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        ch.err.clear();
        const QString path = home.file("lto/fail.csv");
        QFile::remove(path);
        // An empty csv leaves fail.csv absent, for the missing-file case.
        if (!f.csv.isEmpty())
            csv("fail.csv", f.csv);
        EXPECT_FALSE(check(path, f.method));
        ASSERT_FALSE(ch.err.isEmpty());
        EXPECT_TRUE(ch.err.last().endsWith(f.message.arg(path))) << ch.err.last().toStdString();
        // No report PDF and no -temp.csv copy is left in home/lto after any failure.
        EXPECT_TRUE(QDir(home.file("lto")).entryList({"*.pdf", "*-temp.csv"}).isEmpty());
    }
    // The status list ends with the message of the last case, the missing file.
    EXPECT_EQ(ch.statuses.last(), "Error: Cannot read csv file " + home.file("lto/fail.csv") + ".");
    // No report was written, so the opener was never called.
    EXPECT_TRUE(opened_files().isEmpty());

    // No delimiter at all: the error reaches the job runner.
    EXPECT_THROW(check(csv("one.csv", "name\nA001C001.mov\n"), std::nullopt), std::runtime_error);
}

TEST_F(LtoCheck, UnreadableLibrary) {
    // Deleting the project's database file makes the library unreadable before the check starts.
    QFile::remove(handle->database_path());
    EXPECT_FALSE(check(csv("x.csv", "Name,md5\n"), std::nullopt));
    EXPECT_EQ(ch.statuses.last(), "Error: Unable to fetch Silverstack Library.");
}

// The report of a run with all three sections over several pages, read back as text.
TEST_F(LtoCheck, ReportTextOverSeveralPages) {
    // Each row holds a file name and two checksum texts; 40 rows per section give 120 rows in all.
    Report r;
    for (int i = 0; i < 40; ++i) {
        // Missing names run from M099 down to M060, so ascending order in the text shows the
        // report sorts the rows itself.
        r.missing.append({QString("M%1.mov").arg(99 - i, 3, 10, QChar('0')), "abcd", "-"});
        r.mismatch.append({QString("W%1.mov").arg(i, 3, 10, QChar('0')), "1111", "2222"});
        r.verified.append({QString("V%1.mov").arg(i, 3, 10, QChar('0')), SHA_1, SHA_1});
    }
    // write_report returns the PDF path, derived from the CSV path as report_path derives it.
    const QString pdf =
        write_report(r, home.file("lto/Tape 02.Csv"), "xxHash64", "Feature", "Day 1");
    EXPECT_EQ(pdf, home.file("lto/Tape 02_verif.pdf"));
    QByteArray info;
    // tlvtest::run runs the external tool and returns its exit status, with its output in the
    // given buffer.
    ASSERT_EQ(tlvtest::run("pdfinfo", {pdf}, &info), 0);
    // 595 × 842 points is the A4 page size.
    EXPECT_TRUE(info.contains("595 x 842 pts (A4)")) << info.constData();
    QByteArray text;
    ASSERT_EQ(tlvtest::run("pdftotext", {"-layout", pdf, "-"}, &text), 0);
    // pdftotext separates pages with form feeds; the 120 rows must fill at least four pages.
    const QStringList pages = QString::fromUtf8(text).split('\f', Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 4);
    for (const QString& page : pages) {
        EXPECT_TRUE(page.contains("Verified with Talvoren"));
        // Each page carries a timestamp of the form YYYY-MM-DD hh:mm:ss.
        EXPECT_TRUE(page.contains(QRegularExpression("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
        // Every page that a table continues on starts it with the header row.
        if (page.contains(".mov")) {
            EXPECT_TRUE(page.contains("Silverstack (xxHash64)")) << page.toStdString();
        }
    }
    const QString all = QString::fromUtf8(text);
    EXPECT_TRUE(all.contains("Feature | Day 1"));
    EXPECT_TRUE(all.contains("Hash verification report"));
    EXPECT_TRUE(all.contains(home.file("lto/Tape 02.Csv")));
    EXPECT_TRUE(all.contains("LTO (xxHash64)"));
    // Sections in order, rows sorted by file name, long checksums kept whole across lines.
    const qsizetype m = all.indexOf("40 missing files"),
                    w = all.indexOf("40 incorrect hash values"),
                    v = all.indexOf("40 files successfully verified");
    EXPECT_TRUE(m >= 0 && m < w && w < v);
    EXPECT_LT(all.indexOf("M060.mov"), all.indexOf("M099.mov"));
    EXPECT_LT(all.indexOf("W000.mov"), all.indexOf("W039.mov"));
    EXPECT_TRUE(all.contains(SHA_1.left(20)));

    // Sections without rows are left out.
    Report only;
    // A report holding only one mismatch row, so only that section should appear.
    only.mismatch.append({"A.mov", "1", "2"});
    write_report(only, home.file("lto/small.csv"), "md5", "P", "F");
    ASSERT_EQ(tlvtest::run("pdftotext", {home.file("lto/small_verif.pdf"), "-"}, &text), 0);
    EXPECT_TRUE(text.contains("1 incorrect hash values"));
    EXPECT_FALSE(text.contains("missing files"));
    EXPECT_FALSE(text.contains("successfully verified"));
}

// Names with every kind of character come back whole. WinAnsi texts are written with the
// standard Helvetica faces; one text outside WinAnsi sends the whole report to Qt's writer,
// which embeds its fonts. Either file is sound throughout.
TEST_F(LtoCheck, ReportNamesInAndOutsideWinAnsi) {
    struct Case {
        QString name;
        bool embedded;
    };
    // The first name stays within WinAnsi (accents, en dash, euro sign, guillemets), the second
    // adds one character outside it, the third is Greek.
    const std::vector<Case> cases = {
        {"Plan (1) \\ été – 5€ «fin».mov", false},
        {"Plan (1) \\ été – 5€ «Ω».mov", true}, // one character outside WinAnsi
        {"Κάμερα Α.mov", true},
    };
    for (const Case& c : cases) {
        Report r;
        r.missing.append({"M.mov", "abcd", "-"});
        r.verified.append({c.name, "00ff", "00ff"});
        const QString pdf = write_report(r, home.file("lto/names.csv"), "xxh", "Feature", "Day 1");
        QByteArray out;
        // qpdf --check must accept the file's structure before its text is read.
        ASSERT_EQ(tlvtest::run("qpdf", {"--check", pdf}, &out), 0) << out.constData();
        ASSERT_EQ(tlvtest::run("pdftotext", {pdf, "-"}, &out), 0);
        EXPECT_TRUE(QString::fromUtf8(out).contains(c.name)) << out.constData();
        ASSERT_EQ(tlvtest::run("pdffonts", {pdf}, &out), 0);
        // pdffonts prints two header lines before one line per font; the emb column reads yes for
        // an embedded font, so every font line must agree with the case's expectation.
        const QStringList fonts = QString::fromUtf8(out).split('\n').mid(2);
        for (const QString& font : fonts) {
            if (!font.isEmpty()) {
                EXPECT_EQ(font.contains(QRegularExpression("\\byes\\b")), c.embedded)
                    << c.name.toStdString() << ": " << font.toStdString();
            }
        }
    }
}

TEST(LtoReport, ReportPath) {
    // The extension is dropped only when it is .csv in any case: t.csv-temp.csv loses only its
    // final .csv, and /a.csv/report, whose .csv is in a folder name, just gains _verif.pdf.
    EXPECT_EQ(report_path("/a/Tape 01.CSV"), "/a/Tape 01_verif.pdf");
    EXPECT_EQ(report_path("/a/Tape 01.Csv"), "/a/Tape 01_verif.pdf");
    EXPECT_EQ(report_path("/a/t.csv-temp.csv"), "/a/t.csv-temp_verif.pdf");
    EXPECT_EQ(report_path("/a.csv/report"), "/a.csv/report_verif.pdf");
}

TEST(LtoCsv, DelimiterDetection) {
    struct Case {
        QString sample;
        QChar expected;
    };
    // In the last case 'Name;md5\n' and 113 lines of 9 characters fill characters 0 to 1025, so
    // character 1024 falls inside the last 'a.mov;00' line and the comma line lies wholly beyond
    // the sample.
    const std::vector<Case> cases = {
        {"Name,xxHash64\na.mov,00\n", ','},
        {"Name;xxHash64\na,b.mov;00\nc.mov;01\n", ';'},
        {"Name\txxHash64\ta;b\nx.mov\t00\tc;d\n", '\t'},
        {"\"Name, file\";md5\n\"a, b.mov\";00\n", ';'},
        // Only the first 1024 characters count; a line cut there is not judged.
        {"Name;md5\n" + QString("a.mov;00\n").repeated(113) + "x,y,z,w,v,u,t,s,r", ';'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_delimiter(c.sample), c.expected) << c.sample.left(40).toStdString();
    // A sample without any candidate delimiter throws.
    EXPECT_THROW(detect_delimiter("Name\na.mov\n"), std::runtime_error);
}

TEST(LtoCsv, Quoting) {
    int unclosed = -1;
    // The input holds a quoted comma, doubled quotes, CRLF endings, a blank line that yields no
    // row, a line break inside quotes, empty trailing fields and a last row without a newline.
    const auto rows =
        parse_csv("a,\"b,c\",\"d \"\"e\"\"\"\r\n\r\n\"multi\nline\",,\nlast", ',', &unclosed);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (QStringList{"a", "b,c", "d \"e\""}));
    EXPECT_EQ(rows[1], (QStringList{"multi\nline", "", ""}));
    EXPECT_EQ(rows[2], (QStringList{"last"}));
    // unclosed is 0 when every quote closes, else the 1-based line where the open quote began.
    EXPECT_EQ(unclosed, 0);
    // A quote opened on line 3 and never closed: the rest is its field.
    const auto open = parse_csv("n,h\na,1\n\"b,2\nc,3\n", ',', &unclosed);
    EXPECT_EQ(unclosed, 3);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[2], (QStringList{"b,2\nc,3\n"}));
}

TEST(LtoMatch, ReverseHexBytes) {
    // Hex text is read as bytes, reversed and written in lower case, so 0A0B gives 0b0a; odd
    // length, non-hex text and empty input give nullopt.
    EXPECT_EQ(reverse_hex_bytes("0123456789abcdef"), "efcdab8967452301");
    EXPECT_EQ(reverse_hex_bytes("0A0B"), "0b0a");
    EXPECT_EQ(reverse_hex_bytes("abc"), std::nullopt);
    EXPECT_EQ(reverse_hex_bytes("no checksum found"), std::nullopt);
    EXPECT_EQ(reverse_hex_bytes(""), std::nullopt);
}

TEST(LtoMatch, WholeNames) {
    const QStringList rows = {"a001c001.mov.part", "x:\\tape\\a001c001.mov ", "clip_1.mov",
                              "lto1_clip_10.mov",  "/d/clip_10.mov",          "1.mov"};
    const QStringList names = {"a001c001.mov", "clip_10.mov", "clip_1.mov", "c001.mov", ""};
    // a001c001.mov skips the .part row and matches row 1 despite its backslash path and trailing
    // blank; clip_10.mov skips lto1_clip_10.mov and matches /d/clip_10.mov; clip_1.mov matches row
    // 2; c001.mov is only a tail of a longer name and the empty name matches nothing, both -1.
    EXPECT_EQ(first_whole_name(names, rows), (std::vector<qsizetype>{1, 4, 2, -1, -1}));
}

// A clip recorded without an extension: a folder of frames on tape, or its file with one.
TEST(LtoMatch, ClipsWithoutExtension) {
    const QStringList rows = {"/t/a002c001_r1ab_x/f.0001.ari",
                              "/t/a002c001_r1ab/a002c001_r1ab.0001.ari", "/t/a003c001.mov",
                              "/t/a003c0011.mov"};
    const QStringList names = {"a002c001_r1ab", "a003c001", "a003c00"};
    // a002c001_r1ab skips the folder a002c001_r1ab_x and matches the folder of row 1; a003c001
    // matches a003c001.mov but not a003c0011.mov; a003c00 is no whole name anywhere, -1.
    EXPECT_EQ(first_whole_name(names, rows), (std::vector<qsizetype>{1, 2, -1}));
}

// The automaton must give exactly what a scan of every text per pattern gives.
TEST(LtoMatch, FirstContainingAgreesWithAPlainScan) {
    // Fixed seed 42, so every run checks the same 200 rounds.
    QRandomGenerator rng(42);
    // A five-character alphabet, including '.' and the non-ASCII é, keeps overlaps and repeats
    // frequent.
    const QString alphabet = "ab.c\u00e9";
    auto word = [&](int max) {
        QString s;
        // Lengths run from 0 to max, so empty patterns and texts occur too.
        const int n = int(rng.bounded(max + 1));
        for (int i = 0; i < n; ++i)
            s += alphabet[int(rng.bounded(alphabet.size()))];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        QStringList patterns, texts;
        for (int i = 0; i < 30; ++i)
            patterns << word(5);
        // The first pattern appears again at the end, and both copies must report the same text
        // index.
        patterns << patterns.value(0); // duplicates get the same row
        for (int i = 0; i < 40; ++i)
            texts << word(12);
        const auto got = first_containing(patterns, texts);
        for (qsizetype p = 0; p < patterns.size(); ++p) {
            // The plain scan: index of the first text containing the pattern, or -1 when none
            // does.
            qsizetype want = -1;
            for (qsizetype t = 0; t < texts.size() && want < 0; ++t)
                if (texts[t].contains(patterns[p]))
                    want = t;
            ASSERT_EQ(got[size_t(p)], want) << patterns[p].toStdString();
        }
    }
}

} // namespace
