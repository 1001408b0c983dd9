/*
 * Runs each job's work function on a thread of its own and shows it on a card in the jobs area.
 * The worker's channel pushes progress, status, output and finish events into a feed shared with
 * the card. The first push after each take posts a queued wake to the card, which drains the feed
 * at most once every 50 ms and batches output rows into its collapsible list. TlvProcess records,
 * per job index, when the card has taken the result and when the thread has stopped. It emits
 * `ended` once both have happened, or once the thread of a cancelled job stops. Cancelling
 * detaches the feed before flagging the channel, so a cancelled card receives nothing more.
 */
#include "shell/job_runner.h"

#include "shell/dialogs.h"
#include "shell/message_model.h"
#include "tilo/constants.h"
#include "tilo/log.h"
#include "tilo/trace.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cxxabi.h>
#include <typeinfo>

// ---- feed ----------------------------------------------------------------------------------

TlvJobFeed::TlvJobFeed(QPointer<QObject> receiver, std::function<void()> wake)
    : _receiver(std::move(receiver)), _wake(std::move(wake)) {}

// Wakes are coalesced: only the first event after a take posts a wake, so a burst of thousands of
// events costs one queued call until the card drains again.
void TlvJobFeed::push(TlvJobEvent e) {
    bool wake = false;
    {
        std::lock_guard lock(_m);
        // After detach, events are dropped here, including the worker's Finished event, so a
        // cancelled job never reaches work_returned.
        if (_detached)
            return;
        _events.push_back(std::move(e));
        if (!_wake_pending) {
            _wake_pending = true;
            wake = true;
        }
    }
    // The wake is posted outside the lock and queued on the receiver, so the drain runs on the
    // receiver's thread, not the job thread.
    if (wake && _receiver)
        QMetaObject::invokeMethod(_receiver.data(), _wake, Qt::QueuedConnection);
}

std::vector<TlvJobEvent> TlvJobFeed::take() {
    std::lock_guard lock(_m);
    // Resetting the flag under the same lock as the swap means a push that lands after this take
    // posts a fresh wake.
    _wake_pending = false;
    return std::exchange(_events, {});
}

void TlvJobFeed::detach() {
    std::lock_guard lock(_m);
    _detached = true;
    // Events queued but not yet taken are discarded as well.
    _events.clear();
}

// ---- worker ------------------------------------------------------------------------------------

namespace {

constexpr int JOB_BOX_HEIGHT = 500;
// Messages reach a card at most this often, so a job that logs every file
// never floods the interface thread.
constexpr int JOB_DELIVERY_MS = 50;

class WorkerChannel : public tilo::JobChannel {
public:
    WorkerChannel(int idx, std::shared_ptr<TlvJobFeed> feed)
        : JobChannel(idx), _feed(std::move(feed)) {}

protected:
    // Each channel call becomes one feed event; progress carries its number in `value`, the other
    // kinds carry their text.
    void emit_progress(int v) override { _feed->push({TlvJobEvent::Progress, v, {}}); }
    void emit_status(const QString& t) override { _feed->push({TlvJobEvent::Status, 0, t}); }
    void emit_stdout(const QString& t) override { _feed->push({TlvJobEvent::Stdout, 0, t}); }
    void emit_stderr(const QString& t) override { _feed->push({TlvJobEvent::Stderr, 0, t}); }

private:
    std::shared_ptr<TlvJobFeed> _feed;
};

QString demangle(const char* name) {
    // __cxa_demangle returns a malloc'd buffer and sets status 0 on success; on failure the
    // mangled name is used as it stands, and free on a null buffer does nothing.
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && d ? d : name);
    std::free(d);
    return out;
}

// Where the work failed: the stack recorded when the exception was thrown, innermost first,
// from the throwing function out to the work function (the runner's own frames left out).
QString where(const QString& job, const QString& type) {
    // Builds text such as "Traceback: job 'X' failed with std::runtime_error", followed by one "
    // at" line for each recorded frame.
    QString out = QStringLiteral("Traceback: job '%1' failed with %2").arg(job, type);
    for (const QString& frame : tilo::trace::last_throw(QStringLiteral("TlvWorker::run")))
        if (!frame.startsWith(QLatin1String("TlvProcess::add<")))
            out += QStringLiteral("\n  at ") + frame;
    return out;
}

} // namespace

TlvWorker::TlvWorker(WorkFn fn, int idx, QString name, std::shared_ptr<TlvJobFeed> feed)
    : _fn(std::move(fn)), _idx(idx), _name(std::move(name)), _feed(std::move(feed)),
      _channel(std::make_unique<WorkerChannel>(idx, _feed)) {
    // Direct connection: terminate runs at once in the emitting thread, because the job thread is
    // inside run and has no event loop that could take a queued call.
    connect(this, &TlvWorker::terminate_signal, this, &TlvWorker::terminate, Qt::DirectConnection);
}

TlvWorker::~TlvWorker() = default;

void TlvWorker::terminate() {
    _channel->cancel();
}

void TlvWorker::run() {
    bool result = false;
    // A job cancelled before its thread started never calls its work function; it goes straight to
    // the Finished push with false.
    if (!_channel->cancelled()) {
        const tilo::JobChannel::Scope scope(_channel.get());
        try {
            result = _fn(_channel.get());
        } catch (const tilo::JobCancelled&) {
            result = false; // nothing more reaches a cancelled card
        } catch (const std::exception& e) {
            // The exception text and then a traceback are sent as two stderr messages, so both end
            // up in the card's error box.
            _channel->stderr_msg(QString::fromUtf8(e.what()));
            _channel->stderr_msg(where(_name, demangle(typeid(e).name())));
            result = false;
        } catch (...) {
            _channel->stderr_msg(QStringLiteral("Unknown error"));
            _channel->stderr_msg(where(_name, QStringLiteral("an unknown exception")));
            result = false;
        }
    }
    _fn = nullptr; // release what the job captured
    // Finished is pushed on every path; for a cancelled job the detached feed drops it.
    _feed->push({TlvJobEvent::Finished, result ? 1 : 0, {}});
}

// ---- collapsible, box -------------------------------------------------------------------------

TlvCollapsible::TlvCollapsible(QWidget* parent) : QWidget(parent) {
    setStyleSheet(
        QStringLiteral("QWidget { color: white; background-color: black; border: none; }"
                       " QPushButton { color: white; background-color: rgb(45, 45, 45); }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Checkable, so the toggled handler gets the new state directly and the arrow and label follow
    // it.
    _toggle = new QPushButton(QStringLiteral("\u25B6 Show details..."));
    _toggle->setCheckable(true);
    _model = new TlvMessageModel(this);
    _view = new QListView;
    _view->setModel(_model);
    _view->setUniformItemSizes(true);
    _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The list starts hidden; the toggle shows it, and append_batch only scrolls it while it is
    // visible.
    _view->hide();
    layout->addWidget(_toggle);
    layout->addWidget(_view, 1);
    layout->addStretch();
    connect(_toggle, &QPushButton::toggled, this, [this](bool on) {
        _view->setVisible(on);
        _toggle->setText(on ? QStringLiteral("\u25BC Hide details...")
                            : QStringLiteral("\u25B6 Show details..."));
        // Opening jumps to the latest rows, since while the list was hidden no append could scroll
        // it.
        if (on)
            _view->scrollToBottom();
    });
}

void TlvCollapsible::append(const QString& text) {
    append_batch({text});
}

void TlvCollapsible::append_batch(const QStringList& texts) {
    // A message of several lines (a trace) takes one row per line, so it shows whole while
    // every row keeps one line's height: uniform rows are what keeps 100,000 of them cheap.
    QStringList kept;
    for (const auto& t : texts) {
        // Empty messages add no row.
        if (t.isEmpty())
            continue;
        if (!t.contains(QLatin1Char('\n'))) {
            kept << t;
            continue;
        }
        QStringList lines = t.split(QLatin1Char('\n'));
        // Trailing newlines add no blank rows: "a\nb\n" splits into "a", "b", "" and keeps "a" and
        // "b".
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        kept << lines;
    }
    if (kept.isEmpty())
        return;
    // Follow the tail only when the user has not scrolled up to read.
    auto* bar = _view->verticalScrollBar();
    // Measured before appending, because the append raises the maximum; within 2 of the end still
    // counts as following the tail.
    const bool at_end = bar->value() >= bar->maximum() - 2;
    _model->append(kept);
    if (_view->isVisible() && at_end)
        _view->scrollToBottom();
}

TlvJobBox::TlvJobBox(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Box);
    // Caps the card's height so an open details list scrolls inside the card rather than
    // stretching it.
    setMaximumHeight(JOB_BOX_HEIGHT);
    setStyleSheet(QStringLiteral(
        "TlvJobBox { color: white; background-color: rgb(45, 45, 45); border-radius: 10px; }"
        " QLabel, QTextEdit, QLineEdit { color: white; border: none; }"
        " QWidget { color: white; text-align: left; }"
        " QPushButton { color: white; background-color: rgb(0, 0, 0); padding: 5px;"
        " border-radius: 5px; }"));
}

// ---- card ------------------------------------------------------------------------------------

TlvJobWidget::TlvJobWidget(TlvProcess* runner, int idx_, QString name_)
    : idx(idx_), name(std::move(name_)), _runner(runner) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = new TlvJobBox;
    outer->addWidget(box);
    auto* layout = new QVBoxLayout(box);

    auto* header = new QHBoxLayout;
    // The title starts with the running mark; finished swaps it for the ok or failed mark.
    _title = new QLabel(tlv::MARK_RUNNING + name);
    // A long name (a full path) is cut at the card's edge rather than widening every card and
    // pushing the Cancel and Clear buttons out of sight; the whole name stays in the tooltip.
    _title->setMinimumWidth(1);
    _title->setToolTip(name);
    _cancel = new QPushButton(QStringLiteral("Cancel"));
    _clear = new QPushButton(QStringLiteral("Clear"));
    // Clear stays hidden until the job is cancelled or finished, and then replaces Cancel.
    _clear->hide();
    header->addWidget(_title);
    header->addStretch();
    header->addWidget(_cancel);
    header->addWidget(_clear);
    layout->addLayout(header);

    _status = new QLabel;
    _status->setWordWrap(true);
    layout->addWidget(_status);

    _details = new TlvCollapsible;
    // The details area appears with the first message, so a job with no output shows no toggle.
    _details->hide();
    layout->addWidget(_details, 1);
    layout->addStretch();

    _bar = new QProgressBar;
    // A 0..0 range draws a busy indicator until the first progress call.
    _bar->setRange(0, 0);
    layout->addWidget(_bar);

    connect(_cancel, &QPushButton::clicked, this, &TlvJobWidget::cancel);
    connect(_clear, &QPushButton::clicked, this, &TlvJobWidget::clear);
}

void TlvJobWidget::stdout_msg(const QString& text) {
    _details->append(text);
    _details->show();
}

void TlvJobWidget::stderr_msg(const QString& text) {
    stdout_msg(text);
    // Collected for the error box that finished shows when the buffer holds more than whitespace.
    error_buffer += text + QLatin1Char('\n');
}

void TlvJobWidget::update(const QString& text) {
    _status->setText(text);
}

void TlvJobWidget::progress(int value) {
    // Any progress call makes the bar determinate; a value outside 0..100, such as 150, changes
    // the range but keeps the bar's previous value.
    _bar->setRange(0, 100);
    if (value >= 0 && value <= 100)
        _bar->setValue(value);
}

void TlvJobWidget::cancel() {
    _cancel->hide();
    _clear->show();
    // The runner ignores a job that is no longer running, so clicking Cancel after the result was
    // taken only swaps the buttons.
    _runner->cancel(idx);
}

void TlvJobWidget::clear() {
    hide();
}

void TlvJobWidget::finished(bool result) {
    // The completion callback does not wait for the error box to be closed.
    if (_callback)
        QTimer::singleShot(0, _runner, std::exchange(_callback, nullptr));
    // Marks the job returned before the error box is shown, so is_running is already false while
    // the box is open.
    _runner->work_returned(idx, result);
    if (!error_buffer.trimmed().isEmpty())
        TlvDialogs::current().message(TlvDialogs::Box::JobError, error_buffer, window());
    _title->setText((result ? tlv::MARK_OK : tlv::MARK_KO) + name);
    // The log file keeps how each job ended, as its card shows it.
    tilo::log::simple(nullptr, _title->text());
    // A failed job resets the bar to 0 rather than leaving it at its last value.
    progress(result ? 100 : 0);
    _cancel->hide();
    _clear->show();
    success = result;
}

void TlvJobWidget::attach(std::shared_ptr<TlvJobFeed> feed, std::function<void()> callback) {
    _feed = std::move(feed);
    _callback = std::move(callback);
}

void TlvJobWidget::drain() {
    if (!_feed)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Throttle: with the last drain at 1000 ms and now at 1030, one timer is set for 20 ms later;
    // further wakes in that window add no second timer.
    if (now - _last_drain_ms < JOB_DELIVERY_MS) {
        if (!_drain_timer_pending) {
            _drain_timer_pending = true;
            QTimer::singleShot(int(JOB_DELIVERY_MS - (now - _last_drain_ms)), this, [this] {
                _drain_timer_pending = false;
                drain();
            });
        }
        return;
    }
    _last_drain_ms = now;
    auto events = _feed->take();
    QStringList batch;
    auto flush = [&] {
        if (!batch.isEmpty()) {
            _details->append_batch(batch);
            batch.clear();
        }
    };
    for (auto& e : events) {
        // A detach that happens partway through this loop drops the remaining events, and the rows
        // batched so far are not flushed.
        if (_feed->detached())
            return;
        switch (e.kind) {
        case TlvJobEvent::Stdout:
            batch << e.text;
            _details->show();
            break;
        case TlvJobEvent::Stderr:
            batch << e.text;
            _details->show();
            error_buffer += e.text + QLatin1Char('\n');
            break;
        case TlvJobEvent::Status:
            update(e.text);
            break;
        case TlvJobEvent::Progress:
            progress(e.value);
            break;
        case TlvJobEvent::Finished:
            // Pending rows are flushed first, so they show before the error box and the title's
            // end mark.
            flush();
            finished(e.value != 0);
            break;
        }
    }
    flush();
}

// ---- runner ---------------------------------------------------------------------------------

TlvProcess::TlvProcess(QWidget* window, QVBoxLayout* jobs_layout, QScrollArea* scroll)
    : QObject(window), _window(window), _layout(jobs_layout), _scroll(scroll) {}

TlvProcess::~TlvProcess() {
    shutdown();
}

int TlvProcess::add(const QString& name, std::function<void()> callback, TlvWorker::WorkFn fn) {
    // The new job's index is run_count; _jobs[idx] stays this job only while run_count changes
    // nowhere but here, one step per push_back.
    const int idx = run_count;
    auto* card = new TlvJobWidget(this, idx, name);
    if (_layout)
        _layout->addWidget(card);
    // The wake runs queued and may arrive after the card is gone; the guard turns such a wake into
    // nothing.
    QPointer<TlvJobWidget> guard(card);
    auto feed = std::make_shared<TlvJobFeed>(QPointer<QObject>(card), [guard] {
        if (guard)
            guard->drain();
    });
    card->attach(feed, std::move(callback));

    auto* worker = new TlvWorker(std::move(fn), idx, name, feed);
    // The thread runs the worker without an event loop; the worker object belongs to the interface
    // thread, which deletes it later.
    auto* thread = QThread::create([worker] { worker->run(); });
    thread->setParent(_window);
    thread->setObjectName(QStringLiteral("job-%1").arg(idx));
    // Queued back onto the runner, so thread_stopped runs on the interface thread, after the
    // worker has returned from run.
    connect(
        thread, &QThread::finished, this, [this, idx] { thread_stopped(idx); },
        Qt::QueuedConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    // The entry is stored before the thread starts, so a very short job cannot reach
    // thread_stopped or the card before its Job exists.
    _jobs.push_back({thread, worker, card, feed});

    // Delayed so that the layout has grown by the new card before the scroll area moves to its
    // end.
    QTimer::singleShot(200, this, &TlvProcess::scroll_to_bottom);
    thread->start();
    run_count = idx + 1;
    return idx;
}

const TlvProcess::Job* TlvProcess::job(int idx) const {
    // Out-of-range indices, negative ones included, give null rather than indexing past the
    // vector.
    return idx >= 0 && idx < static_cast<int>(_jobs.size()) ? &_jobs[static_cast<size_t>(idx)]
                                                            : nullptr;
}

bool TlvProcess::is_running(int idx) const {
    const Job* j = job(idx);
    return j && j->state == State::Running;
}

bool TlvProcess::is_working(int idx) const {
    const Job* j = job(idx);
    return j && !j->stopped;
}

bool TlvProcess::was_successful(int idx) const {
    const Job* j = job(idx);
    // True as soon as the card has taken a good result, even while the thread is still ending.
    return j && j->state == State::Returned && j->result;
}

// The card has taken the work's result (on the interface thread).
void TlvProcess::work_returned(int idx, bool result) {
    // Unchecked index: only a card calls this, with the index it was built with.
    auto& j = _jobs[static_cast<size_t>(idx)];
    // A cancelled job keeps its Cancelled state, even if a result is taken later.
    if (j.state != State::Running)
        return;
    j.state = State::Returned;
    j.result = result;
    // If the thread already stopped, `ended` is due now; otherwise thread_stopped emits it when
    // the thread ends.
    if (j.stopped)
        Q_EMIT ended(idx, result ? TlvJobOutcome::Succeeded : TlvJobOutcome::Failed);
}

// The job's thread has ended. A result still waiting in the card's feed (deliveries are
// spaced out) is told by work_returned when the card takes it.
void TlvProcess::thread_stopped(int idx) {
    auto& j = _jobs[static_cast<size_t>(idx)];
    // A thread that shutdown already waited for is marked stopped there, so this call returns
    // early and emits nothing.
    if (j.stopped)
        return;
    j.stopped = true;
    // Safe to delete here: the thread has left run, so nothing touches the worker any more.
    delete std::exchange(j.worker, nullptr);
    if (j.state == State::Cancelled)
        Q_EMIT ended(idx, TlvJobOutcome::Cancelled);
    else if (j.state == State::Returned)
        Q_EMIT ended(idx, j.result ? TlvJobOutcome::Succeeded : TlvJobOutcome::Failed);
}

void TlvProcess::cancel(int idx) {
    if (!is_running(idx))
        return;
    auto& j = _jobs[static_cast<size_t>(idx)];
    j.state = State::Cancelled;
    // Detaching before flagging the channel keeps anything the work emits while it winds down from
    // reaching the card.
    j.feed->detach();
    // After the thread stopped the worker is gone; the state change and detach still apply.
    if (j.worker)
        Q_EMIT j.worker->terminate_signal();
}

void TlvProcess::clear(int idx) {
    if (const Job* j = job(idx))
        j->card->clear();
}

void TlvProcess::clear_all() {
    // Running cards stay; finished or cancelled ones are hidden.
    for (int i = 0; i < run_count; ++i)
        if (!is_running(i))
            clear(i);
}

void TlvProcess::scroll_to_bottom() {
    if (_scroll)
        _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum());
}

TlvJobWidget* TlvProcess::card(int idx) const {
    const Job* j = job(idx);
    return j ? j->card : nullptr;
}

void TlvProcess::shutdown(int grace_ms) {
    for (int i = 0; i < run_count; ++i)
        cancel(i);
    // One deadline shared by all the waits: three stuck jobs with the default grace wait at most
    // 5000 ms in total, not 15000.
    QDeadlineTimer deadline(grace_ms);
    for (auto& j : _jobs) {
        if (j.stopped || !j.thread)
            continue;
        if (j.thread->wait(deadline)) {
            // Marked stopped here so that the queued thread_stopped, if it runs, returns early and
            // emits no `ended`.
            j.stopped = true;
            delete std::exchange(j.worker, nullptr);
            continue;
        }
        // A job that ignores its cancel within the grace time is left to the exiting process
        // rather than destroyed while it runs.
        j.thread->setParent(nullptr);
        j.thread.clear();
        j.worker = nullptr;
    }
}
