// The notification sender against real servers on loopback.
#include "py_server.h"
#include "test_support.h"
#include "tilo/http.h"
#include "tilo/sms.h"

#include <QRegularExpression>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using tlvtest::PyServer;

// Declared inside the Qt namespace so GoogleTest finds this printer by argument-dependent lookup
// and shows a failing QString as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace {

// Both console streams in emission order, without colour codes.
class ConsoleCapture {
public:
    // The sink captures this object, so the capture must outlive any logging it is meant to see.
    ConsoleCapture() {
        tilo::log::set_console_sink([this](tilo::log::Stream, const QByteArray& line) {
            // Built once; it matches an escape, a bracket, digits and semicolons, then m, so
            // colour codes vanish before comparison.
            static const QRegularExpression ansi(QStringLiteral("\x1b\\[[0-9;]*m"));
            // Lines can arrive from worker and canceller threads while the test thread copies the
            // list.
            std::lock_guard l(m);
            all << QString::fromUtf8(line).remove(ansi);
        });
    }
    // Clearing the sink keeps later logging from calling into a destroyed object.
    ~ConsoleCapture() { tilo::log::set_console_sink({}); }
    mutable std::mutex m;
    QStringList all;
};

// A copy taken under the lock, so callers can index it while the sink keeps appending.
QStringList lines(const ConsoleCapture& c) {
    std::lock_guard l(c.m);
    return c.all;
}

// Short waits between the tries of a failed notification (three tries in all).
const bool SHORT_RETRIES = qputenv("TLV_NOTIFY_RETRY_MS", "100");
// With the wait setting at 100 ms the waits print as 0.1 s and 0.3 s, the one-to-three ratio of
// the 5000 and 15000 ms defaults.
const QString RETRY_1 = QStringLiteral("[INFO] The notification is tried again in 0.1 s.");
const QString RETRY_2 = QStringLiteral("[INFO] The notification is tried again in 0.3 s.");

const QString OFFLOAD = QStringLiteral("[OK] Silverstack is done offloading: Day 1");
// The brackets become %5B and %5D, each space %20 and the colon %3A; letters and digits stay.
const QString OFFLOAD_ENC =
    QStringLiteral("%5BOK%5D%20Silverstack%20is%20done%20offloading%3A%20Day%201");

} // namespace

// Unreserved characters and the slash pass through; the rest is encoded from UTF-8, so é gives
// %C3%A9 and a plus sign gives %2B.
TEST(Sms, EncodesAsRfc3986KeepingSlash) {
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {OFFLOAD, OFFLOAD_ENC.toLatin1()},
        {QStringLiteral("a b\nc"), "a%20b%0Ac"},
        {QStringLiteral("~/_.-Az09"), "~/_.-Az09"},
        {QStringLiteral("\u00e9&=?+#%"), "%C3%A9%26%3D%3F%2B%23%25"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(tilo::sms::encode(in), out) << in.toStdString();
}

// The encoded message is appended to the url: prefix; the /redirect answer is followed to /json,
// whose body comes back parsed.
TEST(Sms, UrlHookFollowsRedirectAndReturnsJson) {
    PyServer server(QStringLiteral("hook_server.py"));
    ConsoleCapture console;
    const auto answer = tilo::sms::send_for_answer(OFFLOAD, QStringLiteral("url:") + server.base() +
                                                                QStringLiteral("/redirect?text="));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true);
    // Both the redirect and its target are logged, each with the encoded text.
    EXPECT_EQ(server.log(), (QStringList{QStringLiteral("/redirect?text=") + OFFLOAD_ENC,
                                         QStringLiteral("/json?text=") + OFFLOAD_ENC}));
    EXPECT_TRUE(lines(console).isEmpty());

    // A hook holding both kinds is a URL hook; an empty answer is no value.
    EXPECT_FALSE(
        tilo::sms::send_for_answer(QStringLiteral("x"), QStringLiteral("url:") + server.base() +
                                                            QStringLiteral("/empty?discord:me=")));
    // The text x followed discord:me=, so the url: prefix decided the kind.
    EXPECT_EQ(server.log().last(), QStringLiteral("/empty?discord:me=x"));
}

TEST(Sms, UrlHookErrorPaths) {
    PyServer server(QStringLiteral("hook_server.py"));
    // Started and stopped only to learn a port that no longer has a listener.
    int dead_port = 0;
    {
        PyServer gone(QStringLiteral("hook_server.py"));
        dead_port = gone.port();
    }
    const QString url = QStringLiteral("url:") + server.base();
    {
        ConsoleCapture console;
        // The /text endpoint gives one generic error line and no exception.
        EXPECT_NO_THROW(tilo::sms::send(QStringLiteral("m"), url + QStringLiteral("/text?m=")));
        ASSERT_EQ(lines(console).size(), 1);
        EXPECT_TRUE(lines(console)[0].startsWith(QStringLiteral("[ KO ] An error occurred: ")))
            << lines(console)[0].toStdString();
    }
    {
        ConsoleCapture console;
        // Tried three times, then raised.
        EXPECT_THROW(tilo::sms::send(QStringLiteral("m"), url + QStringLiteral("/fail?m=")),
                     tilo::http::HttpError);
        const QString ko =
            QStringLiteral("[ KO ] HTTP error occurred: 500 - Internal Server Error");
        // Three tries with a wait notice between each pair, then the HttpError is raised.
        EXPECT_EQ(lines(console), (QStringList{ko, RETRY_1, ko, RETRY_2, ko}));
        EXPECT_EQ(server.log().count(QStringLiteral("/fail?m=m")), 3);
    }
    {
        ConsoleCapture console;
        // Nothing listens on dead_port, so each try fails to connect and the final failure is a
        // UrlError.
        EXPECT_THROW(tilo::sms::send(QStringLiteral("m"),
                                     QStringLiteral("url:http://127.0.0.1:%1/?m=").arg(dead_port)),
                     tilo::http::UrlError);
        const QStringList l = lines(console);
        ASSERT_EQ(l.size(), 5);
        for (int i : {0, 2, 4})
            EXPECT_TRUE(l[i].startsWith(QStringLiteral("[ KO ] URL error occurred: "))) << i;
    }
}

// No scheme, a space or tab in the path, or a file scheme: each is reported in one line without an
// exception.
TEST(Sms, UnusableHookAddressIsSaidNotRaised) {
    // A typo in the hook must not switch a watcher off: it takes the "any other failure" path.
    PyServer server(QStringLiteral("hook_server.py"));
    const QString port = QString::number(server.port());
    for (const QString& hook : {QStringLiteral("url:127.0.0.1:%1/x?m=").arg(port),
                                QStringLiteral("url:http://127.0.0.1:%1/x y?m=").arg(port),
                                QStringLiteral("url:http://127.0.0.1:%1/x\ty?m=").arg(port),
                                QStringLiteral("url:file:///etc/passwd?")}) {
        SCOPED_TRACE(hook.toStdString());
        ConsoleCapture console;
        EXPECT_NO_THROW(tilo::sms::send(OFFLOAD, hook));
        ASSERT_EQ(lines(console).size(), 1);
        EXPECT_TRUE(lines(console)[0].startsWith(QStringLiteral("[ KO ] An error occurred: ")))
            << lines(console)[0].toStdString();
    }
    // None of the malformed hooks reached the server.
    EXPECT_TRUE(server.log().isEmpty()) << server.log().join(u'\n').toStdString();
}

TEST(Sms, ServerThatNeverAnswersEndsInUrlError) {
    PyServer server(QStringLiteral("hook_server.py"));
    const QString hook = QStringLiteral("url:") + server.base() + QStringLiteral("/hang?m=");
    // A cancelled job does not wait for the time-out.
    {
        tlvtest::RecordingChannel ui;
        // Cancels after 300 ms while the /hang request still waits for an answer.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ui.cancel();
        });
        // The request ends because of the cancel, not because its time-out ran out.
        try {
            tilo::sms::send(QStringLiteral("m"), hook, &ui);
            ADD_FAILURE() << "no error";
        } catch (const tilo::http::UrlError& e) {
            // The cancel surfaces as a UrlError whose message is exactly cancelled.
            EXPECT_STREQ(e.what(), "cancelled");
        }
        // Joined before ui leaves scope, since the thread refers to it.
        canceller.join();
    }
    // Without a cancel, the whole-request time-out ends a try; a time-out may pass, so the
    // next try is waited for (a cancel during that wait ends the send with the try's error).
    ConsoleCapture console;
    tlvtest::RecordingChannel ui;
    std::thread canceller([&] {
        // Polls every 100 ms for up to 600 rounds until the first wait notice, so the cancel falls
        // inside the wait after the first timed-out try.
        for (int i = 0; i < 600 && !lines(console).contains(RETRY_1); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ui.cancel();
    });
    // The cancel during the wait ends the send with that try's UrlError.
    EXPECT_THROW(tilo::sms::send(QStringLiteral("m"), hook, &ui), tilo::http::UrlError);
    canceller.join();
    ASSERT_GE(lines(console).size(), 2);
    EXPECT_TRUE(lines(console)[0].contains(QStringLiteral("URL error occurred: ")));
    EXPECT_EQ(lines(console)[1], RETRY_1);
}

TEST(Sms, NoHookAndOtherKinds) {
    ConsoleCapture console;
    tilo::sms::send(QStringLiteral("m"), QString());
    EXPECT_EQ(lines(console),
              QStringList{QStringLiteral(
                  "[ KO ] Cannot send message to API. No API Hook specified in settings.")});
    ConsoleCapture quiet;
    // The mail: kind leaves the console silent, though hook_problem refuses it.
    tilo::sms::send(QStringLiteral("m"), QStringLiteral("mail:someone@example.com"));
    EXPECT_TRUE(lines(quiet).isEmpty());
}

// What deliver answers: sent or not, the reason, and how many requests it took (only what
// may pass is tried again).
TEST(Sms, DeliverySaysWhetherTheMessageWentOut) {
    PyServer server(QStringLiteral("hook_server.py"));
    const QString base = QStringLiteral("url:") + server.base();
    struct Case {
        QString hook;
        bool sent;
        QString reason; // the start of it
        int requests;
    };
    // /flaky succeeds on its third request and a 500 is tried three times; a 404, an unusable hook
    // and an unknown kind take one request or none.
    const std::vector<Case> cases = {
        {base + QStringLiteral("/json?m="), true, {}, 1},
        {base + QStringLiteral("/text?m="), true, {}, 1}, // not JSON, but it went out
        {base + QStringLiteral("/flaky?m="), true, {}, 3},
        {base + QStringLiteral("/fail?m="), false, QStringLiteral("HTTP error occurred: 500"), 3},
        {base + QStringLiteral("/nowhere?m="), false, QStringLiteral("HTTP error occurred: 404"),
         1},
        {base + QStringLiteral("/to-file?m="), false, QStringLiteral("An error occurred: "), 1},
        {QStringLiteral("url:htp://127.0.0.1/?m="), false, QStringLiteral("An error occurred: "),
         0},
        {QString(), false, QStringLiteral("Cannot send message to API."), 0},
        {QStringLiteral("http://127.0.0.1/?m="), false,
         QStringLiteral("The notification hook 'http://127.0.0.1/?m=' is neither"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook.toStdString());
        ConsoleCapture console;
        const qsizetype before = server.log().size();
        const tilo::sms::Delivery d = tilo::sms::deliver(QStringLiteral("m"), c.hook);
        EXPECT_EQ(d.sent, c.sent);
        EXPECT_TRUE(d.reason.startsWith(c.reason)) << d.reason.toStdString();
        // Counted relative to the log size before the case, since the server is shared.
        EXPECT_EQ(server.log().size() - before, c.requests);
        // The reason is in the log, except for a hook of an unknown kind (the sender says
        // nothing about those; the caller does).
        if (!c.sent) {
            // The logged flag must match whether the reason really appears on the console.
            EXPECT_EQ(d.logged, lines(console).join(u'\n').contains(d.reason));
        }
    }
}

TEST(Sms, RetryWaitsAndHookProblems) {
    // Unset to read the defaults, then set back so later tests in this program keep the short
    // waits.
    qunsetenv("TLV_NOTIFY_RETRY_MS");
    EXPECT_EQ(tilo::sms::retry_waits_ms(), (std::vector<std::int64_t>{5000, 15000}));
    qputenv("TLV_NOTIFY_RETRY_MS", "100");
    // Accepted: url: with http or https in either case, and discord: with a name.
    for (const char* good : {"url:http://h/?t=", "url:HTTPS://h/x", "discord:ann"})
        EXPECT_FALSE(tilo::sms::hook_problem(QString::fromLatin1(good))) << good;
    // Refused: empty or blank, no kind prefix, a misspelt or missing scheme, discord: without a
    // name, and mail:.
    for (const char* bad :
         {"", "  ", "http://h/?t=", "url:htp://h", "url:h/x?t=", "discord:", "mail:a@b"})
        EXPECT_TRUE(tilo::sms::hook_problem(QString::fromLatin1(bad))) << bad;
}

// Points the Discord API, token and server id at the fake server before each test and removes them
// after.
class Discord : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("TLV_DISCORD_API", (server.base() + QStringLiteral("/api/v10")).toUtf8());
        qputenv("TLV_DISCORD_BOT_TOKEN", "good-token");
        qputenv("TLV_DISCORD_SERVER_ID", "42");
    }
    void TearDown() override {
        qunsetenv("TLV_DISCORD_API");
        qunsetenv("TLV_DISCORD_BOT_TOKEN");
        qunsetenv("TLV_DISCORD_SERVER_ID");
    }
    // Lines starting with REQ are requests; the rest are delivered messages as an id, a tab and
    // the text.
    QStringList sent() const {
        QStringList out;
        for (const auto& l : server.log())
            if (!l.startsWith(QStringLiteral("REQ ")))
                out << l;
        return out;
    }
    // Declared before the server, so it is built first and destroyed last.
    tlvtest::TempHome home;
    PyServer server{QStringLiteral("discord_server.py")};
};

TEST_F(Discord, MatchesMembersAndSendsDirectMessages) {
    struct Case {
        QString user;
        QString id;         // empty: nothing sent
        QStringList logged; // console lines, in order
    };
    const QString msg = QStringLiteral("[OK] Render done: Day 1 \u00e9");
    const QString sent_line = QStringLiteral("[ OK ] Discord message sent: ") + msg;
    // Names resolve to ids 1001 to 1003; a bare number matching no name is still tried as a user
    // id, which works for 1003 and meets a 404 for 99999.
    const std::vector<Case> cases = {
        {QStringLiteral("Data.Wrangler"), QStringLiteral("1001"), {sent_line}},
        {QStringLiteral("Second.Unit"), QStringLiteral("1002"), {sent_line}},
        {QStringLiteral("Big.Boss"), QStringLiteral("1003"), {sent_line}},
        {QStringLiteral("1003"),
         QStringLiteral("1003"),
         {QStringLiteral("[ KO ] User 1003 not found"), sent_line}},
        {QStringLiteral("nobody"),
         {},
         {QStringLiteral("[ KO ] User nobody not found"),
          QStringLiteral("[ KO ] Could not fetch user: nobody")}},
        {QStringLiteral("99999"),
         {},
         {QStringLiteral("[ KO ] User 99999 not found"),
          QStringLiteral("[ KO ] 404 Not Found (error code: 10013): Unknown User")}},
    };
    for (const auto& c : cases) {
        const auto before = sent().size();
        ConsoleCapture console;
        EXPECT_NO_THROW(tilo::sms::send(msg, QStringLiteral("discord:") + c.user));
        EXPECT_EQ(lines(console), c.logged) << c.user.toStdString();
        const QStringList now = sent().mid(before);
        if (c.id.isEmpty())
            EXPECT_TRUE(now.isEmpty()) << c.user.toStdString();
        else
            EXPECT_EQ(now, QStringList{c.id + QLatin1Char('\t') + msg}) << c.user.toStdString();
    }
    // The member list came in pages.
    EXPECT_TRUE(server.log().filter(QStringLiteral("members?limit=1000&after=")).size() >= 2);
}

TEST_F(Discord, RejectedOrMissingTokenStopsAtLogin) {
    for (const QByteArray& token : {QByteArray("bad-token"), QByteArray()}) {
        qputenv("TLV_DISCORD_BOT_TOKEN", token);
        ConsoleCapture console;
        const qsizetype before = server.log().size();
        const auto d =
            tilo::sms::deliver(QStringLiteral("m"), QStringLiteral("discord:data.wrangler"));
        // A fault of the configuration fails at once: one login at most, never retried.
        EXPECT_FALSE(d.sent);
        EXPECT_TRUE(d.reason.startsWith(QStringLiteral("Discord Error: ")));
        // An empty token ends before any request; a rejected one costs at most one login.
        EXPECT_LE(server.log().size() - before, token.isEmpty() ? 0 : 1);
        const QStringList l = lines(console);
        ASSERT_EQ(l.size(), 2) << token.toStdString();
        // A header line, then the detail, which is fixed only for a rejected token.
        EXPECT_EQ(l[0], QStringLiteral("[ KO ] Discord Error:"));
        if (!token.isEmpty()) {
            EXPECT_EQ(l[1], QStringLiteral("[ KO ] 401 Unauthorized (error code: 0): 401: "
                                           "Unauthorized"));
        }
        // The token never reaches the console.
        EXPECT_FALSE(l.join(QString()).contains(QStringLiteral("bad-token")));
    }
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_TRUE(server.log().filter(QStringLiteral("guilds")).isEmpty());
}

TEST_F(Discord, MissingServerIdStillTriesTheUserId) {
    // The missing id is logged, yet 777 is still tried as a user id and the message goes out.
    qputenv("TLV_DISCORD_SERVER_ID", "");
    ConsoleCapture console;
    tilo::sms::send(QStringLiteral("m"), QStringLiteral("discord:777"));
    EXPECT_EQ(lines(console), (QStringList{QStringLiteral("[ KO ] No Discord server id is set."),
                                           QStringLiteral("[ OK ] Discord message sent: m")}));
    EXPECT_EQ(sent(), QStringList{QStringLiteral("777\tm")});
}

// Two workers run at once; the failing one's three tries end without an error reaching this test.
TEST(NotifWorker, SendsOnItsOwnThreadAndSwallowsErrors) {
    PyServer server(QStringLiteral("hook_server.py"));
    ConsoleCapture console;
    TlvNotifWorker ok(QStringLiteral("hi there"),
                      QStringLiteral("url:") + server.base() + QStringLiteral("/json?m="));
    TlvNotifWorker failing(QStringLiteral("x"),
                           QStringLiteral("url:") + server.base() + QStringLiteral("/fail?m="));
    ok.start();
    failing.start();
    ASSERT_TRUE(ok.wait(20000));
    ASSERT_TRUE(failing.wait(20000));
    EXPECT_TRUE(server.log().contains(QStringLiteral("/json?m=hi%20there")));
}
