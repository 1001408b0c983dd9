#pragma once
// The job runner: every tool runs as a work function in a thread of its own,
// shown by a job card in the jobs area.

#include "tilo/job_channel.h"

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QMainWindow;
class TlvJobWidget;
class TlvMessageModel;

// What a job thread hands to its card, in emission order.
struct TlvJobEvent {
    enum Kind { Progress, Status, Stdout, Stderr, Finished } kind;
    int value = 0;
    QString text;
};

// The queue between one job thread and its card. Once detached (cancel), nothing more arrives.
class TlvJobFeed {
public:
    explicit TlvJobFeed(QPointer<QObject> receiver, std::function<void()> wake);
    void push(TlvJobEvent e);
    std::vector<TlvJobEvent> take();
    void detach();
    bool detached() const { return _detached.load(); }

private:
    std::mutex _m;
    std::vector<TlvJobEvent> _events;
    bool _wake_pending = false;
    std::atomic<bool> _detached{false};
    QPointer<QObject> _receiver;
    std::function<void()> _wake;
};

class TlvWorker : public QObject {
    Q_OBJECT
public:
    using WorkFn = std::function<bool(tilo::JobChannel*)>;
    TlvWorker(WorkFn fn, int idx, QString name, std::shared_ptr<TlvJobFeed> feed);
    ~TlvWorker() override;

    // Runs in the job's thread.
    void run();
    // Marks the job's channel cancelled: a work function not called yet is never called, a
    // running one sees the flag at its next look and its cancel hooks run at once.
    void terminate();
    tilo::JobChannel* channel() const { return _channel.get(); }

Q_SIGNALS:
    void terminate_signal();

private:
    WorkFn _fn;
    int _idx;
    QString _name;
    std::shared_ptr<TlvJobFeed> _feed;
    std::unique_ptr<tilo::JobChannel> _channel;
};

class TlvCollapsible : public QWidget {
    Q_OBJECT
public:
    explicit TlvCollapsible(QWidget* parent = nullptr);
    void append(const QString& text);
    void append_batch(const QStringList& texts);
    QPushButton* toggle() const { return _toggle; }
    QListView* view() const { return _view; }
    TlvMessageModel* model() const { return _model; }

private:
    QPushButton* _toggle;
    QListView* _view;
    TlvMessageModel* _model;
};

class TlvJobBox : public QFrame {
    Q_OBJECT
public:
    explicit TlvJobBox(QWidget* parent = nullptr);
};

class TlvProcess;

class TlvJobWidget : public QWidget {
    Q_OBJECT
public:
    TlvJobWidget(TlvProcess* runner, int idx, QString name);

    int idx;
    QString name;
    std::optional<bool> success;
    QString error_buffer;

    void stdout_msg(const QString& text);
    void stderr_msg(const QString& text);
    void update(const QString& text);
    void progress(int value);
    void cancel();
    void finished(bool result);
    void clear();

    QLabel* title_label() const { return _title; }
    QLabel* status_label() const { return _status; }
    QPushButton* cancel_button() const { return _cancel; }
    QPushButton* clear_button() const { return _clear; }
    QProgressBar* progress_bar() const { return _bar; }
    TlvCollapsible* details() const { return _details; }

private:
    friend class TlvProcess;
    void attach(std::shared_ptr<TlvJobFeed> feed, std::function<void()> callback);
    void drain();

    TlvProcess* _runner;
    QLabel* _title;
    QLabel* _status;
    QPushButton* _cancel;
    QPushButton* _clear;
    QProgressBar* _bar;
    TlvCollapsible* _details;
    std::shared_ptr<TlvJobFeed> _feed;
    std::function<void()> _callback;
    qint64 _last_drain_ms = 0;
    bool _drain_timer_pending = false;
};

// How a job ended, told once its thread has really stopped.
enum class TlvJobOutcome { Succeeded, Failed, Cancelled };

class TlvProcess : public QObject {
    Q_OBJECT
public:
    TlvProcess(QWidget* window, QVBoxLayout* jobs_layout, QScrollArea* scroll);
    ~TlvProcess() override;

    int run_count = 0;

    // The work is a plain function of the job channel: a page captures what its form
    // gathered, so the route from the form to the work reads in one place.
    int add(const QString& name, std::function<void()> callback, TlvWorker::WorkFn fn);

    // True while the job runs as its card tells it: false once it has ended or was cancelled.
    bool is_running(int idx) const;
    // True until the job's thread has stopped, also after a cancel: what must not overlap
    // with a job (a second mirror, the next encoder) waits for this to turn false.
    bool is_working(int idx) const;
    bool was_successful(int idx) const;
    void cancel(int idx);
    void clear(int idx);
    void clear_all();
    void scroll_to_bottom();

    TlvJobWidget* card(int idx) const;
    // Cancels every running job at once and waits for them together, at most `grace_ms` in
    // all: used when the window closes.
    void shutdown(int grace_ms = 5000);

Q_SIGNALS:
    // On the interface thread, once per job, when its thread has stopped.
    void ended(int idx, TlvJobOutcome outcome);

private:
    friend class TlvJobWidget;
    void work_returned(int idx, bool result);
    void thread_stopped(int idx);

    enum class State { Running, Returned, Cancelled };
    struct Job {
        QPointer<QThread> thread;
        TlvWorker* worker = nullptr; // deleted once the thread has stopped
        TlvJobWidget* card = nullptr;
        std::shared_ptr<TlvJobFeed> feed;
        State state = State::Running;
        bool result = false;
        bool stopped = false; // the thread has ended
    };
    const Job* job(int idx) const;

    QWidget* _window;
    QVBoxLayout* _layout;
    QScrollArea* _scroll;
    std::vector<Job> _jobs;
};
