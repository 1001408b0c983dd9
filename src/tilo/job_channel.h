#pragma once
// The job channel (`ui`): how a work function reports to its job card.
// A null pointer stands for TLV_NO_PIPE: console only.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>

namespace tilo {

class JobChannel {
public:
    explicit JobChannel(int thread_index) : _thread(thread_index) {}
    virtual ~JobChannel() = default;
    JobChannel(const JobChannel&) = delete;
    JobChannel& operator=(const JobChannel&) = delete;

    int thread() const { return _thread; }

    // Percentage of work done; fractions are cut to their whole part.
    void progress(double percent) { emit_progress(static_cast<int>(percent)); }
    void status(const QString& text) { emit_status(text); }
    void stdout_msg(const QString& text) { emit_stdout(text); }
    void stderr_msg(const QString& text) { emit_stderr(text); }

    bool cancelled() const { return _cancelled.load(std::memory_order_acquire); }

    // Marks the channel cancelled, wakes every wait and runs the cancel hooks
    // (a child process registered here is killed by its hook).
    void cancel();

    // Sleeps for `ms` unless the job is cancelled first; returns false when cancelled.
    bool sleep_ms(std::int64_t ms);

    // A hook runs once when the job is cancelled (at once when it already is).
    // Returns a token for remove_cancel_hook.
    int add_cancel_hook(std::function<void()> hook);
    // Once this returns, the hook is not running and never will.
    void remove_cancel_hook(int token);

    // The channel of the job that runs on this thread, if any: readers deep below a work
    // function (a database query) stop early on cancel without the channel being passed down.
    static JobChannel* current();
    // Makes `ui` the current channel of this thread while it lives.
    class Scope {
    public:
        explicit Scope(JobChannel* ui);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        JobChannel* _previous;
    };

protected:
    virtual void emit_progress(int value) = 0;
    virtual void emit_status(const QString& text) = 0;
    virtual void emit_stdout(const QString& text) = 0;
    virtual void emit_stderr(const QString& text) = 0;

private:
    int _thread;
    std::atomic<bool> _cancelled{false};
    std::mutex _mutex;
    // Held while cancel hooks run, so that removing a hook waits for a running one.
    std::mutex _hook_run;
    std::condition_variable _wake;
    std::map<int, std::function<void()>> _hooks;
    int _next_hook = 0;
};

// A channel that shows nothing: it carries only the cancel of work that no card follows
// (a notification sent in the background).
class CancelChannel : public JobChannel {
public:
    CancelChannel() : JobChannel(-1) {}

protected:
    void emit_progress(int) override {}
    void emit_status(const QString&) override {}
    void emit_stdout(const QString&) override {}
    void emit_stderr(const QString&) override {}
};

// Sleeps on the channel when there is one (cancellable), otherwise plainly.
// Returns false when the job was cancelled during the wait.
bool sleep_ms(JobChannel* ui, std::int64_t ms);
inline bool cancelled(const JobChannel* ui) {
    return ui && ui->cancelled();
}
// The card's status line and progress bar: work also runs without a card (a null channel),
// and then they show nowhere.
inline void status(JobChannel* ui, const QString& text) {
    if (ui)
        ui->status(text);
}
inline void progress(JobChannel* ui, double percent) {
    if (ui)
        ui->progress(percent);
}
// A line for the card alone, where the console shows the same news in its own form.
inline void card_line(JobChannel* ui, const QString& text) {
    if (ui)
        ui->stdout_msg(text);
}

// Thrown by check_cancelled: unwinds a cancelled job from deep inside its work. The job
// runner and the command line end the job quietly on it.
struct JobCancelled : std::exception {
    const char* what() const noexcept override { return "The job was cancelled."; }
};
inline void check_cancelled(const JobChannel* ui) {
    if (cancelled(ui))
        throw JobCancelled();
}

// Runs `hook` on cancel while this guard lives: the RAII form for child processes.
class CancelHook {
public:
    CancelHook(JobChannel* ui, std::function<void()> hook);
    ~CancelHook();
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

private:
    JobChannel* _ui;
    int _token = -1;
};

} // namespace tilo
