/*
 * Checks tilo::log's message forms: each form writes one line to exactly one console stream,
 * standard output or standard error, with its terminal escape sequences, and one message to the
 * matching list of a RecordingChannel behind its tlv mark. Further tests check how arguments are
 * joined, that a null channel is accepted, that lines from concurrent writers reach a real
 * descriptor whole, and that sleep_ms and cancel hooks react to JobChannel::cancel.
 */
#include "test_support.h"

#include "tilo/constants.h"
#include "tilo/log.h"

#include <gtest/gtest.h>

#include <thread>

using tlvtest::ConsoleCapture;
using tlvtest::RecordingChannel;

namespace {
// One row of the table below: op names the row in failure traces, call is the log function, on_err
// picks standard error and the channel's error list, prefix is the mark expected before the
// channel text and console the exact bytes of the console line.
struct Form {
    const char* op;
    void (*call)(tilo::JobChannel*, const QString&);
    bool on_err;
    QString prefix;
    QByteArray console;
};
} // namespace

TEST(MessageLog, ConsoleFormsAndChannelPrefixes) {
    const Form forms[] = {
        {"shiny", tilo::log::shiny_text, false, {}, "\x1b[94mmsg\x1b[0m"},
        {"ok", tilo::log::ok_text, false, tlv::MARK_OK, "[ \x1b[92mOK\x1b[0m ] msg"},
        {"ok_shiny", tilo::log::ok_shiny_text, false, tlv::MARK_OK,
         "[ \x1b[92mOK\x1b[0m ] \x1b[92mmsg\x1b[0m"},
        {"ko", tilo::log::ko_text, true, tlv::MARK_KO, "[ \x1b[91mKO\x1b[0m ] msg"},
        {"ko_shiny", tilo::log::ko_shiny_text, true, tlv::MARK_KO,
         "[ \x1b[91mKO\x1b[0m ] \x1b[91mmsg\x1b[0m"},
        {"warn", tilo::log::warn_text, true, tlv::MARK_WARN, "[\x1b[93mWARN\x1b[0m] msg"},
        {"info", tilo::log::info_text, false, tlv::MARK_INFO, "[\x1b[93mINFO\x1b[0m] msg"},
        {"simple", tilo::log::simple_text, false, {}, "msg"},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.op);
        ConsoleCapture cap;
        RecordingChannel ch;
        f.call(&ch, QStringLiteral("msg"));
        // lines follows on_err; the opposite stream must stay empty, as the next checks require.
        const auto& lines = f.on_err ? cap.err() : cap.out();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0], f.console);
        EXPECT_EQ((f.on_err ? cap.out() : cap.err()).size(), 0);
        // On the channel the text carries only the mark prefix, with no escape sequences.
        const QStringList& emitted = f.on_err ? ch.err : ch.out;
        ASSERT_EQ(emitted.size(), 1);
        EXPECT_EQ(emitted[0], f.prefix + QStringLiteral("msg"));
        EXPECT_TRUE((f.on_err ? ch.out : ch.err).isEmpty());
    }
}

TEST(MessageLog, JoinsArgumentsWithBlanksAndWorksWithoutChannel) {
    ConsoleCapture cap;
    RecordingChannel ch;
    // Arguments are joined with one blank: 'a' and 3 give 'a 3'.
    tilo::log::ok(&ch, "a", 3);
    EXPECT_EQ(ch.out, QStringList{tlv::MARK_OK + QStringLiteral("a 3")});
    EXPECT_EQ(cap.out().value(0), QByteArray("[ \x1b[92mOK\x1b[0m ] a 3"));

    // A null channel only drops the channel message; the console still gets the line. An exception
    // shows its what() text, 2.5 prints as written and true as True.
    tilo::log::ko(nullptr, std::runtime_error("boom"), QStringLiteral("x"), 2.5, true);
    EXPECT_EQ(cap.err().value(0), QByteArray("[ \x1b[91mKO\x1b[0m ] boom x 2.5 True"));
}

TEST(MessageLog, ConcurrentLinesNeverInterleave) {
    // Real descriptors: a pipe stands in for the log file.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = dup(STDOUT_FILENO);
    // Standard output now writes into the pipe; saved keeps the real one for restoring.
    dup2(fds[1], STDOUT_FILENO);
    std::thread reader_thread;
    QByteArray all;
    // The reader drains the pipe while the writers run, so they never block on a full pipe.
    reader_thread = std::thread([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            all.append(buf, n);
    });
    std::vector<std::thread> writers;
    // Each line is the thread number, a blank and 3000 x characters: 1 + 1 + 3000 = 3002 bytes.
    const QString long_text(3000, QLatin1Char('x'));
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                tilo::log::simple(nullptr, t, long_text);
        });
    for (auto& w : writers)
        w.join();
    // Restoring stdout and then closing fds[1] leaves no write end open, so the reader's read
    // returns 0 and its loop ends.
    dup2(saved, STDOUT_FILENO);
    close(fds[1]);
    reader_thread.join();
    close(fds[0]);
    const auto lines = all.split('\n');
    int count = 0;
    for (const auto& l : lines) {
        if (l.isEmpty())
            continue;
        ++count;
        ASSERT_EQ(l.size(), 3002) << "a line was torn";
    }
    // 4 threads × 200 lines = 800 whole lines.
    EXPECT_EQ(count, 800);
}

TEST(JobChannelWaits, SleepReturnsAtOnceOnCancelAndRunsHooks) {
    RecordingChannel ch;
    int killed = 0;
    // The hook lives for the whole test, so it is registered when the cancel arrives and must run
    // exactly once.
    tilo::CancelHook hook(&ch, [&] { ++killed; });
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ch.cancel();
    });
    // An hour-long sleep: only the cancel can end it before the test program's time limit.
    EXPECT_FALSE(tilo::sleep_ms(&ch, 3600000));
    canceller.join();
    EXPECT_EQ(killed, 1);
    EXPECT_TRUE(ch.cancelled());
    // A hook added after the cancel runs at once.
    int late = 0;
    // On an already cancelled channel the hook runs inside add_cancel_hook, before it returns.
    ch.add_cancel_hook([&] { ++late; });
    EXPECT_EQ(late, 1);
}
