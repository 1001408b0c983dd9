#include "test_support.h"

#include "processes/ffmpeg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <thread>

namespace ff = processes::ffmpeg;
using tlvtest::ConsoleCapture;
using tlvtest::RecordingChannel;
using tlvtest::write_file;

using tlvtest::make_clip;

namespace {

// "codec,width,height,rate" of the first video stream.
QString probe(const QString& path) {
    // ffprobe with csv=p=0 prints only the values, comma-separated, so a 854x480 H.264 stream at
    // 50 fps reads back as "h264,854,480,50/1".
    QByteArray out;
    tlvtest::run("ffprobe",
                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,width,height,r_frame_rate", "-of", "csv=p=0", path},
                 &out);
    // Trimming drops the newline ffprobe ends its output with, so the result can be compared to a
    // literal.
    return QString::fromUtf8(out).trimmed();
}

using tlvtest::duration;

// "qt" for a QuickTime file, "isom" for MP4.
QString brand(const QString& path) {
    // Reads the container's major_brand tag, which tells a QuickTime file from an MP4 whatever the
    // file's ending.
    QByteArray out;
    tlvtest::run(
        "ffprobe",
        {"-v", "error", "-show_entries", "format_tags=major_brand", "-of", "csv=p=0", path}, &out);
    return QString::fromUtf8(out).trimmed();
}

// Every stream of a file, each decoded whole: "video PROFILE PIX_FMT FRAMES" or
// "audio CHANNELS FRAMES" or "data", and the timecode of the file when it has one.
struct Streams {
    // Each entry is one line built below; data counts every stream that is neither video nor
    // audio, such as a timecode track.
    QStringList video, audio;
    int data = 0;
    QString timecode;
};
Streams streams(const QString& path) {
    // -count_frames decodes every stream whole, so nb_read_frames is the number of frames that
    // could really be read, not the number the header claims.
    QByteArray out;
    tlvtest::run("ffprobe",
                 {"-v", "error", "-count_frames", "-show_entries",
                  "stream=codec_type,profile,pix_fmt,channels,nb_read_frames:stream_tags=timecode",
                  "-of", "compact=p=0:nk=0", path},
                 &out);
    Streams s;
    // compact=p=0:nk=0 gives one line per stream of key=value pairs joined by '|'.
    for (const QString& line : QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts)) {
        QMap<QString, QString> f;
        for (const QString& kv : line.split('|')) {
            // A field without '=' gives -1 here; left(-1) then returns the whole field as key and
            // mid(0) the whole field as value, so no field is dropped.
            const auto eq = kv.indexOf('=');
            f[kv.left(eq)] = kv.mid(eq + 1);
        }
        // The timecode tag sits on whichever stream carries it; keeping the last non-empty one
        // makes the result independent of stream order.
        if (!f.value("tag:timecode").isEmpty())
            s.timecode = f.value("tag:timecode");
        // A video line reads like "HQ yuv422p10le 25", which the camera test compares against its
        // table plus the frame count.
        if (f["codec_type"] == "video")
            s.video << f["profile"] + " " + f["pix_fmt"] + " " + f["nb_read_frames"];
        else if (f["codec_type"] == "audio")
            s.audio << f["channels"] + " " + f["nb_read_frames"];
        else
            ++s.data;
    }
    // Any stream ffprobe does not type as video or audio lands in data, including an empty
    // codec_type.
    return s;
}

// Camera-like clips, 1 s at 25 fps: ProRes 422 HQ 10-bit 4:2:2 with 8 mono tracks and a
// timecode, and DNxHR in MXF with 4 mono tracks.
bool make_camera_clip(const QString& path, int tracks, bool mxf) {
    // DNxHR takes no picture smaller than 256x144.
    QStringList args{
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        mxf ? "testsrc=size=256x144:rate=25:duration=1" : "testsrc=size=128x72:rate=25:duration=1"};
    // Each sound track is its own lavfi sine input, at 110, 220, 330 Hz and so on, so the tracks
    // differ and each stays mono.
    for (int i = 1; i <= tracks; ++i)
        args << "-f"
             << "lavfi"
             << "-i" << QString("sine=frequency=%1:duration=1:sample_rate=48000").arg(i * 110);
    // Only the test pattern's video and each sine input's audio are mapped, giving exactly one
    // video stream and tracks separate audio streams in input order.
    args << "-map"
         << "0:v";
    for (int i = 1; i <= tracks; ++i)
        args << "-map" << QString::number(i) + ":a";
    if (mxf)
        args << "-c:v"
             << "dnxhd"
             << "-profile:v"
             << "dnxhr_lb"
             << "-pix_fmt"
             << "yuv422p";
    else
        args << "-c:v"
             << "prores_ks"
             << "-profile:v"
             << "hq"
             << "-pix_fmt"
             << "yuv422p10le";
    // The timecode option makes the container carry 01:00:00:00, which the camera test expects to
    // find again in every converted output.
    args << "-c:a"
         << "pcm_s24le"
         << "-timecode"
         << "01:00:00:00"
         << "-y" << path;
    // Success means only that ffmpeg exited with 0; callers assert on it before using the clip.
    return tlvtest::run("ffmpeg", args) == 0;
}

// Restores PATH when it goes out of scope.
struct PathGuard {
    // PATH is copied when the guard is built, so every qputenv after that point is undone when the
    // guard leaves scope, even if an ASSERT ends the test early.
    QByteArray old = qgetenv("PATH");
    ~PathGuard() { qputenv("PATH", old); }
};

QString script(const QString& path, const QByteArray& body) {
    // The shebang line makes the file runnable as a command once it is executable.
    write_file(path, "#!/bin/sh\n" + body);
    // Owner-only read, write and execute is enough for the test process to run the script when its
    // folder is on PATH.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Returning the path lets a caller build and use the script in one expression.
    return path;
}

} // namespace

// The selector rows must come in this order and with these labels, since the lists fill the
// choices shown to the user.
TEST(FfmpegTables, RowsInSelectorOrderWithTheirLabels) {
    EXPECT_EQ(ff::codec_names(), QStringList({"h264 base", "h264 main", "h264 high", "h265 main",
                                              "ProRes 4444 XQ", "ProRes 4444", "ProRes 422 HQ",
                                              "ProRes 422", "ProRes 422 LT", "ProRes 422 PX"}));
    EXPECT_EQ(ff::scale_names(), QStringList({"Auto (detect from file)", "3840p 4K UHD",
                                              "7680p 8K UHD", "1080p FHD", "720p HD", "480p"}));
    const QStringList rates = ff::framerate_names();
    ASSERT_EQ(rates.size(), 15);
    EXPECT_EQ(rates.first(), "Auto (detect from file)");
    // The label and the rate passed to FFmpeg differ: the "29.96 fps" row carries the exact
    // rational 30000/1001.
    EXPECT_EQ(rates[4], "29.96 fps");
    EXPECT_EQ(ff::FFMPEG_FRAMERATES[4].rate, QString("30000/1001"));
    EXPECT_EQ(rates.last(), "240 fps");
}

TEST(FfmpegArgs, ConversionCommandLines) {
    // The Auto label is the value every selector uses to mean that the setting is left to the
    // source file.
    const QString A = "Auto (detect from file)";
    // Each case gives the selector values and the exact command line expected, joined by single
    // spaces; the output name is the base plus the codec label with spaces turned to underscores
    // plus ".mov".
    struct Case {
        QString codec, scale, in_fps, out_fps, input, base;
        QString expected;
    } cases[] = {
        // The two complete examples, with the progress pipe, every sound track mapped and the
        // row's own profile and chroma.
        {"h264 main", "1080p FHD", A, "25 fps", "/Volumes/A/B001.mov", "/Volumes/A/B001",
         "ffmpeg -nostats -progress pipe:1 -i /Volumes/A/B001.mov -b:a 192k -acodec aac -bufsize "
         "10000k -crf 23 -map 0:V:0? -map 0:a? -maxrate 5000k -pix_fmt yuv420p -preset medium "
         "-profile:v main -vcodec libx264 -vf fps=25,scale=1920:1080 "
         "/Volumes/A/B001_h264_main.mov -y"},
        {"ProRes 422 HQ", A, "24 fps", A, "/Volumes/A/B001.mp4", "/Volumes/A/B001",
         "ffmpeg -nostats -progress pipe:1 -i /Volumes/A/B001.mp4 -b:a 192k -acodec aac -crf 23 "
         "-map 0:V:0? -map 0:a? -pix_fmt yuv422p10le -preset medium -profile hq -r 24 -vcodec "
         "prores_ks -vf scale=-1:-1 /Volumes/A/B001_ProRes_422_HQ.mov -y"},
        // Rate caps and doubled buffers.
        {"h264 base", A, A, A, "/a/c.mov", "/a/c",
         "ffmpeg -nostats -progress pipe:1 -i /a/c.mov -b:a 192k -acodec aac -bufsize 5000k -crf "
         "23 -map 0:V:0? -map 0:a? -maxrate 2500k -pix_fmt yuv420p -preset medium -profile:v "
         "baseline -vcodec libx264 -vf scale=-1:-1 /a/c_h264_base.mov -y"},
        {"h264 high", "720p HD", A, "23.98 fps", "/a/c.mov", "/a/c",
         "ffmpeg -nostats -progress pipe:1 -i /a/c.mov -b:a 192k -acodec aac -bufsize 20000k "
         "-crf 23 -map 0:V:0? -map 0:a? -maxrate 10000k -pix_fmt yuv420p -preset medium "
         "-profile:v high -vcodec libx264 -vf fps=24000/1001,scale=1280:720 /a/c_h264_high.mov "
         "-y"},
        // No cap for H.265; -r between preset (or profile) and -vcodec.
        {"h265 main", "480p", "50 fps", A, "/a/c.mov", "/a/c",
         "ffmpeg -nostats -progress pipe:1 -i /a/c.mov -b:a 192k -acodec aac -crf 23 -map 0:V:0? "
         "-map 0:a? -pix_fmt yuv420p -preset medium -profile:v main -r 50 -vcodec libx265 -vf "
         "scale=854:480 /a/c_h265_main.mov -y"},
        {"ProRes 4444 XQ", "7680p 8K UHD", "29.96 fps", "29.96 fps", "/a/c.mov", "/a/c",
         "ffmpeg -nostats -progress pipe:1 -i /a/c.mov -b:a 192k -acodec aac -crf 23 -map 0:V:0? "
         "-map 0:a? -pix_fmt yuv444p10le -preset medium -profile 4444xq -r 30000/1001 -vcodec "
         "prores_ks -vf fps=30000/1001,scale=7680:4320 /a/c_ProRes_4444_XQ.mov -y"},
        // Without a base the input's full name is the stem.
        {"h264 main", "1080p FHD", A, A, "/a/B001.mp4", "",
         "ffmpeg -nostats -progress pipe:1 -i /a/B001.mp4 -b:a 192k -acodec aac -bufsize 10000k "
         "-crf 23 -map 0:V:0? -map 0:a? -maxrate 5000k -pix_fmt yuv420p -preset medium "
         "-profile:v main -vcodec libx264 -vf scale=1920:1080 /a/B001.mp4_h264_main.mov -y"},
    };
    // The codec is streamed into the failure message so a mismatch names the row that failed.
    for (const auto& c : cases) {
        // Fields left out of the designated initializer take their defaults, which is what an
        // unset selector looks like to convert_args.
        EXPECT_EQ(ff::convert_args({.input = c.input,
                                    .base = c.base,
                                    .codec = c.codec,
                                    .scale = c.scale,
                                    .in_fps = c.in_fps,
                                    .out_fps = c.out_fps})
                      .join(' '),
                  c.expected)
            << c.codec.toStdString();
    }
}

// A concatenation reads the list through the concat demuxer with -safe 0 and forces -f mov, so the
// output path is used exactly as given.
TEST(FfmpegArgs, ConcatenationAndSettingsLines) {
    EXPECT_EQ(
        ff::concat_args({.list = "/r/concat.txt",
                         .output = "/m/montage",
                         .codec = "ProRes 422 LT",
                         .scale = "1080p FHD",
                         .out_fps = "25 fps"})
            .join(' '),
        "ffmpeg -nostats -progress pipe:1 -f concat -safe 0 -i /r/concat.txt -b:a 192k -acodec "
        "aac -crf 23 -f mov -map 0:V:0? -map 0:a? -pix_fmt yuv422p10le -preset medium "
        "-profile lt -vcodec prores_ks -vf fps=25,scale=1920:1080 /m/montage -y");
    // A source with alpha keeps it in the 4444 rows.
    EXPECT_TRUE(
        ff::convert_args({.input = "/a/k.mov", .source_alpha = true, .codec = "ProRes 4444"})
            .join(' ')
            .contains("-pix_fmt yuva444p10le"));
    // Settings lines name the FFmpeg codec, not the row label; an Auto output rate shows as "Auto"
    // and a rate label loses its " fps".
    EXPECT_EQ(ff::settings_line("h264 main", "1080p FHD", "24 fps", "Auto (detect from file)"),
              "FFMPEG codec=libx264 chroma=none profile=main scale=1920:1080 input_fps=24 "
              "output_fps=Auto");
    // An empty input rate and an Auto scale both show as "none", and a ProRes row names its
    // profile under chroma.
    EXPECT_EQ(ff::settings_line("ProRes 422 PX", "Auto (detect from file)", "", "23.98 fps"),
              "FFMPEG codec=prores_ks chroma=proxy profile=none scale=none input_fps=none "
              "output_fps=23.98");
}

// A full conversion on a real clip: the output file is probed, and the channel must report the
// settings first and the finished path last.
TEST(FfmpegRun, ConvertsRealClipsAndReportsTheOutput) {
    QTemporaryDir dir;
    const QString input = dir.filePath("B001.mov");
    ASSERT_TRUE(make_clip(input));

    RecordingChannel ui;
    ASSERT_TRUE(ff::convert(&ui, {.input = input,
                                  .base = dir.filePath("B001"),
                                  .codec = "h264 main",
                                  .scale = "480p",
                                  .in_fps = "Auto (detect from file)",
                                  .out_fps = "50 fps"}));
    // With a base of dir/B001 and the row "h264 main" the output is dir/B001_h264_main.mov.
    const QString h264 = dir.filePath("B001_h264_main.mov");
    EXPECT_EQ(probe(h264), "h264,854,480,50/1");
    // The first status of a job is its settings line, built from the same four selector values.
    EXPECT_EQ(ui.statuses.value(0),
              ff::settings_line("h264 main", "480p", "Auto (detect from file)", "50 fps"));
    EXPECT_TRUE(ui.out.last().endsWith("Processing complete: " + h264));

    // An input rate makes FFmpeg write the output at that rate; the size stays with Auto.
    ASSERT_TRUE(ff::convert(&ui, {.input = input,
                                  .base = dir.filePath("B001"),
                                  .codec = "ProRes 422 PX",
                                  .scale = "Auto (detect from file)",
                                  .in_fps = "24 fps",
                                  .out_fps = "Auto (detect from file)"}));
    EXPECT_EQ(probe(dir.filePath("B001_ProRes_422_PX.mov")), "prores,320,240,24/1");
    // Both runs together may write nothing to err; the joined lines are printed on failure.
    EXPECT_TRUE(ui.err.isEmpty()) << ui.err.join('\n').toStdString();
}

TEST(FfmpegRun, ConcatenatesIntoTheChosenPathEvenWithAQuoteInAName) {
    QTemporaryDir dir;
    // The middle name holds a single quote to test the quoting of the concat list.
    QStringList files{dir.filePath("A001.mov"), dir.filePath("it's B002.mov"),
                      dir.filePath("C003.mov")};
    for (const auto& f : files)
        ASSERT_TRUE(make_clip(f));
    const QString list = dir.filePath("lists/concat.txt");
    // write_concat_list returns a value that converts to false on failure and carries a message in
    // error().
    const auto written = ff::write_concat_list(list, files);
    ASSERT_TRUE(written) << written.error().toStdString();
    // The list must be readable by owner, group and others but writable only by its owner.
    EXPECT_EQ(QFileInfo(list).permissions() & 0x7077,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // Each file gets its own line, in order; a quote in a name is written as '\'' so the
    // single-quoted path stays one token for the concat demuxer.
    EXPECT_EQ(tlvtest::read_file(list).split('\n')[1],
              "file '" + dir.filePath("it'\\''s B002.mov").toUtf8() + "'");

    RecordingChannel ui;
    const QString montage = dir.filePath("Day 1 montage.mp4");
    // The output ends in .mp4 yet must hold a QuickTime file, since concat_args forces the mov
    // format.
    ASSERT_TRUE(ff::concat(&ui, {.list = list,
                                 .output = montage,
                                 .codec = "h264 base",
                                 .scale = "720p HD",
                                 .out_fps = "25 fps"}));
    EXPECT_EQ(probe(montage), "h264,1280,720,25/1");
    // The three generated clips joined last about 3 s; 0.2 s allows for frame and audio
    // boundaries.
    EXPECT_NEAR(duration(montage), 3.0, 0.2);
    // Exactly the chosen path, no suffix added, but a QuickTime file whatever its ending; the
    // card's last line names it.
    EXPECT_EQ(QDir(dir.path()).entryList({"*montage*"}, QDir::Files),
              QStringList{"Day 1 montage.mp4"});
    EXPECT_EQ(brand(montage), "qt");
    EXPECT_EQ(ui.statuses.last(), "Processing complete: " + montage);
    EXPECT_TRUE(ui.out.last().endsWith("Processing complete: " + montage));
    // A name FFmpeg knows no format for is no reason to fail.
    ASSERT_TRUE(ff::concat(&ui, {.list = list,
                                 .output = dir.filePath("Day 1 montage"),
                                 .codec = "ProRes 422 PX",
                                 .scale = "Auto (detect from file)",
                                 .out_fps = "Auto (detect from file)"}));
    EXPECT_EQ(brand(dir.filePath("Day 1 montage")), "qt");
    EXPECT_NEAR(duration(dir.filePath("Day 1 montage")), 3.0, 0.2);

    // A newline in a file name would split one entry of the line-based list into two, so the list
    // is refused with a message.
    const auto bad = ff::write_concat_list(list, {dir.filePath("two\nlines.mov")});
    EXPECT_FALSE(bad);
    EXPECT_FALSE(bad.error().isEmpty());
}

TEST(FfmpegRun, CameraClipsKeepEveryTrackAndGetTheFormatTheRowNames) {
    QTemporaryDir dir;
    // One camera-like source per container family: ProRes in QuickTime with 8 tracks and DNxHR in
    // MXF with 4.
    const QString prores = dir.filePath("A001C001.mov"), dnx = dir.filePath("B001C001.mxf");
    ASSERT_TRUE(make_camera_clip(prores, 8, false));
    ASSERT_TRUE(make_camera_clip(dnx, 4, true));
    const QString A = "Auto (detect from file)";
    // The profile and pixel format ffprobe reads back (ProRes 4444 decodes as 12-bit).
    const std::map<QString, QString> want = {
        {"h264 base", "Constrained Baseline yuv420p"},
        {"h264 main", "Main yuv420p"},
        {"h264 high", "High yuv420p"},
        {"h265 main", "Main yuv420p"},
        {"ProRes 4444 XQ", "XQ yuv444p12le"},
        {"ProRes 4444", "4444 yuv444p12le"},
        {"ProRes 422 HQ", "HQ yuv422p10le"},
        {"ProRes 422", "Standard yuv422p10le"},
        {"ProRes 422 LT", "LT yuv422p10le"},
        {"ProRes 422 PX", "Proxy yuv422p10le"},
    };
    // Equal sizes mean no codec row can be added to the module without being covered here.
    ASSERT_EQ(want.size(), ff::FFMPEG_CODECS.size());
    for (const auto& [input, tracks] : {std::pair{prores, 8}, std::pair{dnx, 4}}) {
        const QFileInfo info(input);
        // Every row on the 8-track clip; the MXF's tracks with one row of each family, which
        // keeps the test quick (mapping does not depend on the row).
        const QStringList codecs =
            tracks == 8 ? ff::codec_names() : QStringList{"h264 base", "ProRes 422 HQ"};
        for (const QString& codec : codecs) {
            const std::string what = (info.fileName() + " " + codec).toStdString();
            RecordingChannel ui;
            const QString base = dir.filePath(info.completeBaseName());
            // Every output keeps the source's size and rate because all three selectors are Auto.
            ASSERT_TRUE(ff::convert(&ui, {.input = input,
                                          .base = base,
                                          .codec = codec,
                                          .scale = A,
                                          .in_fps = A,
                                          .out_fps = A}))
                << what << ui.err.join('\n').toStdString();
            EXPECT_TRUE(ui.err.isEmpty()) << what;
            // output_path gives the same name convert writes to, so the probe reads the file this
            // run made.
            const Streams s = streams(ff::output_path(input, base, codec));
            // Exactly one video stream, decoded whole to all 25 frames of the 1 s source.
            EXPECT_EQ(s.video, QStringList{want.at(codec) + " 25"}) << what;
            // Every mono source track must survive as its own mono track, so each audio line
            // starts with channel count 1.
            EXPECT_EQ(s.audio.size(), tracks) << what;
            for (const QString& a : s.audio)
                EXPECT_TRUE(a.startsWith("1 ")) << what << " " << a.toStdString();
            // The source timecode must be carried into each output, whatever the row.
            EXPECT_EQ(s.timecode, "01:00:00:00") << what;
        }
    }
}

TEST(FfmpegRun, DamagedInputIsAFailureThatSaysWhatWasLost) {
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.mxf");
    ASSERT_TRUE(make_camera_clip(whole, 4, true));
    // The same clip as a recording never closed writes it: no length in its header.
    const QString open = dir.filePath("open.mxf");
    // The positional paths become $0 and $1 of the shell command, so no path is quoted into the
    // string; writing through a pipe gives the MXF muxer an output it cannot seek back into, so
    // the header keeps no length.
    ASSERT_EQ(tlvtest::run("sh", {"-c",
                                  "ffmpeg -v error -i \"$0\" -map 0 -c copy -f mxf pipe:1 "
                                  ">\"$1\"",
                                  whole, open}),
              0);
    // cut_at is the fraction of the file's bytes kept, and lost holds regular expressions, since
    // the counts depend on where the cut lands.
    struct Case {
        QString from, cut;
        double cut_at;
        QStringList lost; // the lines that say what was lost
    } cases[] = {
        // Cut as a pulled card leaves it: the header still promises 25 frames.
        {whole,
         "C001C001.mxf",
         0.4,
         {"Damaged input C001C001.mxf: \\d+ of the 25 frames its duration promises were "
          "converted",
          "Damaged input C001C001.mxf: FFmpeg reported \\d+ decoding error"}},
        // No length to hold it to: only the packet cut in half shows it.
        {open, "D001C001.mxf", 0.5, {"Damaged input D001C001.mxf: FFmpeg found 1 corrupt packet"}},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = tlvtest::read_file(c.from);
        ASSERT_GT(bytes.size(), 600000);
        const QString cut = dir.filePath(c.cut);
        // Keeping the first 0.4 of a 700000-byte file writes 280000 bytes, ending mid-stream as a
        // pulled card would.
        tlvtest::write_file(cut, bytes.left(qsizetype(bytes.size() * c.cut_at)));
        RecordingChannel ui;
        const QString base = dir.filePath(QFileInfo(cut).completeBaseName());
        // A damaged input must make convert return false even though FFmpeg produced a partial
        // file.
        EXPECT_FALSE(ff::convert(&ui, {.input = cut,
                                       .base = base,
                                       .codec = "h264 main",
                                       .scale = "Auto (detect from file)",
                                       .in_fps = "Auto (detect from file)",
                                       .out_fps = "Auto (detect from file)"}))
            << c.cut.toStdString();
        // No base row applies here, so the name is built the same way as output_path would: base,
        // "_h264_main", ".mov".
        const QString output = base + "_h264_main.mov";
        const QString errors = ui.err.join('\n');
        for (const QString& lost : c.lost)
            EXPECT_TRUE(errors.contains(QRegularExpression(lost))) << errors.toStdString();
        ASSERT_FALSE(ui.err.isEmpty());
        // The final error line tells the user the job failed and that the named output is
        // incomplete.
        EXPECT_TRUE(ui.err.last().endsWith("Error: The input is damaged; " + output +
                                           " holds only what could be read."))
            << ui.err.last().toStdString();
        // What could be read is kept.
        const Streams s = streams(output);
        ASSERT_EQ(s.video.size(), 1);
        EXPECT_LT(s.video[0].section(' ', -1).toInt(), 25);
        EXPECT_EQ(s.audio.size(), 4);
    }
}

TEST(FfmpegRun, ProgressShowsPercentSpeedAndTimeLeft) {
    // FFmpeg's -progress blocks, and the messages between them.
    ff::Progress p;
    bool is_progress = false;
    // A log line is not progress: take returns false and leaves is_progress false.
    EXPECT_FALSE(p.take("[mxf @ 0x5] Packet corrupt (stream = 1, dts = NOPTS).", &is_progress));
    EXPECT_FALSE(is_progress);
    // Three decoder lines count as decoding errors; the "corrupt input packet" line counts as one
    // corrupt packet together with the demuxer's "Packet corrupt" line above.
    for (const char* line : {"Error while decoding stream #0:1: Invalid data found",
                             "[vist#0:0/h264 @ 0x5] Decoding error: Invalid data found",
                             "[aist#0:1 @ 0x6] Error submitting packet to decoder: Invalid data",
                             "C001.mxf: corrupt input packet in stream 1"})
        p.take(line);
    EXPECT_EQ(p.decode_errors, 3);
    EXPECT_EQ(p.corrupt_packets, 1) << "the demuxer's own line is not counted twice";
    // With no output time yet there is nothing to show, so the text is empty.
    EXPECT_TRUE(ff::progress_text(p, 10).isEmpty()) << "nothing written yet";
    // Key lines inside a block set is_progress but return false; only the closing progress= line
    // returns true.
    for (const char* line : {"frame=50", "out_time_us=N/A", "speed=N/A"})
        EXPECT_FALSE(p.take(line, &is_progress));
    EXPECT_TRUE(is_progress);
    EXPECT_TRUE(p.take("progress=continue"));
    // A block whose time and speed are N/A still yields no text.
    EXPECT_TRUE(ff::progress_text(p, 10).isEmpty());
    for (const char* line : {"frame=100", "out_time_us=4000000", "speed=2.5x"})
        p.take(line);
    p.take("progress=continue");
    int percent = -1;
    // 4 s written of a 10 s length is 40%; the 6 s left at speed 2.5 take 2.4 s, shown as 0:02.
    EXPECT_EQ(ff::progress_text(p, 10, &percent), "40%, speed 2.50x, 0:02 left");
    EXPECT_EQ(percent, 40);
    EXPECT_EQ(p.frame, 100);
    // The end stays below 100 until the job has ended; an unknown length shows the time done.
    p.take("out_time_us=10040000");
    // A time past the length is held at 99% with 0:00 left, since 100% is kept for the job's end.
    EXPECT_EQ(ff::progress_text(p, 10, &percent), "99%, speed 2.50x, 0:00 left");
    // A length of 0 means the total is unknown: the text shows the time converted, 10.04 s as
    // 0:10, and percent is set to -1.
    EXPECT_EQ(ff::progress_text(p, 0, &percent), "0:10 converted, speed 2.50x");
    EXPECT_EQ(percent, -1);

    // A real run: the bar climbs, the status line shows it, and the last line names the output.
    QTemporaryDir dir;
    const QString input = dir.filePath("B002.mov");
    ASSERT_TRUE(make_clip(input, 4, "320x240"));
    RecordingChannel ui;
    ASSERT_TRUE(ff::convert(&ui, {.input = input,
                                  .base = dir.filePath("B002"),
                                  .codec = "ProRes 422 PX",
                                  .scale = "720p HD",
                                  .in_fps = "Auto (detect from file)",
                                  .out_fps = "Auto (detect from file)"}));
    // The real run must report progress at least once, and the values must never go back.
    EXPECT_FALSE(ui.progress_values.empty());
    EXPECT_TRUE(std::is_sorted(ui.progress_values.begin(), ui.progress_values.end()));
    // At least one status line must have the percent, speed and time-left form checked above.
    EXPECT_TRUE(
        ui.statuses.filter(QRegularExpression("^\\d+%, speed [0-9.]+x, \\d+:\\d\\d left$")).size() >
        0)
        << ui.statuses.join('\n').toStdString();
    EXPECT_EQ(ui.statuses.last(), "Processing complete: " + dir.filePath("B002_ProRes_422_PX.mov"));
}

TEST(FfmpegRun, FailuresEndTheJobAsFailedWithTheirReason) {
    QTemporaryDir dir;
    RecordingChannel ui;
    const QString input = dir.filePath("missing.mov");
    // The input does not exist, so FFmpeg itself exits with code 1; without a base the output name
    // starts with the full input path.
    EXPECT_FALSE(ff::convert(&ui, {.input = input, .codec = "h264 main", .scale = "1080p FHD"}));
    // Exactly two error lines: the first ends with the output path and a newline, the second gives
    // the exit code.
    ASSERT_EQ(ui.err.size(), 2);
    EXPECT_TRUE(ui.err[0].endsWith(input + "_h264_main.mov\n"));
    EXPECT_TRUE(ui.err[1].contains("Error: FFmpeg exited with code 1"));

    // FFmpeg missing at run time.
    PathGuard path;
    // The temporary folder holds no ffmpeg, so starting the process fails rather than FFmpeg
    // exiting.
    qputenv("PATH", dir.path().toUtf8());
    RecordingChannel ui2;
    EXPECT_FALSE(
        ff::concat(&ui2, {.list = dir.filePath("concat.txt"), .output = dir.filePath("m.mov")}));
    ASSERT_EQ(ui2.err.size(), 2);
    // A process that could not start is reported as ffmpeg not being found, not as an exit code.
    EXPECT_TRUE(ui2.err[1].contains("Error: ffmpeg was not found."));
}

TEST(FfmpegRun, CancelStopsFfmpegAtOnce) {
    QTemporaryDir dir;
    const QString input = dir.filePath("long.mov");
    ASSERT_TRUE(make_clip(input, 8));
    const QString base = dir.filePath("cancel-me");

    RecordingChannel ui;
    // The job runs on its own thread so this thread can cancel it while convert is still blocked
    // on FFmpeg.
    auto job = std::async(std::launch::async, [&] {
        return ff::convert(
            &ui,
            {.input = input, .base = base, .codec = "ProRes 4444 XQ", .scale = "7680p 8K UHD"});
    });
    // Let FFmpeg get going, then cancel as the job card does.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A zero wait only polls: timeout proves the job had not ended before cancel was called.
    ASSERT_EQ(job.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the conversion should still run";
    // cancel on the channel is what stops the job, just as the job card's cancel does.
    ui.cancel();
    ASSERT_EQ(job.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A cancelled job counts as failed.
    EXPECT_FALSE(job.get());
    // No FFmpeg of this job is left behind.
    EXPECT_NE(tlvtest::run("pgrep", {"-f", base}), 0);
}

TEST(FfmpegCheck, PresentAbsentAndInstallBranches) {
    PathGuard guard;
    QTemporaryDir dir;

    // Present: nothing asked, nothing printed.
    {
        ConsoleCapture cap;
        bool asked = false;
        ff::CheckHooks hooks;
        hooks.ask = [&](const QString&) { return asked = true; };
        // With ffmpeg on the test's PATH, check succeeds even though the extra folder does not
        // exist, and ask is never called.
        EXPECT_TRUE(ff::check(dir.filePath("no-such-folder"), hooks));
        EXPECT_FALSE(asked);
        EXPECT_TRUE(cap.out().isEmpty() && cap.err().isEmpty());
    }

    const QString empty = dir.filePath("empty");
    QDir().mkpath(empty);
    // From here only an empty folder is searched, so ffmpeg is absent unless check is given a
    // folder holding it.
    qputenv("PATH", empty.toUtf8());

    // Absent and the user says no: false, nothing run.
    {
        ConsoleCapture cap;
        QString question;
        ff::CheckHooks hooks;
        hooks.ask = [&](const QString& q) {
            question = q;
            return false;
        };
        // Refusing the install returns false after one error line, and the question's wording is
        // fixed.
        EXPECT_FALSE(ff::check(dir.filePath("no-such-folder"), hooks));
        EXPECT_EQ(question, "FFmpeg is not installed on this computer. Do you want to install it?");
        ASSERT_EQ(cap.err().size(), 1);
        EXPECT_TRUE(cap.err()[0].contains("FFmpeg was not found."));
    }

    // The given folder joins the search path: a folder holding ffmpeg makes it usable.
    const QString brewish = dir.filePath("brewbin");
    script(brewish + "/ffmpeg", "exit 3\n");
    EXPECT_TRUE(ff::check(brewish, {}));
    // PATH goes back to the empty folder so brewbin, which check joined to the search path, cannot
    // answer for ffmpeg in the cases below.
    qputenv("PATH", empty.toUtf8());

    // Installation branches, with stand-in package managers that record their arguments.
    const QString tools = dir.filePath("tools");
    const QString record = dir.filePath("record.txt");
    struct Case {
        QString os;
        QByteArray tool_exit; // exit code of the stand-ins
        bool expected;
        QString log_line;
        QByteArray recorded;
    } cases[] = {
        {"Linux", "0", true, "Installing FFmpeg using apt.", "sudo apt-get install -y ffmpeg\n"},
        {"Linux", "100", false, "Installing FFmpeg using apt.", "sudo apt-get install -y ffmpeg\n"},
        {"Darwin", "0", true, "Installing FFmpeg using brew.",
         "brew --version\nbrew install ffmpeg\n"},
        {"Windows", "0", true,
         "Please download FFmpeg from https://ffmpeg.org/download.html and "
         "add it to your PATH manually.",
         ""},
        {"Haiku", "0", false, "Unsupported operating system.", ""},
    };
    for (const auto& c : cases) {
        // The record is deleted first so each case compares only what its own run recorded; a case
        // that runs nothing must leave it empty.
        QFile::remove(record);
        for (const char* tool : {"sudo", "brew"})
            script(tools + "/" + tool, QByteArray("echo ") + tool + " \"$@\" >> '" +
                                           record.toUtf8() + "'\nexit " + c.tool_exit + "\n");
        qputenv("PATH", tools.toUtf8());
        ConsoleCapture cap;
        ff::CheckHooks hooks;
        hooks.os = c.os;
        // ask always agrees, so each branch goes as far as its OS allows.
        hooks.ask = [](const QString&) { return true; };
        EXPECT_EQ(ff::check(dir.filePath("no-such-folder"), hooks), c.expected)
            << c.os.toStdString();
        EXPECT_EQ(tlvtest::read_file(record), c.recorded) << c.os.toStdString();
        const QByteArray all = cap.out().join('\n') + cap.err().join('\n');
        EXPECT_TRUE(all.contains(c.log_line.toUtf8())) << all.toStdString();
        // The completion message appears exactly in the cases check reports as successful.
        EXPECT_EQ(all.contains("FFmpeg installation completed."), c.expected);
    }
}

// Both addresses fail before anything could run: the plain-HTTP one is refused by its scheme, the
// HTTPS one because the local download fails.
TEST(FfmpegCheck, HomebrewInstallerOnlyOverHttpsAndOnlyWhenAgreed) {
    struct Case {
        QString url;
        bool agree;
        QByteArray reason;
    } cases[] = {
        {"http://127.0.0.1:9/install.sh", true, "not an HTTPS address"},
        {"https://127.0.0.1:9/install.sh", true, "Download failed"},
    };
    for (const auto& c : cases) {
        ConsoleCapture cap;
        int asked = 0;
        ff::CheckHooks hooks;
        // homebrew_url replaces the installer address, so no real server is contacted.
        hooks.homebrew_url = c.url;
        hooks.ask = [&](const QString&) {
            ++asked;
            return c.agree;
        };
        EXPECT_FALSE(ff::install_homebrew(hooks));
        // The user is asked only once there is a downloaded installer to run; neither case gets
        // that far.
        EXPECT_EQ(asked, 0) << "nothing downloaded, nothing to run";
        const QByteArray err = cap.err().join('\n');
        EXPECT_TRUE(err.contains("Failed to install Homebrew. Please install it manually."));
        // The error must carry both the fixed advice and the case's own reason.
        EXPECT_TRUE(err.contains(c.reason)) << err.toStdString();
    }
}
