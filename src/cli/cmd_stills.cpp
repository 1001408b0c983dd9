// talvoren-cli stills plan|pdf: continuity contact sheets from a terminal.

#include "cli/cli.h"
#include "processes/continuity.h"
#include "tilo/log.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {
namespace cont = processes::continuity;

// Defaults are a 6x6 grid, dynamic fill, scene sort, dark scheme, names shown, compression on and
// a single PDF. --grid must match a LAYOUTS name exactly, and the cell count comes from that
// entry. The error message lists the grids as literal text, so it must be kept in step with
// LAYOUTS by hand.
cont::Options read_options(const cli::Args& a) {
    cont::Options o;
    const QString grid = a.value_or(QStringLiteral("--grid"), QStringLiteral("6x6"));
    auto layout = std::find_if(cont::LAYOUTS.begin(), cont::LAYOUTS.end(),
                               [&](const auto& l) { return l.first == grid; });
    if (layout == cont::LAYOUTS.end())
        throw std::invalid_argument("--grid must be one of 6x6, 5x5, 4x4, 3x3, 2x2, 1x1");
    o.cells = layout->second;

    // Reads a two-way option whose default is first. Any value other than the two throws
    // invalid_argument, and matching is case-sensitive. The result is true for first: "--sort
    // alpha" gives false, so Sort::Alpha, while "--sort Alpha" throws.
    auto choice = [&](const QString& name, const QString& first, const QString& second) {
        const QString v = a.value_or(name, first);
        if (v != first && v != second)
            throw std::invalid_argument(
                QStringLiteral("%1 must be %2 or %3").arg(name, first, second).toStdString());
        return v == first;
    };
    o.fill = choice(QStringLiteral("--fill"), QStringLiteral("dynamic"), QStringLiteral("fixed"))
                 ? cont::Fill::Dynamic
                 : cont::Fill::Fixed;
    o.sort = choice(QStringLiteral("--sort"), QStringLiteral("scene"), QStringLiteral("alpha"))
                 ? cont::Sort::Scene
                 : cont::Sort::Alpha;
    o.scheme = choice(QStringLiteral("--scheme"), QStringLiteral("dark"), QStringLiteral("light"))
                   ? cont::Scheme::Dark
                   : cont::Scheme::Light;
    // The three flags only switch something off or on: names and compression stay on unless
    // disabled, and one PDF per page stays off unless asked for.
    o.display = !a.flag(QStringLiteral("--no-names"));
    o.compress = !a.flag(QStringLiteral("--no-compress"));
    o.per_page = a.flag(QStringLiteral("--per-page"));
    return o;
}

// Declared as valueless for both plan and pdf, so plan accepts them too, even though its help does
// not list them.
const QStringList FLAGS = {QStringLiteral("--no-names"), QStringLiteral("--no-compress"),
                           QStringLiteral("--per-page")};

// Prints the pages the PDF would hold without writing anything. The title joins the project and
// the page suffix with "-", and the grid comes from page_grid for that page. For example, project
// MYFILM with a page whose suffix is SC12 and whose side is 4 gives "MYFILM-SC12" and "4x4".
int plan(const QStringList& args) {
    const cli::Args a(args, FLAGS);
    const QString folder = a.required(QStringLiteral("--folder"));
    const QString project = a.required(QStringLiteral("--project"));
    const cont::Options o = read_options(a);
    const QStringList stills = cont::gather_stills(folder);
    nlohmann::ordered_json pages = nlohmann::ordered_json::array();
    for (const cont::Page& page : cont::plan(stills, o)) {
        const int side = cont::page_grid(page, o);
        nlohmann::ordered_json p;
        p["suffix"] = page.suffix.toStdString();
        p["title"] = (project + QStringLiteral("-") + page.suffix).toStdString();
        p["grid"] = QStringLiteral("%1x%1").arg(side).toStdString();
        p["stills"] = nlohmann::ordered_json::array();
        for (const QString& s : page.stills)
            p["stills"].push_back(s.toStdString());
        pages.push_back(std::move(p));
    }
    nlohmann::ordered_json out;
    out["folder"] = folder.toStdString();
    out["pages"] = std::move(pages);
    cli::print(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    // The JSON is printed first, so an empty folder still yields a document with an empty pages
    // array on standard output, followed by the failure note and exit status 1.
    if (stills.isEmpty()) {
        tilo::log::ko_shiny(nullptr, QStringLiteral("No still images found in ") + folder);
        return 1;
    }
    return 0;
}

// Builds the same parameters as the stills page and runs the work as a job. The two empty braces
// leave the last PdfParams fields at their defaults, and the job's result is the exit status.
int pdf(const QStringList& args) {
    const cli::Args a(args, FLAGS);
    const QString folder = a.required(QStringLiteral("--folder"));
    const QString project = a.required(QStringLiteral("--project"));
    const cont::Options o = read_options(a);
    // The same work function as the stills page.
    const cont::PdfParams p{folder, o, project, {}, {}};
    return cli::run_job([&](tilo::JobChannel* ui) { return cont::pdf(ui, p); });
}

// Option help shared by both sub-commands; the pdf entry appends its own options after it.
const QString OPTIONS = QStringLiteral(
    "  --folder PATH         the folder of stills (JPEG, PNG, TIFF; sub-folders included)\n"
    "  --project TEXT        the project's name, in the page titles and file names\n"
    "  --grid NxN            the largest grid: 6x6 (default), 5x5, 4x4, 3x3, 2x2 or 1x1\n"
    "  --fill dynamic|fixed  dynamic (default) uses a smaller grid for a short scene\n"
    "  --sort scene|alpha    scene (default): one page per scene, the first word of the\n"
    "                        file name up to \"_\" or \"-\"; alpha: pages filled in name order\n");

const cli::Registrar reg(cli::Command{
    .name = QStringLiteral("stills"),
    .usage = QStringLiteral(
        "stills plan --folder PATH --project TEXT [--grid 6x6] [--fill dynamic|fixed] "
        "[--sort scene|alpha]\n"
        "  stills pdf  (the same options) [--scheme dark|light] [--no-names] "
        "[--no-compress] [--per-page]"),
    .run =
        [](const QStringList& args) {
            // The first argument picks plan or pdf, and only the remaining arguments are parsed as
            // options. A missing or unknown sub-command is a usage error.
            if (args.isEmpty())
                return cli::usage_error(QStringLiteral("stills needs plan or pdf"));
            const QString sub = args.first();
            if (sub == QStringLiteral("plan"))
                return plan(args.mid(1));
            if (sub == QStringLiteral("pdf"))
                return pdf(args.mid(1));
            return cli::usage_error(QStringLiteral("unknown stills command '%1'").arg(sub));
        },
    .about =
        QStringLiteral("continuity contact sheets (A4 landscape PDF) from a folder of stills."),
    .help =
        {
            {
                {QStringLiteral("plan")},
                QStringLiteral("stills plan --folder PATH --project TEXT [--grid 6x6] "
                               "[--fill dynamic|fixed] [--sort scene|alpha]"),
                OPTIONS + QStringLiteral(
                              "Writes nothing: prints the pages the PDF would hold as JSON (each "
                              "page's\n"
                              "title, grid and stills). Exit status 0, 1 when the folder holds no "
                              "still."),
                QStringLiteral("talvoren-cli stills plan --folder ~/Stills/Day1 --project MYFILM"),
            },
            {
                {QStringLiteral("pdf")},
                QStringLiteral("stills pdf --folder PATH --project TEXT [--grid 6x6] "
                               "[--fill dynamic|fixed] [--sort scene|alpha] [--scheme dark|light] "
                               "[--no-names] [--no-compress] [--per-page]"),
                OPTIONS +
                    QStringLiteral(
                        "  --scheme dark|light   dark (default) for screens, light for paper\n"
                        "  --no-names            no file name under each still\n"
                        "  --no-compress         the stills at full size (a bigger file)\n"
                        "  --per-page            one PDF per page, PROJECT-SUFFIX.pdf, instead "
                        "of\n"
                        "                        one PROJECT.pdf\n"
                        "Writes the PDF beside the stills (replacing one of the same name) "
                        "and\n"
                        "opens it; the footer is the text of watermark.txt in the data folder "
                        "when\n"
                        "there is one. Exit status 0, 1 when the folder holds no still."),
                QStringLiteral("talvoren-cli stills pdf --folder ~/Stills/Day1 --project MYFILM "
                               "--scheme light"),
            },
        },
});

} // namespace
