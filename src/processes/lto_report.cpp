// The PDF verification report: laid out in points on A4, measured with Qt's fonts and drawn by
// the report's own PDF writer, or by Qt's PDF writer when a text has no place in WinAnsi.

#include "processes/lto.h"
#include "processes/lto_pdf.h"

#include "tilo/fs.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>

#include <algorithm>
#include <stdexcept>
#include <vector>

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

// Where the layout draws: coordinates in points from the page's top-left corner.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void fill(const QRectF& r, const QColor& colour) = 0;
    // A row's cells outlined with the table's grid.
    virtual void grid(const QRectF* cells, int count) = 0;
    virtual void text(double x, double baseline, const QString& s, const QFont& font,
                      const QColor& colour) = 0;
    virtual void new_page() = 0;
};

// Qt's PDF writer: any script, every glyph placed on its own.
class QtCanvas final : public Canvas {
public:
    explicit QtCanvas(QPdfWriter& writer)
        : _writer(writer), _k(double(writer.resolution()) / 72.0) {
        if (!_painter.begin(&writer))
            throw std::runtime_error("Cannot start the PDF report");
        _grid.setWidthF(0.5 * _k);
    }
    void finish() { _painter.end(); }

    void fill(const QRectF& r, const QColor& colour) override {
        _painter.fillRect(scaled(r), colour);
    }
    void grid(const QRectF* cells, int count) override {
        _painter.setPen(_grid);
        _painter.setBrush(Qt::NoBrush);
        for (int i = 0; i < count; ++i)
            _painter.drawRect(scaled(cells[i]));
        _pen = QColor(); // the grid's pen replaced the text's
    }
    void text(double x, double baseline, const QString& s, const QFont& font,
              const QColor& colour) override {
        if (_pen != colour) {
            _painter.setPen(colour);
            _pen = colour;
        }
        if (_font != font) {
            _painter.setFont(font);
            _font = font;
        }
        _painter.drawText(QPointF(x * _k, baseline * _k), s);
    }
    void new_page() override {
        if (!_writer.newPage())
            throw std::runtime_error("Cannot add a page to the PDF report");
    }

private:
    QRectF scaled(const QRectF& r) const {
        return QRectF(r.x() * _k, r.y() * _k, r.width() * _k, r.height() * _k);
    }

    QPdfWriter& _writer;
    QPainter _painter;
    double _k;
    QPen _grid{Qt::black};
    QColor _pen;
    QFont _font;
};

// The report's own writer: one text run per line of a cell, in the standard Helvetica faces.
// The font is drawn at the size Qt measured it with (its whole pixel size on the measuring
// device), so that every width the layout measured holds on the page.
class OwnCanvas final : public Canvas {
public:
    OwnCanvas(QPdfWriter& measure, double width, double height)
        : _measure(measure), _pdf(width, height) {}

    PdfWriter& pdf() { return _pdf; }

    void fill(const QRectF& r, const QColor& colour) override {
        _pdf.fill_rect(r.x(), r.y(), r.width(), r.height(), colour);
    }
    void grid(const QRectF* cells, int count) override {
        for (int i = 0; i < count; ++i)
            _pdf.stroke_rect(cells[i].x(), cells[i].y(), cells[i].width(), cells[i].height(), 0.5);
    }
    void text(double x, double baseline, const QString& s, const QFont& font,
              const QColor& colour) override {
        // Every text was checked for WinAnsi before the writer was chosen.
        _pdf.text(x, baseline, *winansi(s), font.bold() ? PdfWriter::BOLD : PdfWriter::REGULAR,
                  size(font), colour);
    }
    void new_page() override { _pdf.new_page(); }

private:
    double size(const QFont& font) {
        for (const auto& [point, bold, drawn] : _sizes)
            if (point == font.pointSizeF() && bold == font.bold())
                return drawn;
        // The size of the face Qt resolved on the device: 8 points are 133 whole pixels at
        // 1200 dpi, 7.98 points.
        const double drawn = QFontInfo(QFont(font, &_measure)).pointSizeF();
        _sizes.push_back({font.pointSizeF(), font.bold(), drawn});
        return drawn;
    }

    struct Size {
        double point;
        bool bold;
        double drawn;
    };
    QPdfWriter& _measure;
    PdfWriter _pdf;
    std::vector<Size> _sizes;
};

// Flows paragraphs and tables down A4 pages; every coordinate is in points from the page's
// top-left corner. Texts are measured on `measure`, the Qt PDF writer's device.
class Layout {
public:
    // Thrown between two pages when the job is cancelled.
    struct Cancelled {};
    tilo::JobChannel* channel = nullptr; // whose cancel stops the drawing

    // `winansi_widths`: every text is WinAnsi, so a line's width is the sum of its characters'
    // widths, each measured once, instead of a shaping of the whole line.
    Layout(QPdfWriter& measure, Canvas& canvas, QString stamp, bool winansi_widths)
        : _writer(measure), _canvas(canvas), _stamp(std::move(stamp)),
          _k(double(measure.resolution()) / 72.0) {
        // The page as the writer records it (A4 rounded to whole points).
        const QRectF page = measure.pageLayout().fullRect(QPageLayout::Point);
        _width = page.width();
        _bottom = page.height() - MARGIN;
        if (winansi_widths)
            _char_widths.assign(0x10000, -1.0);
        page_header();
    }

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
        for (const QString& line : wrap(text, font, text_width())) {
            if (_y + s.leading > _bottom)
                new_page();
            _canvas.text(MARGIN, _y + s.size, line, font, Qt::black);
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

    Row lay_out(const QStringList& cells) {
        Row row;
        int lines = 1;
        for (int c = 0; c < 3; ++c) {
            const QString text = cells.value(c);
            const double width = column_width(c) - 2 * CELL_PAD_X;
            // Nearly every cell (a file name, a checksum) fits on one line: one measure tells,
            // instead of a whole line layout.
            const double whole = advance(text);
            if (whole <= width && !has_breaks(text)) {
                const QString line = text.trimmed();
                row.lines[c] = QStringList{line};
                row.widths[c] = {line.size() == text.size() ? whole : advance(line)};
            } else {
                row.lines[c] = wrap(text, _cell_font, width);
                for (const QString& line : row.lines[c])
                    row.widths[c] << advance(line);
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

    // Width in points of `s` in the cell font (the page header's font too).
    double advance(const QString& s) {
        if (_char_widths.empty())
            return _cell_metrics.horizontalAdvance(s) / _k;
        // Without kerning, a WinAnsi line's advance is the sum of its characters' advances.
        double sum = 0;
        for (const QChar ch : s) {
            double& w = _char_widths[ch.unicode()];
            if (w < 0)
                w = _cell_metrics.horizontalAdvance(ch);
            sum += w;
        }
        return sum / _k;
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
        // The row's background at once, then its grid, then its text.
        _canvas.fill(QRectF(left, _y, TABLE_MAX_WIDTH, h), fill);
        QRectF cells[3];
        double x = left;
        for (int c = 0; c < 3; ++c) {
            cells[c] = QRectF(x, _y, column_width(c), h);
            x += column_width(c);
        }
        _canvas.grid(cells, 3);
        x = left;
        for (int c = 0; c < 3; ++c) {
            const double w = column_width(c);
            const QStringList& lines = row.lines[c];
            const double top = _y + (h - CELL_LEADING * double(lines.size())) / 2;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const double baseline =
                    top + CELL_LEADING * double(i) + (CELL_LEADING + _cell_cap) / 2;
                _canvas.text(x + (w - row.widths[c][i]) / 2, baseline, lines[i], _cell_font,
                             Qt::black);
            }
            x += w;
        }
        _y += h;
    }

    void page_header() {
        // The header's 8-point face is the cells' face.
        const double right = _width - MARGIN;
        const QString lines[2] = {QStringLiteral("Verified with Talvoren"), _stamp};
        for (int i = 0; i < 2; ++i)
            _canvas.text(right - advance(lines[i]), HEADER_TOP + 12.0 * i + 8.0, lines[i],
                         _cell_font, LIGHT_GREY);
        _y = MARGIN;
    }

    void new_page() {
        if (tilo::cancelled(channel))
            throw Cancelled{};
        _canvas.new_page();
        page_header();
    }

    QPdfWriter& _writer;
    Canvas& _canvas;
    QString _stamp;
    double _k;
    const QFont _cell_font = helvetica(CELL_FONT);
    const QFontMetricsF _cell_metrics{_cell_font, &_writer};
    const double _cell_cap = _cell_metrics.capHeight() / _k;
    std::vector<double> _char_widths; // by UTF-16 unit, in device units; -1: not measured yet
    double _width = 0;
    double _bottom = 0;
    double _y = MARGIN;
};

QList<ReportRow> sorted(QList<ReportRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ReportRow& a, const ReportRow& b) { return a.file < b.file; });
    return rows;
}

// The report's fixed texts.
struct Texts {
    QString title;
    QString csv_path;
    QStringList header;
};

Texts report_texts(const QString& csv_path, const QString& method_label,
                   const QString& project_name, const QString& folder_name) {
    const QString label = QStringLiteral(" (") + method_label + QStringLiteral(")");
    return {project_name + QStringLiteral(" | ") + folder_name,
            csv_path,
            {QStringLiteral("Media file"), QStringLiteral("Silverstack") + label,
             QStringLiteral("LTO") + label}};
}

// The own writer draws the standard Helvetica, which the viewer supplies: only when Qt measures
// with that face too (or its same-metric stand-in), and only when every text is WinAnsi.
bool own_writer_fits(QPdfWriter& measure, const Texts& texts, const Report& report,
                     const QString& stamp) {
    for (const bool bold : {false, true}) {
        const QString family = QFontInfo(QFont(helvetica(CELL_FONT, bold), &measure)).family();
        if (!family.startsWith(QLatin1String("Helvetica")) &&
            !family.startsWith(QLatin1String("Nimbus Sans")))
            return false;
    }
    if (!is_winansi(texts.title) || !is_winansi(texts.csv_path) || !is_winansi(stamp) ||
        !std::all_of(texts.header.begin(), texts.header.end(), is_winansi))
        return false;
    for (const QList<ReportRow>* rows : {&report.missing, &report.mismatch, &report.verified})
        for (const ReportRow& r : *rows)
            if (!is_winansi(r.file) || !is_winansi(r.silverstack) || !is_winansi(r.lto))
                return false;
    return true;
}

void draw_report(Layout& out, const Texts& texts, const Report& report) {
    out.paragraph(texts.title, TITLE);
    out.paragraph(QStringLiteral("Hash verification report"), SUBTITLE);
    out.paragraph(texts.csv_path, BODY);
    out.space(SECTION_SPACE);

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
        out.keep(out.paragraph_height(heading, TITLE) + out.row_height(texts.header) +
                 out.row_height({rows.front().file, rows.front().silverstack, rows.front().lto}));
        out.paragraph(heading, TITLE);
        out.table(texts.header, rows, s.colour);
    }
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
        const QDateTime now = QDateTime::currentDateTime();
        const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString title = QStringLiteral("Hash verification report");
        const QString creator = QStringLiteral("Talvoren");
        const auto setup = [&](QPdfWriter& writer) {
            writer.setResolution(1200);
            QPageLayout page(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                             QMarginsF(MARGIN, MARGIN, MARGIN, MARGIN), QPageLayout::Point);
            page.setMode(QPageLayout::FullPageMode);
            writer.setPageLayout(page);
        };
        const Texts texts = report_texts(csv_path, method_label, project_name, folder_name);
        // Measured on a Qt writer that draws nothing.
        QBuffer unused;
        QPdfWriter measure(&unused);
        setup(measure);
        if (own_writer_fits(measure, texts, report, stamp)) {
            const QRectF page = measure.pageLayout().fullRect(QPageLayout::Point);
            OwnCanvas canvas(measure, page.width(), page.height());
            Layout out(measure, canvas, stamp, true);
            out.channel = ui;
            draw_report(out, texts, report);
            const QByteArray pdf = canvas.pdf().finish(title, creator, now);
            if (file.write(pdf) != pdf.size())
                throw std::runtime_error(QStringLiteral("Cannot write %1: %2")
                                             .arg(path, file.errorString())
                                             .toStdString());
        } else {
            QPdfWriter writer(&file);
            setup(writer);
            writer.setTitle(title);
            writer.setCreator(creator);
            QtCanvas canvas(writer);
            Layout out(writer, canvas, stamp, false);
            out.channel = ui;
            draw_report(out, texts, report);
            canvas.finish();
        }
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
