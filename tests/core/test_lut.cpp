/*
 * Tests for the LUT module, built on a generated cube text and a stamping form. make_cube builds
 * .cube texts that are fed to count_data_lines and lattice_size and written as files, and form
 * fills StampParams that update_file uses to write a header and a new name. The LutFiles fixture
 * gives each test its own temporary folder and captured console output. Many file tests then read
 * the stamped file back and compare it byte for byte with kHeader, or with a header_of variant,
 * followed by the filtered body.
 */
#include "processes/lut.h"
#include "test_support.h"
#include "tilo/constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lut = processes::lut;
using tlvtest::read_file;
using tlvtest::write_file;

namespace {

// Switches for make_cube; the defaults give a plain LF-ended 3D cube whose last line ends with a
// line feed.
struct CubeOptions {
    // Adds the two DOMAIN lines after the size line; each has three numbers, so it counts as a
    // data line too.
    bool domain = false;
    bool crlf = false;
    bool exponents = false; // values like -1.5e-03, including negatives
    // When false, the last lattice line gets no line end, so the text stops right after its third
    // number.
    bool trailing_feed = true;
};

// A 3D cube of n points per axis (or, with dims == 1, a 1D table of n lines).
QByteArray make_cube(int n, CubeOptions o = {}, int dims = 3) {
    // Every line, the title and size lines included, uses this one ending, so CRLF fixtures are
    // CRLF throughout.
    const QByteArray eol = o.crlf ? "\r\n" : "\n";
    QByteArray t = "TITLE \"Fixture\"" + eol;
    t += (dims == 3 ? "LUT_3D_SIZE " : "LUT_1D_SIZE ") + QByteArray::number(n) + eol;
    if (o.domain)
        t += "DOMAIN_MIN 0.0 0.0 0.0" + eol + "DOMAIN_MAX 1.0 1.0 1.0" + eol;
    // With dims 3 the line count is n cubed, so n = 3 gives 27 lines. It is computed in long, so
    // that n = 512 cannot overflow int.
    const long lines = dims == 3 ? long(n) * n * n : n;
    for (long i = 0; i < lines; ++i) {
        // Each line's value cycles over n even steps from 0 to 1. With n = 3, i = 0..26 gives 0,
        // 0.5, 1, 0, 0.5, 1, …
        const double v = double(i % n) / (n - 1);
        QByteArray num =
            o.exponents ? QByteArray::number(v - 0.01, 'e', 6) : QByteArray::number(v, 'f', 6);
        // The same number three times: one lattice point per line, the form that count_data_lines
        // counts.
        t += num + ' ' + num + ' ' + num;
        if (i + 1 < lines || o.trailing_feed)
            t += eol;
    }
    return t;
}

// StampParams are the path, then the header values in the order size, look, project, creator,
// colorspace in, colorspace out and DRT, then keep. keep false means a successful stamp removes
// the source.
lut::StampParams form(const QString& path, const QString& look = QStringLiteral("Day"),
                      const QString& size = QStringLiteral("1"), bool keep = false) {
    return {path,
            {size, look, QStringLiteral("MYFILM"), QStringLiteral("Ann Grader"),
             QStringLiteral("LogC4-AWG4"), QStringLiteral("2_4Gamma-Rec709"),
             QStringLiteral("ARRI-Reveal")},
            keep};
}

// The exact header that update_file is expected to write for form()'s defaults. The tests compare
// whole files against it, so any change to the header text must be made here as well.
const QByteArray kHeader = "# ---------Renamed with Talvoren---------\n"
                           "# LUTSize: 1\n"
                           "# Look: Day\n"
                           "# ProjectName: MYFILM\n"
                           "# LookCreatedBy: Ann Grader\n"
                           "# ColorspaceIn: LogC4-AWG4\n"
                           "# ColorspaceOut: 2_4Gamma-Rec709\n"
                           "# DRT: ARRI-Reveal\n"
                           "# ----------Begin original file----------\n";

// The fixtures' bodies hold one to three lattice points: a 1-point "cube".
const QString kStampedName = QStringLiteral("MYFILM_Day_LogC4-AWG4_2_4Gamma-Rec709_1.cube");

// The header and name of a stamp with another size.
QByteArray header_of(int size) {
    // Only the LUTSize line depends on the size; the rest of the header stays as in kHeader.
    return QByteArray(kHeader).replace("LUTSize: 1\n",
                                       "LUTSize: " + QByteArray::number(size) + '\n');
}
QString name_of(int size) {
    // The size is the last part of the stamped name, so only the "_1.cube" ending is swapped:
    // name_of(3) ends in "_3.cube".
    return QString(kStampedName).replace("_1.cube", QStringLiteral("_%1.cube").arg(size));
}

// Each test gets a fresh QTemporaryDir, so names() sees only the files that test made.
// ConsoleCapture collects what update_file prints when it is given no channel.
class LutFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    tlvtest::ConsoleCapture console;
    QString file(const QString& name) const { return dir.filePath(name); }
    // Files only, sorted by name, so equality checks against QStringList do not depend on folder
    // order.
    QStringList names() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
};

} // namespace

// Each case is one line and the number of data lines count_data_lines should find in it. A line
// counts when three numbers separated by blanks occur somewhere in it, even inside a comment or a
// DOMAIN line.
TEST(LutLattice, DataLineRule) {
    const struct {
        const char* line;
        int count;
    } cases[] = {
        {"0.1 0.2 0.3", 1},    {"DOMAIN_MIN 0.0 0.0 0.0", 1},
        {"LUT_3D_SIZE 33", 0}, {"-1.5e-3 2E+2 -3", 1},
        {"1e-05 0 1", 1},      {"0.1\t0.2   0.3\r", 1},
        {"0.1 0.2", 0},        {"1. 2 3", 0}, // the first number must end where the blank starts
        {"1 2. 3", 0},                        // the middle number must be whole
        {"1 .2 3", 0},         {"1 2e 3", 0},
        {"a1 2 3x", 1}, // anywhere in the line
        {"# 1 2 3", 1},        {"1 2 x3", 0},
        {"x 1 2 3 y", 1},      {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is wrapped in a QByteArray, so the empty case passes an empty array.
        EXPECT_EQ(lut::count_data_lines(QByteArray(c.line)), c.count);
    }
}

TEST(LutLattice, SizeOfCubes) {
    const struct {
        const char* what;
        QByteArray text;
        int size;
    } cases[] = {
        {"33-point cube with DOMAIN lines", make_cube(33, {.domain = true}), 33},
        {"1D table of 512 lines", make_cube(512, {}, 1), 8},
        {"exponents and negative numbers", make_cube(17, {.exponents = true}), 17},
        {"CRLF line ends", make_cube(17, {.domain = true, .crlf = true}), 17},
        {"no final line feed", make_cube(5, {.trailing_feed = false}), 5},
        {"empty file", QByteArray(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lut::lattice_size(c.text), c.size);
    }
}

// header_value returns nullopt when the key is absent and an empty QString when the key is present
// with no text. Quote pairs of ASCII and typographic kinds are stripped, and trailing blanks go.
TEST(LutHeader, ValueRules) {
    const struct {
        const char* text;
        const char* key;
        std::optional<QString> value;
    } cases[] = {
        {"# Look: Day Exterior\n", "Look", QStringLiteral("Day Exterior")},
        {"# Look: \"Day\"\n", "Look", QStringLiteral("Day")},
        {"# Look: 'Day'\n", "Look", QStringLiteral("Day")},
        {"# Look: `Day`\n", "Look", QStringLiteral("Day")},
        {"# Look: \u201CNight\u201D\n", "Look", QStringLiteral("Night")},
        {"# Look: \u2018Dusk\u2019  \n", "Look", QStringLiteral("Dusk")},
        // The key is removed from the whole line, a word of the value included.
        {"# Look: Lookbook\n", "Look", QStringLiteral("book")},
        {"TITLE x\r\n# ProjectName: MYFILM\r\n0 0 0\r\n", "ProjectName", QStringLiteral("MYFILM")},
        {"TITLE x\r# DRT: ACES\r0 0 0\r", "DRT", QStringLiteral("ACES")},
        {"# Look: \u00C9t\u00E9\n", "Look", QStringLiteral("\u00C9t\u00E9")},
        {"# Look:\n", "Look", QString()},
        {"0 0 0\n1 1 1\n", "Look", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The key is passed as QString, while the text stays bytes; the É/é case checks that the
        // value is decoded as UTF-8.
        EXPECT_EQ(lut::header_value(QByteArray(c.text), QString::fromUtf8(c.key)), c.value);
    }
}

// An unstamped file: only LUT_SIZE gets a value, from its 9-point lattice. The map still has seven
// entries, with every read key holding an invalid QVariant.
TEST_F(LutFiles, ReadFileGivesSizeAndHeaderValues) {
    const QString plain = write_file(file("plain.cube"), make_cube(9, {.domain = true}));
    auto info = lut::read_file(plain);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value(lut::LUT_SIZE), QVariant(9));
    for (const QString& k : lut::LUT_READ_KEYS)
        EXPECT_FALSE(info->value(k).isValid()) << k.toStdString();
    EXPECT_EQ(info->size(), 7);

    // A missing path and a folder both fail with not_a_file set.
    for (const QString& none : {file("missing.cube"), dir.path()}) {
        const auto missing = lut::read_file(none);
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().not_a_file);
    }

    // Not valid text: an error for the caller, never a crash.
    const QString binary =
        write_file(file("binary.cube"), QByteArray("0 0 0\n\xff\xfe\x00\x80", 10));
    const auto unreadable = lut::read_file(binary);
    ASSERT_FALSE(unreadable);
    EXPECT_FALSE(unreadable.error().not_a_file);
    EXPECT_FALSE(unreadable.error().reason.isEmpty());
}

// With keep false the source is gone after the stamp, so the folder holds only the stamped name.
TEST_F(LutFiles, StampWritesHeaderNameAndRemovesSource) {
    const QByteArray body = "TITLE \"Fixture\"\n0 0 0\n1 1 1\n";
    const QString src = write_file(file("source.cube"), body);
    ASSERT_TRUE(lut::update_file(nullptr, form(src)));
    EXPECT_EQ(names(), QStringList{kStampedName});
    // The body keeps every line; a final line feed yields one more empty line.
    EXPECT_EQ(read_file(file(kStampedName)), kHeader + body + "\n");
    // The console gets the new path and the source path.
    ASSERT_GE(console.out().size(), 2);
    // The path lines are the last two console lines, new path first and source second.
    EXPECT_EQ(console.out().at(console.out().size() - 2), file(kStampedName).toUtf8());
    EXPECT_EQ(console.out().last(), src.toUtf8());

    // Read back: the header fills the form's values; the size is computed from the data.
    auto info = lut::read_file(file(kStampedName));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value(lut::LUT_NAME).toString(), QStringLiteral("Day"));
    EXPECT_EQ(info->value(lut::LUT_PROJECT).toString(), QStringLiteral("MYFILM"));
    EXPECT_EQ(info->value(lut::LUT_CREATED_BY).toString(), QStringLiteral("Ann Grader"));
    EXPECT_EQ(info->value(lut::LUT_DRT).toString(), QStringLiteral("ARRI-Reveal"));
    EXPECT_EQ(info->value(lut::LUT_SIZE), QVariant(1));
}

// Restamping a stamped file with equal values keeps its name, so it is rewritten rather than
// removed. The old header is replaced, not stacked, and every stamp adds one line feed: body +
// "\n\n" after two stamps.
TEST_F(LutFiles, StampingTwiceKeepsOneHeader) {
    const QByteArray body = make_cube(3);
    const QString src = write_file(file("twice.cube"), body);
    ASSERT_TRUE(lut::update_file(nullptr, form(src, "Day", "3")));
    const QString stamped = file(name_of(3));
    // Same values: same name, rewritten in place and not deleted.
    ASSERT_TRUE(lut::update_file(nullptr, form(stamped, "Day", "3")));
    EXPECT_EQ(names(), QStringList{name_of(3)});
    const QByteArray text = read_file(stamped);
    EXPECT_EQ(text, header_of(3) + body + "\n\n");
    EXPECT_EQ(text.count("Renamed with Talvoren"), 1);
    EXPECT_EQ(lut::lattice_size(text), 3);

    // Without a final line feed the first stamp only ends the last line.
    const QByteArray open_end = "0 0 0\n1 1 1";
    const QString src2 = write_file(file("open.cube"), open_end);
    ASSERT_TRUE(lut::update_file(nullptr, form(src2, QStringLiteral("Open"))));
    const QString stamped2 = file(QStringLiteral("MYFILM_Open_LogC4-AWG4_2_4Gamma-Rec709_1.cube"));
    // The missing final line feed is supplied, and no further empty line is added.
    EXPECT_TRUE(read_file(stamped2).endsWith("# ----------Begin original file----------\n"
                                             "0 0 0\n1 1 1\n"));
}

// Of the five comment lines, only the first and the one with no blank after '#' survive. The kept
// lines keep CRLF, while the line feed added at the end is a bare LF.
TEST_F(LutFiles, CommentFilterAndCrlf) {
    const QByteArray body = "# Created on set\r\n"
                            "# Looks fine on the monitor\r\n"
                            "# path of the grade: /Volumes/X\r\n"
                            "#Look without blank stays\r\n"
                            "# LUTSize: 12\r\n"
                            "LUT_3D_SIZE 2\r\n"
                            "0 0 0\r\n";
    const QString src = write_file(file("comments.cube"), body);
    ASSERT_TRUE(lut::update_file(nullptr, form(src)));
    EXPECT_EQ(read_file(file(kStampedName)), kHeader + "# Created on set\r\n"
                                                       "#Look without blank stays\r\n"
                                                       "LUT_3D_SIZE 2\r\n"
                                                       "0 0 0\r\n"
                                                       "\n");
}

TEST_F(LutFiles, NamesFromFormValues) {
    const auto f = form("a.cube", QStringLiteral("Night Ext"), QStringLiteral("65"));
    // The name joins project, look, colorspace in, colorspace out and size with underscores.
    // Blanks in a value, as in "Night Ext", are kept.
    EXPECT_EQ(lut::stamped_name(f.header),
              QStringLiteral("MYFILM_Night Ext_LogC4-AWG4_2_4Gamma-Rec709_65.cube"));
}

// The size goes into the name and the header: one that is not the file's is refused.
TEST_F(LutFiles, SizeMustBeTheFilesOwn) {
    const QByteArray nine = make_cube(9);
    const QString src = write_file(file("nine.cube"), nine);
    // A wrong number, an empty size and a non-number are each refused the same way. The reason
    // goes to the channel's status and, with the MARK_KO prefix, to its error list.
    for (const char* size : {"33", "", "nine"}) {
        SCOPED_TRACE(size);
        tlvtest::RecordingChannel ch;
        EXPECT_FALSE(lut::update_file(&ch, form(src, "Day", size)));
        const QString why = QStringLiteral("The LUT size \"%1\" does not match %2, which holds a "
                                           "9-point lattice. Nothing was written.")
                                .arg(size, src);
        EXPECT_EQ(ch.statuses, QStringList{why});
        EXPECT_EQ(ch.err, QStringList{tlv::MARK_KO + why});
        EXPECT_EQ(names(), QStringList{"nine.cube"});
        // A refused size leaves the source byte-identical and writes no other file.
        EXPECT_EQ(read_file(src), nine);
    }
    const QString empty = write_file(file("empty.cube"), "TITLE \"x\"\n");
    // A file with no data lines reads as lattice size 0, and the message then says "holds no
    // lattice".
    EXPECT_EQ(lut::size_mismatch(empty, "0", 0),
              "The LUT size \"0\" does not match " + empty +
                  ", which holds no lattice. Nothing was written.");
    // Blanks around the number are tolerated: " 9 " matches a 9-point file.
    EXPECT_EQ(lut::size_mismatch(src, " 9 ", 9), std::nullopt);
}

TEST_F(LutFiles, KeepAndReplace) {
    const QString src = write_file(file("orig.cube"), "0 0 0\n");
    // With keep true the source stays beside the stamped file, unchanged.
    ASSERT_TRUE(lut::update_file(nullptr, form(src, QStringLiteral("Day"), "1", true)));
    EXPECT_EQ(names(), (QStringList{kStampedName, QStringLiteral("orig.cube")}));
    EXPECT_EQ(read_file(src), QByteArray("0 0 0\n"));

    // Restamping the kept source with keep false removes it; the stamped name already in place is
    // overwritten.
    ASSERT_TRUE(lut::update_file(nullptr, form(src)));
    EXPECT_EQ(names(), QStringList{kStampedName});
}

// Two looks stamped to the same name: the first goes to the Trash, said on the card, and the
// card's last line names the written file.
TEST_F(LutFiles, AnotherFileOfTheNewNameGoesToTheTrash) {
    tlvtest::TempHome home;
    // The Trash is looked up under XDG_DATA_HOME. Pointing it into the temporary home keeps moved
    // files out of the user's Trash, and the old value is put back at the end.
    const QByteArray old_xdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.file(".local/share").toUtf8());
    const QString first = write_file(home.file("looks/first.cube"), "0 0 0\n");
    const QString second = write_file(home.file("looks/second.cube"), "1 1 1\n");
    const QString target = home.file("looks/" + kStampedName);
    ASSERT_TRUE(lut::update_file(nullptr, form(first)));
    const QByteArray first_stamped = read_file(target);

    tlvtest::RecordingChannel ch;
    // second stamps to the name first already took, and the files' bytes differ. The earlier
    // stamped file is moved to Trash/files, and the card reports the replacement, the removed
    // source and the written path, in that order.
    ASSERT_TRUE(lut::update_file(&ch, form(second)));
    EXPECT_EQ(read_file(target), kHeader + "1 1 1\n\n");
    EXPECT_EQ(read_file(home.file(".local/share/Trash/files/" + kStampedName)), first_stamped);
    EXPECT_EQ(ch.out, (QStringList{tlv::MARK_INFO + "Replaced " + target + ": moved to the Trash.",
                                   tlv::MARK_OK + "Original removed: " + second,
                                   tlv::MARK_OK + "LUT written to " + target}));
    EXPECT_EQ(ch.statuses.last(), "LUT written to " + target);

    // The same bytes again: nothing to keep, nothing trashed; the source itself never is.
    const QString again = write_file(home.file("looks/again.cube"), "1 1 1\n");
    // again yields the very bytes already at target, and the last call restamps target itself.
    // Neither call adds to the Trash, which still holds one file.
    ASSERT_TRUE(lut::update_file(nullptr, form(again)));
    ASSERT_TRUE(lut::update_file(nullptr, form(target)));
    EXPECT_EQ(QDir(home.file(".local/share/Trash/files")).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(QDir(home.file("looks")).entryList(QDir::Files), QStringList{kStampedName});
    qputenv("XDG_DATA_HOME", old_xdg);
}

// Larger than any cube: refused before it is read.
TEST_F(LutFiles, HugeFilesAreRefusedUnread) {
    const QString big = file("big.cube");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // resize extends the file to one byte past the limit without writing its contents.
    ASSERT_TRUE(f.resize(lut::LUT_MAX_BYTES + 1)); // sparse: no disk used
    f.close();
    const auto info = lut::read_file(big);
    ASSERT_FALSE(info);
    // read_file refuses the file by its size alone and names its size and the limit in MB.
    EXPECT_EQ(info.error().reason,
              big + " is too large for a LUT file (257 MB; the largest accepted is 256 MB).");
    // update_file throws for this file, while a missing path only returns false.
    EXPECT_THROW(lut::update_file(nullptr, form(big)), std::runtime_error);
    EXPECT_EQ(names(), QStringList{"big.cube"});
}

TEST_F(LutFiles, FailuresKeepTheSource) {
    const QByteArray body = "0 0 0\n";
    const QString src = write_file(file("keep.cube"), body);

    // A path that is no longer a file: false, nothing written.
    EXPECT_FALSE(lut::update_file(nullptr, form(file("gone.cube"))));

    // A slash in a value would point the name into another folder.
    QDir(dir.path()).mkpath(QStringLiteral("MYFILM_x"));
    // With the MYFILM_x folder present, a path through "MYFILM_x/.." can resolve, so this refusal
    // depends on the value, not on a missing folder.
    EXPECT_THROW(lut::update_file(nullptr, form(src, QStringLiteral("x/../../evil"))),
                 std::runtime_error);
    // A line break would spill into the LUT body.
    EXPECT_THROW(lut::update_file(nullptr, form(src, QStringLiteral("Day\n0 0 0"))),
                 std::runtime_error);
    // The new name is taken by a folder: the write fails and the source stays.
    QDir(dir.path()).mkpath(kStampedName);
    EXPECT_THROW(lut::update_file(nullptr, form(src)), std::runtime_error);

    // None of the four failures touched the source or left another entry behind.
    EXPECT_EQ(read_file(src), body);
    EXPECT_EQ(names(), QStringList{QStringLiteral("keep.cube")});
}

TEST_F(LutFiles, NotTextFailsTheJob) {
    // 7 bytes: two bytes that are not valid UTF-8, then " 0 0\n".
    const QByteArray bytes("\x80\x81 0 0\n", 7);
    const QString src = write_file(file("latin.cube"), bytes);
    EXPECT_THROW(lut::update_file(nullptr, form(src)), std::runtime_error);
    EXPECT_EQ(names(), QStringList{QStringLiteral("latin.cube")});
}

// A removed last line without a line feed leaves the previous line's feed as the file's end, with
// nothing added. When the body ends with a line feed, one more is appended.
TEST_F(LutFiles, FilterKeepsLineEndsRight) {
    const struct {
        const char* body;
        const char* expected;
    } cases[] = {
        {"0 0 0\n# Look: old", "0 0 0\n"},
        {"# Look: old\n0 0 0", "0 0 0\n"},
        {"0 0 0\n# Look: old\n", "0 0 0\n\n"},
        {"0 0 0\n# DRT: a\n# DRT: b\n# DRT: c", "0 0 0\n"},
        {"0 0 0\na#b\n#\n", "0 0 0\na#b\n#\n\n"},
        {"0 0 0", "0 0 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const QString src = write_file(file("f.cube"), c.body);
        ASSERT_TRUE(lut::update_file(nullptr, form(src)));
        EXPECT_EQ(read_file(file(kStampedName)), kHeader + c.expected);
        // The stamped file is deleted after each case, so the next stamp finds no file of that
        // name to move to the Trash. f.cube is simply written again.
        QFile::remove(file(kStampedName));
    }
}

TEST_F(LutFiles, CarriageReturnOnlyFilesKeepTheirLattice) {
    // Old Mac exports: lines end in a carriage return alone; a look comment must not take
    // the whole lattice with it.
    QByteArray body = make_cube(3, {.domain = true});
    body.insert(0, "# Look approved by the DP\n");
    // Every line ends in a lone CR: the title, the size, the DOMAIN lines and the 27 lattice
    // lines.
    body.replace('\n', '\r');
    const QString src = write_file(file("mac.cube"), body);
    auto info = lut::read_file(src);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value(lut::LUT_SIZE), QVariant(3));

    ASSERT_TRUE(lut::update_file(nullptr, form(src, "Day", "3")));
    EXPECT_EQ(names(), QStringList{name_of(3)});
    const QByteArray text = read_file(file(name_of(3)));
    // 27 lattice points plus the two DOMAIN lines, all kept after the look comment was removed.
    EXPECT_EQ(lut::count_data_lines(text), 27 + 2);
    QByteArray expected = make_cube(3, {.domain = true});
    // The stamped body is the LF version of the fixture: the lone CRs became LF and the look
    // comment is gone.
    EXPECT_EQ(text, header_of(3) + expected + "\n");
}

TEST_F(LutFiles, NeverDropsDataLinesWithAComment) {
    // A data line that also holds a header key: the filter would take a lattice point away.
    const QByteArray body = "0 0 0\n# Look 0.5 0.5 0.5\n1 1 1\n";
    const QString src = write_file(file("mixed.cube"), body);
    try {
        // The stamp must throw with "Nothing was written" in its message, and the source must stay
        // as it was.
        lut::update_file(nullptr, form(src));
        ADD_FAILURE() << "stamped a file that loses a data line";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Nothing was written")))
            << e.what();
    }
    EXPECT_EQ(names(), QStringList{QStringLiteral("mixed.cube")});
    EXPECT_EQ(read_file(src), body);

    // Entry lines of an earlier header of ours go, numbers or not.
    const QByteArray stamped = "# ---------Renamed with Talvoren---------\n# Look: 1 2 3\n"
                               "# ----------Begin original file----------\n0 0 0\n";
    const QString again = write_file(file("again.cube"), stamped);
    ASSERT_TRUE(lut::update_file(nullptr, form(again)));
    EXPECT_EQ(read_file(file(kStampedName)), kHeader + "0 0 0\n\n");
}
