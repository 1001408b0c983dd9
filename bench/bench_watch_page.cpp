// The watch page with all three toggles on against the simulator (renders that end every few
// seconds, a Silverstack project whose passes end at once): the longest stall of the interface
// thread's event loop while passes start, end and are cleared tick after tick.
// Usage: bench_watch_page HOOK SECONDS [INTERVAL_MS]  (HOME and the simulator set by the caller)

#include "pages/watch_page.h"
#include "shell/buttons.h"
#include "shell/dialogs.h"
#include "shell/job_runner.h"
#include "shell/settings_window.h"
#include "shell/status_bar.h"
#include "shell/tlv.h"
#include "tilo/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_watch_page HOOK SECONDS [INTERVAL_MS]\n");
        return 2;
    }
    tilo::log::set_console_sink([](tilo::log::Stream, const QByteArray&) {});
    const QString hook = QString::fromLocal8Bit(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const int interval = argc > 3 ? std::atoi(argv[3]) : 3000;
    // Boxes (error boxes of failed passes among them) would wait for a click; a benchmark has
    // nobody to click.
    struct PrintedBoxes : TlvDialogs {
        bool message(Box, const QString& text, QWidget*) override {
            std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
            return true;
        }
    } boxes;
    TlvDialogs::install(&boxes);

    QWidget window;
    auto* outer = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea;
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    TlvProcess runner(&window, layout, scroll);
    TlvSettingsWindow settings;
    settings.values.silverstack_instance = QStringLiteral("Silverstack");
    settings.values.silverstack_project = QStringLiteral("Feature");
    settings.values.api_hook = hook;
    auto* bar = new TlvStatusBar;
    outer->addWidget(bar);
    auto* page =
        new TlvWatchPage(&runner, &settings, bar, TlvWatchPage::Options{interval, 1000, {}});
    outer->addWidget(page);
    window.resize(1000, 700);
    window.show();

    // The stall probe: a 5 ms timer; the longest gap between its ticks is the stall.
    QElapsedTimer clock;
    clock.start();
    // Switching on (the three services opened) and watching (ticks, passes ending) apart.
    qint64 last = 0, worst = 0, worst_switching = 0;
    bool switching = true;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, &app, [&] {
        const qint64 now = clock.elapsed();
        qint64& w = switching ? worst_switching : worst;
        w = std::max(w, now - last);
        last = now;
        if (switching && !page->click_pending())
            switching = false;
    });

    auto toggle = [page](const char* name) {
        return page->findChild<TlvToggleButton*>(QString::fromLatin1(name));
    };
    int calls = 0;
    QObject::connect(page, &TlvWatchPage::watcher_called, &app, [&] { ++calls; });
    QTimer::singleShot(100, &app, [&] {
        last = clock.elapsed();
        probe.start();
        // As the Watch menu's keys would, one after the other.
        toggle("bt_flapi_notif")->click();
        toggle("bt_resolve_notif")->click();
        toggle("bt_silverstack_notif")->click();
    });
    QTimer::singleShot(100 + seconds * 1000, &app, [&] {
        probe.stop();
        std::fprintf(stderr, "watch page: %d jobs, %d watcher calls, toggles %s %s %s\n",
                     runner.run_count, calls, toggle("bt_flapi_notif")->isChecked() ? "on" : "off",
                     toggle("bt_resolve_notif")->isChecked() ? "on" : "off",
                     toggle("bt_silverstack_notif")->isChecked() ? "on" : "off");
        std::printf("ROW\twatch page: switching three watches on, longest stall\t%lld ms\t100 "
                    "ms\t%.2f\n",
                    static_cast<long long>(worst_switching), worst_switching / 100.0);
        std::printf("ROW\twatch page: %d passes, longest interface stall\t%lld ms\t100 ms\t%.2f\n",
                    runner.run_count, static_cast<long long>(worst), worst / 100.0);
        runner.shutdown();
        app.quit();
    });
    return app.exec();
}
