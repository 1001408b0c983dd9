/*
 * Builds and runs FFmpeg command lines that convert one clip, or join a listed set of clips, into
 * a QuickTime file, and makes sure FFmpeg is installed. Label tables for codecs, sizes and frame
 * rates map what the user picks to encoder settings, and output_options turns those labels into
 * the argument list that convert_args and concat_args share. convert and concat first probe their
 * inputs with ffprobe for duration, rate and alpha, then run_ffmpeg starts FFmpeg through
 * run_program, feeds each captured line to Progress to update the card and count damage messages,
 * and judges the run by exit code and by frames converted against what the input promised. check
 * puts a folder on PATH, tests whether ffmpeg starts and otherwise offers to install it with brew
 * or apt, fetching the Homebrew installer over HTTPS when brew itself is missing.
 */
#include "processes/ffmpeg.h"

#include "platform/platform.h"
#include "tilo/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace processes::ffmpeg {

namespace log = tilo::log;

// The tables live in functions: the command line's help reads them while other globals are
// still being made.

static const std::vector<Codec>& codec_rows() {
    // Labels are the lookup keys of codec_row and are listed by codec_names in this order; only
    // the H.264 rows carry a rate cap.
    static const std::vector<Codec> rows = {
        {QStringLiteral("h264 base"), QStringLiteral("libx264"), std::nullopt,
         QStringLiteral("baseline"), QStringLiteral("2500k")},
        {QStringLiteral("h264 main"), QStringLiteral("libx264"), std::nullopt,
         QStringLiteral("main"), QStringLiteral("5000k")},
        {QStringLiteral("h264 high"), QStringLiteral("libx264"), std::nullopt,
         QStringLiteral("high"), QStringLiteral("10000k")},
        {QStringLiteral("h265 main"), QStringLiteral("libx265"), std::nullopt, std::nullopt,
         std::nullopt},
        {QStringLiteral("ProRes 4444 XQ"), QStringLiteral("prores_ks"), QStringLiteral("4444xq"),
         std::nullopt, std::nullopt},
        {QStringLiteral("ProRes 4444"), QStringLiteral("prores_ks"), QStringLiteral("4444"),
         std::nullopt, std::nullopt},
        {QStringLiteral("ProRes 422 HQ"), QStringLiteral("prores_ks"), QStringLiteral("hq"),
         std::nullopt, std::nullopt},
        {QStringLiteral("ProRes 422"), QStringLiteral("prores_ks"), QStringLiteral("standard"),
         std::nullopt, std::nullopt},
        {QStringLiteral("ProRes 422 LT"), QStringLiteral("prores_ks"), QStringLiteral("lt"),
         std::nullopt, std::nullopt},
        {QStringLiteral("ProRes 422 PX"), QStringLiteral("prores_ks"), QStringLiteral("proxy"),
         std::nullopt, std::nullopt},
    };
    return rows;
}
// The reference is bound during static initialisation to the function-local table, which the first
// call builds.
const std::vector<Codec>& FFMPEG_CODECS = codec_rows();

static const std::vector<Scale>& scale_rows() {
    // An entry without a value means no fixed size; output_options then uses scale=-1:-1, which
    // keeps the source size.
    static const std::vector<Scale> rows = {
        {QStringLiteral("Auto (detect from file)"), std::nullopt},
        {QStringLiteral("3840p 4K UHD"), QStringLiteral("3840:2160")},
        {QStringLiteral("7680p 8K UHD"), QStringLiteral("7680:4320")},
        {QStringLiteral("1080p FHD"), QStringLiteral("1920:1080")},
        {QStringLiteral("720p HD"), QStringLiteral("1280:720")},
        {QStringLiteral("480p"), QStringLiteral("854:480")},
    };
    return rows;
}
const std::vector<Scale>& FFMPEG_SCALES = scale_rows();

static const std::vector<FrameRate>& rate_rows() {
    // The Auto entry leaves the rate alone: no fps filter, and as an input rate no -r.
    static const std::vector<FrameRate> rows = {
        {QStringLiteral("Auto (detect from file)"), std::nullopt},
        {QStringLiteral("23.98 fps"), QStringLiteral("24000/1001")},
        {QStringLiteral("24 fps"), QStringLiteral("24")},
        {QStringLiteral("25 fps"), QStringLiteral("25")},
        // The label says 29.96 although the rate is 30000/1001: users know the list by this label.
        {QStringLiteral("29.96 fps"), QStringLiteral("30000/1001")},
        {QStringLiteral("30 fps"), QStringLiteral("30")},
        {QStringLiteral("48 fps"), QStringLiteral("48")},
        {QStringLiteral("50 fps"), QStringLiteral("50")},
        {QStringLiteral("60 fps"), QStringLiteral("60")},
        {QStringLiteral("96 fps"), QStringLiteral("96")},
        {QStringLiteral("100 fps"), QStringLiteral("100")},
        {QStringLiteral("120 fps"), QStringLiteral("120")},
        {QStringLiteral("192 fps"), QStringLiteral("192")},
        {QStringLiteral("200 fps"), QStringLiteral("200")},
        {QStringLiteral("240 fps"), QStringLiteral("240")},
    };
    return rows;
}
const std::vector<FrameRate>& FFMPEG_FRAMERATES = rate_rows();

namespace {

// Works for any row type with a name member and keeps the table's order.
template <typename Row> QStringList names_of(const std::vector<Row>& rows) {
    QStringList out;
    for (const auto& r : rows)
        out << r.name;
    return out;
}

// Exact-label search; nullptr for an unknown label, after which output_options leaves out
// -pix_fmt, -vcodec and every profile and cap option.
const Codec* codec_row(const QString& name) {
    for (const auto& c : codec_rows())
        if (c.name == name)
            return &c;
    return nullptr;
}

// "Auto" and an unknown label both give nullopt and so behave the same.
std::optional<QString> scale_value(const QString& name) {
    for (const auto& s : scale_rows())
        if (s.name == name)
            return s.value;
    return std::nullopt;
}

std::optional<QString> rate_value(const QString& name) {
    for (const auto& f : rate_rows())
        if (f.name == name)
            return f.rate;
    return std::nullopt;
}

QString or_placeholder(const std::optional<QString>& v) {
    return v.value_or(PLACEHOLDER);
}

// For a frame-rate label this keeps the number: "23.98 fps" gives "23.98"; an empty label gives
// the placeholder.
QString first_word(const QString& name) {
    if (name.isEmpty())
        return PLACEHOLDER;
    return name.section(QLatin1Char(' '), 0, 0);
}

// "2500k" -> "5000k": the cap's number without its unit letter, doubled.
QString doubled(const QString& cap) {
    // "10000k" becomes "10000", then 20000 and "20000k"; text toLongLong cannot read gives 0 and
    // so "0k".
    QString number = cap;
    if (!number.isEmpty() && number.back().isLetter())
        number.chop(1);
    return QString::number(number.toLongLong() * 2) + QLatin1Char('k');
}

// The pixel format each row promises: 8-bit 4:2:0 for H.264 and H.265 (what every player
// decodes; a 10-bit 4:2:2 source would otherwise give High 4:2:2 Intra or a range-extension
// stream), 10-bit 4:2:2 for the ProRes 422 family and 4:4:4 (with alpha when the source has
// it) for the 4444 rows. FFmpeg's own choice follows the source, not the row.
QString pixel_format(const Codec& row, bool alpha) {
    // Every row without a ProRes profile, the H.265 row included, gets yuv420p.
    if (!row.prores_profile)
        return QStringLiteral("yuv420p");
    if (row.prores_profile->startsWith(QStringLiteral("4444")))
        return alpha ? QStringLiteral("yuva444p10le") : QStringLiteral("yuv444p10le");
    return QStringLiteral("yuv422p10le");
}

// Output options shared by both functions, in the order FFmpeg is given them.
QStringList output_options(const QString& codec, const QString& scale,
                           const std::optional<QString>& in_rate, const QString& out_fps,
                           const QString& preset, const QString& acodec, const QString& abitrate,
                           bool alpha, bool force_mov) {
    const Codec* row = codec_row(codec);
    const auto scale_v = scale_value(scale);
    const auto out_rate = rate_value(out_fps);

    // fps comes before scale in the chain, and scale is always present, so the -vf value is never
    // empty: "Auto" with 25 fps gives "fps=25,scale=-1:-1".
    QStringList filters;
    if (out_rate)
        filters << QStringLiteral("fps=") + *out_rate;
    filters << QStringLiteral("scale=") + scale_v.value_or(QStringLiteral("-1:-1"));

    // The codec family decides from its row: only the ProRes rows carry a profile and only
    // the H.264 rows a rate cap.
    const std::optional<QString> maxrate = row ? row->maxrate : std::nullopt;
    const std::optional<QString> profile = row ? row->prores_profile : std::nullopt;
    // The profile the H.264 and H.265 rows name is handed to the encoder too.
    std::optional<QString> video_profile = row ? row->h264_profile : std::nullopt;
    // The H.265 row names no profile of its own, so main is set here.
    if (row && row->encoder == QStringLiteral("libx265"))
        video_profile = QStringLiteral("main");

    // All of these follow -i on the command line, so FFmpeg applies them to the output.
    QStringList a{QStringLiteral("-b:a"), abitrate, QStringLiteral("-acodec"), acodec};
    // The buffer is twice the cap: "5000k" gives -bufsize 10000k.
    if (maxrate)
        a << QStringLiteral("-bufsize") << doubled(*maxrate);
    a << QStringLiteral("-crf") << DEFAULT_CRF;
    // The output's name may say otherwise: the montage is always QuickTime.
    if (force_mov)
        a << QStringLiteral("-f") << QStringLiteral("mov");
    // Without maps FFmpeg keeps one stream of each kind: the picture and every sound track.
    // Timecode travels as metadata, from which the QuickTime muxer writes its own track.
    a << QStringLiteral("-map") << QStringLiteral("0:V:0?") << QStringLiteral("-map")
      << QStringLiteral("0:a?");
    if (maxrate)
        a << QStringLiteral("-maxrate") << *maxrate;
    if (row)
        a << QStringLiteral("-pix_fmt") << pixel_format(*row, alpha);
    a << QStringLiteral("-preset") << preset;
    if (profile)
        a << QStringLiteral("-profile") << *profile;
    if (video_profile)
        a << QStringLiteral("-profile:v") << *video_profile;
    // Placed after -i, -r sets the output stream's rate; convert_args passes the chosen input rate
    // here and concat_args passes none.
    if (in_rate)
        a << QStringLiteral("-r") << *in_rate;
    if (row)
        a << QStringLiteral("-vcodec") << row->encoder;
    a << QStringLiteral("-vf") << filters.join(QLatin1Char(','));
    return a;
}

// Where FFmpeg writes its progress, and without the stats line it would repeat it in.
const QStringList PROGRESS_OPTIONS{QStringLiteral("-nostats"), QStringLiteral("-progress"),
                                   QStringLiteral("pipe:1")};

// Reports a failed FFmpeg run the way both work functions do.
void report_failure(tilo::JobChannel* ui, const QString& output, const QString& why) {
    // The output path goes to the log first, then the reason to the status line.
    log::ko(ui, output + QLatin1Char('\n'));
    // Also the status line: it would otherwise keep the last percentage.
    log::ko_status(ui, QStringLiteral("Error: ") + why);
}

// Order matters: a child that never started has no exit code, and a cancelled run often ends with
// a non-zero code, so cancellation is named before the code.
QString failure_reason(const RunResult& r) {
    if (!r.started)
        return r.error;
    if (r.cancelled)
        return QStringLiteral("FFmpeg was stopped because the job was cancelled.");
    // run_program reports -1 when the child did not end normally.
    if (r.exit_code < 0)
        return QStringLiteral("FFmpeg ended abnormally; see FFmpeg's own output in the log.");
    return QStringLiteral("FFmpeg exited with code %1; see FFmpeg's own output in the log.")
        .arg(r.exit_code);
}

// What a run is measured against: the input's picture length and the frame rate the
// output is written at.
struct Expectation {
    QString what;        // the input, as named in the messages
    double duration = 0; // seconds, 0 when unknown
    double rate = 0;     // output frames per second, 0 when unknown
};

// "24000/1001" gives about 23.976 and "25" gives 25; a zero or unreadable denominator gives 0,
// which callers read as unknown.
double rate_number(const QString& text) {
    const auto slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return text.toDouble();
    const double den = text.mid(slash + 1).toDouble();
    return den > 0 ? text.left(slash).toDouble() / den : 0;
}

// Runs FFmpeg, shows its progress on the card and checks that the whole input was read.
bool run_ffmpeg(tilo::JobChannel* ui, const QStringList& argv, const QString& output,
                const Expectation& expect) {
    // The command is logged in shell-quoted form before it runs.
    log::ok(ui, display_command(argv));
    Progress progress;
    const RunResult r =
        run_program(ui, argv, platform::ChildProcess::Output::Capture, [&](const QByteArray& line) {
            bool is_progress = false;
            // take returns true only at the end of each progress block, so the card is updated
            // once per block with its latest values.
            if (progress.take(line, &is_progress)) {
                int percent = -1;
                const QString text = progress_text(progress, expect.duration, &percent);
                if (percent >= 0)
                    tilo::progress(ui, percent);
                if (!text.isEmpty())
                    tilo::status(ui, text);
            }
            // FFmpeg's own messages still reach the log, as before.
            if (!is_progress)
                log::console_line(log::Stream::Err, line);
        });
    // A failed start, a cancel or any non-zero exit ends here, before the frame count is checked.
    if (!r.started || r.cancelled || r.exit_code != 0) {
        report_failure(ui, output, failure_reason(r));
        return false;
    }
    // FFmpeg ends well on a clip it could only partly read: that is no clean conversion.
    const qint64 promised =
        expect.duration > 0 && expect.rate > 0 ? std::llround(expect.duration * expect.rate) : 0;
    // With 10 s at 25 fps, promised is 250 and the margin max(2, 2) = 2, so 247 frames is short
    // and 248 is not; an unknown duration or rate makes promised 0 and skips the check.
    const bool short_of_frames =
        promised > 0 && progress.frame < promised - std::max<qint64>(2, promised / 100);
    // A run counts as good only with enough frames, no decoding error and no corrupt packet; each
    // failing check logs its own line below.
    if (!short_of_frames && progress.decode_errors == 0 && progress.corrupt_packets == 0)
        return true;
    if (short_of_frames)
        log::ko(ui, QStringLiteral("Damaged input %1: %2 of the %3 frames its duration promises "
                                   "were converted (%4 of %5).")
                        .arg(expect.what)
                        .arg(progress.frame)
                        .arg(promised)
                        .arg(log::clock_text(progress.frame / expect.rate),
                             log::clock_text(expect.duration)));
    if (progress.decode_errors > 0)
        log::ko(ui, QStringLiteral("Damaged input %1: FFmpeg reported %2 decoding error(s).")
                        .arg(expect.what)
                        .arg(progress.decode_errors));
    if (progress.corrupt_packets > 0)
        log::ko(ui, QStringLiteral("Damaged input %1: FFmpeg found %2 corrupt packet(s).")
                        .arg(expect.what)
                        .arg(progress.corrupt_packets));
    // The output file is left in place, and the message says it holds only what could be read.
    report_failure(
        ui, output,
        QStringLiteral("The input is damaged; %1 holds only what could be read.").arg(output));
    return false;
}

} // namespace

QStringList codec_names() {
    return names_of(codec_rows());
}
QStringList scale_names() {
    return names_of(scale_rows());
}
QStringList framerate_names() {
    return names_of(rate_rows());
}

// Spaces in the label become underscores and the input's own name is kept: "clip.mxf", no base and
// "ProRes 422 HQ" give "clip.mxf_ProRes_422_HQ.mov".
QString output_path(const QString& input, const QString& base, const QString& codec) {
    QString name = codec;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    return (base.isEmpty() ? input : base) + QLatin1Char('_') + name + QStringLiteral(".mov");
}

QString settings_line(const QString& codec, const QString& scale, const QString& in_fps,
                      const QString& out_fps) {
    const Codec* row = codec_row(codec);
    return QStringLiteral("FFMPEG codec=%1 chroma=%2 profile=%3 scale=%4 input_fps=%5 "
                          "output_fps=%6")
        .arg(row ? row->encoder : PLACEHOLDER,
             or_placeholder(row ? row->prores_profile : std::nullopt),
             or_placeholder(row ? row->h264_profile : std::nullopt),
             or_placeholder(scale_value(scale)), first_word(in_fps), first_word(out_fps));
}

QStringList convert_args(const ConvertParams& p) {
    // The progress options come before -i; the output path comes last, followed by -y so an
    // existing file is overwritten.
    QStringList a{QStringLiteral("ffmpeg")};
    a << PROGRESS_OPTIONS << QStringLiteral("-i") << p.input;
    a << output_options(p.codec, p.scale, rate_value(p.in_fps), p.out_fps, p.preset, p.acodec,
                        p.abitrate, p.source_alpha, false);
    a << output_path(p.input, p.base, p.codec) << QStringLiteral("-y");
    return a;
}

QStringList concat_args(const ConcatParams& p) {
    QStringList a{QStringLiteral("ffmpeg")};
    // The concat demuxer reads the list as its input, and -safe 0 lets it accept absolute paths in
    // that list.
    a << PROGRESS_OPTIONS
      << QStringList{QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                     QStringLiteral("0"),  QStringLiteral("-i"),     p.list};
    a << output_options(p.codec, p.scale, std::nullopt, p.out_fps, p.preset, p.acodec, p.abitrate,
                        p.source_alpha, true);
    a << p.output << QStringLiteral("-y");
    return a;
}

namespace {

// The rate the output is written at: the chosen output rate, else the forced input rate,
// else the source's own.
double output_rate(const QString& out_fps, const QString& in_fps, double source_rate) {
    // A chosen output rate wins over a forced input rate, which wins over the probed rate; "Auto"
    // for both leaves the source's.
    if (const auto r = rate_value(out_fps))
        return rate_number(*r);
    if (const auto r = rate_value(in_fps))
        return rate_number(*r);
    return source_rate;
}

} // namespace

bool convert(tilo::JobChannel* ui, const ConvertParams& params) {
    // A copy, so source_alpha can be set from the probe without touching the caller's parameters.
    ConvertParams p = params;
    const QString output = output_path(p.input, p.base, p.codec);
    const QString line = settings_line(p.codec, p.scale, p.in_fps, p.out_fps);
    log::info_status(ui, line);
    Expectation expect{QFileInfo(p.input).fileName()};
    // An input ffprobe cannot read is left to FFmpeg, which says why.
    if (const auto info = probe(p.input, ui)) {
        p.source_alpha = info->alpha;
        expect.duration = info->duration;
        expect.rate = output_rate(p.out_fps, p.in_fps, info->rate);
    }
    // convert_args builds the same output path as the one logged here.
    if (!run_ffmpeg(ui, convert_args(p), output, expect))
        return false;
    log::ok_status(ui, QStringLiteral("Processing complete: ") + output);
    return true;
}

bool concat(tilo::JobChannel* ui, const ConcatParams& params) {
    ConcatParams p = params;
    // A concatenation has no input rate: its settings line shows the placeholder there.
    const QString line = settings_line(p.codec, p.scale, QString(), p.out_fps);
    log::info_status(ui, line);
    // The montage promises the sum of its clips; the first clip sets the rate, as in FFmpeg.
    Expectation expect{QFileInfo(p.list).fileName()};
    double source_rate = 0;
    // An unreadable list gives no files, so duration stays 0 and the run goes on without a
    // percentage.
    const QStringList files = concat_list_files(p.list);
    for (const QString& f : files) {
        const auto info = probe(f, ui);
        // One clip that cannot be probed or has no duration makes the total unknown and stops the
        // loop; the alpha and rate found so far are kept.
        if (!info || info->duration <= 0) {
            expect.duration = 0; // unknown: no percentage, no frame count to hold it to
            break;
        }
        if (source_rate <= 0)
            source_rate = info->rate;
        // One clip with alpha is enough for the 4444 rows to choose an alpha pixel format.
        p.source_alpha = p.source_alpha || info->alpha;
        expect.duration += info->duration;
    }
    expect.rate = output_rate(p.out_fps, QString(), source_rate);
    if (!run_ffmpeg(ui, concat_args(p), p.output, expect))
        return false;
    // The montage's name is the user's: the card's last line says where it went.
    log::ok_status(ui, QStringLiteral("Processing complete: ") + p.output);
    return true;
}

std::optional<InputInfo> probe(const QString& path, tilo::JobChannel* ui) {
    // Only the first video stream is asked for, and entries come back as plain key=value lines.
    const QStringList argv{QStringLiteral("ffprobe"),
                           QStringLiteral("-v"),
                           QStringLiteral("error"),
                           QStringLiteral("-select_streams"),
                           QStringLiteral("V:0"),
                           QStringLiteral("-show_entries"),
                           QStringLiteral("stream=avg_frame_rate,r_frame_rate,duration,pix_fmt:"
                                          "format=duration"),
                           QStringLiteral("-of"),
                           QStringLiteral("default=noprint_wrappers=1"),
                           path};
    std::map<QByteArray, QByteArray> stream, format;
    bool in_format = false;
    const RunResult r =
        run_program(ui, argv, platform::ChildProcess::Output::Capture, [&](const QByteArray& line) {
            // Lines without '=' or starting with it are skipped.
            const auto eq = line.indexOf('=');
            if (eq <= 0)
                return;
            QByteArray key = line.left(eq);
            // format's duration comes after the stream's.
            if (key == "duration" && stream.count("duration"))
                in_format = true;
            (in_format ? format : stream)[key] = line.mid(eq + 1);
        });
    // No pix_fmt means no video stream was reported, so a file without a video stream also gives
    // nullopt.
    if (!r.started || r.cancelled || r.exit_code != 0 || !stream.count("pix_fmt"))
        return std::nullopt;
    InputInfo info;
    bool ok = false;
    // The stream's duration wins; text that does not read as a number, or a value of 0 or below,
    // falls back to the container's, and an unreadable container value gives 0.
    info.duration = QString::fromUtf8(stream["duration"]).toDouble(&ok);
    if (!ok || info.duration <= 0)
        info.duration = std::max(0.0, QString::fromUtf8(format["duration"]).toDouble());
    // avg_frame_rate comes first; "0/0" gives 0 through rate_number, and r_frame_rate is used
    // instead.
    info.rate = rate_number(QString::fromUtf8(stream["avg_frame_rate"]));
    if (info.rate <= 0)
        info.rate = rate_number(QString::fromUtf8(stream["r_frame_rate"]));
    const QByteArray pix = stream["pix_fmt"];
    // Alpha is read from the format name: yuva420p, rgba, gbrap10le and ya8 count, yuv422p10le
    // does not.
    info.alpha = pix.startsWith("yuva") || pix.contains("rgba") || pix.contains("argb") ||
                 pix.contains("bgra") || pix.contains("abgr") || pix.startsWith("gbrap") ||
                 pix.startsWith("ya");
    return info;
}

QStringList concat_list_files(const QString& list_path) {
    QFile file(list_path);
    QStringList files;
    if (!file.open(QIODevice::ReadOnly))
        return files;
    // Relative names are resolved against the list's folder, not the working directory.
    const QDir folder = QFileInfo(list_path).absoluteDir();
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Lines not starting with "file ", such as blank lines and other directives, are skipped.
        if (!line.startsWith(QStringLiteral("file ")))
            continue;
        // The demuxer's quoting: '...' quotes, a backslash outside quotes escapes one character.
        QString name;
        bool quoted = false;
        const QString rest = line.mid(5).trimmed();
        // 'it'\''s.mov' reads back as it's.mov: the first quoted part closes, the backslash
        // outside quotes keeps the next quote, and a new quoted part opens; this undoes
        // concat_line.
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const QChar c = rest[i];
            if (c == QLatin1Char('\''))
                quoted = !quoted;
            else if (c == QLatin1Char('\\') && !quoted && i + 1 < rest.size())
                name += rest[++i];
            else
                name += c;
        }
        files << (QDir::isAbsolutePath(name) ? name : folder.filePath(name));
    }
    return files;
}

bool Progress::take(const QByteArray& line, bool* is_progress) {
    const auto eq = line.indexOf('=');
    const QByteArray key = eq > 0 ? line.left(eq) : QByteArray();
    // A progress line has a key of lowercase letters, digits and underscores and no space
    // anywhere: "frame=120" qualifies, "Error while decoding stream #0:0" does not.
    const bool progress_key = !key.isEmpty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }) && !line.contains(' ');
    if (is_progress)
        *is_progress = progress_key;
    if (!progress_key) {
        // Older and newer FFmpeg word a decoding error differently.
        const QByteArray lower = line.toLower();
        if (lower.contains("error while decoding") || lower.contains("decoding error") ||
            lower.contains("error submitting packet to decoder"))
            ++decode_errors;
        // A file cut short whose header promises no length (a recording never closed) shows
        // its damage only here: the last packet is flagged corrupt and may decode silently.
        else if (lower.contains("corrupt input packet"))
            ++corrupt_packets;
        // A non-progress line never closes a block.
        return false;
    }
    const QByteArray value = line.mid(eq + 1).trimmed();
    if (key == "frame") {
        frame = value.toLongLong();
    } else if (key == "out_time_us") {
        bool ok = false;
        const qint64 us = value.toLongLong(&ok);
        // An unreadable or negative value leaves the previous time in place.
        if (ok && us >= 0)
            out_seconds = us / 1e6;
    } else if (key == "speed") {
        QByteArray number = value;
        // "1.50x" gives 1.5; text that does not read as a number gives 0, which progress_text
        // treats as no known speed.
        if (number.endsWith('x'))
            number.chop(1);
        speed = number.toDouble();
    } else if (key == "progress") {
        // The "progress" key closes each block, so only it makes take return true.
        return true;
    }
    return false;
}

// Builds the status text and, when the duration is known, a percentage; percent is -1 otherwise.
QString progress_text(const Progress& p, double duration, int* percent) {
    if (percent)
        *percent = -1;
    // A negative out_seconds gives no text and no percentage.
    if (p.out_seconds < 0)
        return {};
    QStringList parts;
    if (duration > 0) {
        // 100 belongs to the finished job.
        const int pct = std::clamp(static_cast<int>(p.out_seconds / duration * 100), 0, 99);
        if (percent)
            *percent = pct;
        parts << QStringLiteral("%1%").arg(pct);
    } else {
        parts << log::clock_text(p.out_seconds) + QStringLiteral(" converted");
    }
    if (p.speed > 0) {
        parts << QStringLiteral("speed %1x").arg(p.speed, 0, 'f', 2);
        // The time left is the unread rest of the input over the speed: 90 s left at 2x shows 45
        // s.
        if (duration > 0)
            parts << log::clock_text(std::max(0.0, duration - p.out_seconds) / p.speed) +
                         QStringLiteral(" left");
    }
    return parts.join(QStringLiteral(", "));
}

QString concat_line(const QString& path) {
    QString quoted = path;
    // Each ' becomes '\'': close the quote, an escaped quote, then reopen, which concat_list_files
    // reads back.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("file '") + quoted + QStringLiteral("'\n");
}

tilo::Result<bool> write_concat_list(const QString& list_path, const QStringList& files) {
    // Any check that fails returns its reason and stops before the list file is written or
    // changed.
    auto fail = [](const QString& why) { return tilo::Result<bool>::failure(why); };
    QByteArray text;
    for (const QString& f : files) {
        // The demuxer reads one entry per line: such a name cannot be listed.
        if (f.contains(QLatin1Char('\n')) || f.contains(QLatin1Char('\r')))
            return fail(QStringLiteral("The file name holds a line break: ") + f);
        text += concat_line(f).toUtf8();
    }
    const QFileInfo info(list_path);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("Cannot create the folder ") + info.absolutePath());
    QFile file(list_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(file.errorString());
    // A short write or a failed flush fails with the file's own error text.
    if (file.write(text) != text.size() || !file.flush())
        return fail(file.errorString());
    file.close();
    // The list ends up readable by everyone and writable only by its owner.
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                             QFile::ReadOther))
        return fail(file.errorString());
    return true;
}

// Empty arguments and ones with spaces, quotes, backslashes, $ or backticks are single-quoted with
// each ' written as '\'': "my clip.mov" shows as 'my clip.mov'; run_ffmpeg and check use the
// result only in messages.
QString display_command(const QStringList& argv) {
    QStringList parts;
    for (const QString& a : argv) {
        const bool plain = !a.isEmpty() && std::none_of(a.begin(), a.end(), [](QChar c) {
            return c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('"') ||
                   c == QLatin1Char('\\') || c == QLatin1Char('$') || c == QLatin1Char('`');
        });
        if (plain) {
            parts << a;
        } else {
            QString q = a;
            q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
            parts << QLatin1Char('\'') + q + QLatin1Char('\'');
        }
    }
    return parts.join(QLatin1Char(' '));
}

// ---------------------------------------------------------------------------------------------
// Child processes

namespace {

// A cancelled job asks its child with "q" first, then insists.
constexpr std::chrono::milliseconds STOP_TERMINATE{1500}; // after "q", the grace before SIGTERM
// Both delays go to child.stop when the job is cancelled during a run.
constexpr std::chrono::milliseconds STOP_KILL{4000};      // and before SIGKILL

} // namespace

// Returns started false with an error when argv is empty, the job is already cancelled or the
// child cannot start; otherwise runs the child to its end and gives its exit code, -1 for an
// abnormal end.
RunResult run_program(tilo::JobChannel* ui, const QStringList& argv,
                      platform::ChildProcess::Output output,
                      const std::function<void(const QByteArray&)>& on_line) {
    RunResult result;
    if (argv.isEmpty()) {
        result.error = QStringLiteral("No program to run.");
        return result;
    }
    if (tilo::cancelled(ui)) {
        result.cancelled = true;
        result.error = QStringLiteral("The job was cancelled.");
        return result;
    }
    platform::ChildProcess child;
    if (!child.start(argv, output)) {
        result.error = child.error();
        return result;
    }
    result.started = true;
    platform::ChildProcess::Exit end;
    {
        // The hook runs on the cancelling thread; wait() returns once the child has ended.
        tilo::CancelHook hook(ui, [&child] { child.stop(STOP_TERMINATE, STOP_KILL); });
        // With Discard no lines are read and on_line is never called; wait() alone follows the
        // child.
        if (output == platform::ChildProcess::Output::Capture)
            while (const auto line = child.read_line())
                if (on_line)
                    on_line(*line);
        end = child.wait();
    }
    // A terminal's Ctrl-C reaches FFmpeg (same process group) as well as us: FFmpeg may end
    // on it (code 255, or the signal) before our own cancel has taken hold. A short wait lets
    // that cancel arrive, so the job ends cancelled rather than failed.
    if (ui && !ui->cancelled() && (!end.normal || end.code == 255))
        (void)tilo::sleep_ms(ui, 500);
    // Read after the wait, so a cancel that arrived during the run or the grace sleep is reported.
    result.cancelled = tilo::cancelled(ui);
    result.exit_code = end.normal ? end.code : -1;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Check and installation

namespace {

// The folder goes last, so programs of the same name already on PATH are found first.
void append_to_path(const QString& folder) {
    QByteArray path = qgetenv("PATH");
    path += QDir::listSeparator().toLatin1();
    path += QFile::encodeName(folder);
    qputenv("PATH", path);
}

// Only whether the program could be started counts; its exit code is ignored.
bool runs(const QStringList& argv) {
    return run_program(nullptr, argv, platform::ChildProcess::Output::Discard).started;
}

// libcurl aborts the transfer when the returned count differs from size*n, so a failed file write
// ends the download with an error.
size_t write_to_file(char* data, size_t size, size_t n, void* file) {
    auto* f = static_cast<QFile*>(file);
    return static_cast<size_t>(f->write(data, static_cast<qint64>(size * n)));
}

// Downloads `url` into `file` over HTTPS only (redirects included). Empty text on success.
QString download_https(const QString& url, QFile& file) {
    const QUrl u(url);
    // The scheme is checked before curl runs, and curl is further limited to https below.
    if (!u.isValid() || u.scheme() != QStringLiteral("https"))
        return QStringLiteral("The installer address is not an HTTPS address: ") + url;
    CURL* curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("The HTTP client could not be started.");
    char err[CURL_ERROR_SIZE] = {};
    const QByteArray u8 = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, u8.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTPS);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, CURLPROTO_HTTPS);
#endif
    // Redirects are followed but held to https above; FAILONERROR makes an HTTP status of 400 or
    // more a failure instead of saving the error page.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, as it requires in threaded
    // programs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &file);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // curl's error buffer is preferred; when it stayed empty, the generic text for the code is
    // used.
    if (rc != CURLE_OK)
        return QStringLiteral("Download failed: ") +
               QString::fromUtf8(err[0] ? err : curl_easy_strerror(rc));
    return {};
}

} // namespace

bool install_homebrew(const CheckHooks& hooks) {
    // All messages go to the log with no job channel, so nothing appears on a job card.
    log::info(nullptr, QStringLiteral("Installing Homebrew..."));
    auto failed = [](const QString& reason) {
        log::ko(nullptr, QStringLiteral("Failed to install Homebrew. Please install it manually."));
        log::ko(nullptr, reason);
        return false;
    };

    // QTemporaryFile removes the script when it goes out of scope, after the installer has run.
    QTemporaryFile script(QDir::tempPath() + QStringLiteral("/homebrew-install-XXXXXX.sh"));
    if (!script.open())
        return failed(QStringLiteral("Cannot create a temporary file: ") + script.errorString());
    const QString download_error = download_https(hooks.homebrew_url, script);
    if (!download_error.isEmpty())
        return failed(download_error);
    script.flush();

    QString verified;
    // An empty published checksum skips verification, and the question tells the user so.
    if (!hooks.homebrew_sha256.isEmpty()) {
        // The hash is read from the start of the file just written.
        script.seek(0);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&script);
        const QString actual = QString::fromLatin1(hash.result().toHex());
        // Case and surrounding spaces in the published value are ignored.
        if (actual.compare(hooks.homebrew_sha256.trimmed(), Qt::CaseInsensitive) != 0)
            return failed(QStringLiteral("The downloaded installer does not match its published "
                                         "checksum (SHA-256 ") +
                          actual + QLatin1Char(')'));
        verified = QStringLiteral("Its SHA-256 checksum matches the published one.");
    } else {
        verified = QStringLiteral("No checksum is published for it, so it could not be verified.");
    }

    const QString question = QStringLiteral("Run the Homebrew installer downloaded from %1 with "
                                            "/bin/bash? %2")
                                 .arg(hooks.homebrew_url, verified);
    // Without an ask hook the installer is never run.
    if (!hooks.ask || !hooks.ask(question))
        return failed(QStringLiteral("The installer was not run: the user declined."));

    const RunResult r = run_program(nullptr, {QStringLiteral("/bin/bash"), script.fileName()});
    if (!r.started)
        return failed(r.error);
    if (r.exit_code != 0)
        return failed(QStringLiteral("The installer exited with code %1.").arg(r.exit_code));
    log::ok(nullptr, QStringLiteral("Homebrew installed successfully."));
    return true;
}

// Returns true once ffmpeg can be started, or after an install command ended with code 0; on
// Windows only a download hint is logged and true is returned.
bool check(const QString& folder, const CheckHooks& hooks) {
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        append_to_path(folder);

    // Any exit code will do: FFmpeg could be started.
    if (runs({QStringLiteral("ffmpeg"), QStringLiteral("-version")}))
        return true;

    log::ko(nullptr, QStringLiteral("FFmpeg was not found."));
    // Without an ask hook, or when the user declines, nothing is installed.
    if (!hooks.ask || !hooks.ask(INSTALL_QUESTION))
        return false;

    // hooks.os, when set, replaces the detected system name.
    const QString os = hooks.os.isEmpty() ? platform::os_name() : hooks.os;
    // Logs why a command failed to start or ended with a non-zero code, and returns false in both
    // cases.
    auto ends_well = [](const QStringList& argv) {
        const RunResult r = run_program(nullptr, argv);
        if (!r.started) {
            log::ko(nullptr, r.error);
            return false;
        }
        if (r.exit_code != 0) {
            log::ko(nullptr, display_command(argv) +
                                 QStringLiteral(" exited with code %1.").arg(r.exit_code));
            return false;
        }
        return true;
    };

    if (os == QStringLiteral("Darwin")) {
        const QStringList brew_version{QStringLiteral("brew"), QStringLiteral("--version")};
        const RunResult r =
            run_program(nullptr, brew_version, platform::ChildProcess::Output::Discard);
        if (!r.started || r.exit_code != 0) {
            log::info(nullptr, QStringLiteral("Homebrew is not installed."));
            // Whether the install worked is judged by running brew --version again below.
            install_homebrew(hooks);
            // A fresh install lands in the Homebrew folder, which was not on the path yet.
            if (QFileInfo(folder).isDir() && !QString::fromLocal8Bit(qgetenv("PATH"))
                                                  .split(QDir::listSeparator())
                                                  .contains(folder))
                append_to_path(folder);
            const RunResult again =
                run_program(nullptr, brew_version, platform::ChildProcess::Output::Discard);
            if (!again.started || again.exit_code != 0)
                return false;
        }
        log::info(nullptr, QStringLiteral("Installing FFmpeg using brew."));
        if (!ends_well(
                {QStringLiteral("brew"), QStringLiteral("install"), QStringLiteral("ffmpeg")}))
            return false;
    } else if (os == QStringLiteral("Linux")) {
        log::info(nullptr, QStringLiteral("Installing FFmpeg using apt."));
        // The command runs through sudo, which may ask for a password on the terminal.
        if (!ends_well({QStringLiteral("sudo"), QStringLiteral("apt-get"),
                        QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("ffmpeg")}))
            return false;
    } else if (os == QStringLiteral("Windows")) {
        log::info(nullptr, QStringLiteral("Please download FFmpeg from ") +
                               QStringLiteral(TLV_FFMPEG_DOWNLOAD_URL) +
                               QStringLiteral(" and add it to your PATH manually."));
    } else {
        log::info(nullptr, QStringLiteral("Unsupported operating system."));
        return false;
    }
    log::ok(nullptr, QStringLiteral("FFmpeg installation completed."));
    return true;
}

} // namespace processes::ffmpeg
