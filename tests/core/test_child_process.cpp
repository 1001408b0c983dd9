// Child processes with real programs: output lines, exit status, the polite stop and what
// follows it, a program that does not exist, and a detached start.
#include "test_support.h"

#include "platform/child_process.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using platform::ChildProcess;
using namespace std::chrono_literals;

namespace {

QList<QByteArray> all_lines(ChildProcess& child) {
    QList<QByteArray> lines;
    while (auto line = child.read_line())
        lines << *line;
    return lines;
}

// Ignores "q" on its input and SIGTERM; says so once both hold.
const QString STUBBORN = QStringLiteral("import signal, time\n"
                                        "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                        "print('ready', flush=True)\n"
                                        "time.sleep(600)\n");

} // namespace

TEST(ChildProcess, OutputLinesAndExitStatus) {
    const struct {
        const char* what;
        QStringList argv;
        QList<QByteArray> lines;
        bool normal;
        int code_or_signal;
    } cases[] = {
        // Progress lines end in a carriage return; "\r\n" ends one line; the last may be open.
        {"line ends",
         {"printf", "one\\ntwo\\r\\nthree\\rfour"},
         {"one", "two", "three", "four"},
         true,
         0},
        // Both streams, in the order written, and the exit code.
        {"stderr and exit code",
         {"sh", "-c", "echo out; echo err >&2; exit 3"},
         {"out", "err"},
         true,
         3},
        // Arguments reach the program as they are: no shell sees them.
        {"no shell",
         {"printf", "%s\\n", "$HOME; echo 'x' `id`"},
         {"$HOME; echo 'x' `id`"},
         true,
         0},
        {"ended by a signal", {"sh", "-c", "echo bye; kill -TERM $$"}, {"bye"}, false, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess child;
        ASSERT_TRUE(child.start(c.argv, ChildProcess::Output::Capture))
            << child.error().toStdString();
        EXPECT_EQ(all_lines(child), c.lines);
        const ChildProcess::Exit e = child.wait();
        EXPECT_EQ(e.normal, c.normal);
        EXPECT_EQ(c.normal ? e.code : e.signal, c.code_or_signal);
        // Writing to a child that has ended neither blocks nor raises SIGPIPE.
        child.write("q");
    }
}

TEST(ChildProcess, PoliteStopThenTerminateThenKill) {
    // A program that reads its "q" ends on its own, before any signal.
    {
        ChildProcess child;
        ASSERT_TRUE(child.start({"head", "-c", "1"}, ChildProcess::Output::Capture));
        child.stop(600s, 600s);
        EXPECT_EQ(all_lines(child), QList<QByteArray>{"q"});
        const auto e = child.wait();
        EXPECT_TRUE(e.normal);
        EXPECT_EQ(e.code, 0);
    }
    // One that does not read its input is terminated after the first grace.
    {
        ChildProcess child;
        ASSERT_TRUE(child.start({"sleep", "600"}));
        child.stop(10ms, 600s);
        const auto e = child.wait();
        EXPECT_FALSE(e.normal);
        EXPECT_EQ(e.signal, SIGTERM);
    }
    // One that ignores terminate too is killed after the second; stop may come from another
    // thread while the owner is reading its output.
    {
        ChildProcess child;
        ASSERT_TRUE(child.start({"python3", "-c", STUBBORN}, ChildProcess::Output::Capture));
        ASSERT_EQ(child.read_line(), QByteArray("ready"));
        std::thread([&child] { child.stop(10ms, 50ms); }).join();
        EXPECT_EQ(child.read_line(), std::nullopt);
        const auto e = child.wait();
        EXPECT_FALSE(e.normal);
        EXPECT_EQ(e.signal, SIGKILL);
    }
}

TEST(ChildProcess, MissingProgramAndOwnerGoingAway) {
    ChildProcess missing;
    EXPECT_FALSE(missing.start({"no-such-program-tlv"}));
    EXPECT_EQ(missing.error(), "no-such-program-tlv was not found.");
    ChildProcess nothing;
    EXPECT_FALSE(nothing.start({}));
    EXPECT_FALSE(nothing.error().isEmpty());
    EXPECT_EQ(ChildProcess::start_detached({"no-such-program-tlv"}),
              "no-such-program-tlv was not found.");

    // A child still running when its owner goes is killed and reaped, not left behind.
    {
        ChildProcess child;
        ASSERT_TRUE(child.start({"sleep", "6017"}));
    }
    EXPECT_NE(tlvtest::run("pgrep", {"-f", "sleep 6017"}), 0);

    // A detached program runs on by itself.
    QTemporaryDir dir;
    const QString mark = dir.filePath("started");
    EXPECT_EQ(ChildProcess::start_detached({"touch", mark}), QString());
    for (int i = 0; i < 3000 && !QFile::exists(mark); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(QFile::exists(mark));
}
