#include "processes/continuity.h"

#include "platform/paths.h"
#include "tilo/constants.h"
#include "tilo/fs.h"
#include "tilo/log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <cairo-pdf.h>
#include <cairo.h>
#include <tiffio.h>
#include <vips/vips8>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace processes::continuity {
namespace {

// ---- natural order -------------------------------------------------------------------

// Alternating runs, always starting with a (possibly empty) text run, so that runs at the
// same position are of the same kind.
QStringList natural_runs(const QString& s) {
    QStringList runs{QString()};
    bool digits = false;
    for (const QChar c : s) {
        const bool d = c.isDigit();
        if (d != digits) {
            runs << QString();
            digits = d;
        }
        runs.last() += d ? QChar(u'0' + c.digitValue()) : c.toLower();
    }
    return runs;
}

int compare_number(QStringView a, QStringView b) {
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

bool all_digits(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
}

QString file_name(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// ---- page set ------------------------------------------------------------------------

struct Group {
    QString name;
    QStringList stills;
};

std::vector<Group> group_by(const QStringList& stills, const std::function<QString(int)>& key) {
    std::vector<Group> groups;
    for (int i = 0; i < stills.size(); ++i) {
        const QString k = key(i);
        auto it =
            std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == k; });
        if (it == groups.end())
            groups.push_back({k, {stills[i]}});
        else
            it->stills << stills[i];
    }
    return groups;
}

QString strip_names(QString name, const QStringList& removed) {
    auto trim = [](QString s, QChar c) {
        while (s.startsWith(c))
            s.remove(0, 1);
        while (s.endsWith(c))
            s.chop(1);
        return s;
    };
    for (const QString& r : removed)
        name = trim(trim(name.remove(r), QLatin1Char('_')), QLatin1Char('-'));
    return name;
}

// ---- reduction -----------------------------------------------------------------------

void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("talvoren"))
            throw std::runtime_error("The image library could not start.");
    });
}

enum class Format { Jpeg, Png, Tiff, Other };

// What the content is, where the image library can tell from the first bytes.
Format sniffed_format(const QString& path) {
    if (const char* loader = vips_foreign_find_load(QFile::encodeName(path).constData())) {
        const QByteArray l(loader);
        if (l.contains("Jpeg"))
            return Format::Jpeg;
        if (l.contains("Png"))
            return Format::Png;
        if (l.contains("Tiff"))
            return Format::Tiff;
        return Format::Other;
    }
    vips_error_clear();
    return Format::Other;
}

// The format of the reduced copy: the content decides where it can, the name otherwise.
Format copy_format(const QString& path, Format sniffed) {
    if (sniffed != Format::Other)
        return sniffed;
    const QString lower = file_name(path).toLower();
    if (lower.contains(QStringLiteral(".png")))
        return Format::Png;
    if (lower.contains(QStringLiteral(".tif")))
        return Format::Tiff;
    return Format::Jpeg;
}

// Creates the reduced copy under a name nobody uses yet: a file that already carries the
// "_tmp" name (the user's own, or one left by an interrupted run) is never overwritten.
QString write_new_file(const QString& still, const void* data, size_t size) {
    const QString base = tmp_name(still);
    for (int n = 1; n < 1000; ++n) {
        QString candidate = base;
        if (n > 1) {
            const int dot = candidate.lastIndexOf(QLatin1Char('.'));
            candidate.insert(dot < 0 ? candidate.size() : dot, QString::number(n));
        }
        QFile f(candidate);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(candidate))
                continue;
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2")
                                         .arg(candidate, f.errorString())
                                         .toStdString());
        }
        const bool ok = f.write(static_cast<const char*>(data), static_cast<qint64>(size)) ==
                            static_cast<qint64>(size) &&
                        f.flush();
        f.close();
        if (!ok) {
            QFile::remove(candidate);
            throw std::runtime_error(
                QStringLiteral("Cannot write %1").arg(candidate).toStdString());
        }
        return candidate;
    }
    throw std::runtime_error(QStringLiteral("Cannot write %1").arg(base).toStdString());
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A JPEG that the PDF carries as it is: a one-pixel stand-in surface with the JPEG data
// attached; the PDF surface writes the data and never looks at the pixel.
Surface jpeg_surface(QByteArray bytes) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
    auto* held = new QByteArray(std::move(bytes));
    const cairo_status_t st = cairo_surface_set_mime_data(
        s.get(), CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(held->constData()),
        static_cast<unsigned long>(held->size()),
        [](void* data) { delete static_cast<QByteArray*>(data); }, held);
    if (st != CAIRO_STATUS_SUCCESS) {
        delete held;
        throw std::runtime_error(cairo_status_to_string(st));
    }
    return s;
}

// Pixels for a lossless image (the PDF surface compresses them with Flate): 8-bit sRGB,
// with alpha where the image has it.
Surface pixel_surface(vips::VImage img) {
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    if (img.bands() > 4)
        img = img.extract_band(0, vips::VImage::option()->set("n", 4));
    const bool alpha = img.bands() == 4;
    const int w = img.width();
    const int h = img.height();
    size_t size = 0;
    std::unique_ptr<uint8_t, decltype(&g_free)> px(
        static_cast<uint8_t*>(img.write_to_memory(&size)), &g_free);
    Surface s(cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(cairo_status_to_string(cairo_surface_status(s.get())));
    const int stride = cairo_image_surface_get_stride(s.get());
    uint8_t* out = cairo_image_surface_get_data(s.get());
    const int bands = img.bands();
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = px.get() + size_t(y) * size_t(w) * size_t(bands);
        auto* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(stride));
        for (int x = 0; x < w; ++x, src += bands) {
            uint32_t r = src[0], g = src[1], b = src[2], a = 255;
            if (alpha) {
                // The surface holds premultiplied colour.
                a = src[3];
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

// ---- reading -------------------------------------------------------------------------

// The ways a still is read, tried in this order until one gives the picture: the image
// library's own loader, which refuses a damaged file; the same loader drawing what it can
// of one; its ImageMagick loader (TIFF variants the own loader refuses); libtiff's RGBA
// reader (YCbCr TIFFs, which the others refuse or misread).
enum class Reader { Strict, Lenient, Magick, Tiff };
constexpr Reader READERS[] = {Reader::Strict, Reader::Lenient, Reader::Magick, Reader::Tiff};

vips::VOption* load_options(Reader r, VipsAccess access) {
    return vips::VImage::option()
        ->set("access", access)
        ->set("fail_on", r == Reader::Strict ? VIPS_FAIL_ON_ERROR : VIPS_FAIL_ON_NONE);
}

int orientation_of(const vips::VImage& img) {
    if (img.get_typeof(VIPS_META_ORIENTATION) == 0)
        return 1;
    return std::clamp(img.get_int(VIPS_META_ORIENTATION), 1, 8);
}

// Whether a JPEG ends with its end-of-image marker (padding after it allowed).
bool ends_whole(const QByteArray& jpeg) {
    qsizetype end = jpeg.size();
    while (end > 0 && (jpeg[end - 1] == '\0' || jpeg[end - 1] == '\xFF'))
        --end;
    return end >= 2 && jpeg[end - 2] == '\xFF' && jpeg[end - 1] == '\xD9';
}

using TiffFile = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// A TIFF opened for reading without a word on the console: warnings are dropped, and the
// first error goes into `error` when one is given.
TiffFile open_tiff(const QString& path, QString* error) {
    auto on_error = [](TIFF*, void* data, const char* module, const char* fmt, va_list ap) -> int {
        auto* e = static_cast<QString*>(data);
        if (!e || !e->isEmpty())
            return 1;
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        *e = QStringLiteral("%1: %2").arg(QString::fromUtf8(module ? module : "libtiff"),
                                          QString::fromUtf8(text));
        return 1;
    };
    auto quiet = [](TIFF*, void*, const char*, const char*, va_list) -> int { return 1; };
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, error);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    TiffFile tif(TIFFOpenExt(QFile::encodeName(path).constData(), "r", opts), &TIFFClose);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// A TIFF through libtiff's RGBA interface, which decodes every photometric and
// subsampling libtiff knows, as 8-bit sRGB (with alpha when the file has it).
vips::VImage tiff_rgba(const QString& path) {
    QString error;
    const TiffFile tif = open_tiff(path, &error);
    if (!tif)
        throw vips::VError(error.isEmpty() ? "libtiff: cannot open" : error.toStdString());
    uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), why))
        throw vips::VError(std::string("libtiff: ") + why);
    // Beyond any camera still: refused before a huge allocation.
    if (w == 0 || h == 0 || uint64_t(w) * h > (uint64_t(1) << 28))
        throw vips::VError("libtiff: image size out of range");
    std::vector<uint32_t> raster(size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        throw vips::VError(error.isEmpty() ? "libtiff: cannot decode" : error.toStdString());
    // Each pixel is R, G, B, A from the lowest byte up: bytes in that order on little-endian
    // machines, swapped on others.
    if constexpr (std::endian::native == std::endian::big)
        for (auto& px : raster)
            px = __builtin_bswap32(px);
    uint16_t extra = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra, &kinds);
    vips::VImage img =
        vips::VImage::new_from_memory(raster.data(), raster.size() * 4, int(w), int(h), 4,
                                      VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (extra == 0)
        img = img.extract_band(0, vips::VImage::option()->set("n", 3));
    // Owns its pixels: the raster goes with this function.
    return img.copy_memory();
}

// A TIFF whose pixels are stored as YCbCr without JPEG compression (JPEG-compressed ones
// take the usual way): the library's own loader either refuses it (subsampled) or hands the
// YCbCr values over as RGB, which draws the still in false colours, and its ImageMagick
// loader refuses YCbCr. Only libtiff's RGBA reader converts it.
bool ycbcr_tiff(const QString& path) {
    const TiffFile tif = open_tiff(path, nullptr);
    uint16_t photometric = 0, compression = 0;
    return tif && TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) &&
           photometric == PHOTOMETRIC_YCBCR &&
           TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression) &&
           compression != COMPRESSION_JPEG && compression != COMPRESSION_OJPEG;
}

vips::VImage open_still(const QString& path, Reader r, VipsAccess access) {
    const QByteArray name = QFile::encodeName(path);
    switch (r) {
    case Reader::Strict:
    case Reader::Lenient:
        return vips::VImage::new_from_file(name.constData(), load_options(r, access));
    case Reader::Magick:
        return vips::VImage::magickload(name.constData());
    case Reader::Tiff:
        break;
    }
    return tiff_rgba(path);
}

// CMYK through its own ICC profile (else the library's standard CMYK profile), with black
// point compensation so that the darkest ink shows black rather than a lifted grey.
vips::VImage to_srgb(vips::VImage img) {
    if (img.interpretation() != VIPS_INTERPRETATION_CMYK)
        return img;
    return img.icc_transform("srgb", vips::VImage::option()
                                         ->set("input_profile", "cmyk")
                                         ->set("embedded", true)
                                         ->set("intent", VIPS_INTENT_RELATIVE)
                                         ->set("black_point_compensation", true));
}

struct Prepared {
    Surface surface;
    int width = 0; // of the image as stored, before its orientation is applied
    int height = 0;
    int orientation = 1; // EXIF orientation of a JPEG carried as it is
    QString tmp;         // the reduced copy, empty once deleted
    QString error;
    bool damaged = false; // read only in part
    bool done = false;
};

// Reduces (or reads) the stills ahead of the drawing, on every core, at most `window`
// stills ahead so that memory stays bounded; the drawing takes them in order. Each still
// is decoded at most once: the reduction decodes it while loading at a fraction of its
// size, and a JPEG drawn at full size is only read as bytes.
class Preparer {
public:
    struct Job {
        QString still;
        int box_w;
        int box_h;
    };

    Preparer(std::vector<Job> jobs, bool compress)
        : _jobs(std::move(jobs)), _slots(_jobs.size()), _compress(compress),
          _window(compress ? 8 : 2) {
        const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        init_vips();
        for (unsigned i = 0; i < std::min<size_t>(cores, _jobs.size()); ++i)
            _threads.emplace_back([this] { loop(); });
    }

    ~Preparer() {
        {
            std::lock_guard l(_m);
            _stop = true;
        }
        _cv.notify_all();
        for (auto& t : _threads)
            t.join();
        for (auto& s : _slots)
            if (!s.tmp.isEmpty())
                QFile::remove(s.tmp);
    }

    Prepared& wait(size_t i) {
        std::unique_lock l(_m);
        _cv.wait(l, [&] { return _slots[i].done; });
        return _slots[i];
    }

    // The still has been drawn: its copy goes at once and the next one may start.
    void release(size_t i) {
        std::lock_guard l(_m);
        if (!_slots[i].tmp.isEmpty())
            QFile::remove(_slots[i].tmp);
        _slots[i].tmp.clear();
        _slots[i].surface.reset();
        _released = i + 1;
        _cv.notify_all();
    }

private:
    void loop() {
        for (;;) {
            size_t i;
            {
                std::unique_lock l(_m);
                _cv.wait(l, [&] {
                    return _stop || _next >= _jobs.size() || _next < _released + _window;
                });
                if (_stop || _next >= _jobs.size())
                    return;
                i = _next++;
            }
            Prepared p;
            try {
                prepare(_jobs[i], p);
            } catch (const vips::VError& e) {
                vips_error_clear();
                p.error = QStringLiteral("Cannot read still %1: %2")
                              .arg(_jobs[i].still, QString::fromUtf8(e.what()).trimmed());
            } catch (const std::exception& e) {
                p.error = QString::fromUtf8(e.what());
            }
            {
                std::lock_guard l(_m);
                p.done = true;
                _slots[i] = std::move(p);
            }
            _cv.notify_all();
        }
    }

    // Tries each reader in turn; the first that gives the whole picture wins. A still read
    // only by the lenient reader is damaged: placed, and named on the card.
    void prepare(const Job& job, Prepared& p) const {
        const Format sniffed = sniffed_format(job.still);
        const bool ycbcr = sniffed == Format::Tiff && ycbcr_tiff(job.still);
        QString first_error;
        for (const Reader r : READERS) {
            // Only a file that is a JPEG, PNG or TIFF by its content goes further than the
            // library's own loader: a sidecar stays unreadable, and ImageMagick's many other
            // formats are never reached.
            if ((r == Reader::Magick && sniffed == Format::Other) ||
                (r == Reader::Tiff && sniffed != Format::Tiff) || (ycbcr && r != Reader::Tiff))
                continue;
            Prepared attempt;
            try {
                if (_compress)
                    reduce(job, sniffed, r, attempt);
                else
                    full_size(job, sniffed, r, attempt);
                attempt.damaged = r == Reader::Lenient;
                p = std::move(attempt);
                return;
            } catch (const vips::VError& e) {
                vips_error_clear();
                if (!attempt.tmp.isEmpty())
                    QFile::remove(attempt.tmp);
                if (first_error.isEmpty())
                    first_error = QString::fromUtf8(e.what()).trimmed();
            }
        }
        throw std::runtime_error(
            QStringLiteral("Cannot read still %1: %2").arg(job.still, first_error).toStdString());
    }

    static void full_size(const Job& job, Format sniffed, Reader r, Prepared& p) {
        if (sniffed == Format::Jpeg && r == Reader::Strict) {
            QFile f(job.still);
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error(QStringLiteral("Cannot read still %1: %2")
                                             .arg(job.still, f.errorString())
                                             .toStdString());
            QByteArray bytes = f.readAll();
            if (f.error() != QFileDevice::NoError)
                throw std::runtime_error(QStringLiteral("Cannot read still %1: %2")
                                             .arg(job.still, f.errorString())
                                             .toStdString());
            // The header only: size, colour components and orientation.
            const vips::VImage head =
                vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "");
            // Grey and RGB data go in as they are; CMYK data would need the writer to know
            // its inversion and profile, so those few stills are drawn from their pixels.
            if (head.bands() == 1 || head.bands() == 3) {
                // A file cut short (a pulled card, an interrupted copy) lacks its end marker;
                // only then is it decoded whole to see whether it reads. Not shrunk on load:
                // a shrunk decode can pass over the missing rows without an error.
                if (!ends_whole(bytes))
                    (void)vips::VImage::new_from_buffer(
                        bytes.constData(), size_t(bytes.size()), "",
                        load_options(Reader::Strict, VIPS_ACCESS_SEQUENTIAL))
                        .avg();
                p.width = head.width();
                p.height = head.height();
                if (head.get_typeof(VIPS_META_ORIENTATION) != 0)
                    p.orientation = std::clamp(head.get_int(VIPS_META_ORIENTATION), 1, 8);
                p.surface = jpeg_surface(std::move(bytes));
                return;
            }
        }
        // Streaming keeps memory low, but a still that must be turned is read with random
        // access: a turn reads the rows out of order.
        vips::VImage img = open_still(job.still, r, VIPS_ACCESS_SEQUENTIAL);
        if (orientation_of(img) > 1 && (r == Reader::Strict || r == Reader::Lenient))
            img = open_still(job.still, r, VIPS_ACCESS_RANDOM);
        img = to_srgb(img).autorot();
        p.surface = pixel_surface(img);
        p.width = img.width();
        p.height = img.height();
    }

    // The still at no more than its box, upright, in sRGB.
    static vips::VImage reduced(const Job& job, Format sniffed, Reader r) {
        auto fit = [&] {
            return vips::VImage::option()->set("height", job.box_h)->set("size", VIPS_SIZE_DOWN);
        };
        if (r == Reader::Strict || r == Reader::Lenient) {
            const vips::VImage head = open_still(job.still, r, VIPS_ACCESS_RANDOM);
            // A JPEG's corrupt data ("premature end of data segment") is only a warning of
            // the decoder, and the picture goes on in garbage: the strict read fails on it,
            // so that the still is named as damaged. PNG warnings are mostly harmless ones.
            const VipsFailOn fail_on = r == Reader::Lenient      ? VIPS_FAIL_ON_NONE
                                       : sniffed == Format::Jpeg ? VIPS_FAIL_ON_WARNING
                                                                 : VIPS_FAIL_ON_ERROR;
            // Shrink-on-load: a large JPEG is decoded at a fraction of its size, never
            // enlarged; the final resize is Lanczos. CMYK goes through its profile first.
            if (head.interpretation() != VIPS_INTERPRETATION_CMYK)
                return vips::VImage::thumbnail(QFile::encodeName(job.still).constData(), job.box_w,
                                               fit()->set("fail_on", fail_on));
            return to_srgb(head).thumbnail_image(job.box_w, fit());
        }
        return to_srgb(open_still(job.still, r, VIPS_ACCESS_RANDOM))
            .thumbnail_image(job.box_w, fit());
    }

    static void reduce(const Job& job, Format sniffed, Reader r, Prepared& p) {
        vips::VImage thumb = reduced(job, sniffed, r);
        const Format format = copy_format(job.still, sniffed);
        if (format != Format::Jpeg)
            thumb = thumb.copy_memory(); // saved and drawn from the same pixels
        void* buf = nullptr;
        size_t size = 0;
        switch (format) {
        case Format::Jpeg:
            thumb.write_to_buffer(".jpg", &buf, &size,
                                  vips::VImage::option()
                                      ->set("Q", 100)
                                      ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                      ->set("optimize_coding", true));
            break;
        case Format::Png:
        case Format::Other:
            thumb.write_to_buffer(".png", &buf, &size,
                                  vips::VImage::option()->set("compression", 9));
            break;
        case Format::Tiff:
            thumb.write_to_buffer(".tif", &buf, &size);
            break;
        }
        std::unique_ptr<void, decltype(&g_free)> owned(buf, &g_free);
        p.tmp = write_new_file(job.still, buf, size);
        p.width = thumb.width();
        p.height = thumb.height();
        if (format == Format::Jpeg)
            // The copy's own bytes go into the sheet: no second decode, no second encoding.
            p.surface = jpeg_surface(QByteArray(static_cast<const char*>(buf), qsizetype(size)));
        else
            p.surface = pixel_surface(thumb);
    }

    std::vector<Job> _jobs;
    std::vector<Prepared> _slots;
    bool _compress;
    size_t _window;
    std::mutex _m;
    std::condition_variable _cv;
    size_t _next = 0;
    size_t _released = 0;
    bool _stop = false;
    std::vector<std::thread> _threads;
};

// ---- drawing -------------------------------------------------------------------------

// One PDF document written through a save file: it replaces the target only when whole.
// cairo's PDF surface carries attached JPEG data as it is (no decode, no second encoding),
// compresses other pixels losslessly, and embeds the font subset with its text. It writes a
// page's images when the page ends, so the images drawn on a page stay referenced until then.
class Sheet {
public:
    Sheet(const QString& path, const QString& title) : _file(path) {
        if (!_file.open(QIODevice::WriteOnly))
            throw std::runtime_error(
                QStringLiteral("Cannot write %1: %2").arg(path, _file.errorString()).toStdString());
        _pdf = cairo_pdf_surface_create_for_stream(&Sheet::write, this, PAGE_W, PAGE_H);
        cairo_pdf_surface_set_metadata(_pdf, CAIRO_PDF_METADATA_TITLE, title.toUtf8().constData());
        cairo_pdf_surface_set_metadata(_pdf, CAIRO_PDF_METADATA_CREATOR,
                                       tlv::NAME.toUtf8().constData());
        _cr = cairo_create(_pdf);
        // Text is placed and measured with the font's own metrics, never rounded to a grid.
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        cairo_set_font_options(_cr, fo);
        cairo_font_options_destroy(fo);
        cairo_select_font_face(_cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        check();
    }

    ~Sheet() {
        // Not finished (a cancel, an error): the save file is dropped, and a failing stream
        // spares the writer most of the work of the page it still holds.
        _discard = true;
        cairo_destroy(_cr);
        cairo_surface_destroy(_pdf);
    }

    cairo_t* cr() { return _cr; }

    // Keeps an image alive until its page has been written.
    void hold(Surface s) { _held.push_back(std::move(s)); }

    void end_page() {
        cairo_show_page(_cr);
        _held.clear();
        check();
    }

    void finish() {
        cairo_surface_finish(_pdf);
        check();
        if (!_file.commit())
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2")
                                         .arg(_file.fileName(), _file.errorString())
                                         .toStdString());
    }

private:
    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
        auto* self = static_cast<Sheet*>(closure);
        if (self->_discard)
            return CAIRO_STATUS_WRITE_ERROR;
        const auto n = static_cast<qint64>(length);
        return self->_file.write(reinterpret_cast<const char*>(data), n) == n
                   ? CAIRO_STATUS_SUCCESS
                   : CAIRO_STATUS_WRITE_ERROR;
    }

    void check() {
        cairo_status_t st = cairo_status(_cr);
        if (st == CAIRO_STATUS_SUCCESS)
            st = cairo_surface_status(_pdf);
        if (st == CAIRO_STATUS_WRITE_ERROR)
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2")
                                         .arg(_file.fileName(), _file.errorString())
                                         .toStdString());
        if (st != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(
                QStringLiteral("Cannot write %1: %2")
                    .arg(_file.fileName(), QString::fromUtf8(cairo_status_to_string(st)))
                    .toStdString());
    }

    QSaveFile _file;
    cairo_surface_t* _pdf = nullptr;
    cairo_t* _cr = nullptr;
    std::vector<Surface> _held;
    bool _discard = false;
};

double advance(cairo_t* cr, const QString& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.toUtf8().constData(), &e);
    return e.x_advance;
}

void show_text(cairo_t* cr, double x, double baseline, const QString& text) {
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.toUtf8().constData());
}

QString fit_name(cairo_t* cr, const QString& name, double width_points) {
    QString n = name;
    if (advance(cr, n) <= width_points)
        return n;
    while (!n.isEmpty() && advance(cr, n) > width_points)
        n.chop(1);
    return n.left(std::max<qsizetype>(0, n.size() - 3)) + QStringLiteral("...");
}

// Maps the stored image (the unit square, rows from the top) onto the drawn box so that
// it shows upright: the EXIF orientation of a JPEG carried as it is.
cairo_matrix_t placement(double x, double y, double w, double h, int orientation) {
    cairo_matrix_t m;
    switch (orientation) {
    case 2:
        cairo_matrix_init(&m, -w, 0, 0, h, x + w, y);
        break;
    case 3:
        cairo_matrix_init(&m, -w, 0, 0, -h, x + w, y + h);
        break;
    case 4:
        cairo_matrix_init(&m, w, 0, 0, -h, x, y + h);
        break;
    case 5:
        cairo_matrix_init(&m, 0, h, w, 0, x, y);
        break;
    case 6:
        cairo_matrix_init(&m, 0, h, -w, 0, x + w, y);
        break;
    case 7:
        cairo_matrix_init(&m, 0, -h, -w, 0, x + w, y + h);
        break;
    case 8:
        cairo_matrix_init(&m, 0, -h, w, 0, x, y + h);
        break;
    default:
        cairo_matrix_init(&m, w, 0, 0, h, x, y);
        break;
    }
    return m;
}

void draw_image(cairo_t* cr, cairo_surface_t* s, double x, double y, double w, double h,
                int orientation) {
    cairo_save(cr);
    const cairo_matrix_t m = placement(x, y, w, h, orientation);
    cairo_transform(cr, &m);
    const double sw = cairo_image_surface_get_width(s);
    const double sh = cairo_image_surface_get_height(s);
    cairo_scale(cr, 1.0 / sw, 1.0 / sh);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, sw, sh);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Draws one page; returns false when the job was cancelled.
bool draw_page(tilo::JobChannel* ui, Sheet& sheet, Preparer& prep, size_t& next_job,
               const QStringList& stills, int side, const QString& title, const Options& o,
               int& damaged) {
    cairo_t* cr = sheet.cr();
    const double ink = o.scheme == Scheme::Dark ? 1.0 : 0.0;
    if (o.scheme == Scheme::Dark) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
    }
    const double cw = GRID_W / side;
    const double ch = GRID_H / side;
    for (int i = 0; i < stills.size(); ++i) {
        if (tilo::cancelled(ui))
            return false;
        const size_t job = next_job++;
        Prepared& img = prep.wait(job);
        if (!img.error.isEmpty())
            throw std::runtime_error(img.error.toStdString());
        if (img.damaged) {
            ++damaged;
            tilo::log::warn(
                ui,
                QStringLiteral("%1 is damaged: drawn as far as it could be read.").arg(stills[i]));
        }
        const int col = i % side;
        const int row = (i / side) % side;
        const bool turned = img.orientation >= 5;
        const double ratio =
            turned ? double(img.height) / img.width : double(img.width) / img.height;
        const DrawnSize s = drawn_size(cw, ch, ratio, o.display);
        const double x = SIDE_MARGIN + col * cw + (cw - s.w) / 2;
        const double bottom = TOP_MARGIN + (row + 1) * ch; // from the top of the page
        draw_image(cr, img.surface.get(), x, bottom - s.h, s.w, s.h, img.orientation);
        sheet.hold(std::move(img.surface));
        prep.release(job);
        if (o.display) {
            cairo_set_font_size(cr, NAME_SIZE);
            cairo_set_source_rgb(cr, 0.18, 0.18, 0.18);
            show_text(cr, x, bottom + NAME_SIZE, fit_name(cr, file_name(stills[i]), s.w));
        }
    }
    cairo_set_source_rgb(cr, ink, ink, ink);
    cairo_set_font_size(cr, TITLE_SIZE);
    show_text(cr, (PAGE_W - advance(cr, title)) / 2, TOP_MARGIN, title);
    const QString mark = watermark();
    cairo_set_font_size(cr, NAME_SIZE);
    show_text(cr, PAGE_W - SIDE_MARGIN - advance(cr, mark), TOP_MARGIN, mark);
    if (tilo::cancelled(ui))
        return false;
    sheet.end_page();
    return true;
}

} // namespace

bool natural_less(const QString& a, const QString& b) {
    const QStringList ra = natural_runs(a);
    const QStringList rb = natural_runs(b);
    for (qsizetype i = 0; i < std::min(ra.size(), rb.size()); ++i) {
        const int c = (i % 2) ? compare_number(ra[i], rb[i]) : ra[i].compare(rb[i]);
        if (c != 0)
            return c < 0;
    }
    return ra.size() < rb.size();
}

void natural_sort(QStringList& list) {
    std::stable_sort(list.begin(), list.end(), natural_less);
}

QStringList gather_stills(const QString& folder) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& ext : STILLS_EXT) {
        const auto found = tilo::fs::find_all(folder, ext);
        if (!found)
            return {};
        for (const QString& path : *found) {
            if (!tilo::fs::exists(path) || tilo::fs::is_folder(path))
                continue;
            if (!seen.contains(path)) {
                seen.insert(path);
                out << path;
            }
        }
    }
    return out;
}

QString first_token(const QString& name) {
    for (int i = 0; i < name.size(); ++i)
        if (name[i] == u'_' || name[i] == u'-')
            return name.left(i);
    return name;
}

PageSet scene_pages(const QStringList& stills, int cells) {
    QStringList names;
    for (const QString& s : stills)
        names << file_name(s);
    auto groups = group_by(stills, [&](int i) { return first_token(names[i]); });
    // Descent: a common prefix (the project, a camera letter) is not a scene; look past it.
    QStringList removed;
    while (groups.size() == 1) {
        const QString g = groups.front().name;
        if (g.isEmpty() || all_digits(g) || removed.contains(g))
            break;
        removed << g;
        auto next =
            group_by(stills, [&](int i) { return first_token(strip_names(names[i], removed)); });
        if (next.size() == 1 && next.front().name.isEmpty())
            break;
        groups = std::move(next);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return natural_less(a.name, b.name); });
    PageSet pages;
    for (auto& g : groups) {
        natural_sort(g.stills);
        if (g.stills.size() <= cells) {
            pages.push_back({g.name, g.stills});
            continue;
        }
        const int n = int((g.stills.size() + cells - 1) / cells);
        for (int k = 0; k < n; ++k)
            pages.push_back({QStringLiteral("%1 (%2/%3)").arg(g.name).arg(k + 1).arg(n),
                             g.stills.mid(qsizetype(k) * cells, cells)});
    }
    return pages;
}

PageSet fill_pages(const QStringList& stills, int cells) {
    PageSet pages;
    const int n = int((stills.size() + cells - 1) / cells);
    for (int k = 0; k < n; ++k)
        pages.push_back({QStringLiteral("Page %1/%2").arg(k + 1).arg(n),
                         stills.mid(qsizetype(k) * cells, cells)});
    return pages;
}

PageSet plan(const QStringList& stills, const Options& options) {
    PageSet pages = options.sort == Sort::Scene ? scene_pages(stills, options.cells)
                                                : fill_pages(stills, options.cells);
    // Within a page the stills are drawn in natural order.
    for (auto& page : pages)
        natural_sort(page.stills);
    return pages;
}

int grid_side(int count) {
    for (int side = 1; side < 6; ++side)
        if (count <= side * side)
            return side;
    return 6;
}

int page_grid(const Page& page, const Options& options) {
    return grid_side(options.fill == Fill::Dynamic ? int(page.stills.size()) : options.cells);
}

DrawnSize drawn_size(double cell_w, double cell_h, double ratio, bool display) {
    // The name goes in the allowance above the still, so the still fits the rest of the cell
    // with its proportions kept.
    const double h = display ? cell_h - NAME_ALLOWANCE : cell_h;
    if (cell_w / h < ratio)
        return {cell_w, cell_w / ratio};
    return {h * ratio, h};
}

QString tmp_name(const QString& still) {
    const int slash = int(still.lastIndexOf(QLatin1Char('/')));
    const int dot = int(still.lastIndexOf(QLatin1Char('.')));
    if (dot <= slash + 1)
        return still + QStringLiteral("_tmp");
    return still.left(dot) + QStringLiteral("_tmp") + still.mid(dot);
}

QString read_watermark() {
    QFile f(tlv::paths::home_resource(QStringLiteral("watermark.txt")));
    if (f.open(QIODevice::ReadOnly)) {
        QString text = QString::fromUtf8(f.readAll());
        while (!text.isEmpty() && text.back().isSpace())
            text.chop(1);
        return text;
    }
    return QStringLiteral("Generated with ") + tlv::NAME;
}

QString watermark() {
    static const QString text = read_watermark();
    return text;
}

bool build(tilo::JobChannel* ui, const QString& folder, const QString& project,
           const Options& options) {
    const QStringList stills = gather_stills(folder);
    const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QString single_path = dir + project + QStringLiteral(".pdf");
    if (stills.isEmpty()) {
        tilo::status(ui, QStringLiteral("No still images found in %1.").arg(folder));
        tilo::log::ko_shiny(ui, QStringLiteral("No still images found in ") + folder);
        return false;
    }
    const PageSet pages = plan(stills, options);

    // Every still in drawing order, with the box its reduced copy must fit.
    std::vector<Preparer::Job> jobs;
    for (const Page& page : pages) {
        const int side = page_grid(page, options);
        const int w = int(REDUCTION * GRID_W / side);
        const int h = int(REDUCTION * GRID_H / side);
        for (const QString& s : page.stills)
            jobs.push_back({s, w, h});
    }
    Preparer prep(std::move(jobs), options.compress);
    size_t next_job = 0;
    int damaged = 0;

    std::unique_ptr<Sheet> sheet;
    const size_t n = pages.size();
    for (size_t i = 0; i < n; ++i) {
        if (tilo::cancelled(ui))
            return false;
        const Page& page = pages[i];
        const QString title = project + QStringLiteral("-") + page.suffix;
        if (options.per_page) {
            QString suffix = page.suffix;
            suffix.replace(QLatin1Char('/'), QLatin1Char('-'));
            sheet = std::make_unique<Sheet>(
                dir + project + QStringLiteral("-") + suffix + QStringLiteral(".pdf"), title);
        } else if (!sheet) {
            sheet = std::make_unique<Sheet>(single_path, project);
        }
        const QString compiling = QStringLiteral("Compiling stills for %1...").arg(page.suffix);
        tilo::log::info_status(ui, compiling);
        const int side = page_grid(page, options);
        tilo::progress(ui, 99.0 * double(i) / double(n));
        if (!draw_page(ui, *sheet, prep, next_job, page.stills, side, title, options, damaged))
            return false;
        if (options.per_page) {
            sheet->finish();
            sheet.reset();
        }
    }
    if (tilo::cancelled(ui))
        return false;
    if (!options.per_page) {
        tilo::progress(ui, 99);
        tilo::log::info_status(ui, QStringLiteral("Printing PDF..."));
        sheet->finish();
    }
    // The sheets are written: an opener that fails only costs the user a click.
    try {
        tilo::fs::finder(options.per_page ? folder : single_path);
    } catch (const std::exception& e) {
        tilo::log::warn(
            ui, QStringLiteral("Could not open %1: %2")
                    .arg(options.per_page ? folder : single_path, QString::fromUtf8(e.what())));
    }
    if (!options.per_page) {
        tilo::log::info_status(ui, QStringLiteral("PDF is done!"));
    }
    // The last line: a damaged still is in the sheet, but only in part.
    if (damaged > 0)
        tilo::log::warn(
            ui, QStringLiteral("%1 of %2 stills %3 damaged and drawn only in part: see above.")
                    .arg(damaged)
                    .arg(stills.size())
                    .arg(damaged == 1 ? QStringLiteral("is") : QStringLiteral("are")));
    return true;
}

namespace {

// The folder of stills: the one given, else the settings' continuity folder, else the first
// "scenes" entry inside the first "stills" entry of the volume. Empty when none.
QString stills_folder(const PdfParams& p) {
    if (!p.folder.isEmpty())
        return p.folder;
    if (!p.continuity_folder.isEmpty())
        return p.continuity_folder;
    if (auto stills_dir = tilo::fs::find(p.volume, QStringLiteral("stills")))
        if (auto scenes = tilo::fs::find(*stills_dir, QStringLiteral("scenes")))
            return *scenes;
    return {};
}

} // namespace

bool pdf(tilo::JobChannel* ui, const PdfParams& p) {
    const QString chosen = stills_folder(p);
    if (chosen.isEmpty()) {
        const QString text =
            QStringLiteral("Stills and Scenes folders were not found in project volume.");
        tilo::status(ui, text);
        tilo::log::ko_shiny(ui, text);
        tilo::log::ko_shiny(ui, p.volume);
        tilo::log::ko_shiny(
            ui,
            QStringLiteral(
                "Please make sure you have a PROJECT_stills/scenes/ folder structure somewhere."));
        return false;
    }
    tilo::log::ok(ui, QStringLiteral("Opening scenes folder ") + chosen);
    return build(ui, chosen, p.project, p.options);
}

} // namespace processes::continuity
