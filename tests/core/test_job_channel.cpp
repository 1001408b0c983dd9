// The race between a cancel and a guard that removes its hook.

#include "tilo/job_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace {

class QuietChannel : public tilo::JobChannel {
public:
    QuietChannel() : JobChannel(0) {}

protected:
    void emit_progress(int) override {}
    void emit_status(const QString&) override {}
    void emit_stdout(const QString&) override {}
    void emit_stderr(const QString&) override {}
};

long rounds() {
    const char* env = std::getenv("TLV_STRESS_ROUNDS");
    return env ? std::atol(env) : 1000000;
}

} // namespace

// A cancel on one thread while another thread's guard removes its hook: once the guard is
// gone, its hook (and whatever it captured) must never run.
TEST(JobChannel, NoHookRunsAfterItsGuardIsGone) {
    const long n = rounds();
    std::barrier sync(2);
    std::unique_ptr<QuietChannel> ch;
    std::atomic<bool> guard_gone{false};
    std::atomic<long> late_runs{0};
    std::thread canceller([&] {
        for (long i = 0; i < n; ++i) {
            sync.arrive_and_wait(); // round set up
            ch->cancel();
            sync.arrive_and_wait(); // round over
        }
    });
    std::optional<tilo::CancelHook> hook;
    for (long i = 0; i < n; ++i) {
        ch = std::make_unique<QuietChannel>();
        guard_gone = false;
        hook.emplace(ch.get(), [&] {
            if (guard_gone.load())
                ++late_runs;
        });
        sync.arrive_and_wait();
        hook.reset();
        guard_gone = true;
        sync.arrive_and_wait();
    }
    canceller.join();
    EXPECT_EQ(late_runs.load(), 0) << "of " << n << " rounds";
}
