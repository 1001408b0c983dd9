#pragma once
// Continuity contact sheets: a folder of reference stills becomes A4 landscape PDF
// pages, one grid of stills per scene (or per page of stills).

#include "tilo/job_channel.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace processes::continuity {

// Grid sizes offered by the form: display name and cell count.
inline const std::vector<std::pair<QString, int>> LAYOUTS = {
    {QStringLiteral("6x6"), 36}, {QStringLiteral("5x5"), 25}, {QStringLiteral("4x4"), 16},
    {QStringLiteral("3x3"), 9},  {QStringLiteral("2x2"), 4},  {QStringLiteral("1x1"), 1},
};
// The form's lists; each is in the order of its enum below, so the page turns the chosen
// name into the enum by its position.
inline const QStringList FILL_METHODS = {QStringLiteral("Dynamic (prefer bigger images)"),
                                         QStringLiteral("Fixed (always use grid size)")};
inline const QStringList SORT_ORDERS = {QStringLiteral("'Scene_Shot_Take' in filename"),
                                        QStringLiteral("Alphanumerical order (always fill page)")};
inline const QStringList COLOR_SCHEMES = {QStringLiteral("Dark background (screen displays)"),
                                          QStringLiteral("Light background (printer-friendly)")};
inline const QStringList SINGLE_FILES = {QStringLiteral("A single file with all pages"),
                                         QStringLiteral("One file per page")};
inline const QStringList STILLS_EXT = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                       QStringLiteral(".png"), QStringLiteral(".tif"),
                                       QStringLiteral(".tiff")};

enum class Fill { Dynamic, Fixed };
enum class Sort { Scene, Alpha };
enum class Scheme { Dark, Light };

struct Options {
    int cells = 36; // cell count of the chosen grid size
    Fill fill = Fill::Dynamic;
    Sort sort = Sort::Scene;
    Scheme scheme = Scheme::Dark;
    bool display = true;   // file names under the stills
    bool per_page = false; // one file per page instead of one file
    bool compress = true;  // draw from reduced copies
};

// One page of the page set: its title suffix and its stills.
struct Page {
    QString suffix;
    QStringList stills;
};
using PageSet = std::vector<Page>;

// Page geometry in PDF points.
inline constexpr double PAGE_W = 841.89;
inline constexpr double PAGE_H = 595.28;
inline constexpr double SIDE_MARGIN = 20;
inline constexpr double BOTTOM_MARGIN = 40;
inline constexpr double TITLE_SIZE = 20;
inline constexpr double TOP_MARGIN = TITLE_SIZE + BOTTOM_MARGIN / 2;
inline constexpr double GRID_W = PAGE_W - 2 * SIDE_MARGIN;
inline constexpr double GRID_H = PAGE_H - TOP_MARGIN - BOTTOM_MARGIN;
inline constexpr double NAME_SIZE = TITLE_SIZE / 3;
inline constexpr double NAME_ALLOWANCE = NAME_SIZE * 1.5;
inline constexpr int REDUCTION = 2;

// Natural order: digit runs compare as numbers, other runs without regard to case.
bool natural_less(const QString& a, const QString& b);
void natural_sort(QStringList& list);

// Every still below the folder, extension by extension, each file once.
QStringList gather_stills(const QString& folder);

// The first token of a file name: up to the first "_" or "-".
QString first_token(const QString& name);
// Page set of scene grouping and of page filling.
PageSet scene_pages(const QStringList& stills, int cells);
PageSet fill_pages(const QStringList& stills, int cells);
PageSet plan(const QStringList& stills, const Options& options);

// Side of the smallest square grid holding `count` stills (1 to 6).
int grid_side(int count);
// The grid side used for a page.
int page_grid(const Page& page, const Options& options);

// Size of a still drawn into a cell: fits the cell (less the name allowance when names
// are shown) keeping the still's proportions.
struct DrawnSize {
    double w;
    double h;
};
DrawnSize drawn_size(double cell_w, double cell_h, double ratio, bool display);

// The name of the reduced copy: "_tmp" before the extension.
QString tmp_name(const QString& still);

// The watermark: the content of "watermark.txt" in the per-user data folder, else
// "Generated with" and the program name. read_watermark reads now; watermark() once.
QString read_watermark();
QString watermark();

// Builds the sheets of the stills in `folder`. Throws when a still cannot be read or
// a file cannot be written; false when there is nothing to draw or the job was cancelled.
bool build(tilo::JobChannel* ui, const QString& folder, const QString& project,
           const Options& options);

// What the stills page (or the command line) hands the work function.
struct PdfParams {
    QString folder; // empty: `continuity_folder`, else a "stills"/"scenes" search of `volume`
    Options options;
    QString project; // in the page titles and file names
    QString volume;
    QString continuity_folder;
};

// The work function of the stills page: finds the folder, then builds the sheets.
bool pdf(tilo::JobChannel* ui, const PdfParams& p);

} // namespace processes::continuity
