// The LTO report's own PDF writer: pages of filled and outlined rectangles and text runs in
// the standard Helvetica faces (WinAnsi, not embedded), each page's content Flate-compressed.
// Qt's writer places every glyph on its own, which makes a report of 50,000 rows slow to write.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace processes::lto {

// The text in WinAnsi bytes; no value when a character has no place there or would not come
// out as Qt draws it (control characters, the no-break space, the soft hyphen).
std::optional<QByteArray> winansi(const QString& text);
bool is_winansi(const QString& text);

class PdfWriter {
public:
    enum Face { REGULAR, BOLD };

    // A page of `width` by `height` points; the first page is started.
    PdfWriter(double width, double height);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Coordinates are points from the page's top-left corner, as the report lays them out.
    void fill_rect(double x, double y, double w, double h, const QColor& colour);
    // A black outline of `line_width` points, squared caps and bevelled corners.
    void stroke_rect(double x, double y, double w, double h, double line_width);
    // One run of WinAnsi text whose baseline starts at (x, baseline).
    void text(double x, double baseline, const QByteArray& winansi_text, Face face, double size,
              const QColor& colour);
    void new_page();

    // The whole file, with the document's title, creator and creation time.
    QByteArray finish(const QString& title, const QString& creator, const QDateTime& created);

private:
    void num(double v);
    void colour(const QColor& c, bool& known, QRgb& current, const char* op);
    void end_page();
    int object();

    double _height;
    QByteArray _media_box;
    std::string _page;               // the current page's content
    QByteArray _out;                 // the file so far
    std::vector<qsizetype> _offsets; // of each object, by number - 1
    std::vector<int> _pages;         // page object numbers
    z_stream _z{};
    std::string _packed;
    // Graphics state of the current page, so that runs of one colour, face or line set it once.
    bool _fill_known = false, _font_known = false, _line_known = false;
    QRgb _fill = 0;
    Face _face = REGULAR;
    double _size = 0, _line = 0;
};

} // namespace processes::lto
