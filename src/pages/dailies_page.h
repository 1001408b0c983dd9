#pragma once
// The dailies page: library syncs, LTO check and the FFmpeg tools with their queue, which
// feeds conversions to the job runner strictly one after another.

#include "processes/ffmpeg.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <variant>
#include <vector>

class TlvActionButton;
class TlvProcess;
enum class TlvJobOutcome;
class TlvSettingsWindow;
class TlvStatusBar;

class TlvDailiesPage : public QWidget {
    Q_OBJECT
public:
    TlvDailiesPage(TlvProcess* runner, TlvSettingsWindow* settings, TlvStatusBar* status_bar,
                   QWidget* parent = nullptr);
    ~TlvDailiesPage() override;

    // Completion callback of the sync and LTO jobs: the three lights show their real state again.
    void _release_status();
    // "Sync Resolve from Silverstack library": the job index, or -1 when nothing started.
    int _resolve_sync();

    // The queue as it stands (read-only views for the window and tests).
    int queue_pos() const { return _queue_pos; }
    int queue_len() const { return _queue_len; }
    int queue_size() const { return static_cast<int>(_queue.size()); }

private:
    // One entry of the queue: what its job hands FFmpeg, ready to run.
    using Entry = std::variant<processes::ffmpeg::ConvertParams, processes::ffmpeg::ConcatParams>;

    // Job index of the started sync, or -1 when nothing was started.
    int _daylight_sync();
    void _lto_check();
    void _ffmpeg_convert();
    void _ffmpeg_concat();
    void _add_to_queue(std::vector<Entry> entries);
    void _ffmpeg_queue();
    void _end_queue();

    bool ffmpeg_usable();
    QString start_folder() const;
    // "concat.txt" unless a waiting (or just started) concatenation still needs that list.
    QString free_list_path() const;
    // A job cancelled from its card never calls back: the queue moves on once its encoder
    // has really stopped, so that two never run side by side.
    void _job_ended(int idx, TlvJobOutcome outcome);

    // The main window's Run menu and F1 to F5 click these (by their object names).
    TlvActionButton* bt_daylight_sync;
    TlvActionButton* bt_resolve_sync;
    TlvActionButton* bt_lto_check;
    TlvActionButton* bt_ffmpeg_convert;
    TlvActionButton* bt_ffmpeg_concat;

    TlvProcess* _runner;
    TlvSettingsWindow* _settings;
    TlvStatusBar* _status_bar;

    // End-of-queue notifications on their way: each on a thread of its own, so that a hook
    // that does not answer never holds the window. Leaving the page cancels them.
    struct Notification;
    std::list<std::unique_ptr<Notification>> _notifications;
    void _notify(const QString& message, const QString& hook);

    std::deque<Entry> _queue;
    int _queue_pos = 0;
    int _queue_len = 0;
    QString _running_list; // the list of the concatenation running now, if any
    int _current_job = -1; // job index of the entry running now
    void (TlvDailiesPage::*_current_next)() = nullptr; // what follows it in the queue
};
