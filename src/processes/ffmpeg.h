#pragma once
// Video conversion and concatenation with FFmpeg, and the check that FFmpeg can be run.
// FFmpeg runs as a child process with an argument list (never through a shell); its own
// console output goes straight to ours, which is the log file in the application.

#include "platform/child_process.h"
#include "tilo/job_channel.h"
#include "tilo/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// Build settings: where Homebrew's installer comes from and, when a checksum for it is
// published, its SHA-256 (empty: none published, the user is told it is unverified).
#ifndef TLV_HOMEBREW_INSTALL_URL
#define TLV_HOMEBREW_INSTALL_URL                                                                   \
    "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh"
#endif
#ifndef TLV_HOMEBREW_INSTALL_SHA256
#define TLV_HOMEBREW_INSTALL_SHA256 ""
#endif
#ifndef TLV_FFMPEG_DOWNLOAD_URL
#define TLV_FFMPEG_DOWNLOAD_URL "https://ffmpeg.org/download.html"
#endif

namespace processes::ffmpeg {

struct Codec {
    QString name;
    QString encoder;
    std::optional<QString> prores_profile;
    std::optional<QString> h264_profile; // only reported in the settings line
    std::optional<QString> maxrate;
};

struct Scale {
    QString name;
    std::optional<QString> value;
};

struct FrameRate {
    QString name;
    std::optional<QString> rate;
};

// The selector lists show these rows in this order.
extern const std::vector<Codec>& FFMPEG_CODECS;
extern const std::vector<Scale>& FFMPEG_SCALES;
extern const std::vector<FrameRate>& FFMPEG_FRAMERATES;

QStringList codec_names();
QStringList scale_names();
QStringList framerate_names();

inline const QString HOMEBREW_BIN = QStringLiteral("/opt/homebrew/bin/");
inline const QString DEFAULT_CODEC = QStringLiteral("h264 main");
inline const QString DEFAULT_SCALE = QStringLiteral("1080p FHD");
inline const QString DEFAULT_PRESET = QStringLiteral("medium");
inline const QString DEFAULT_CRF = QStringLiteral("23");
inline const QString DEFAULT_ACODEC = QStringLiteral("aac");
inline const QString DEFAULT_ABITRATE = QStringLiteral("192k");
// Shown in the settings line for a value the chosen row does not have.
inline const QString PLACEHOLDER = QStringLiteral("none");

// <base or input>_<codec name, blanks as underscores>.mov
QString output_path(const QString& input, const QString& base, const QString& codec);

// "FFMPEG codec=... chroma=... profile=... scale=... input_fps=... output_fps=..."
QString settings_line(const QString& codec, const QString& scale, const QString& in_fps,
                      const QString& out_fps);

// What a page or the command line hands the two work functions: the names are the display
// names of the tables above, as the selectors show them.
struct ConvertParams {
    QString input;
    bool source_alpha = false; // the ProRes 4444 rows then keep the alpha channel
    QString base; // the output's path before "_<codec>.mov"; empty: the input's own path
    QString codec = DEFAULT_CODEC;
    QString scale = DEFAULT_SCALE;
    QString in_fps; // empty or "Auto": FFmpeg keeps the input's rate
    QString out_fps;
    QString preset = DEFAULT_PRESET;
    QString acodec = DEFAULT_ACODEC;
    QString abitrate = DEFAULT_ABITRATE;
};
struct ConcatParams {
    QString list; // the concatenation list FFmpeg reads
    bool source_alpha = false;
    QString output; // the montage, exactly this path
    QString codec = DEFAULT_CODEC;
    QString scale = DEFAULT_SCALE;
    QString out_fps;
    QString preset = DEFAULT_PRESET;
    QString acodec = DEFAULT_ACODEC;
    QString abitrate = DEFAULT_ABITRATE;
};

// Whole argument lists, "ffmpeg" first. Every audio stream of the input is kept (a camera
// clip often carries one mono track per microphone), and each codec row is forced to the
// profile and chroma its name promises, whatever the source's.
QStringList convert_args(const ConvertParams& p);
QStringList concat_args(const ConcatParams& p);

// Work functions: true when FFmpeg ended with exit code 0 and the input read whole. A damaged
// input (decoding errors, fewer frames than its duration promises) fails the job: the output
// is kept, and the card says what was lost.
bool convert(tilo::JobChannel* ui, const ConvertParams& p);
bool concat(tilo::JobChannel* ui, const ConcatParams& p);

// What the conversion needs to know of an input before FFmpeg runs: the length of its
// picture (for the progress and the frame count it promises) and whether it has alpha.
struct InputInfo {
    double duration = 0; // seconds; 0 when unknown
    double rate = 0;     // frames per second; 0 when unknown
    bool alpha = false;
};
// Reads the first video stream with ffprobe; no value when it cannot be read.
std::optional<InputInfo> probe(const QString& path, tilo::JobChannel* ui = nullptr);
// The files of a concatenation list, in order (relative names against the list's folder).
QStringList concat_list_files(const QString& list_path);

// One line of FFmpeg's -progress output and what has been gathered so far.
struct Progress {
    qint64 frame = 0;
    double out_seconds = -1; // -1 until FFmpeg has written something
    double speed = 0;        // times real time; 0 until known
    int decode_errors = 0;
    int corrupt_packets = 0; // packets the demuxer found cut short or damaged
    // Takes one line of FFmpeg's combined output: true when it ends a progress block.
    // Lines that are not progress are FFmpeg's own messages: decoding errors and corrupt
    // packets are counted.
    bool take(const QByteArray& line, bool* is_progress = nullptr);
};
// "42%, speed 1.3x, 0:18 left" for a status line; empty when nothing is known yet.
QString progress_text(const Progress& p, double duration, int* percent = nullptr);

// One line of a concatenation list for FFmpeg's concat demuxer. A single quote inside the
// quoted path is written as '\'' (close, escaped quote, reopen), as the format requires.
QString concat_line(const QString& path);
// Writes the list (one line per file, in order) with permissions 644. A path holding a line
// feed cannot be listed. On failure returns false and sets `error`.
tilo::Result<bool> write_concat_list(const QString& list_path, const QStringList& files);

// What `check` needs from its caller: the question to the user (the application shows an
// OK/Cancel box; no function means Cancel), and settings that tests may replace.
struct CheckHooks {
    std::function<bool(const QString& question)> ask;
    QString os; // empty: the running system (platform::os_name)
    QString homebrew_url = QStringLiteral(TLV_HOMEBREW_INSTALL_URL);
    QString homebrew_sha256 = QStringLiteral(TLV_HOMEBREW_INSTALL_SHA256);
};

inline const QString INSTALL_QUESTION =
    QStringLiteral("FFmpeg is not installed on this computer. Do you want to install it?");

// True when FFmpeg may be used. Appends `folder` to the search path when it exists.
// Reports to the console only; may ask the user and install FFmpeg in the foreground.
bool check(const QString& folder = HOMEBREW_BIN, const CheckHooks& hooks = {});

// Downloads Homebrew's installer over HTTPS, verifies it when a checksum is set, and runs it
// with /bin/bash only when `ask` agrees. False (with the reason logged) otherwise.
bool install_homebrew(const CheckHooks& hooks);

// A child process run to its end. Cancelling the channel stops it: "q" on its input (FFmpeg
// then closes its output cleanly), terminate after a short grace, kill after a longer one.
struct RunResult {
    bool started = false;
    int exit_code = -1; // -1 when it ended on a signal
    bool cancelled = false;
    QString error; // why it could not start
};
// With Capture, each line of its output goes to `on_line` as it comes.
RunResult
run_program(tilo::JobChannel* ui, const QStringList& argv,
            platform::ChildProcess::Output output = platform::ChildProcess::Output::Inherit,
            const std::function<void(const QByteArray&)>& on_line = {});

// The command line as logged: arguments holding blanks or quotes are shown quoted.
QString display_command(const QStringList& argv);

} // namespace processes::ffmpeg
