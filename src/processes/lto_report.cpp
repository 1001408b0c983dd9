// The PDF verification report: laid out in points on A4 and drawn with Qt's PDF writer.

#include "processes/lto.h"

#include "tilo/fs.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>

#include <algorithm>
#include <stdexcept>

namespace processes::lto {

namespace {

constexpr double MARGIN = 72.0;
constexpr double HEADER_TOP = MARGIN - 30.0;
constexpr double TABLE_MAX_WIDTH = 500.0;
constexpr double COL_RATIOS[3] = {2.0, 1.5, 1.5};
constexpr double CELL_PAD_X = 6.0;
constexpr double CELL_PAD_Y = 3.0;
constexpr double CELL_FONT = 8.0;
constexpr double CELL_LEADING = 10.0;
constexpr double SECTION_SPACE = 12.0;
const QColor LIGHT_GREY(0xD3, 0xD3, 0xD3);
const QColor COLOUR_MISSING(0xFF, 0x45, 0x00);
const QColor COLOUR_MISMATCH(0xFF, 0xA5, 0x00);
const QColor COLOUR_VERIFIED(0x90, 0xEE, 0x90);

struct Style {
    double size;
    bool bold;
    double leading;
    double space_before;
    double space_after;
};
constexpr Style TITLE{18, true, 22, 0, 6};
constexpr Style SUBTITLE{14, true, 18, 12, 6};
constexpr Style BODY{10, false, 12, 0, 0};

QFont helvetica(double size, bool bold = false) {
    QFont f(QStringLiteral("Helvetica"));
    f.setPointSizeF(size);
    f.setBold(bold);
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Flows paragraphs and tables down A4 pages; every coordinate is in points from the page's
// top-left corner and converted to the writer's device units when drawn.
class Layout {
public:
    // Thrown between two pages when the job is cancelled.
    struct Cancelled {};
    tilo::JobChannel* channel = nullptr; // whose cancel stops the drawing

    Layout(QPdfWriter& writer, QString stamp)
        : _writer(writer), _stamp(std::move(stamp)), _k(double(writer.resolution()) / 72.0) {
        // The page as the writer records it (A4 rounded to whole points).
        const QRectF page = writer.pageLayout().fullRect(QPageLayout::Point);
        _width = page.width();
        _bottom = page.height() - MARGIN;
        if (!_painter.begin(&writer))
            throw std::runtime_error("Cannot start the PDF report");
        page_header();
    }

    void finish() { _painter.end(); }

    void space(double h) {
        if (_y == MARGIN) // space at the top of a page is dropped
            return;
        if (_y + h > _bottom)
            new_page();
        else
            _y += h;
    }

    double text_width() const { return _width - 2 * MARGIN; }

    // Height of a paragraph, spaces included.
    double paragraph_height(const QString& text, const Style& s) {
        return s.space_before + s.space_after +
               s.leading * double(wrap(text, helvetica(s.size, s.bold), text_width()).size());
    }

    void paragraph(const QString& text, const Style& s) {
        space(s.space_before);
        const QFont font = helvetica(s.size, s.bold);
        _painter.setFont(font);
        _painter.setPen(Qt::black);
        for (const QString& line : wrap(text, font, text_width())) {
            if (_y + s.leading > _bottom)
                new_page();
            draw_text(MARGIN, _y + s.size, line);
            _y += s.leading;
        }
        space(s.space_after);
    }

    // Starts a new page unless `h` points still fit on this one.
    void keep(double h) {
        if (_y != MARGIN && _y + h > _bottom)
            new_page();
    }

    double row_height(const QStringList& cells) { return lay_out(cells).h; }

    void table(const QStringList& header, const QList<ReportRow>& rows, const QColor& colour) {
        const Row head = lay_out(header);
        keep(head.h + (rows.isEmpty() ? 0 : row_height(row_cells(rows.front()))));
        draw_row(head, LIGHT_GREY);
        for (const ReportRow& r : rows) {
            const Row row = lay_out(row_cells(r));
            if (_y + row.h > _bottom) {
                new_page();
                draw_row(head, LIGHT_GREY);
            }
            draw_row(row, colour);
        }
    }

private:
    // A table row laid out once: each cell's lines with their widths, and the row's height.
    struct Row {
        QStringList lines[3];
        QList<double> widths[3];
        double h = 0;
    };

    static QStringList row_cells(const ReportRow& r) { return {r.file, r.silverstack, r.lto}; }

    Row lay_out(const QStringList& cells) const {
        Row row;
        int lines = 1;
        for (int c = 0; c < 3; ++c) {
            const QString text = cells.value(c);
            const double width = column_width(c) - 2 * CELL_PAD_X;
            // Nearly every cell (a file name, a checksum) fits on one line: one measure tells,
            // instead of a whole line layout.
            const double whole = advance(_cell_metrics, text);
            if (whole <= width && !has_breaks(text)) {
                const QString line = text.trimmed();
                row.lines[c] = QStringList{line};
                row.widths[c] = {line.size() == text.size() ? whole : advance(_cell_metrics, line)};
            } else {
                row.lines[c] = wrap(text, _cell_font, width);
                for (const QString& line : row.lines[c])
                    row.widths[c] << advance(_cell_metrics, line);
            }
            lines = std::max(lines, int(row.lines[c].size()));
        }
        row.h = lines * CELL_LEADING + 2 * CELL_PAD_Y;
        return row;
    }

    // Characters after which a line layout may break or start a new line by itself.
    static bool has_breaks(const QString& text) {
        for (const QChar ch : text)
            if (ch.unicode() < 0x20 || ch == QChar::LineSeparator ||
                ch == QChar::ParagraphSeparator)
                return true;
        return false;
    }

    static double column_width(int c) {
        return TABLE_MAX_WIDTH * COL_RATIOS[c] / (COL_RATIOS[0] + COL_RATIOS[1] + COL_RATIOS[2]);
    }

    double table_left() const { return MARGIN + (text_width() - TABLE_MAX_WIDTH) / 2; }

    void draw_text(double x, double baseline, const QString& s) {
        _painter.drawText(QPointF(x * _k, baseline * _k), s);
    }

    double advance(const QFont& font, const QString& s) const {
        return advance(QFontMetricsF(font, &_writer), s);
    }
    double advance(const QFontMetricsF& metrics, const QString& s) const {
        return metrics.horizontalAdvance(s) / _k;
    }

    // Lines of `text` within `width` points: at spaces, or anywhere in a word too long
    // for the line (checksums have no spaces).
    QStringList wrap(const QString& text, const QFont& font, double width) const {
        QTextLayout layout(text, font, &_writer);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width * _k);
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (lines.isEmpty())
            lines << QString();
        return lines;
    }

    void draw_row(const Row& row, const QColor& fill) {
        const double h = row.h;
        const double left = table_left();
        // The row's background at once, then its grid, then its text: three changes of the
        // painter's state per row instead of three per cell.
        _painter.fillRect(QRectF(left * _k, _y * _k, TABLE_MAX_WIDTH * _k, h * _k), fill);
        _painter.setPen(_grid);
        _painter.setBrush(Qt::NoBrush);
        double x = left;
        for (int c = 0; c < 3; ++c) {
            _painter.drawRect(QRectF(x * _k, _y * _k, column_width(c) * _k, h * _k));
            x += column_width(c);
        }
        _painter.setPen(Qt::black);
        _painter.setFont(_cell_font);
        x = left;
        for (int c = 0; c < 3; ++c) {
            const double w = column_width(c);
            const QStringList& lines = row.lines[c];
            const double top = _y + (h - CELL_LEADING * double(lines.size())) / 2;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const double baseline =
                    top + CELL_LEADING * double(i) + (CELL_LEADING + _cell_cap) / 2;
                draw_text(x + (w - row.widths[c][i]) / 2, baseline, lines[i]);
            }
            x += w;
        }
        _y += h;
    }

    void page_header() {
        const QFont font = helvetica(8);
        _painter.setFont(font);
        _painter.setPen(LIGHT_GREY);
        const double right = _width - MARGIN;
        const QString lines[2] = {QStringLiteral("Verified with Talvoren"), _stamp};
        for (int i = 0; i < 2; ++i)
            draw_text(right - advance(font, lines[i]), HEADER_TOP + 12.0 * i + 8.0, lines[i]);
        _painter.setPen(Qt::black);
        _y = MARGIN;
    }

    void new_page() {
        if (tilo::cancelled(channel))
            throw Cancelled{};
        if (!_writer.newPage())
            throw std::runtime_error("Cannot add a page to the PDF report");
        page_header();
    }

    QPdfWriter& _writer;
    QPainter _painter;
    QString _stamp;
    double _k;
    const QFont _cell_font = helvetica(CELL_FONT);
    const QFontMetricsF _cell_metrics{_cell_font, &_writer};
    const double _cell_cap = _cell_metrics.capHeight() / _k;
    const QPen _grid = [this] {
        QPen pen(Qt::black);
        pen.setWidthF(0.5 * _k);
        return pen;
    }();
    double _width = 0;
    double _bottom = 0;
    double _y = MARGIN;
};

QList<ReportRow> sorted(QList<ReportRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ReportRow& a, const ReportRow& b) { return a.file < b.file; });
    return rows;
}

} // namespace

QString report_path(const QString& csv_path) {
    const qsizetype slash = csv_path.lastIndexOf(QLatin1Char('/'));
    const QString file_name = csv_path.mid(slash + 1);
    if (file_name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return csv_path.left(csv_path.size() - 4) + QStringLiteral("_verif.pdf");
    return csv_path + QStringLiteral("_verif.pdf");
}

QString write_report(const Report& report, const QString& csv_path, const QString& method_label,
                     const QString& project_name, const QString& folder_name,
                     tilo::JobChannel* ui) {
    const QString path = report_path(csv_path);
    // An earlier report is replaced only once the new one is complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
    try {
        QPdfWriter writer(&file);
        writer.setResolution(1200);
        QPageLayout page(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                         QMarginsF(MARGIN, MARGIN, MARGIN, MARGIN), QPageLayout::Point);
        page.setMode(QPageLayout::FullPageMode);
        writer.setPageLayout(page);
        writer.setTitle(QStringLiteral("Hash verification report"));
        writer.setCreator(QStringLiteral("Talvoren"));

        Layout out(writer,
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        out.channel = ui;
        out.paragraph(project_name + QStringLiteral(" | ") + folder_name, TITLE);
        out.paragraph(QStringLiteral("Hash verification report"), SUBTITLE);
        out.paragraph(csv_path, BODY);
        out.space(SECTION_SPACE);

        const QString label = QStringLiteral(" (") + method_label + QStringLiteral(")");
        const QStringList header = {QStringLiteral("Media file"),
                                    QStringLiteral("Silverstack") + label,
                                    QStringLiteral("LTO") + label};
        struct Section {
            QString heading;
            const QList<ReportRow>& rows;
            QColor colour;
        };
        const Section sections[] = {
            {QStringLiteral("%1 missing files"), report.missing, COLOUR_MISSING},
            {QStringLiteral("%1 incorrect hash values"), report.mismatch, COLOUR_MISMATCH},
            {QStringLiteral("%1 files successfully verified"), report.verified, COLOUR_VERIFIED},
        };
        for (const Section& s : sections) {
            if (s.rows.isEmpty())
                continue;
            if (&s != &sections[0])
                out.space(SECTION_SPACE);
            const QString heading = s.heading.arg(s.rows.size());
            const QList<ReportRow> rows = sorted(s.rows);
            // A heading never stays alone at the foot of a page.
            out.keep(
                out.paragraph_height(heading, TITLE) + out.row_height(header) +
                out.row_height({rows.front().file, rows.front().silverstack, rows.front().lto}));
            out.paragraph(heading, TITLE);
            out.table(header, rows, s.colour);
        }
        out.finish();
    } catch (const Layout::Cancelled&) {
        file.cancelWriting();
        return {};
    }
    if (tilo::cancelled(ui)) {
        file.cancelWriting();
        return {};
    }
    if (!file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
    return path;
}

QString report_pdf(const Report& report, const QString& csv_path, const QString& method_label,
                   const QString& project_name, const QString& folder_name, tilo::JobChannel* ui) {
    const QString path =
        write_report(report, csv_path, method_label, project_name, folder_name, ui);
    if (path.isEmpty())
        return path;
    tilo::fs::finder(path);
    return path;
}

} // namespace processes::lto
