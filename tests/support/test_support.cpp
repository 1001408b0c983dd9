/*
 * Implements the shared test helpers. TempHome points HOME at its temporary folder and puts the
 * old value back when destroyed. ConsoleCapture routes the log's console sink into two
 * mutex-guarded lists. RecordingOpener writes a shell script and points TLV_OPEN_COMMAND at it, so
 * every path handed to the opener is appended to a record file. `run` drives child processes, and
 * `make_clip` and `duration` use it to call ffmpeg and ffprobe.
 */
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace tlvtest {

// The old HOME is read in the initializer list, before the body overwrites it.
TempHome::TempHome() : _old_home(qgetenv("HOME")) {
    qputenv("HOME", _dir.path().toUtf8());
}
TempHome::~TempHome() {
    qputenv("HOME", _old_home);
}

ConsoleCapture::ConsoleCapture() {
    // The lambda captures `this`. The destructor removes the sink, so no line is delivered to a
    // destroyed capture. The mutex orders each append against out() and err().
    tilo::log::set_console_sink([this](tilo::log::Stream s, const QByteArray& line) {
        std::lock_guard l(_m);
        (s == tilo::log::Stream::Out ? _out : _err) << line;
    });
}
ConsoleCapture::~ConsoleCapture() {
    tilo::log::set_console_sink({});
}
// Returns a copy taken under the lock, so the caller can look at it while more lines arrive.
QList<QByteArray> ConsoleCapture::out() const {
    std::lock_guard l(_m);
    return _out;
}
QList<QByteArray> ConsoleCapture::err() const {
    std::lock_guard l(_m);
    return _err;
}

QString write_file(const QString& path, const QByteArray& content) {
    // Parent folders are made first. A file that cannot be opened yields an empty QString, which
    // callers can test with isEmpty().
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(content);
    return path;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as empty, so opened() then returns an empty list.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

RecordingOpener::RecordingOpener(const QString& folder)
    : _record(QDir(folder).filePath(QStringLiteral("opened.txt"))) {
    // The script uses only its first argument, printf adds the newline, and the record path is
    // embedded in double quotes.
    const QString script =
        write_file(QDir(folder).filePath(QStringLiteral("opener.sh")),
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + _record.toUtf8() + "\"\n");
    // The script must be executable by its owner, or the opener cannot run it.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TLV_OPEN_COMMAND", script.toUtf8());
}

RecordingOpener::~RecordingOpener() {
    qunsetenv("TLV_OPEN_COMMAND");
}

QStringList RecordingOpener::opened() const {
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(read_file(_record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int run(const QString& program, const QStringList& args, QByteArray* out, QByteArray* err,
        int timeout_ms) {
    QProcess p;
    p.start(program, args);
    // Error codes: -1 means the process did not start within 10 s, -2 means a timeout (the process
    // is killed and then reaped), and -3 means a crash.
    if (!p.waitForStarted(10000))
        return -1;
    // Closing stdin gives a program that reads it an immediate end of file instead of a hang.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return -2;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}

bool make_clip(const QString& path, double seconds, const QString& size, const QString& rate) {
    const QString d = QString::number(seconds);
    // Two lavfi inputs (a test pattern and a sine tone) are cut to the same length. For example,
    // seconds=0.4 yields "duration=0.4" for both. -y overwrites an existing file.
    const int rc = run("ffmpeg", {"-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  QString("testsrc=size=%1:rate=%2:duration=%3").arg(size, rate, d),
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  QString("sine=duration=%1").arg(d),
                                  "-shortest",
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "ultrafast",
                                  "-c:a",
                                  "aac",
                                  "-y",
                                  path});
    // Success needs both exit code 0 and the file on disk.
    return rc == 0 && QFileInfo::exists(path);
}

double duration(const QString& path) {
    QByteArray out;
    run("ffprobe",
        {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path},
        &out);
    return out.trimmed().toDouble();
}

} // namespace tlvtest
