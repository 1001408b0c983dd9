#pragma once
// Shared helpers for tests: temporary folders, a recording job channel, captured console.

#include "tilo/job_channel.h"
#include "tilo/log.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <mutex>
#include <vector>

namespace tlvtest {

// A temporary HOME for the whole test: per-user files never touch the real home.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return _dir.path(); }
    QString file(const QString& rel) const { return _dir.filePath(rel); }

private:
    QTemporaryDir _dir;
    QByteArray _old_home;
};

// Records every emission of a job channel.
class RecordingChannel : public tilo::JobChannel {
public:
    RecordingChannel() : JobChannel(7) {}
    std::mutex m;
    QStringList out, err, statuses;
    std::vector<int> progress_values;

protected:
    void emit_progress(int v) override {
        std::lock_guard l(m);
        progress_values.push_back(v);
    }
    void emit_status(const QString& t) override {
        std::lock_guard l(m);
        statuses << t;
    }
    void emit_stdout(const QString& t) override {
        std::lock_guard l(m);
        out << t;
    }
    void emit_stderr(const QString& t) override {
        std::lock_guard l(m);
        err << t;
    }
};

// Captures console lines of the message log while alive.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QList<QByteArray> out() const;
    QList<QByteArray> err() const;

private:
    mutable std::mutex _m;
    QList<QByteArray> _out, _err;
};

// Stands in for the system opener while alive: TLV_OPEN_COMMAND points at a script in the
// folder that appends each path it is handed, one per line, to record() (made at the first).
class RecordingOpener {
public:
    explicit RecordingOpener(const QString& folder);
    ~RecordingOpener();
    QString record() const { return _record; }
    QStringList opened() const;

private:
    QString _record;
};

// Writes a file (creating folders), returning its path.
QString write_file(const QString& path, const QByteArray& content);
QByteArray read_file(const QString& path);
// Runs a program and returns its exit code; output is collected into `out` when given.
int run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
        QByteArray* err = nullptr, int timeout_ms = 120000);

// A short clip with picture and sound, made by FFmpeg's own generators; true when written.
bool make_clip(const QString& path, double seconds = 1, const QString& size = "320x240",
               const QString& rate = "25");
// A media file's duration in seconds, read by ffprobe (0 when it cannot be read).
double duration(const QString& path);

} // namespace tlvtest
