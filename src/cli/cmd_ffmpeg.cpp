// talvoren-cli ffmpeg convert|concat: the conversion queue's work functions, one file at a time.

#include "cli/cli.h"
#include "processes/ffmpeg.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

namespace ff = processes::ffmpeg;

const QString USAGE =
    QStringLiteral("ffmpeg convert INPUT [--base PATH] --codec NAME --scale NAME --in-fps NAME "
                   "--out-fps NAME [--dry-run] | ffmpeg concat LIST --output PATH --codec NAME "
                   "--scale NAME --out-fps NAME [--dry-run]");

// A name must be one of the selector's rows: a typo would otherwise silently drop the option.
QString named(const cli::Args& args, const QString& option, const QStringList& names) {
    const QString v = args.required(option);
    if (!names.contains(v))
        throw std::invalid_argument(QStringLiteral("%1 '%2' is not one of: %3")
                                        .arg(option, v, names.join(QStringLiteral(", ")))
                                        .toStdString());
    return v;
}

int print_args(const QStringList& argv) {
    nlohmann::json array = nlohmann::json::array();
    for (const QString& a : argv)
        array.push_back(a.toStdString());
    cli::print(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return 0;
}

int run(const QStringList& raw) {
    if (raw.isEmpty())
        return cli::usage_error(QStringLiteral("usage: ") + USAGE);
    const QString sub = raw.first();
    const cli::Args args(raw.mid(1), {QStringLiteral("--dry-run")});
    const bool dry = args.flag(QStringLiteral("--dry-run"));
    if (args.positional().size() != 1)
        return cli::usage_error(QStringLiteral("usage: ") + USAGE);
    const QString input = args.positional().first();
    const QString codec = named(args, QStringLiteral("--codec"), ff::codec_names());
    const QString scale = named(args, QStringLiteral("--scale"), ff::scale_names());
    const QString out_fps = named(args, QStringLiteral("--out-fps"), ff::framerate_names());

    if (sub == QStringLiteral("convert")) {
        ff::ConvertParams p;
        p.input = input;
        p.base = args.value_or(QStringLiteral("--base"), QString());
        p.codec = codec;
        p.scale = scale;
        p.in_fps = named(args, QStringLiteral("--in-fps"), ff::framerate_names());
        p.out_fps = out_fps;
        if (dry)
            return print_args(ff::convert_args(p));
        if (!ff::check())
            return 1;
        return cli::run_job([&](tilo::JobChannel* ui) { return ff::convert(ui, p); });
    }
    if (sub == QStringLiteral("concat")) {
        ff::ConcatParams p;
        p.list = input;
        p.output = args.required(QStringLiteral("--output"));
        p.codec = codec;
        p.scale = scale;
        p.out_fps = out_fps;
        if (dry)
            return print_args(ff::concat_args(p));
        if (!ff::check())
            return 1;
        return cli::run_job([&](tilo::JobChannel* ui) { return ff::concat(ui, p); });
    }
    return cli::usage_error(QStringLiteral("usage: ") + USAGE);
}

const QString NAMES = QStringLiteral(
    "  --codec NAME      a row of the Dailies page's codec list (\"h264 main\", \"ProRes 422 "
    "HQ\"...)\n"
    "  --scale NAME      a row of its scale list (\"1080p FHD\"...)\n"
    "  --out-fps NAME    a row of its frame-rate list (\"25 fps\"...)\n"
    "                    a wrong name is refused with the list of accepted names\n"
    "  --dry-run         print the FFmpeg argument list as a JSON array and run nothing\n");

const cli::Registrar registrar(cli::Command{
    .name = QStringLiteral("ffmpeg"),
    .usage = USAGE,
    .run = run,
    .about = QStringLiteral("converts or concatenates video files with FFmpeg, with the settings "
                            "of the Dailies page's queue."),
    .help =
        {
            {
                {QStringLiteral("convert")},
                QStringLiteral("ffmpeg convert INPUT [--base PATH] --codec NAME --scale NAME "
                               "--in-fps NAME --out-fps NAME [--dry-run]"),
                QStringLiteral(
                    "  INPUT             the video file to convert\n"
                    "  --base PATH       the output's path without its ending; the Dailies "
                    "page\n"
                    "                    uses INPUT without its extension (default: INPUT "
                    "itself)\n"
                    "  --in-fps NAME     the input's frame rate, a row of the frame-rate "
                    "list\n") +
                    NAMES +
                    QStringLiteral(
                        "Writes BASE_CODEC.mov (blanks of the codec name as underscores) "
                        "beside the\n"
                        "input, replacing one of the same name; FFmpeg's own output goes "
                        "to the\n"
                        "terminal. Exit status 0 when FFmpeg ended well, 1 otherwise."),
                QStringLiteral(
                    "talvoren-cli ffmpeg convert A001C003.mov --base A001C003 --codec 'h264 main' "
                    "--scale '1080p FHD' --in-fps '25 fps' --out-fps '25 fps'"),
            },
            {
                {QStringLiteral("concat")},
                QStringLiteral("ffmpeg concat LIST --output PATH --codec NAME --scale NAME "
                               "--out-fps NAME [--dry-run]"),
                QStringLiteral(
                    "  LIST              FFmpeg's concatenation list: one line per clip, "
                    "file '/path/clip.mov'\n"
                    "  --output PATH     the montage to write (replaced when it exists)\n") +
                    NAMES + QStringLiteral("Exit status 0 when FFmpeg ended well, 1 otherwise."),
                QStringLiteral("talvoren-cli ffmpeg concat concat.txt --output Day1_montage.mov "
                               "--codec 'ProRes 422 HQ' --scale '1080p FHD' --out-fps '25 fps'"),
            },
        },
});

} // namespace
