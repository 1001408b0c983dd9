// The service status bar: lights, watching and reset, the back-off schedule of its timer,
// and the lights following the real simulator.

#include "shell/status_bar.h"
#include "sim_process.h"
#include "tilo/constants.h"

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Fake {
    bool silverstack = true, resolve = true, flapi = true;
    bool resolve_throws = false;
    int calls = 0;
    TlvStatusBar::Checks checks() {
        return {[this] {
                    ++calls;
                    return silverstack;
                },
                [this] {
                    ++calls;
                    if (resolve_throws)
                        throw std::runtime_error("scripting module crashed");
                    return resolve;
                },
                [this] {
                    ++calls;
                    return flapi;
                }};
    }
};

QString light(TlvStatusBar& bar, const QString& key) {
    return bar.findChild<QLabel*>(QStringLiteral("light_") + key)->text();
}

TEST(StatusBar, FirstPassAtCreationThenBackOffUntilTheCap) {
    Fake f;
    f.resolve = false;
    TlvStatusBar bar(f.checks());
    EXPECT_EQ(f.calls, 3);
    EXPECT_EQ(light(bar, "silverstack"), tlv::MARK_LIGHT_ON);
    EXPECT_EQ(light(bar, "resolve"), tlv::MARK_LIGHT_OFF);
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_ON);
    EXPECT_EQ(bar.interval(), 10000);
    EXPECT_TRUE(bar.timer()->isActive());
    EXPECT_EQ(bar.timer()->interval(), 10000);

    // Each timeout is one pass: passes at 0, 10, 30, 70, 150, 310 and 630 seconds.
    int at = 0;
    std::vector<int> passes = {0};
    while (bar.timer()->isActive()) {
        at += bar.timer()->interval();
        passes.push_back(at / 1000);
        bar.update();
        ASSERT_LT(passes.size(), 20u);
    }
    EXPECT_EQ(passes, (std::vector<int>{0, 10, 30, 70, 150, 310, 630}));
    EXPECT_FALSE(bar.timer_running());
    EXPECT_EQ(bar.interval(), TlvStatusBar::TIMER_MAX_MS);

    // Afterwards only pages run passes, and the timer stays off.
    f.resolve = true;
    bar.reset("resolve");
    EXPECT_EQ(light(bar, "resolve"), tlv::MARK_LIGHT_ON);
    EXPECT_FALSE(bar.timer()->isActive());
}

TEST(StatusBar, WatchingKeepsBlueUntilReset) {
    Fake f;
    TlvStatusBar bar(f.checks());
    bar.set_watching("flapi");
    bar.set_watching("silverstack");
    // Two passes in the first seconds advance the back-off by two steps.
    EXPECT_EQ(bar.interval(), 40000);
    EXPECT_EQ(bar.timer()->interval(), 40000);
    f.flapi = false;
    f.silverstack = false;
    const int before = f.calls;
    bar.update();
    EXPECT_EQ(f.calls - before, 1); // only resolve is checked
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_WATCHED);
    EXPECT_EQ(bar.status["silverstack"], tlv::MARK_LIGHT_WATCHED);
    bar.reset("flapi");
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_OFF);
    f.silverstack = true;
    bar.reset("silverstack");
    EXPECT_EQ(light(bar, "silverstack"), tlv::MARK_LIGHT_ON);
}

TEST(StatusBar, FailingCheckSkipsTheRestOfThePass) {
    Fake f;
    TlvStatusBar bar(f.checks());
    ASSERT_EQ(bar.status["flapi"], tlv::MARK_LIGHT_ON);
    f.silverstack = false;
    f.flapi = false;
    f.resolve_throws = true;
    bar.update();
    EXPECT_EQ(light(bar, "silverstack"), tlv::MARK_LIGHT_OFF); // checked before the failure
    EXPECT_EQ(light(bar, "resolve"), tlv::MARK_LIGHT_ON);      // kept
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_ON);        // not checked this pass
}

TEST(StatusBar, LightsFollowTheSimulator) {
    tlvtest::TempHome home;
    tlvtest::SimProcess sim; // before the interpreter starts: it reads the port once
    TlvStatusBar bar;        // the real checks
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_ON);
    EXPECT_EQ(light(bar, "resolve"), tlv::MARK_LIGHT_ON);
    EXPECT_EQ(light(bar, "silverstack"), tlv::MARK_LIGHT_OFF); // no Pomfort folder in this home
    sim.stop();
    bar.update();
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_OFF);
    EXPECT_EQ(light(bar, "resolve"), tlv::MARK_LIGHT_OFF);
    sim.start();
    bar.reset("flapi");
    EXPECT_EQ(light(bar, "flapi"), tlv::MARK_LIGHT_ON);
}

} // namespace
