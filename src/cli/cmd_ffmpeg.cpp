// talvoren-cli ffmpeg convert|concat: the conversion queue's work functions, one file at a time.

#include "cli/cli.h"
#include "processes/ffmpeg.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

namespace ff = processes::ffmpeg;

// The usage printed for every malformed call. It joins both sub-commands' synopses, which the help
// entries below repeat one by one.
const QString USAGE =
    QStringLiteral("ffmpeg convert INPUT [--base PATH] --codec NAME --scale NAME --in-fps NAME "
                   "--out-fps NAME [--dry-run] | ffmpeg concat LIST --output PATH --codec NAME "
                   "--scale NAME --out-fps NAME [--dry-run]");

// A name must be one of the selector's rows: a typo would otherwise silently drop the option.
QString named(const cli::Args& args, const QString& option, const QStringList& names) {
    // required() supplies the value. The membership test turns a misspelt name, for example
    // --codec 'h264 mian', into an invalid_argument whose message names the option, the bad value
    // and every accepted name.
    const QString v = args.required(option);
    if (!names.contains(v))
        throw std::invalid_argument(QStringLiteral("%1 '%2' is not one of: %3")
                                        .arg(option, v, names.join(QStringLiteral(", ")))
                                        .toStdString());
    return v;
}

// Drops the last suffix and its dot: "/a/CLIP.mov" gives "/a/CLIP", and "a.b.mov" gives "a.b",
// since QFileInfo::suffix is the text after the last dot. A path whose suffix is empty comes back
// unchanged.
QString without_extension(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    // The dot is removed with the suffix by the extra 1. For "CLIP.mov" (8 characters, suffix
    // "mov") this keeps 8 − 3 − 1 = 4 characters, "CLIP".
    return suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
}

// "  one, two, three" wrapped to the terminal's usual width.
QString name_list(const QStringList& names) {
    // Each line starts with the 20-blank indent that lines up with the option descriptions in
    // names_help().
    QString out, line = QStringLiteral("                    ");
    for (int i = 0; i < names.size(); ++i) {
        // Names are quoted because they hold blanks ('h264 main', '1080p FHD'). Every name but the
        // last gets a trailing ", ".
        const QString item = QLatin1Char('"') + names[i] + QLatin1Char('"') +
                             (i + 1 < names.size() ? QStringLiteral(", ") : QString());
        // A line is flushed before an item would take it past 96 characters, indent included. An
        // item wider than that still starts a fresh line and is then added alone.
        if (line.size() + item.size() > 96) {
            // trimmed() strips the leading indent and the blank after the last comma before the
            // indent is put back, so a wrapped line ends on a comma.
            out +=
                line.trimmed().prepend(QStringLiteral("                    ")) + QLatin1Char('\n');
            line = QStringLiteral("                    ");
        }
        line += item;
    }
    // The last line is flushed the same way. With no names, line trims to empty and the result is
    // just the indent and a newline.
    return out + line.trimmed().prepend(QStringLiteral("                    ")) + QLatin1Char('\n');
}

// Prints the argument list as one compact JSON array. The replace handler puts U+FFFD in place of
// invalid UTF-8 instead of throwing. The result is always 0, since a dry run has nothing that can
// fail once the list is built.
int print_args(const QStringList& argv) {
    nlohmann::json array = nlohmann::json::array();
    for (const QString& a : argv)
        array.push_back(a.toStdString());
    cli::print(array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return 0;
}

// The first word picks the sub-command. The rest must hold exactly one positional, INPUT for
// convert or LIST for concat, plus the options.
int run(const QStringList& raw) {
    if (raw.isEmpty())
        return cli::usage_error(QStringLiteral("usage: ") + USAGE);
    const QString sub = raw.first();
    // mid(1) drops the sub-command, so it is not counted as the one positional.
    const cli::Args args(raw.mid(1), {QStringLiteral("--dry-run")});
    const bool dry = args.flag(QStringLiteral("--dry-run"));
    if (args.positional().size() != 1)
        return cli::usage_error(QStringLiteral("usage: ") + USAGE);
    const QString input = args.positional().first();
    // Both sub-commands need these three names, so they are checked before the branch. An unknown
    // sub-command that also carries a missing or wrong name is refused by the name check first.
    const QString codec = named(args, QStringLiteral("--codec"), ff::codec_names());
    const QString scale = named(args, QStringLiteral("--scale"), ff::scale_names());
    const QString out_fps = named(args, QStringLiteral("--out-fps"), ff::framerate_names());

    if (sub == QStringLiteral("convert")) {
        ff::ConvertParams p;
        p.input = input;
        // Named as the Dailies page names them: CLIP.mov gives CLIP_<codec>.mov.
        p.base = args.value_or(QStringLiteral("--base"), without_extension(input));
        p.codec = codec;
        p.scale = scale;
        // Only convert reads --in-fps, so concat neither needs nor checks it.
        p.in_fps = named(args, QStringLiteral("--in-fps"), ff::framerate_names());
        p.out_fps = out_fps;
        // The dry run returns before check(), so it prints the arguments even where FFmpeg itself
        // cannot be run.
        if (dry) {
            // What would run: a ProRes 4444 row keeps the alpha of a source that has one.
            if (QFileInfo(input).isFile())
                if (const auto info = ff::probe(input))
                    p.source_alpha = info->alpha;
            return print_args(ff::convert_args(p));
        }
        // check() runs before any job starts; when it fails the exit status is 1.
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
        // As with convert, the dry run needs neither FFmpeg nor the clips in the list.
        if (dry)
            return print_args(ff::concat_args(p));
        if (!ff::check())
            return 1;
        return cli::run_job([&](tilo::JobChannel* ui) { return ff::concat(ui, p); });
    }
    // Reached only when all three names passed their checks but the first word was neither
    // sub-command.
    return cli::usage_error(QStringLiteral("usage: ") + USAGE);
}

// Both help entries share this option block. Its lists come from the same name functions that
// named() checks against, so the help and the validation list the same names.
QString names_help() {
    return QStringLiteral("  --codec NAME      the output codec, one of:\n") +
           name_list(ff::codec_names()) +
           QStringLiteral("  --scale NAME      the output size, one of:\n") +
           name_list(ff::scale_names()) +
           QStringLiteral("  --out-fps NAME    the output frame rate (speed kept), one of the "
                          "frame-rate names:\n") +
           name_list(ff::framerate_names()) +
           QStringLiteral("                    a wrong name is refused with the list of "
                          "accepted names\n"
                          "  --dry-run         print the FFmpeg argument list as a JSON array "
                          "and run nothing\n");
}

// Registers "ffmpeg" at start-up. Each help entry is keyed by its sub-command and appends
// names_help() between its own options and its notes on output and exit status.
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
                    "  --base PATH       the output's path without its ending (default: "
                    "INPUT\n"
                    "                    without its extension, as the Dailies page names "
                    "it)\n"
                    "  --in-fps NAME     the frame rate the input is played at (speed "
                    "changes), a\n"
                    "                    frame-rate name as for --out-fps\n") +
                    names_help() +
                    QStringLiteral(
                        "Writes BASE_CODEC.mov (blanks of the codec name as underscores) "
                        "beside the\n"
                        "input, replacing one of the same name, with every audio track of "
                        "the input;\n"
                        "the progress and FFmpeg's own messages go to standard error. "
                        "Exit\n"
                        "status 0 when FFmpeg ended well and read the whole input, 1 "
                        "otherwise (also\n"
                        "for a damaged input: the output then holds what could be read); "
                        "130 when\n"
                        "cancelled (FFmpeg is stopped; the output holds the part converted "
                        "so far)."),
                QStringLiteral("talvoren-cli ffmpeg convert A001C003.mov --codec 'h264 main' "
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
                    names_help() +
                    QStringLiteral("Writes a QuickTime file whatever the name's ending; every "
                                   "audio track of the\n"
                                   "clips is kept. Exit status 0 when FFmpeg ended well, 1 "
                                   "otherwise (also when\n"
                                   "a clip is damaged: the montage then holds what could be "
                                   "read)."),
                QStringLiteral("talvoren-cli ffmpeg concat concat.txt --output Day1_montage.mov "
                               "--codec 'ProRes 422 HQ' --scale '1080p FHD' --out-fps '25 fps'"),
            },
        },
});

} // namespace
