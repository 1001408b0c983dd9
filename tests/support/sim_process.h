#pragma once
// The application simulator as a real process for tests: started on a free port before the
// embedded interpreter starts (it reads the port and module path from the environment once),
// restarted on the same port after a test stops or kills it.

#include "test_support.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <stdexcept>
#include <sys/types.h>

namespace tlvtest {

class SimProcess {
public:
    // Starts the simulator and points this process's environment at it.
    SimProcess() {
        start(0);
        const QString modules = source_dir() + QStringLiteral("/simulators/modules");
        qputenv("TLV_SIM_PORT", QByteArray::number(_port));
        qputenv("TLV_FLAPI_PYTHONPATH", (modules + QStringLiteral("/grading")).toUtf8());
        qputenv("DVR_PATH", (modules + QStringLiteral("/editing")).toUtf8());
        // A hung application must not hang a test for long.
        qputenv("TLV_SIM_TIMEOUT", "3");
    }
    ~SimProcess() { stop(); }

    static QString source_dir() { return qEnvironmentVariable("TLV_SOURCE_DIR"); }
    static QString sim() { return source_dir() + QStringLiteral("/simulators/sim"); }
    // The system interpreter starts fast; a version manager's shim on PATH does not.
    static QString python() {
        return QFile::exists(QStringLiteral("/usr/bin/python3"))
                   ? QStringLiteral("/usr/bin/python3")
                   : QStringLiteral("python3");
    }
    int port() const { return _port; }

    void start(int port = -1) {
        QByteArray out, err;
        const int p = port < 0 ? _port : port;
        if (run(python(),
                {sim(), QStringLiteral("start"), QStringLiteral("--port"), QString::number(p)},
                &out, &err, 20000) != 0)
            throw std::runtime_error("simulator did not start: " + err.toStdString());
        _port = out.trimmed().toInt();
    }
    void stop() { ctl({QStringLiteral("stop")}); }
    // SIGKILL, as when the application crashes.
    void kill() {
        const pid_t pid = static_cast<pid_t>(dump_pid());
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
    void seed(const nlohmann::json& scenario) {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(python(), {sim(), QStringLiteral("seed"), QStringLiteral("-")});
        p.write(QByteArray::fromStdString(scenario.dump()));
        p.closeWriteChannel();
        p.waitForFinished(20000);
        if (p.exitCode() != 0)
            throw std::runtime_error("seed failed: " + p.readAllStandardError().toStdString());
    }
    nlohmann::json dump() {
        return nlohmann::json::parse(ctl({QStringLiteral("dump")}).toStdString());
    }
    QByteArray ctl(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(python(), QStringList{sim()} + args);
        p.waitForFinished(20000);
        return p.readAllStandardOutput();
    }

private:
    long dump_pid() {
        QFile f(QStringLiteral("%1/talvoren-sim-%2/%3.pid")
                    .arg(qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")))
                    .arg(getuid())
                    .arg(_port));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        return f.readAll().trimmed().toLong();
    }
    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("TLV_SIM_PORT"), QString::number(_port));
        return e;
    }
    int _port = 0;
};

// The simulator shared by the tests of one program: started before the first test (and so
// before the embedded interpreter reads its port), stopped after the last.
inline SimProcess* g_sim = nullptr;
class SimEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_sim = new SimProcess(); }
    void TearDown() override {
        delete g_sim;
        g_sim = nullptr;
    }
};

} // namespace tlvtest
