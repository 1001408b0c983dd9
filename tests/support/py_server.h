/*
 * Runs a Python fixture script as a child process, giving it a request-log path inside a private
 * temporary directory. The constructor blocks until the script prints its first line, which is
 * read as the port. log() rereads the whole file on each call, so tests compare sizes before and
 * after a request.
 */
#pragma once
// Starts a Python test server from tests/fixtures as a real process and reads its port.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

namespace tlvtest {

class PyServer {
public:
    explicit PyServer(const QString& script, const QStringList& extra = {}) {
        _log = _dir.filePath(QStringLiteral("requests.log"));
        const QString src = qEnvironmentVariable("TLV_SOURCE_DIR");
        _proc.setProgram(QStringLiteral("/usr/bin/python3"));
        _proc.setArguments(
            QStringList{QDir(src).filePath(QStringLiteral("tests/fixtures/") + script),
                        QStringLiteral("--log"), _log} +
            extra);
        _proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _proc.start();
        // Ten seconds to launch and twenty for the first output; otherwise construction throws.
        if (!_proc.waitForStarted(10000) || !_proc.waitForReadyRead(20000))
            throw std::runtime_error("test server did not start");
        // Only the first line is read; a non-numeric line gives port 0.
        _port = _proc.readLine().trimmed().toInt();
    }
    ~PyServer() {
        _proc.kill();
        _proc.waitForFinished(5000);
    }
    int port() const { return _port; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QStringList log() const {
        QFile f(_log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir _dir;
    QString _log;
    QProcess _proc;
    int _port = 0;
};

} // namespace tlvtest
