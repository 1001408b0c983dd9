// Continuity contact sheets: page sets, gathering, and real PDFs read back with poppler.

#include "test_support.h"

#include "processes/continuity.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace cont = processes::continuity;

// Gives gtest a way to print QString values. Without it, a failed EXPECT_EQ on QStrings or
// QStringLists shows bytes; with it, each value shows as quoted text.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
using tlvtest::RecordingChannel;

namespace {

// Fixtures are drawn with Qt's painter, which wants a GUI application.
class GuiEnvironment : public testing::Environment {
public:
    // Runs once, before any test. A QT_QPA_PLATFORM the user has already set is kept. Otherwise
    // the offscreen platform is used, so QPainter and QImage work without a display.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // These are static because QGuiApplication keeps references to argc and argv for as long
        // as it lives. Locals here would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "test_continuity";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    QGuiApplication* app = nullptr;
};
// Registering during static initialisation hands the environment to gtest. gtest then calls SetUp
// before the first test of the binary runs.
const auto* const gui_env = testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Builds the paths folder/pattern(i) for every i from `from` to `to`, both ends included. For
// example, names("/s", "7_1_%1.jpg", 1, 3) gives /s/7_1_1.jpg, /s/7_1_2.jpg and /s/7_1_3.jpg.
QStringList names(const QString& folder, const QString& pattern, int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << folder + QLatin1Char('/') + pattern.arg(i);
    return out;
}

// Collects each page's suffix, the label tests compare to the expected scene or page names.
QStringList suffixes(const cont::PageSet& pages) {
    QStringList out;
    for (const auto& p : pages)
        out << p.suffix;
    return out;
}

// Keeps only file names, so results can be compared without the temporary folder that differs on
// every run.
QStringList base_names(const QStringList& paths) {
    QStringList out;
    for (const auto& p : paths)
        out << QFileInfo(p).fileName();
    return out;
}

// Builds Options with only cells, fill and sort set; every other field keeps its default. Tests
// change scheme, display, compress or per_page afterwards.
cont::Options opts(int cells, cont::Fill fill = cont::Fill::Dynamic,
                   cont::Sort sort = cont::Sort::Scene) {
    cont::Options o;
    o.cells = cells;
    o.fill = fill;
    o.sort = sort;
    return o;
}

// A solid image of the given size and colour, saved in the format of its extension.
QString still(const QString& path, int w, int h, QColor colour = Qt::white) {
    // Creates the parent folders first, so paths such as sub/C.png work.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The extension is lowercased and passed on as the format name, so B001.JPG saves as "jpg".
    // Only "jpeg" is mapped, to "jpg".
    const QByteArray format = suffix == QStringLiteral("jpeg") ? "jpg" : suffix.toLatin1();
    EXPECT_TRUE(img.save(path, format.constData())) << path.toStdString();
    return path;
}

QStringList files_below(const QString& folder) {
    QStringList out;
    // Includes hidden files and walks subfolders. Any leftover copy, wherever and however it is
    // named, then shows in the listing.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // Sorted relative paths make the result comparable with a literal list, whatever order the
    // file system returns.
    out.sort();
    return out;
}

// A word's box as pdftotext reports it: x0,y0 is the top left corner, x1,y1 the bottom right, in
// points.
struct Word {
    double x0, y0, x1, y1;
    QString text;
};

// Words of one PDF page with their boxes in points (origin top left).
std::vector<Word> words(const QString& pdf, int page = 1) {
    QByteArray out;
    const QString p = QString::number(page);
    // -f and -l both set to the page restrict the output to that one page. The "-" argument sends
    // the XHTML to standard output, which run collects into `out`.
    EXPECT_EQ(tlvtest::run(QStringLiteral("pdftotext"),
                           {QStringLiteral("-bbox"), QStringLiteral("-f"), p, QStringLiteral("-l"),
                            p, pdf, QStringLiteral("-")},
                           &out),
              0);
    // Compiled once for all calls. It expects the four coordinates in the order xMin, yMin, xMax,
    // yMax, and takes the word text up to the next tag.
    static const QRegularExpression re(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<Word> ws;
    for (auto it = re.globalMatch(QString::fromUtf8(out)); it.hasNext();) {
        const auto m = it.next();
        ws.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                      m.captured(4).toDouble(), m.captured(5)});
    }
    return ws;
}

// The page rendered at 72 dpi: one pixel per point.
QImage render(const QString& pdf, const QString& dir, int page = 1) {
    const QString base = dir + QStringLiteral("/render");
    const QString p = QString::number(page);
    // -singlefile makes pdftoppm write base.png with no page number appended, which is why the
    // image is loaded from that name. Each call overwrites the previous render in the same folder.
    EXPECT_EQ(tlvtest::run(QStringLiteral("pdftoppm"),
                           {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                            QStringLiteral("-singlefile"), QStringLiteral("-f"), p,
                            QStringLiteral("-l"), p, pdf, base}),
              0);
    return QImage(base + QStringLiteral(".png"));
}

// Bounding box of the pixels that match, inside the grid area.
QRect box_of(const QImage& img, const std::function<bool(QRgb)>& match) {
    // Starts as a null QRect, and uniting a null rect with a pixel gives just that pixel. The box
    // grows only where `match` holds and stays empty if nothing matches.
    QRect r;
    // Rows before 45 are skipped, where the title ends near y 40, and so are the last 20 rows. The
    // title and the footer text then never enter a box.
    for (int y = 45; y < img.height() - 20; ++y)
        for (int x = 0; x < img.width(); ++x)
            if (match(img.pixel(x, y)))
                r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

TEST(ContinuityOrder, NaturalOrder) {
    // Each pair must order the first before the second, and not the other way round. Digit runs
    // compare by value (2 before 10, 1B before 2), case is ignored (img2 before IMG10, A_9 before
    // a_10), and a shorter name that is a prefix comes first.
    const std::vector<std::pair<const char*, const char*>> less = {
        {"IMG2", "IMG10"},
        {"img2", "IMG10"},
        {"a", "B"},
        {"12A", "12B"},
        {"1B", "2"},
        {"2", "10"},
        {"x/7_2.jpg", "x/7_10.jpg"},
        {"A_9", "a_10"},
        {"take", "take1"},
    };
    for (const auto& [a, b] : less) {
        EXPECT_TRUE(cont::natural_less(QString::fromUtf8(a), QString::fromUtf8(b)))
            << a << " < " << b;
        EXPECT_FALSE(cont::natural_less(QString::fromUtf8(b), QString::fromUtf8(a)))
            << b << " !< " << a;
    }
    // Leading zeros and case make no difference: IMG01 and img1 count as equal, so neither is less
    // than the other.
    EXPECT_FALSE(cont::natural_less(QStringLiteral("IMG01"), QStringLiteral("img1")));
    EXPECT_FALSE(cont::natural_less(QStringLiteral("img1"), QStringLiteral("IMG01")));
}

TEST(ContinuityPlan, SceneGroupingAndDescent) {
    struct Case {
        const char* what;
        QStringList stills;
        int cells;
        QStringList expected;
    };
    const QString f = QStringLiteral("/s");
    // The names that end in the same digits show how the scene field is chosen. In MYFILM_12_1_n
    // the project prefix is passed over and the first all-digit field, 12, names the scene. 40
    // stills in 9 cells need ceil(40/9) = 5 pages, labelled "7 (k/5)", while exactly 9 stills fit
    // and keep the plain name.
    const std::vector<Case> cases = {
        {"descent stops at the digits-only scene",
         names(f, QStringLiteral("MYFILM_12_1_%1.jpg"), 1, 10),
         36,
         {QStringLiteral("12")}},
        {"descent past project and camera",
         QStringList{f + "/PROJ_CAMA_14_1.jpg", f + "/PROJ_CAMA_12_1.jpg",
                     f + "/PROJ_CAMA_12_2.jpg"},
         36,
         {QStringLiteral("12"), QStringLiteral("14")}},
        {"two projects prefix groups",
         QStringList{f + "/MYFILM_12_3_1.jpg", f + "/MYFILM_14_1_1.jpg"},
         36,
         {QStringLiteral("12"), QStringLiteral("14")}},
        {"single still keeps its last name",
         QStringList{f + "/A_1.jpg"},
         36,
         {QStringLiteral("1.jpg")}},
        {"no separator: whole name",
         QStringList{f + "/12A.jpg", f + "/12B.jpg"},
         36,
         {QStringLiteral("12A.jpg"), QStringLiteral("12B.jpg")}},
        {"dashes separate too, groups in natural order",
         QStringList{f + "/10-1.jpg", f + "/2-1.jpg", f + "/1B-1.jpg"},
         36,
         {QStringLiteral("1B"), QStringLiteral("2"), QStringLiteral("10")}},
        {"split with (k/n)",
         names(f, QStringLiteral("7_1_%1.jpg"), 1, 40),
         9,
         {"7 (1/5)", "7 (2/5)", "7 (3/5)", "7 (4/5)", "7 (5/5)"}},
        {"a group that fits keeps its name",
         names(f, QStringLiteral("7_1_%1.jpg"), 1, 9),
         9,
         {QStringLiteral("7")}},
    };
    // scene_pages only groups and labels; no files are read, so the /s paths need not exist.
    for (const auto& c : cases)
        EXPECT_EQ(suffixes(cont::scene_pages(c.stills, c.cells)), c.expected) << c.what;
}

TEST(ContinuityPlan, PagesGridsAndDrawingOrder) {
    const QString f = QStringLiteral("/s");
    // 10 stills of scene 12 on 6x6, dynamic: one 4x4 page in natural order.
    auto pages = cont::plan(names(f, QStringLiteral("MYFILM_12_1_%1.jpg"), 1, 10), opts(36));
    // 10 stills fit in 36 cells, so there is one page. Its side is 4 because 3x3 holds only 9 and
    // 4x4 holds 16.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(cont::page_grid(pages[0], opts(36)), 4);
    EXPECT_EQ(base_names(pages[0].stills),
              base_names(names(f, QStringLiteral("MYFILM_12_1_%1.jpg"), 1, 10)));

    // 40 stills of scene 7 on 3x3: the last page of 4 is 2x2 when dynamic, 3x3 when fixed.
    pages = cont::plan(names(f, QStringLiteral("7_1_%1.jpg"), 1, 40), opts(9));
    // 40 stills at 9 per page give 5 pages. The last holds 40 - 36 = 4 stills, starting at the
    // 37th.
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[4].stills.size(), 4);
    EXPECT_EQ(QFileInfo(pages[4].stills.front()).fileName(), QStringLiteral("7_1_37.jpg"));
    // Dynamic fill shrinks the last page to the smallest square that holds its 4 stills. Fixed
    // fill keeps the 3x3 of cells = 9.
    EXPECT_EQ(cont::page_grid(pages[4], opts(9)), 2);
    EXPECT_EQ(cont::page_grid(pages[4], opts(9, cont::Fill::Fixed)), 3);

    // Page filling keeps the gathered order across pages, natural order inside a page.
    QStringList gathered = names(f, QStringLiteral("B%1.jpg"), 1, 20);
    // Reversed, the gathered order runs B20 down to B1. Page 1 takes the first nine (B20 to B12)
    // and then sorts them naturally to B12 to B20. Page 3 takes B2 and B1 and sorts them to B1,
    // B2.
    std::reverse(gathered.begin(), gathered.end());
    pages = cont::plan(gathered, opts(9, cont::Fill::Dynamic, cont::Sort::Alpha));
    EXPECT_EQ(suffixes(pages), (QStringList{"Page 1/3", "Page 2/3", "Page 3/3"}));
    EXPECT_EQ(base_names(pages[0].stills).first(), QStringLiteral("B12.jpg"));
    EXPECT_EQ(base_names(pages[0].stills).last(), QStringLiteral("B20.jpg"));
    EXPECT_EQ(base_names(pages[2].stills), (QStringList{"B1.jpg", "B2.jpg"}));
    EXPECT_EQ(cont::page_grid(pages[2], opts(9)), 2);

    // Each side is the smallest whose square holds the count, and zero still gives 1. For example,
    // 17 gives 5 because 16 < 17 ≤ 25, and 26 gives 6.
    const std::vector<std::pair<int, int>> sides = {{0, 1}, {1, 1},  {2, 2},  {4, 2},  {5, 3},
                                                    {9, 3}, {10, 4}, {17, 5}, {26, 6}, {36, 6}};
    for (const auto& [count, side] : sides)
        EXPECT_EQ(cont::grid_side(count), side) << count;
}

TEST(ContinuityGather, ExtensionsCaseAndOnce) {
    QTemporaryDir dir;
    const QString d = dir.path();
    still(d + "/B001.JPG", 8, 8);
    still(d + "/B002.tiff", 8, 8);
    still(d + "/sub/C.png", 8, 8);
    still(d + "/A.jpeg", 8, 8);
    // The folder's name ends like a still, but only files may be gathered.
    QDir().mkpath(d + "/folder.jpg"); // a folder is not a still
    tlvtest::write_file(d + "/notes.txt", "x");
    const QStringList got = cont::gather_stills(d);
    // Extension by extension: .jpg (B001.JPG, also .jpeg's A.jpeg? no: ".jpg" is not in ".jpeg"),
    // then .jpeg, .png, .tif (which finds .tiff), and .tiff adds nothing.
    EXPECT_EQ(base_names(got), (QStringList{"B001.JPG", "A.jpeg", "C.png", "B002.tiff"}));
    // A folder that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(cont::gather_stills(d + "/missing").isEmpty());
    // _tmp goes before the dot of the file's own extension. The dot in the folder name a.b is left
    // alone.
    EXPECT_EQ(cont::tmp_name(QStringLiteral("/a.b/B001.JPG")), QStringLiteral("/a.b/B001_tmp.JPG"));
}

TEST(ContinuityGeometry, StillsKeepTheirProportions) {
    // A 3:2 still in a 6x6 cell with names: fits the cell less the name allowance.
    const double cw = cont::GRID_W / 6, ch = cont::GRID_H / 6;
    // For 3:2 the height limits: h = 75.88 gives w = 113.8, which is within 133.65.
    auto s = cont::drawn_size(cw, ch, 1.5, true);
    EXPECT_NEAR(s.h, ch - 10, 1e-9);
    EXPECT_NEAR(s.w / s.h, 1.5, 1e-9);
    // For 16:9, a height of 75.88 would need 134.9 points of width, more than the cell has. So the
    // width limits at 133.65 and the height becomes about 75.2.
    s = cont::drawn_size(cw, ch, 16.0 / 9, true);
    EXPECT_NEAR(s.w, cw, 1e-9);
    EXPECT_LE(s.h, ch - 10);
    s = cont::drawn_size(cw, ch, 1.5, false);
    EXPECT_NEAR(s.h, ch, 1e-9);
}

class ContinuityPdf : public testing::Test {
protected:
    // If the temporary folder could not be made, every test of this fixture stops here.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QStringList opened_paths() const { return opener.opened(); }

    // Members are built in the order they are declared, so home exists before opener takes its
    // path.
    tlvtest::TempHome home;
    QTemporaryDir dir;
    tlvtest::RecordingOpener opener{home.path()};
};

TEST_F(ContinuityPdf, PortraitCentredAndUndistortedInBothSchemes) {
    const QString d = dir.path() + QStringLiteral("/scenes");
    // A 300x600 white still is 1:2. It is the only still, so each build draws it on a 1x1 grid.
    still(d + "/P_1.jpg", 300, 600, Qt::white);
    for (auto scheme : {cont::Scheme::Dark, cont::Scheme::Light}) {
        for (bool names_shown : {false, true}) {
            cont::Options o = opts(36);
            o.scheme = scheme;
            o.display = names_shown;
            RecordingChannel ui;
            ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o));
            const QImage page = render(d + "/MYFILM.pdf", dir.path());
            ASSERT_FALSE(page.isNull());
            const bool dark = scheme == cont::Scheme::Dark;
            // The point (400, 580) lies below the grid, which ends at 40 + 515.28 = 555.28. So it
            // shows the page background: black in the dark scheme, white in the light one.
            EXPECT_EQ(qGray(page.pixel(400, 580)), dark ? 0 : 255);
            // A white still can be measured only against a dark page.
            if (!dark)
                continue;
            const QRect r = box_of(page, [](QRgb c) { return qGray(c) > 200; });
            // 1x1 grid: cell 801.89 x 515.28; the still is 1:2.
            const double h = 515.28 - (names_shown ? 10 : 0);
            const double w = h / 2;
            EXPECT_NEAR(r.left(), 20 + (801.89 - w) / 2, 1.5);
            EXPECT_NEAR(r.right() + 1, 20 + (801.89 + w) / 2, 1.5);
            EXPECT_NEAR(r.bottom() + 1, 40 + 515.28, 1.5);
            EXPECT_NEAR(double(r.width()) / r.height(), 0.5, 0.01);
        }
    }
    // Four builds wrote into the same folder. Only the sheet and the still may remain, with no
    // reduced copies.
    EXPECT_EQ(files_below(d), (QStringList{"MYFILM.pdf", "P_1.jpg"}));
}

TEST_F(ContinuityPdf, NamesTitleAndWatermarkOnThePage) {
    const QString d = dir.path();
    const QString long_name = QStringLiteral("SC12_A_CAM_averyveryverylongstillname_take_0001.jpg");
    still(d + "/" + long_name, 600, 400, Qt::gray);
    for (int i = 1; i <= 9; ++i)
        still(d + QStringLiteral("/SC12_B_%1.jpg").arg(i), 600, 400, Qt::gray);
    // Fixed 6x6: every page keeps small cells, so the long name must be cut.
    cont::Options o = opts(36, cont::Fill::Fixed);
    o.scheme = cont::Scheme::Light;
    RecordingChannel ui;
    ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o));
    const auto ws = words(d + "/MYFILM.pdf");
    auto find = [&](auto pred) {
        auto it = std::find_if(ws.begin(), ws.end(), pred);
        return it == ws.end() ? std::optional<Word>() : std::optional<Word>(*it);
    };
    // The common "SC12" is passed over: scenes A and B.
    const auto title = find([](const Word& w) { return w.text == QStringLiteral("MYFILM-A"); });
    ASSERT_TRUE(title);
    // The title is centred on the 842-point page width, at x 421, with its bottom near the grid
    // top at 40.
    EXPECT_NEAR((title->x0 + title->x1) / 2, 842 / 2.0, 1.0);
    EXPECT_NEAR(title->y1, 40, 6.0);

    // The long name is cut to the drawn width and ends in "...".
    const auto cut =
        find([](const Word& w) { return w.text.startsWith(QStringLiteral("SC12_A_CAM")); });
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->text.endsWith(QStringLiteral("..."))) << cut->text.toStdString();
    EXPECT_LT(cut->text.size(), long_name.size());
    // Cell 0 of a 6x6 grid: the 3:2 still is drawn at the cell height less the allowance.
    const double cw = 801.89 / 6, ch = 515.28 / 6;
    const double w = (ch - 10) * 1.5;
    const double x = 20 + (cw - w) / 2;
    EXPECT_NEAR(cut->x0, x, 1.0);
    EXPECT_LE(cut->x1, x + w + 6.0); // "..." replaces three characters and is not measured again
    EXPECT_GT(cut->x1, x + w - 15.0);
    // The name's bottom edge is expected below the cell's top, near 40 + 85.88 + 6.67 ≈ 132.6.
    EXPECT_NEAR(cut->y1, 40 + ch + 20.0 / 3, 3.0);

    const auto gen = find([](const Word& w) { return w.text == QStringLiteral("Talvoren"); });
    ASSERT_TRUE(gen);
    // The generator word ends at the right margin, 842 - 20 = 822 points.
    EXPECT_NEAR(gen->x1, 842 - 20, 1.0);

    // Second page: B, 9 stills on 3x3, short names shown whole.
    const auto ws2 = words(d + "/MYFILM.pdf", 2);
    EXPECT_TRUE(std::any_of(ws2.begin(), ws2.end(), [](const Word& w) {
        return w.text == QStringLiteral("SC12_B_9.jpg");
    }));
    EXPECT_TRUE(std::any_of(ws2.begin(), ws2.end(),
                            [](const Word& w) { return w.text == QStringLiteral("MYFILM-B"); }));
    // A single-file build asks to open the sheet itself, once.
    EXPECT_EQ(opened_paths(), QStringList{d + "/MYFILM.pdf"});
}

TEST_F(ContinuityPdf, WatermarkFile) {
    // With no watermark file under the temporary home, the default text is used.
    EXPECT_EQ(cont::read_watermark(), QStringLiteral("Generated with Talvoren"));
    tlvtest::write_file(
        home.file(QStringLiteral("Library/Application Support/Talvoren/watermark.txt")),
        "Studio Nord \n\n");
    EXPECT_EQ(cont::read_watermark(), QStringLiteral("Studio Nord"));
}

TEST_F(ContinuityPdf, PerPageFilesAndMessages) {
    const QString d = dir.path();
    for (int i = 1; i <= 10; ++i)
        still(d + QStringLiteral("/MYFILM_12A_1_%1.jpg").arg(i), 60, 40);
    still(d + QStringLiteral("/MYFILM_14_1_1.jpg"), 60, 40);
    cont::Options o = opts(9);
    o.per_page = true;
    RecordingChannel ui;
    ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o));
    QStringList pdfs = QDir(d).entryList({QStringLiteral("*.pdf")});
    // In file names a split scene is numbered (k-n). A scene that fits on one page, like 14, gets
    // no counter.
    EXPECT_EQ(pdfs, (QStringList{"MYFILM-12A (1-2).pdf", "MYFILM-12A (2-2).pdf", "MYFILM-14.pdf"}));
    // Per-page export opens the folder that holds the files, not any single file.
    EXPECT_EQ(opened_paths(), QStringList{d});
    EXPECT_EQ(ui.statuses,
              (QStringList{"Compiling stills for 12A (1/2)...", "Compiling stills for 12A (2/2)...",
                           "Compiling stills for 14..."}));
    // One value before each of the three files, 100·k/3 truncated: 0, 33 and 66.
    EXPECT_EQ(ui.progress_values, (std::vector<int>{0, 33, 66}));
    EXPECT_TRUE(ui.err.isEmpty());
}

TEST_F(ContinuityPdf, CorruptStillFailsAndLeavesNothing) {
    const QString d = dir.path();
    const QString good = still(d + "/B001.JPG", 900, 600, Qt::darkGreen);
    still(d + "/B002.png", 90, 60);
    still(d + "/B003.tif", 90, 60);
    const QByteArray before = tlvtest::read_file(good);
    for (bool compress : {true, false}) {
        // Rewritten on every round because it is removed further down. Its name holds ".jpg", so
        // it is gathered as a still, and the build throws because it cannot be read as one.
        tlvtest::write_file(d + "/B004.jpg.xmp", "<x:xmpmeta/>"); // a sidecar, stills extension
        // An older sheet from before the build must come through the failure byte for byte.
        tlvtest::write_file(d + "/MYFILM.pdf", "old sheet");
        cont::Options o = opts(36, cont::Fill::Dynamic, cont::Sort::Alpha);
        o.compress = compress;
        const auto opened_before = opened_paths().size();
        RecordingChannel ui;
        EXPECT_THROW(cont::build(&ui, d, QStringLiteral("MYFILM"), o), std::runtime_error);
        EXPECT_EQ(files_below(d),
                  (QStringList{"B001.JPG", "B002.png", "B003.tif", "B004.jpg.xmp", "MYFILM.pdf"}));
        EXPECT_EQ(tlvtest::read_file(d + "/MYFILM.pdf"), QByteArray("old sheet"));
        EXPECT_EQ(tlvtest::read_file(good), before);
        // A failed build must not ask to open anything.
        EXPECT_EQ(opened_paths().size(), opened_before);

        // Without the sidecar the same stills make a sheet, the stills untouched, no copies
        // left.
        QFile::remove(d + "/B004.jpg.xmp");
        ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o));
        EXPECT_EQ(files_below(d), (QStringList{"B001.JPG", "B002.png", "B003.tif", "MYFILM.pdf"}));
        EXPECT_EQ(tlvtest::read_file(good), before);
        QByteArray list;
        tlvtest::run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), d + "/MYFILM.pdf"},
                     &list);
        // Counts rows of the pdfimages list whose page column is 1: the three stills all on page
        // 1.
        EXPECT_EQ(list.count("\n   1 "), 3) << list.toStdString();
    }
}

TEST_F(ContinuityPdf, ExistingTmpNameIsNeverOverwritten) {
    const QString d = dir.path();
    still(d + "/A.jpg", 640, 480, Qt::red);
    // A_tmp.jpg is the name tmp_name gives A.jpg's copy. Here it is a user's own still, which must
    // be left as it is and is itself gathered.
    const QString users = still(d + "/A_tmp.jpg", 320, 480, Qt::blue);
    const QByteArray before = tlvtest::read_file(users);
    RecordingChannel ui;
    ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), opts(36)));
    EXPECT_EQ(tlvtest::read_file(users), before);
    EXPECT_EQ(files_below(d), (QStringList{"A.jpg", "A_tmp.jpg", "MYFILM.pdf"}));
}

TEST_F(ContinuityPdf, FolderSearchAndNothingFound) {
    const QString vol = dir.path() + QStringLiteral("/VOL");
    const QString project = QStringLiteral("MYFILM");
    QDir().mkpath(vol);
    {
        RecordingChannel ui;
        // The volume is empty, so no PROJECT_Stills/Scenes folder exists. The error has three
        // lines, the second ending in the volume path searched.
        EXPECT_FALSE(cont::pdf(&ui, {.options = opts(36), .project = project, .volume = vol}));
        EXPECT_EQ(ui.statuses,
                  QStringList{"Stills and Scenes folders were not found in project volume."});
        ASSERT_EQ(ui.err.size(), 3);
        EXPECT_TRUE(ui.err[1].endsWith(vol));
        EXPECT_TRUE(ui.err[2].endsWith(
            "Please make sure you have a PROJECT_stills/scenes/ folder structure somewhere."));
    }
    // Found under the volume, but still empty: it is announced, then reported as having no stills,
    // and no sheet is written.
    const QString scenes = vol + QStringLiteral("/MYFILM_Stills/Scenes");
    QDir().mkpath(scenes);
    {
        RecordingChannel ui;
        EXPECT_FALSE(cont::pdf(&ui, {.options = opts(36), .project = project, .volume = vol}));
        EXPECT_TRUE(ui.out.first().endsWith("Opening scenes folder " + scenes));
        EXPECT_EQ(ui.statuses, QStringList{"No still images found in " + scenes + "."});
        EXPECT_TRUE(ui.err.first().endsWith("No still images found in " + scenes));
        EXPECT_FALSE(QFileInfo::exists(scenes + "/MYFILM.pdf"));
    }
    still(scenes + "/S_1_1.jpg", 60, 40);
    RecordingChannel ui;
    cont::Options light = opts(9, cont::Fill::Fixed, cont::Sort::Alpha);
    light.scheme = cont::Scheme::Light;
    light.display = false;
    light.compress = false;
    // Designated initialisers set only options, project and volume in the request. With one still
    // the progress runs 0 then 99, then "PDF is done!".
    EXPECT_TRUE(cont::pdf(&ui, {.options = light, .project = project, .volume = vol}));
    EXPECT_TRUE(QFileInfo::exists(scenes + "/MYFILM.pdf"));
    EXPECT_EQ(ui.statuses.last(), QStringLiteral("PDF is done!"));
    EXPECT_EQ(ui.progress_values, (std::vector<int>{0, 99}));
}

TEST_F(ContinuityPdf, CancelledJobWritesNothingAndLeavesNoCopies) {
    const QString d = dir.path();
    for (int i = 1; i <= 12; ++i)
        still(d + QStringLiteral("/S_1_%1.jpg").arg(i), 900, 600);
    RecordingChannel ui;
    // Cancelled before build starts: build returns false, no sheet, no copies and nothing opened.
    // Only the 12 stills remain.
    ui.cancel();
    EXPECT_FALSE(cont::build(&ui, d, QStringLiteral("MYFILM"), opts(36)));
    EXPECT_EQ(files_below(d).size(), 12);
    EXPECT_TRUE(opened_paths().isEmpty());
}

namespace {

// A still whose every pixel differs from its neighbours, so that any loss shows.
QImage pattern(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 5 + x * 3) & 255, (x ^ y) & 255));
    return img;
}

// The sheet's images as pdfimages writes them (JPEG data as it is, other images as PNG), in
// drawing order.
QStringList extract(const QString& pdf, const QString& dir) {
    QDir().mkpath(dir);
    // -all writes each image in its own form, JPEG data as .jpg and others as PNG. The files are
    // named img-000, img-001 and so on, so name order is their order in the sheet.
    EXPECT_EQ(tlvtest::run(QStringLiteral("pdfimages"),
                           {QStringLiteral("-all"), pdf, dir + QStringLiteral("/img")}),
              0);
    QStringList out = QDir(dir).entryList(QDir::Files, QDir::Name);
    for (auto& f : out)
        f = dir + QLatin1Char('/') + f;
    return out;
}

} // namespace

TEST_F(ContinuityPdf, FullSizeStillsKeepTheirBytesAndPixels) {
    const QString d = dir.path() + QStringLiteral("/scenes");
    QDir().mkpath(d);
    const QImage src = pattern(300, 200);
    // Only the JPEG is lossy. The PNG and TIFF hold exactly the pattern's pixels.
    ASSERT_TRUE(src.save(d + "/A_1.jpg", "jpg", 92));
    ASSERT_TRUE(src.save(d + "/A_2.png"));
    ASSERT_TRUE(src.save(d + "/A_3.tif"));
    // Stored landscape, left half red and right half blue, tagged to be shown turned a
    // quarter clockwise: it shows as a portrait, red on top.
    QImage turned(400, 200, QImage::Format_RGB32);
    turned.fill(Qt::blue);
    QPainter(&turned).fillRect(0, 0, 200, 200, Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(turned.save(&buffer, "jpg", 95));
    // An EXIF block holding only the orientation (6: turn a quarter clockwise), after SOI.
    const char exif[] = "\xFF\xE1\x00\x22"
                        "Exif\0\0MM\0\x2A\0\0\0\x08"
                        "\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"
                        "\0\0\0\0";
    // Inserted at offset 2, after the JPEG's two-byte start marker, where an EXIF block may stand.
    jpeg.insert(2, QByteArray(exif, sizeof exif - 1));
    tlvtest::write_file(d + "/B_1.jpg", jpeg);

    cont::Options o = opts(36);
    o.compress = false;
    o.display = false;
    RecordingChannel ui;
    ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o));
    const QStringList images = extract(d + "/MYFILM.pdf", dir.path() + "/x");
    ASSERT_EQ(base_names(images),
              (QStringList{"img-000.jpg", "img-001.png", "img-002.png", "img-003.jpg"}));
    // Full-size JPEGs are embedded as the same bytes, EXIF block included.
    EXPECT_EQ(tlvtest::read_file(images[0]), tlvtest::read_file(d + "/A_1.jpg"));
    EXPECT_EQ(tlvtest::read_file(images[3]), tlvtest::read_file(d + "/B_1.jpg"));
    // The lossless stills must decode to exactly the source pattern.
    for (int i : {1, 2}) {
        const QImage got = QImage(images[i]).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(got, src) << images[i].toStdString();
    }
    // Nothing written next to the stills but the sheet.
    EXPECT_EQ(files_below(d),
              (QStringList{"A_1.jpg", "A_2.png", "A_3.tif", "B_1.jpg", "MYFILM.pdf"}));

    // The turned still alone on page 2: upright, with the proportions of the shown picture.
    const QImage page = render(d + "/MYFILM.pdf", dir.path(), 2);
    const QRect red = box_of(page, [](QRgb c) { return qRed(c) > 200 && qBlue(c) < 60; });
    const QRect blue = box_of(page, [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60; });
    ASSERT_FALSE(red.isEmpty());
    ASSERT_FALSE(blue.isEmpty());
    // Turned upright the picture is 200 wide and 400 tall, red over blue, so the red width over
    // the total height should be 0.5.
    EXPECT_NEAR(double(red.width()) / (red.height() + blue.height()), 0.5, 0.02);
    EXPECT_NEAR(red.left(), blue.left(), 1);
    EXPECT_NEAR(red.bottom() + 1, blue.top(), 3); // JPEG blurs the seam
    // The still rests on the grid bottom at 40 + 515.28.
    EXPECT_NEAR(blue.bottom() + 1, 40 + 515.28, 1.5);
}

TEST_F(ContinuityPdf, ReducedCopiesKeepFullQualityAndChroma) {
    const QString d = dir.path();
    // Both sources are 2400x1600 and 3:2. Compression is on by default here, so reduced copies are
    // embedded.
    ASSERT_TRUE(pattern(2400, 1600).save(d + "/A_1.jpg", "jpg", 90));
    ASSERT_TRUE(pattern(2400, 1600).save(d + "/A_2.png"));
    RecordingChannel ui;
    ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"),
                            opts(36, cont::Fill::Dynamic, cont::Sort::Alpha)));
    EXPECT_EQ(files_below(d), (QStringList{"A_1.jpg", "A_2.png", "MYFILM.pdf"}));
    const QStringList images = extract(d + "/MYFILM.pdf", d + "/x");
    // A 2x2 grid: cells of 400.9 x 257.6 points, copies within twice that.
    ASSERT_EQ(base_names(images), (QStringList{"img-000.jpg", "img-001.png"}));
    QByteArray id;
    ASSERT_EQ(tlvtest::run(QStringLiteral("identify"),
                           {"-format", "%w %h %Q %[jpeg:sampling-factor]", images[0]}, &id),
              0);
    // A 2x2 cell is 400.9 x 257.6, and twice that is about 801.9 x 515.2. A 3:2 copy is limited by
    // height: 515 × 1.5 ≈ 773. identify shows quality 100 and no chroma subsampling.
    EXPECT_EQ(id, QByteArray("773 515 100 1x1,1x1,1x1"));
    // The PNG's copy stays PNG and gets the same size.
    EXPECT_EQ(QImage(images[1]).size(), QSize(773, 515));
}

TEST_F(ContinuityPdf, SameTextInEverySchemeAndExportMode) {
    const QString d = dir.path();
    for (int i = 1; i <= 3; ++i)
        still(d + QStringLiteral("/MYFILM_12_1_%1.jpg").arg(i), 600, 400, Qt::gray);
    still(d + "/MYFILM_14_1_1.png", 400, 600, Qt::gray);
    // Per page: the text of each file in page order; one file: the text of each page.
    auto text = [&](bool per_page) {
        QStringList pages;
        if (per_page) {
            for (const char* f : {"/MYFILM-12.pdf", "/MYFILM-14.pdf"})
                for (const auto& w : words(d + f))
                    pages << QStringLiteral("%1 %2 %3")
                                 .arg(w.text)
                                 .arg(w.x0, 0, 'f', 2)
                                 .arg(w.y1, 0, 'f', 2);
        } else {
            for (int p : {1, 2})
                for (const auto& w : words(d + "/MYFILM.pdf", p))
                    pages << QStringLiteral("%1 %2 %3")
                                 .arg(w.text)
                                 .arg(w.x0, 0, 'f', 2)
                                 .arg(w.y1, 0, 'f', 2);
        }
        return pages;
    };
    QStringList first;
    for (auto scheme : {cont::Scheme::Dark, cont::Scheme::Light}) {
        for (bool per_page : {false, true}) {
            for (bool compress : {true, false}) {
                // Old sheets are removed first, so a file left from another mode is never read as
                // this build's output.
                for (const QString& f : QDir(d).entryList({QStringLiteral("*.pdf")}))
                    QFile::remove(d + QLatin1Char('/') + f);
                cont::Options o = opts(36);
                o.scheme = scheme;
                o.per_page = per_page;
                o.compress = compress;
                RecordingChannel ui;
                ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o));
                const QStringList got = text(per_page);
                // The first build's text becomes the reference, after checking it holds both
                // titles, the last names of each scene and the generator word.
                if (first.isEmpty()) {
                    first = got;
                    for (const char* word : {"MYFILM-12 ", "MYFILM-14 ", "MYFILM_12_1_3.jpg ",
                                             "MYFILM_14_1_1.png ", "Talvoren "})
                        EXPECT_TRUE(std::any_of(first.begin(), first.end(), [&](const QString& s) {
                            return s.startsWith(QLatin1String(word));
                        })) << word;
                }
                // All eight combinations of scheme, export mode and compression must give the
                // reference text.
                EXPECT_EQ(got, first) << int(scheme) << per_page << compress;
            }
        }
    }
}

namespace {

enum Shade { Red, Green, Blue, White, Black };

// The fixtures' colours, told apart loosely: a CMYK profile turns pure blue into a dark blue.
Shade shade(QRgb c) {
    const int hi = std::max({qRed(c), qGreen(c), qBlue(c)});
    const int lo = std::min({qRed(c), qGreen(c), qBlue(c)});
    if (lo > 180)
        return White;
    if (hi < 60 || hi - lo < 40)
        return Black;
    return hi == qRed(c) ? Red : hi == qGreen(c) ? Green : Blue;
}

// Every page of a sheet rendered at 72 dpi.
std::vector<QImage> render_all(const QString& pdf, const QString& dir) {
    // Cleared first, so pages of an earlier, longer sheet cannot remain among the new ones.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    EXPECT_EQ(tlvtest::run(QStringLiteral("pdftoppm"),
                           {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"), pdf,
                            dir + QStringLiteral("/p")}),
              0);
    std::vector<QImage> pages;
    // Pages are loaded in file-name order, the order they are returned in.
    for (const QString& f : QDir(dir).entryList(QDir::Files, QDir::Name))
        pages.emplace_back(dir + QLatin1Char('/') + f);
    return pages;
}

// The shades at the centres of the four quarters of the drawn still (top left, top right,
// bottom left, bottom right) and whether it shows as a portrait.
struct Seen {
    std::array<Shade, 4> quarters;
    bool portrait;
};
Seen seen(const QImage& page) {
    // The still is found as every pixel that is not Black. An empty page gives all quarters Black
    // and not a portrait.
    const QRect r = box_of(page, [](QRgb c) { return shade(c) != Black; });
    if (r.isEmpty())
        return {{Black, Black, Black, Black}, false};
    auto at = [&](double fx, double fy) {
        // Samples at fractions of the found box, so the result does not depend on the still's
        // drawn size.
        return shade(page.pixel(r.left() + int(fx * r.width()), r.top() + int(fy * r.height())));
    };
    return {{at(0.25, 0.25), at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)},
            r.height() > r.width()};
}

// A JPEG with an EXIF block holding only the orientation, right after its start marker.
QByteArray with_orientation(QByteArray jpeg, int orientation) {
    const char exif[] = "\xFF\xE1\x00\x22"
                        "Exif\0\0MM\0\x2A\0\0\0\x08"
                        "\0\x01\x01\x12\0\x03\0\0\0\x01\0\x00\0\0"
                        "\0\0\0\0";
    // sizeof - 1 leaves out the null that ends the string literal.
    QByteArray block(exif, sizeof exif - 1);
    block[29] = char(orientation);
    jpeg.insert(2, block);
    return jpeg;
}

// An uncompressed YCbCr TIFF with 2x2 chroma subsampling (as old cameras wrote them): the
// left half red, the right half blue.
QByteArray ycbcr_tiff(int w, int h) {
    // Full-range conversion from RGB to Y, Cb, Cr, rounded and clamped to 0–255. Red (255, 0, 0)
    // gives 76, 85 and 255.5, clamped to 255.
    auto ycc = [](int r, int g, int b) {
        auto c = [](double v) { return char(std::clamp(int(std::lround(v)), 0, 255)); };
        return std::array<char, 3>{c(0.299 * r + 0.587 * g + 0.114 * b),
                                   c(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
                                   c(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
    };
    QByteArray data;
    // One group per 2x2 block: four Y bytes, then one Cb and one Cr, 6 bytes in all. A 32x16
    // picture has 16 × 8 = 128 blocks and 768 bytes.
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            // The colour is chosen by the block's left column. With w = 32, blocks at x 0 to 14
            // are red and 16 to 30 are blue.
            const auto c = x < w / 2 ? ycc(255, 0, 0) : ycc(0, 0, 255);
            // Each block is a flat colour, so its four luma samples are equal.
            data += QByteArray(4, c[0]);
            data += c[1];
            data += c[2];
        }
    struct Tag {
        quint16 tag, type;
        quint32 count, value;
    };
    // 8 header bytes, a 2-byte tag count, 12 bytes per tag and a 4-byte closing word. With n = 11
    // that puts bits_at at 146. Three 2-byte values follow, so data_at = 152.
    const quint32 n = 11, bits_at = 8 + 2 + 12 * n + 4, data_at = bits_at + 6;
    const Tag tags[] = {{256, 3, 1, quint32(w)},
                        {257, 3, 1, quint32(h)},
                        {258, 3, 3, bits_at},
                        {259, 3, 1, 1},
                        {262, 3, 1, 6},
                        {273, 4, 1, data_at},
                        {277, 3, 1, 3},
                        {278, 3, 1, quint32(h)},
                        {279, 4, 1, quint32(data.size())},
                        {284, 3, 1, 1},
                        {530, 3, 2, 2 | (2u << 16)}};
    // The 8-byte header, given with its length because it contains null bytes.
    QByteArray out("II*\0\x08\0\0\0", 8);
    // Writes the low `bytes` bytes of v, lowest first.
    auto put = [&](quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xFF);
    };
    // Each tag is written as 2 + 2 + 4 + 4 = 12 bytes, matching the 12 × n in bits_at.
    put(n, 2);
    for (const Tag& t : tags) {
        put(t.tag, 2);
        put(t.type, 2);
        put(t.count, 4);
        put(t.value, 4); // a short in the low half, little-endian
    }
    // A zero word after the last tag ends the tag list.
    put(0, 4);
    // Three 2-byte 8s at bits_at, the offset the third tag points to. The picture data follows at
    // data_at, which the sixth tag holds.
    put(8, 2), put(8, 2), put(8, 2);
    return out + data;
}

// Runs ImageMagick's convert and returns its exit status, 0 on success.
int convert(const QStringList& args) {
    return tlvtest::run(QStringLiteral("convert"), args);
}

} // namespace

// Every EXIF orientation, in a TIFF, an RGB JPEG and a CMYK JPEG, with and without reduced
// copies: each still alone on its page, shown upright.
TEST_F(ContinuityPdf, EveryOrientationShowsUprightInBothModes) {
    const QString d = dir.path() + QStringLiteral("/scenes");
    QDir().mkpath(d);
    // Stored as a landscape in quarters: red, green / blue, white.
    const QString quarters = dir.path() + "/q.png";
    // A 60x40 image in quarters: two 30x20 rows joined side by side, then stacked.
    ASSERT_EQ(
        convert({"-size",    "30x20", "xc:red",  "(",     "-size",   "30x20", "xc:lime", ")",
                 "+append",  "(",     "-size",   "30x20", "xc:blue", "(",     "-size",   "30x20",
                 "xc:white", ")",     "+append", ")",     "-append", quarters}),
        0);
    ASSERT_EQ(convert({quarters, "-quality", "95", dir.path() + "/rgb.jpg"}), 0);
    ASSERT_EQ(
        convert({quarters, "-colorspace", "CMYK", "-quality", "95", dir.path() + "/cmyk.jpg"}), 0);
    // The ImageMagick name for each orientation, indexed by orientation - 1.
    const QStringList tiff_names = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                    "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    // What each orientation shows in the quarters, and whether it is a portrait.
    const Seen expected[] = {
        {{Red, Green, Blue, White}, false}, {{Green, Red, White, Blue}, false},
        {{White, Blue, Green, Red}, false}, {{Blue, White, Red, Green}, false},
        {{Red, Blue, Green, White}, true},  {{Blue, Red, White, Green}, true},
        {{White, Green, Blue, Red}, true},  {{Green, White, Red, Blue}, true},
    };
    // Scene names put the pages in this order: C1..C8, J1..J8, T1..T8.
    for (int o = 1; o <= 8; ++o) {
        // The C and J stills are the same JPEG bytes with only the orientation block differing.
        // The T stills have the orientation set by convert.
        tlvtest::write_file(d + QStringLiteral("/C%1_1.jpg").arg(o),
                            with_orientation(tlvtest::read_file(dir.path() + "/cmyk.jpg"), o));
        tlvtest::write_file(d + QStringLiteral("/J%1_1.jpg").arg(o),
                            with_orientation(tlvtest::read_file(dir.path() + "/rgb.jpg"), o));
        ASSERT_EQ(convert({quarters, "-orient", tiff_names[o - 1],
                           d + QStringLiteral("/T%1_1.tif").arg(o)}),
                  0);
    }
    for (bool compress : {true, false}) {
        cont::Options o = opts(36);
        o.compress = compress;
        o.display = false;
        RecordingChannel ui;
        ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o))
            << ui.err.join('\n').toStdString();
        const auto pages = render_all(d + "/MYFILM.pdf", dir.path() + "/r");
        // 8 orientations in 3 formats, one still per page.
        ASSERT_EQ(pages.size(), 24u);
        for (int i = 0; i < 24; ++i) {
            const Seen got = seen(pages[size_t(i)]);
            // Page i is format i / 8 and orientation i % 8 + 1, named in a failure by "CJT"[i /
            // 8].
            const Seen& want = expected[i % 8];
            EXPECT_EQ(got.quarters, want.quarters)
                << "CJT"[i / 8] << i % 8 + 1 << " compress " << compress;
            EXPECT_EQ(got.portrait, want.portrait) << "CJT"[i / 8] << i % 8 + 1;
        }
        // The 24 stills and the sheet, and no copies.
        EXPECT_EQ(files_below(d).size(), 25);
    }
}

// Stills the image library's own reader refuses are read another way, and a CMYK JPEG keeps
// its black: in both modes the sheet is made and every still shows its colours.
TEST_F(ContinuityPdf, RefusedTiffsAndCmykBlackAreDrawnRight) {
    const QString d = dir.path() + QStringLiteral("/scenes");
    QDir().mkpath(d);
    const QString halves = dir.path() + "/h.png";
    ASSERT_EQ(convert({"-size", "60x40", "xc:red", "(", "-size", "60x40", "xc:blue", ")", "+append",
                       halves}),
              0);
    // Tiled, one plane per colour, 16 bits: refused by the library's own TIFF reader.
    ASSERT_EQ(convert({halves, "-type", "TrueColor", "-depth", "16", "-define",
                       "tiff:tile-geometry=64x64", "-interlace", "plane", "-compress", "zip",
                       d + "/A_1.tif"}),
              0);
    // A 32x16 subsampled YCbCr TIFF, left half red and right half blue, built byte by byte above.
    tlvtest::write_file(d + "/B_1.tif", ycbcr_tiff(32, 16));
    // YCbCr as ImageMagick writes it, not subsampled: read by the library's own reader as
    // if it were RGB, in false colours.
    ASSERT_EQ(convert({halves, "-colorspace", "YCbCr", "-compress", "none", d + "/D_1.tif"}), 0);
    // Black and white halves, in CMYK.
    ASSERT_EQ(convert({"-size", "60x40", "xc:black", "(", "-size", "60x40", "xc:white", ")",
                       "+append", "-colorspace", "CMYK", d + "/C_1.jpg"}),
              0);
    for (bool compress : {true, false}) {
        cont::Options o = opts(36);
        o.compress = compress;
        o.display = false;
        o.scheme = cont::Scheme::Light;
        RecordingChannel ui;
        ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o))
            << ui.err.join('\n').toStdString();
        EXPECT_TRUE(ui.err.isEmpty()) << ui.err.join('\n').toStdString();
        const auto pages = render_all(d + "/MYFILM.pdf", dir.path() + "/r");
        // Pages follow natural name order: A, B, C, D. Index 2 is the CMYK still.
        ASSERT_EQ(pages.size(), 4u);
        for (int i : {0, 1, 3}) {
            const QImage& page = pages[size_t(i)];
            // On the light page, anything darker than gray 200 belongs to the still.
            const QRect r = box_of(page, [](QRgb c) { return qGray(c) < 200; });
            ASSERT_FALSE(r.isEmpty()) << i;
            // At the vertical centre, a quarter of the width in should be red and three quarters
            // in should be blue.
            EXPECT_EQ(shade(page.pixel(r.left() + r.width() / 4, r.center().y())), Red) << i;
            EXPECT_EQ(shade(page.pixel(r.left() + 3 * r.width() / 4, r.center().y())), Blue) << i;
        }
        // The light page is white: the still's black half is the only dark.
        const QImage& page = pages[2];
        // Only the black half falls under gray 100. Its centre must be near true black, no channel
        // above 24.
        const QRect black = box_of(page, [](QRgb c) { return qGray(c) < 100; });
        ASSERT_FALSE(black.isEmpty());
        const QRgb c = page.pixel(black.center());
        EXPECT_LE(std::max({qRed(c), qGreen(c), qBlue(c)}), 24)
            << qRed(c) << ',' << qGreen(c) << ',' << qBlue(c);
        // Half a box width to the right of the black box lands in the white half.
        const QRgb w = page.pixel(black.right() + black.width() / 2, black.center().y());
        EXPECT_GE(std::min({qRed(w), qGreen(w), qBlue(w)}), 245);
        // The 4 stills and the sheet.
        EXPECT_EQ(files_below(d).size(), 5);
    }
}

// A still cut short is placed as far as it reads; the card names it and the job succeeds.
TEST_F(ContinuityPdf, DamagedStillsArePlacedAndNamed) {
    const QString d = dir.path() + QStringLiteral("/scenes");
    QDir().mkpath(d);
    const QString good = still(d + "/S_1.jpg", 400, 300, Qt::red);
    // Green pictures with detail (so that half the file is half the picture), cut in half.
    for (const char* name : {"S_2.jpg", "S_3.png"}) {
        const QString full = dir.path() + QLatin1Char('/') + QLatin1String(name);
        // Noise makes the compressed data spread evenly over the picture, so half the bytes hold
        // about half the rows.
        ASSERT_EQ(convert({"-size", "400x300", "xc:lime", "-seed", "3", "-attenuate", "0.2",
                           "+noise", "Uniform", "-quality", "95", full}),
                  0);
        const QByteArray bytes = tlvtest::read_file(full);
        // Only the first half of the bytes is written next to the other stills.
        tlvtest::write_file(d + QLatin1Char('/') + QLatin1String(name),
                            bytes.left(bytes.size() / 2));
    }
    // Whole in length, but with garbage inside its picture data: it decodes with errors.
    {
        const QString full = dir.path() + QStringLiteral("/S_4.jpg");
        ASSERT_EQ(convert({"-size", "400x300", "xc:lime", "-seed", "4", "-attenuate", "0.2",
                           "+noise", "Uniform", "-quality", "95", full}),
                  0);
        QByteArray bytes = tlvtest::read_file(full);
        QRandomGenerator noise(7);
        // Overwrites the bytes from 1/2 to 5/8 of the file. A fixed seed gives the same garbage on
        // every run.
        for (qsizetype i = bytes.size() / 2; i < bytes.size() * 5 / 8; ++i)
            bytes[i] = char(noise.bounded(256));
        tlvtest::write_file(d + QStringLiteral("/S_4.jpg"), bytes);
    }
    const QStringList before = files_below(d);
    for (bool compress : {true, false}) {
        cont::Options o = opts(36);
        o.compress = compress;
        o.display = false;
        o.sort = cont::Sort::Alpha; // all four on one page
        RecordingChannel ui;
        ASSERT_TRUE(cont::build(&ui, d, QStringLiteral("MYFILM"), o))
            << ui.err.join('\n').toStdString();
        // Stills embedded at full size are carried as they are, never decoded: the garbage
        // inside one shows only when it is reduced.
        QStringList damaged = {"S_2.jpg", "S_3.png"};
        // Only a reduced copy decodes S_4.jpg, so its damage is reported only when compress is on.
        if (compress)
            damaged << "S_4.jpg";
        // One line per damaged still in name order, then one summary line counting them.
        ASSERT_EQ(ui.err.size(), damaged.size() + 1) << ui.err.join('\n').toStdString();
        for (qsizetype i = 0; i < damaged.size(); ++i)
            EXPECT_TRUE(ui.err[i].endsWith(d + "/" + damaged[i] +
                                           " is damaged: drawn as far as it could be read."))
                << ui.err[i].toStdString();
        EXPECT_TRUE(ui.err.last().endsWith(
            QStringLiteral("%1 of 4 stills are damaged and drawn only in part: see above.")
                .arg(damaged.size())))
            << ui.err.last().toStdString();
        EXPECT_EQ(ui.statuses.last(), QStringLiteral("PDF is done!"));
        // All three on the page: the damaged ones green at the top, as far as they were read.
        const QImage page = render(d + "/MYFILM.pdf", dir.path());
        const QRect green = box_of(page, [](QRgb c) { return shade(c) == Green; });
        const QRect red = box_of(page, [](QRgb c) { return shade(c) == Red; });
        EXPECT_FALSE(red.isEmpty());
        // 4 stills make a 2x2 grid. The damaged green stills sit in more than one cell, so the
        // green box is wider than the single red still.
        EXPECT_GT(green.width(), red.width()) << "both damaged stills show";
        QStringList now = before;
        now << "MYFILM.pdf";
        now.sort();
        // The stills are unchanged in name and number, and the only new file is the sheet.
        EXPECT_EQ(files_below(d), now);
    }
}
