/*
 * Builds the dailies page's column of action buttons, hands the sync and LTO work to their tools,
 * and runs an FFmpeg queue of conversions and concatenations. Entries from the convert and concat
 * dialogs go through _add_to_queue. When the queue was idle, _ffmpeg_queue pops the front entry,
 * hands it to the job runner and records the job index and the member function that follows it.
 * The job's completion callback, or _job_ended when the job is cancelled, clears that record and
 * calls the follower, so entries run one at a time. _end_queue either resumes when entries arrived
 * late or sends the end notification on a thread of its own and resets the counters.
 */
#include "pages/dailies_page.h"

#include "pages/daylight_ui.h"
#include "pages/lto_ui.h"
#include "pages/resolve_ui.h"
#include "pages/silverstack_ui.h"
#include "processes/ffmpeg.h"
#include "processes/resolve.h"
#include "shell/buttons.h"
#include "shell/dialogs.h"
#include "shell/forms.h"
#include "shell/job_runner.h"
#include "shell/logo.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "shell/tlv.h"
#include "tilo/job_channel.h"
#include "tilo/sms.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <set>
#include <thread>

namespace ff = processes::ffmpeg;

namespace {

// Both file choosers use this filter, so other extensions can still be reached only by typing a
// name.
const QString VIDEO_FILTER = QStringLiteral("Video files (*.mov *.mp4 *.mkv *.wmv *.avi)");
// The first list name free_list_path tries; later names are numbered from 2 upward.
const QString LIST_NAME = QStringLiteral("concat.txt");

} // namespace

// The channel lets the destructor abort the send. The thread sets done once the send returns or
// throws, so joining a thread whose flag is set does not block.
struct TlvDailiesPage::Notification {
    tilo::CancelChannel channel;
    std::atomic<bool> done{false};
    std::thread thread;
};

// The runner's ended signal is connected first, so that a queue job cancelled from its card still
// moves the queue on.
TlvDailiesPage::TlvDailiesPage(TlvProcess* runner, TlvSettingsWindow* settings,
                               TlvStatusBar* status_bar, QWidget* parent)
    : QWidget(parent), _runner(runner), _settings(settings), _status_bar(status_bar) {
    connect(_runner, &TlvProcess::ended, this, &TlvDailiesPage::_job_ended);
    auto* row = new QHBoxLayout(this);
    auto* column = new QVBoxLayout;
    row->addLayout(column);

    // The sync and LTO handlers are attached by their own tools.
    bt_daylight_sync =
        new TlvActionButton(QStringLiteral("Sync Daylight from Silverstack library"));
    bt_resolve_sync = new TlvActionButton(QStringLiteral("Sync Resolve from Silverstack library"));
    bt_lto_check = new TlvActionButton(QStringLiteral("Compare LTO checksums with Silverstack"));
    bt_ffmpeg_convert = new TlvActionButton(QStringLiteral("Convert video files (ffmpeg)"));
    bt_ffmpeg_concat = new TlvActionButton(QStringLiteral("Concatenate video files (ffmpeg)"));
    // The main window's Run menu finds the buttons by these names.
    for (auto [button, name] :
         {std::pair<QPushButton*, const char*>{bt_daylight_sync, "bt_daylight_sync"},
          {bt_resolve_sync, "bt_resolve_sync"},
          {bt_lto_check, "bt_lto_check"},
          {bt_ffmpeg_convert, "bt_ffmpeg_convert"},
          {bt_ffmpeg_concat, "bt_ffmpeg_concat"}}) {
        button->setObjectName(QString::fromLatin1(name));
        column->addWidget(button);
    }
    connect(bt_daylight_sync, &QPushButton::clicked, this, [this] { _daylight_sync(); });
    connect(bt_resolve_sync, &QPushButton::clicked, this, [this] { _resolve_sync(); });
    connect(bt_lto_check, &QPushButton::clicked, this, [this] { _lto_check(); });
    connect(bt_ffmpeg_convert, &QPushButton::clicked, this, [this] { _ffmpeg_convert(); });
    connect(bt_ffmpeg_concat, &QPushButton::clicked, this, [this] { _ffmpeg_concat(); });

    // The link is made by the settings window itself and points at its External section.
    auto* settings_link =
        _settings->link(QStringLiteral("Connect Daylight, Resolve and Silverstack projects"),
                        TlvSettingsWindow::Section::External);
    settings_link->setObjectName(QStringLiteral("settings_link"));
    column->addWidget(settings_link);
    column->addStretch();
    column->addWidget(new TlvLogo);
}

// All channels are cancelled before any thread is joined, so the aborts run side by side instead
// of one after each join.
TlvDailiesPage::~TlvDailiesPage() {
    // A request in flight is aborted rather than waited for.
    for (auto& n : _notifications)
        n->channel.cancel();
    for (auto& n : _notifications)
        n->thread.join();
}

void TlvDailiesPage::_notify(const QString& message, const QString& hook) {
    // Finished senders are joined and dropped first. A thread whose done flag is set has only its
    // return left, so these joins do not hold the interface.
    _notifications.remove_if([](const std::unique_ptr<Notification>& n) {
        if (!n->done.load())
            return false;
        n->thread.join();
        return true;
    });
    auto n = std::make_unique<Notification>();
    // The thread keeps the raw pointer: moving the unique_ptr into the list leaves the
    // Notification at the same address, and the destructor joins the thread before the list frees
    // it.
    Notification* raw = n.get();
    raw->thread = std::thread([raw, message, hook] {
        try {
            tilo::sms::send(message, hook, &raw->channel);
        } catch (...) {
            // Ignored, as before: the sender has logged what went wrong.
        }
        raw->done.store(true);
    });
    _notifications.push_back(std::move(n));
}

// Resets the three tool lights that the sync and LTO jobs set to watching; without a status bar
// there is nothing to reset.
void TlvDailiesPage::_release_status() {
    if (!_status_bar)
        return;
    _status_bar->reset(QStringLiteral("resolve"));
    _status_bar->reset(QStringLiteral("silverstack"));
    _status_bar->reset(QStringLiteral("flapi"));
}

int TlvDailiesPage::_daylight_sync() {
    return daylight_ui::daylight_sync(_runner, _settings, _status_bar,
                                      [this] { _release_status(); });
}

// The Silverstack instance and project stored in the settings are used when both are set, else the
// settings window asks; the Resolve project likewise. If either connection is missing, nothing
// starts and -1 is returned.
int TlvDailiesPage::_resolve_sync() {
    const auto& values = _settings->values;
    const QString volume = tlv::SettingsValues::text(values.volume);
    const QString instance = tlv::SettingsValues::text(values.silverstack_instance);
    const QString project = tlv::SettingsValues::text(values.silverstack_project);
    const auto silverstack = !instance.isEmpty() && !project.isEmpty()
                                 ? TlvSilverstackUI::connect(volume, instance, project)
                                 : _settings->silverstack_connect();
    const QString linked = tlv::SettingsValues::text(values.resolve_project);
    const auto resolve =
        !linked.isEmpty() ? TlvResolveUI::connect(linked) : _settings->resolve_connect();
    if (!silverstack || !resolve)
        return -1;
    if (_status_bar) {
        _status_bar->set_watching(QStringLiteral("silverstack"));
        _status_bar->set_watching(QStringLiteral("resolve"));
    }
    // The completion callback may run after the page is gone; the QPointer turns it into a no-op
    // then.
    QPointer<TlvDailiesPage> self(this);
    // The parameters are captured by value, so the job never reads the page or its settings while
    // it runs.
    const processes::resolve::SyncParams p{silverstack, resolve};
    return _runner->add(
        QStringLiteral("Syncing DaVinci Resolve with Silverstack library..."),
        [self] {
            if (self)
                self->_release_status();
        },
        [p](tilo::JobChannel* ui) { return processes::resolve::sync(ui, p); });
}

void TlvDailiesPage::_lto_check() {
    lto_ui::lto_check(_runner, _settings, _status_bar, [this] { _release_status(); });
}

// The check may ask the user a question through an OK dialog. Convert and concat stop at once when
// FFmpeg at the Homebrew location is not usable.
bool TlvDailiesPage::ffmpeg_usable() {
    ff::CheckHooks hooks;
    hooks.ask = [](const QString& question) { return Tlv::ok_dialog(question); };
    return ff::check(ff::HOMEBREW_BIN, hooks);
}

QString TlvDailiesPage::start_folder() const {
    return tlv::SettingsValues::text(_settings->values.volume);
}

void TlvDailiesPage::_ffmpeg_convert() {
    if (!ffmpeg_usable())
        return;
    const QString title = QStringLiteral("Select files to convert");
    const QStringList files = TlvDialogs::current().choose(TlvDialogs::Chooser::OpenFiles, this,
                                                           title, start_folder(), VIDEO_FILTER);
    if (files.isEmpty())
        return;
    // One dialog with four lists: codec, scale, then the frame rate list twice, for input and
    // output. A cancelled or short answer adds nothing to the queue.
    const auto chosen = TlvMultiSelector().select_dialog(
        {ff::codec_names(), ff::scale_names(), ff::framerate_names(), ff::framerate_names()},
        {QStringLiteral("Output codec"), QStringLiteral("Output resolution"),
         QStringLiteral("Input FPS (change speed)"),
         QStringLiteral("Output FPS (preserve speed)")});
    if (!chosen || chosen->size() < 4)
        return;
    std::vector<Entry> entries;
    for (const QString& input : files) {
        // The output goes beside the input: its folder and stem, then the codec.
        const QFileInfo info(input);
        ff::ConvertParams p;
        p.input = input;
        // For /clips/A001.mov the base is /clips/A001; completeBaseName keeps inner dots, so
        // a.b.mov gives a.b.
        p.base = info.path() + QLatin1Char('/') + info.completeBaseName();
        p.codec = (*chosen)[0];
        p.scale = (*chosen)[1];
        p.in_fps = (*chosen)[2];
        p.out_fps = (*chosen)[3];
        entries.push_back(p);
    }
    _add_to_queue(std::move(entries));
}

// Collects the list paths of waiting concat entries and of the running one, then tries concat.txt,
// concat_2.txt, concat_3.txt and so on. With concat.txt and concat_2.txt taken, the answer is
// concat_3.txt.
QString TlvDailiesPage::free_list_path() const {
    std::set<QString> taken;
    for (const Entry& e : _queue)
        if (const auto* c = std::get_if<ff::ConcatParams>(&e))
            taken.insert(c->list);
    // FFmpeg reads its list as it opens; until then the running one's list is still needed.
    if (!_running_list.isEmpty())
        taken.insert(_running_list);
    QString path = Tlv::resource(QStringLiteral("settings/") + LIST_NAME);
    for (int n = 2; taken.count(path); ++n)
        path = Tlv::resource(QStringLiteral("settings/concat_%1.txt").arg(n));
    return path;
}

void TlvDailiesPage::_ffmpeg_concat() {
    if (!ffmpeg_usable())
        return;
    const QString title = QStringLiteral("Select files to concatenate");
    const QStringList files = TlvDialogs::current().choose(TlvDialogs::Chooser::OpenFiles, this,
                                                           title, start_folder(), VIDEO_FILTER);
    if (files.isEmpty())
        return;
    const QString montage =
        TlvDialogs::current()
            .choose(TlvDialogs::Chooser::SaveFile, this, QStringLiteral("Save montage as"),
                    start_folder(), VIDEO_FILTER)
            .value(0);
    if (montage.isEmpty())
        return;

    // The list is written before the options are asked. A cancelled option dialog leaves the file
    // on disk but adds no entry, so that name is free again for the next concatenation.
    const QString list = free_list_path();
    if (const auto written = ff::write_concat_list(list, files); !written) {
        Tlv::dialog(QStringLiteral("The list of files to concatenate could not be written to %1 "
                                   "(%2). Nothing was added to the ffmpeg queue.")
                        .arg(QDir::toNativeSeparators(list), written.error()));
        return;
    }

    const auto chosen = TlvMultiSelector().select_dialog(
        {ff::codec_names(), ff::scale_names(), ff::framerate_names()},
        {QStringLiteral("Output codec"), QStringLiteral("Output scale"),
         QStringLiteral("Output FPS (preserve speed)")});
    if (!chosen || chosen->size() < 3)
        return;
    ff::ConcatParams p;
    p.list = list;
    p.output = montage;
    p.codec = (*chosen)[0];
    p.scale = (*chosen)[1];
    p.out_fps = (*chosen)[2];
    _add_to_queue({p});
}

void TlvDailiesPage::_add_to_queue(std::vector<Entry> entries) {
    // Only _end_queue sets _queue_len back to zero, so an entry added while a job runs waits for
    // that job's follower instead of starting a second encoder.
    const bool idle = _queue_len == 0;
    const int added = static_cast<int>(entries.size());
    for (Entry& e : entries)
        _queue.push_back(std::move(e));
    // The length grows by the whole batch: three conversions, then one concatenation added while
    // the first runs, give names from [1/4] to [4/4].
    _queue_len += added;

    if (idle) {
        _ffmpeg_queue();
        return;
    }
    // Both buttons of the box only close it.
    Tlv::ok_dialog(added > 1 ? QStringLiteral("%1 new jobs appended to ffmpeg queue").arg(added)
                             : QStringLiteral("New job appended to ffmpeg queue"));
}

// Acts only on a cancellation of the job running now that still has a follower. The exchange
// clears _current_next before the call, so a second ended signal for the same job cannot move the
// queue twice.
void TlvDailiesPage::_job_ended(int idx, TlvJobOutcome outcome) {
    if (outcome != TlvJobOutcome::Cancelled || idx != _current_job || !_current_next)
        return;
    _current_job = -1;
    _running_list.clear();
    (this->*std::exchange(_current_next, nullptr))();
}

void TlvDailiesPage::_ffmpeg_queue() {
    if (_queue.empty()) {
        _end_queue();
        return;
    }
    // The entry is copied because pop_front destroys the front element.
    const Entry e = _queue.front();
    _queue.pop_front();
    ++_queue_pos;

    // After the last entry the follower is _end_queue directly; it still comes back here if
    // entries were added in the meantime.
    void (TlvDailiesPage::*next)() =
        _queue.empty() ? &TlvDailiesPage::_end_queue : &TlvDailiesPage::_ffmpeg_queue;
    // Exactly one of the completion callback and a cancel moves the queue on.
    QPointer<TlvDailiesPage> self(this);
    // this is used only after self has been found non-null.
    auto callback = [self, next, this] {
        if (!self)
            return;
        _current_job = -1;
        _current_next = nullptr;
        _running_list.clear();
        (this->*next)();
    };

    int idx = -1;
    if (const auto* convert = std::get_if<ff::ConvertParams>(&e)) {
        const QString name = QStringLiteral("[%1/%2] Converting %3 to %4...")
                                 .arg(_queue_pos)
                                 .arg(_queue_len)
                                 .arg(QFileInfo(convert->input).fileName(), convert->codec);
        // A conversion reads no list, so no list name stays reserved while it runs.
        _running_list.clear();
        idx = _runner->add(name, callback,
                           [p = *convert](tilo::JobChannel* ui) { return ff::convert(ui, p); });
    } else {
        const auto& concat = std::get<ff::ConcatParams>(e);
        const QString name = QStringLiteral("[%1/%2] Concatenating video files to %3...")
                                 .arg(_queue_pos)
                                 .arg(_queue_len)
                                 .arg(concat.output);
        // The list stays reserved while the concatenation runs, so free_list_path cannot give its
        // name to a new concatenation before FFmpeg has read it.
        _running_list = concat.list;
        idx = _runner->add(name, callback,
                           [p = concat](tilo::JobChannel* ui) { return ff::concat(ui, p); });
    }
    // These two let _job_ended find the running job and its follower when the job is cancelled.
    _current_job = idx;
    _current_next = next;
}

// With pos 2 and len 3, an entry added during the second job is still waiting, so the queue
// resumes instead of ending.
void TlvDailiesPage::_end_queue() {
    if (_queue_pos < _queue_len) {
        // Entries were added while the last job ran.
        _ffmpeg_queue();
        return;
    }
    // The count is _queue_len, every entry since the queue last went idle, including any that
    // failed.
    const QString message =
        QStringLiteral("[OK] Talvoren is done rendering.\n%1 jobs completed with ffmpeg")
            .arg(_queue_len);
    _notify(message, tlv::SettingsValues::text(_settings->values.api_hook));
    // Resetting the counters makes the next _add_to_queue find the queue idle and start at once.
    _queue.clear();
    _queue_pos = 0;
    _queue_len = 0;
    _running_list.clear();
}
