/*
 * Builds a PDF file by hand, byte by byte. The constructor writes the file header and the two font
 * objects (3 and 4); drawing calls append content operators to the current page's text, and each
 * page end compresses that text into a content stream object followed by a page object. finish
 * closes the last page, then writes the page tree (2), the catalog (1), the information dictionary
 * and the cross-reference table from the recorded byte offsets. Colour, font and line width are
 * emitted only when they change, and are forgotten at every page end because each content stream
 * starts from the default state.
 */
#include "processes/lto_pdf.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace processes::lto {

namespace {

// Characters of WinAnsi's upper half that are not at their Latin-1 place.
struct Extra {
    char16_t unicode;
    unsigned char byte;
};
// Searched linearly by winansi_byte only after the Latin-1 ranges have failed.
constexpr Extra WINANSI_EXTRA[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

const char* font_name(PdfWriter::Face face) {
    return face == PdfWriter::BOLD ? "/F2" : "/F1";
}

// The bytes of a PDF string literal, its parentheses and backslashes escaped, in brackets.
template <typename Out> void append_literal(Out& out, const QByteArray& s) {
    out += '(';
    for (const char c : s) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    out += ')';
}

// A PDF text string: the date and names of the document's information.
QByteArray literal(const QString& s) {
    QByteArray out;
    // When a character has no WinAnsi byte, this falls back to toLatin1, so the information
    // dictionary never fails to be written.
    append_literal(out, winansi(s).value_or(s.toLatin1()));
    return out;
}

// The WinAnsi byte of a UTF-16 unit; -1 when it has none.
int winansi_byte(char16_t u) {
    // Printable ASCII and most of Latin-1's upper half keep their code as their byte (for example,
    // 0xE9 gives 0xE9). Control characters, 0x7F to 0xA0 (which includes the no-break space) and
    // the soft hyphen 0xAD are left out.
    if ((u >= 0x20 && u < 0x7F) || (u > 0xA0 && u <= 0xFF && u != 0xAD))
        return u;
    for (const Extra& e : WINANSI_EXTRA)
        if (e.unicode == u)
            return e.byte;
    return -1;
}

} // namespace

bool is_winansi(const QString& text) {
    for (const QChar ch : text)
        if (winansi_byte(ch.unicode()) < 0)
            return false;
    return true;
}

std::optional<QByteArray> winansi(const QString& text) {
    // There is one byte per UTF-16 unit, so a surrogate pair fails: neither of its halves has a
    // byte.
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int b = winansi_byte(text[i].unicode());
        if (b < 0)
            return std::nullopt;
        out[i] = char(b);
    }
    return out;
}

PdfWriter::PdfWriter(double width, double height) : _height(height) {
    if (deflateInit(&_z, Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("Cannot start the PDF report's compression");
    _media_box = "[0 0 " + QByteArray::number(width) + ' ' + QByteArray::number(height) + ']';
    _out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    // The index is the object number minus 1. Slots 0 and 1 stay empty until finish writes the
    // catalog and the page tree.
    _offsets.resize(4);
    // 1: catalog and 2: page tree, written last; 3 and 4: the two faces.
    const char* base[2] = {"Helvetica", "Helvetica-Bold"};
    for (int i = 0; i < 2; ++i) {
        _offsets[2 + i] = _out.size();
        _out += QByteArray::number(3 + i) + " 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /" +
                base[i] + " /Encoding /WinAnsiEncoding >>\nendobj\n";
    }
    _page.reserve(1 << 16);
}

PdfWriter::~PdfWriter() {
    deflateEnd(&_z);
}

int PdfWriter::object() {
    // Records where the next object starts and returns its number, which equals the new count
    // because numbering starts at 1. It must be called just before that object's header is
    // written.
    _offsets.push_back(_out.size());
    return int(_offsets.size());
}

// Points with three decimals at most: a thousandth of a point is far below what shows.
void PdfWriter::num(double v) {
    char buf[32];
    // A value is cut to three decimals and its trailing zeros and dot are dropped: 12.5 gives
    // "12.500", then "12.5"; 3.0 gives "3"; -0.0004 gives "-0", which is written as "0".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    char* e = end;
    while (e > buf && e[-1] == '0')
        --e;
    if (e > buf && e[-1] == '.')
        --e;
    if (e == buf || (e - buf == 2 && buf[0] == '-' && buf[1] == '0'))
        _page += '0';
    else
        _page.append(buf, e);
    _page += ' ';
}

void PdfWriter::colour(const QColor& c, bool& known, QRgb& current, const char* op) {
    const QRgb rgb = c.rgb();
    // The colour is skipped when the same RGB is already set on this page. Otherwise its
    // components, from 0 to 1, are written before the operator.
    if (known && current == rgb)
        return;
    known = true;
    current = rgb;
    num(c.redF());
    num(c.greenF());
    num(c.blueF());
    _page += op;
    _page += '\n';
}

void PdfWriter::fill_rect(double x, double y, double w, double h, const QColor& c) {
    colour(c, _fill_known, _fill, "rg");
    num(x);
    // PDF's origin is the bottom-left corner, so a top-left y is flipped. On an 842-point page, y
    // 72 with h 20 becomes 750.
    num(_height - y - h);
    num(w);
    num(h);
    _page += "re f\n";
}

void PdfWriter::stroke_rect(double x, double y, double w, double h, double line_width) {
    if (!_line_known || _line != line_width) {
        _line_known = true;
        _line = line_width;
        num(line_width);
        _page += "w 2 J 2 j\n";
    }
    num(x);
    num(_height - y - h);
    num(w);
    num(h);
    _page += "re S\n";
}

void PdfWriter::text(double x, double baseline, const QByteArray& s, Face face, double size,
                     const QColor& c) {
    colour(c, _fill_known, _fill, "rg");
    _page += "BT ";
    // Tf belongs to the text state, which outlasts ET within a page, so the cached face and size
    // hold across runs. Td starts from the origin because BT resets the text matrix.
    if (!_font_known || _face != face || _size != size) {
        _font_known = true;
        _face = face;
        _size = size;
        _page += font_name(face);
        _page += ' ';
        num(size);
        _page += "Tf ";
    }
    num(x);
    num(_height - baseline);
    _page += "Td ";
    append_literal(_page, s);
    _page += " Tj ET\n";
}

void PdfWriter::end_page() {
    // deflateBound sizes the buffer so that a single Z_FINISH call compresses the whole page.
    // deflateReset then readies the same stream for the next page.
    _packed.resize(deflateBound(&_z, uLong(_page.size())));
    _z.next_in = reinterpret_cast<Bytef*>(_page.data());
    _z.avail_in = uInt(_page.size());
    _z.next_out = reinterpret_cast<Bytef*>(_packed.data());
    _z.avail_out = uInt(_packed.size());
    if (deflate(&_z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("Cannot compress a page of the PDF report");
    const qsizetype packed = qsizetype(_packed.size() - _z.avail_out);
    deflateReset(&_z);

    // The content stream comes first and the page object follows, pointing to it. The parent (2)
    // and the fonts (3 and 4) have fixed numbers.
    const int content = object();
    _out += QByteArray::number(content) + " 0 obj\n<< /Length " + QByteArray::number(packed) +
            " /Filter /FlateDecode >>\nstream\n";
    _out.append(_packed.data(), packed);
    _out += "\nendstream\nendobj\n";
    const int page = object();
    _out += QByteArray::number(page) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox " +
            _media_box + " /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
            QByteArray::number(content) + " 0 R >>\nendobj\n";
    _pages.push_back(page);
    _page.clear();
    // Each content stream starts in the default graphics state, so nothing cached from this page
    // may be reused on the next.
    _fill_known = _font_known = _line_known = false;
}

void PdfWriter::new_page() {
    end_page();
}

QByteArray PdfWriter::finish(const QString& title, const QString& creator,
                             const QDateTime& created) {
    // The current page is always closed here, so even a writer with nothing drawn gives a one-page
    // file.
    end_page();
    _offsets[1] = _out.size();
    _out += "2 0 obj\n<< /Type /Pages /Count " + QByteArray::number(qsizetype(_pages.size())) +
            " /Kids [";
    for (const int p : _pages)
        _out += QByteArray::number(p) + " 0 R ";
    _out += "] >>\nendobj\n";
    _offsets[0] = _out.size();
    _out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";

    // The offset is in seconds: 3600 gives "+01'00'", and -16200 gives "-04'30'".
    const int offset = created.offsetFromUtc();
    const QString zone = QStringLiteral("%1%2'%3'")
                             .arg(offset < 0 ? '-' : '+')
                             .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
    const int info = object();
    _out +=
        QByteArray::number(info) + " 0 obj\n<< /Title " + literal(title) + " /Creator " +
        literal(creator) + " /Producer " + literal(creator) + " /CreationDate " +
        literal(QStringLiteral("D:") + created.toString(QStringLiteral("yyyyMMddHHmmss")) + zone) +
        " >>\nendobj\n";

    const qsizetype xref = _out.size();
    _out +=
        "xref\n0 " + QByteArray::number(qsizetype(_offsets.size() + 1)) + "\n0000000000 65535 f \n";
    char entry[21];
    for (const qsizetype o : _offsets) {
        // Each entry is exactly 20 bytes (10 digits, a space, 5 digits, " n " and a newline). The
        // buffer has 21 bytes to hold snprintf's terminating null, which is not appended.
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(o));
        _out.append(entry, 20);
    }
    _out += "trailer\n<< /Size " + QByteArray::number(qsizetype(_offsets.size() + 1)) +
            " /Root 1 0 R /Info " + QByteArray::number(info) + " 0 R >>\nstartxref\n" +
            QByteArray::number(xref) + "\n%%EOF\n";
    return std::move(_out);
}

} // namespace processes::lto
