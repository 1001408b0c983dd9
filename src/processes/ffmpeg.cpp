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

namespace processes::ffmpeg {

namespace log = tilo::log;

const std::vector<Codec> FFMPEG_CODECS = {
    {QStringLiteral("h264 base"), QStringLiteral("libx264"), std::nullopt,
     QStringLiteral("baseline"), QStringLiteral("2500k")},
    {QStringLiteral("h264 main"), QStringLiteral("libx264"), std::nullopt, QStringLiteral("main"),
     QStringLiteral("5000k")},
    {QStringLiteral("h264 high"), QStringLiteral("libx264"), std::nullopt, QStringLiteral("high"),
     QStringLiteral("10000k")},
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

const std::vector<Scale> FFMPEG_SCALES = {
    {QStringLiteral("Auto (detect from file)"), std::nullopt},
    {QStringLiteral("3840p 4K UHD"), QStringLiteral("3840:2160")},
    {QStringLiteral("7680p 8K UHD"), QStringLiteral("7680:4320")},
    {QStringLiteral("1080p FHD"), QStringLiteral("1920:1080")},
    {QStringLiteral("720p HD"), QStringLiteral("1280:720")},
    {QStringLiteral("480p"), QStringLiteral("854:480")},
};

const std::vector<FrameRate> FFMPEG_FRAMERATES = {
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

namespace {

template <typename Row> QStringList names_of(const std::vector<Row>& rows) {
    QStringList out;
    for (const auto& r : rows)
        out << r.name;
    return out;
}

const Codec* codec_row(const QString& name) {
    for (const auto& c : FFMPEG_CODECS)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::optional<QString> scale_value(const QString& name) {
    for (const auto& s : FFMPEG_SCALES)
        if (s.name == name)
            return s.value;
    return std::nullopt;
}

std::optional<QString> rate_value(const QString& name) {
    for (const auto& f : FFMPEG_FRAMERATES)
        if (f.name == name)
            return f.rate;
    return std::nullopt;
}

QString or_placeholder(const std::optional<QString>& v) {
    return v.value_or(PLACEHOLDER);
}

QString first_word(const QString& name) {
    if (name.isEmpty())
        return PLACEHOLDER;
    return name.section(QLatin1Char(' '), 0, 0);
}

// "2500k" -> "5000k": the cap's number without its unit letter, doubled.
QString doubled(const QString& cap) {
    QString number = cap;
    if (!number.isEmpty() && number.back().isLetter())
        number.chop(1);
    return QString::number(number.toLongLong() * 2) + QLatin1Char('k');
}

// Output options shared by both functions, in the order FFmpeg is given them.
QStringList output_options(const QString& codec, const QString& scale,
                           const std::optional<QString>& in_rate, const QString& out_fps,
                           const QString& preset, const QString& acodec, const QString& abitrate) {
    const Codec* row = codec_row(codec);
    const auto scale_v = scale_value(scale);
    const auto out_rate = rate_value(out_fps);

    QStringList filters;
    if (out_rate)
        filters << QStringLiteral("fps=") + *out_rate;
    filters << QStringLiteral("scale=") + scale_v.value_or(QStringLiteral("-1:-1"));

    // The codec family decides from its row: only the ProRes rows carry a profile and only
    // the H.264 rows a rate cap.
    const std::optional<QString> maxrate = row ? row->maxrate : std::nullopt;
    const std::optional<QString> profile = row ? row->prores_profile : std::nullopt;

    QStringList a{QStringLiteral("-b:a"), abitrate, QStringLiteral("-acodec"), acodec};
    if (maxrate)
        a << QStringLiteral("-bufsize") << doubled(*maxrate);
    a << QStringLiteral("-crf") << DEFAULT_CRF;
    if (maxrate)
        a << QStringLiteral("-maxrate") << *maxrate;
    a << QStringLiteral("-preset") << preset;
    if (profile)
        a << QStringLiteral("-profile") << *profile;
    if (in_rate)
        a << QStringLiteral("-r") << *in_rate;
    if (row)
        a << QStringLiteral("-vcodec") << row->encoder;
    a << QStringLiteral("-vf") << filters.join(QLatin1Char(','));
    return a;
}

// Reports a failed FFmpeg run the way both work functions do.
void report_failure(tilo::JobChannel* ui, const QString& output, const RunResult& r) {
    log::ko(ui, output + QLatin1Char('\n'));
    QString why;
    if (!r.started)
        why = r.error;
    else if (r.cancelled)
        why = QStringLiteral("FFmpeg was stopped because the job was cancelled.");
    else if (r.exit_code < 0)
        why = QStringLiteral("FFmpeg ended abnormally; see FFmpeg's own output in the log.");
    else
        why = QStringLiteral("FFmpeg exited with code %1; see FFmpeg's own output in the log.")
                  .arg(r.exit_code);
    log::ko(ui, QStringLiteral("Error: ") + why);
}

bool run_ffmpeg(tilo::JobChannel* ui, const QStringList& argv, const QString& output) {
    log::ok(ui, display_command(argv));
    const RunResult r = run_program(ui, argv);
    if (!r.started || r.cancelled || r.exit_code != 0) {
        report_failure(ui, output, r);
        return false;
    }
    return true;
}

} // namespace

QStringList codec_names() {
    return names_of(FFMPEG_CODECS);
}
QStringList scale_names() {
    return names_of(FFMPEG_SCALES);
}
QStringList framerate_names() {
    return names_of(FFMPEG_FRAMERATES);
}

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
    QStringList a{QStringLiteral("ffmpeg"), QStringLiteral("-i"), p.input};
    a << output_options(p.codec, p.scale, rate_value(p.in_fps), p.out_fps, p.preset, p.acodec,
                        p.abitrate);
    a << output_path(p.input, p.base, p.codec) << QStringLiteral("-y");
    return a;
}

QStringList concat_args(const ConcatParams& p) {
    QStringList a{QStringLiteral("ffmpeg"),
                  QStringLiteral("-f"),
                  QStringLiteral("concat"),
                  QStringLiteral("-safe"),
                  QStringLiteral("0"),
                  QStringLiteral("-i"),
                  p.list};
    a << output_options(p.codec, p.scale, std::nullopt, p.out_fps, p.preset, p.acodec, p.abitrate);
    a << p.output << QStringLiteral("-y");
    return a;
}

bool convert(tilo::JobChannel* ui, const ConvertParams& p) {
    const QString output = output_path(p.input, p.base, p.codec);
    const QString line = settings_line(p.codec, p.scale, p.in_fps, p.out_fps);
    log::info_status(ui, line);
    if (!run_ffmpeg(ui, convert_args(p), output))
        return false;
    log::ok(ui, QStringLiteral("Processing complete: ") + output);
    return true;
}

bool concat(tilo::JobChannel* ui, const ConcatParams& p) {
    // A concatenation has no input rate: its settings line shows the placeholder there.
    const QString line = settings_line(p.codec, p.scale, QString(), p.out_fps);
    log::info_status(ui, line);
    return run_ffmpeg(ui, concat_args(p), p.output);
}

QString concat_line(const QString& path) {
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("file '") + quoted + QStringLiteral("'\n");
}

tilo::Result<bool> write_concat_list(const QString& list_path, const QStringList& files) {
    auto fail = [](const QString& why) { return tilo::Result<bool>::failure(why); };
    QByteArray text;
    for (const QString& f : files) {
        // The demuxer reads one entry per line: such a name cannot be listed.
        if (f.contains(QLatin1Char('\n')) || f.contains(QLatin1Char('\r')))
            return fail(QStringLiteral("The file name holds a line break: ") + f);
        text += concat_line(f).toUtf8();
    }
    const QFileInfo info(list_path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("Cannot create the folder ") + info.absolutePath());
    QFile file(list_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(file.errorString());
    if (file.write(text) != text.size() || !file.flush())
        return fail(file.errorString());
    file.close();
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                             QFile::ReadOther))
        return fail(file.errorString());
    return true;
}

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
constexpr std::chrono::milliseconds STOP_KILL{4000};      // and before SIGKILL

} // namespace

RunResult run_program(tilo::JobChannel* ui, const QStringList& argv,
                      platform::ChildProcess::Output output) {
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
        end = child.wait();
    }
    result.cancelled = tilo::cancelled(ui);
    result.exit_code = end.normal ? end.code : -1;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Check and installation

namespace {

void append_to_path(const QString& folder) {
    QByteArray path = qgetenv("PATH");
    path += QDir::listSeparator().toLatin1();
    path += QFile::encodeName(folder);
    qputenv("PATH", path);
}

bool runs(const QStringList& argv) {
    return run_program(nullptr, argv, platform::ChildProcess::Output::Discard).started;
}

size_t write_to_file(char* data, size_t size, size_t n, void* file) {
    auto* f = static_cast<QFile*>(file);
    return static_cast<size_t>(f->write(data, static_cast<qint64>(size * n)));
}

// Downloads `url` into `file` over HTTPS only (redirects included). Empty text on success.
QString download_https(const QString& url, QFile& file) {
    const QUrl u(url);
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
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &file);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        return QStringLiteral("Download failed: ") +
               QString::fromUtf8(err[0] ? err : curl_easy_strerror(rc));
    return {};
}

} // namespace

bool install_homebrew(const CheckHooks& hooks) {
    log::info(nullptr, QStringLiteral("Installing Homebrew..."));
    auto failed = [](const QString& reason) {
        log::ko(nullptr, QStringLiteral("Failed to install Homebrew. Please install it manually."));
        log::ko(nullptr, reason);
        return false;
    };

    QTemporaryFile script(QDir::tempPath() + QStringLiteral("/homebrew-install-XXXXXX.sh"));
    if (!script.open())
        return failed(QStringLiteral("Cannot create a temporary file: ") + script.errorString());
    const QString download_error = download_https(hooks.homebrew_url, script);
    if (!download_error.isEmpty())
        return failed(download_error);
    script.flush();

    QString verified;
    if (!hooks.homebrew_sha256.isEmpty()) {
        script.seek(0);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&script);
        const QString actual = QString::fromLatin1(hash.result().toHex());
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

bool check(const QString& folder, const CheckHooks& hooks) {
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        append_to_path(folder);

    // Any exit code will do: FFmpeg could be started.
    if (runs({QStringLiteral("ffmpeg"), QStringLiteral("-version")}))
        return true;

    log::ko(nullptr, QStringLiteral("FFmpeg was not found."));
    if (!hooks.ask || !hooks.ask(INSTALL_QUESTION))
        return false;

    const QString os = hooks.os.isEmpty() ? platform::os_name() : hooks.os;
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
