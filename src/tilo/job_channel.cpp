#include "tilo/job_channel.h"

#include <thread>
#include <vector>

namespace tilo {

void JobChannel::cancel() {
    // The hooks run while _hook_run is held, and that lock is taken before they are picked:
    // a guard that removes its hook after this point waits until the hook has run, so no hook
    // ever runs after its guard (and what it captured) is gone.
    std::lock_guard run(_hook_run);
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(_mutex);
        if (_cancelled.exchange(true))
            return;
        for (auto& [token, hook] : _hooks)
            hooks.push_back(std::move(hook));
        _hooks.clear();
    }
    _wake.notify_all();
    for (auto& hook : hooks)
        hook();
}

bool JobChannel::sleep_ms(std::int64_t ms) {
    std::unique_lock lock(_mutex);
    _wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return cancelled(); });
    return !cancelled();
}

int JobChannel::add_cancel_hook(std::function<void()> hook) {
    {
        std::lock_guard lock(_mutex);
        if (!cancelled()) {
            _hooks.emplace(_next_hook, std::move(hook));
            return _next_hook++;
        }
    }
    hook();
    return -1;
}

void JobChannel::remove_cancel_hook(int token) {
    {
        std::lock_guard lock(_mutex);
        _hooks.erase(token);
    }
    // A hook already taken by cancel() may be running: wait until it is done.
    std::lock_guard run(_hook_run);
}

namespace {
thread_local JobChannel* current_channel = nullptr;
}

JobChannel* JobChannel::current() {
    return current_channel;
}

JobChannel::Scope::Scope(JobChannel* ui) : _previous(current_channel) {
    current_channel = ui;
}

JobChannel::Scope::~Scope() {
    current_channel = _previous;
}

bool sleep_ms(JobChannel* ui, std::int64_t ms) {
    if (ui)
        return ui->sleep_ms(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

CancelHook::CancelHook(JobChannel* ui, std::function<void()> hook) : _ui(ui) {
    if (_ui)
        _token = _ui->add_cancel_hook(std::move(hook));
}

CancelHook::~CancelHook() {
    if (_ui && _token >= 0)
        _ui->remove_cancel_hook(_token);
}

} // namespace tilo
