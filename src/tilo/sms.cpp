/*
 * Sends a notification through a hook setting: "url:" appends the percent-encoded message to a web
 * address and issues a GET, and "discord:" sends a direct message to a server member through the
 * bot client. Each try yields an Attempt, and with_retries repeats retryable failures after the
 * waits from retry_waits_ms. deliver returns the outcome without raising, while send rethrows the
 * exception kept from a failed last try. The bot token and server id come from environment
 * variables first, then from the credential store and installation.ini.
 */
#include "tilo/sms.h"

#include "platform/credentials.h"
#include "platform/paths.h"
#include "tilo/constants.h"
#include "tilo/discord_client.h"
#include "tilo/http.h"
#include "tilo/log.h"

#include <QSettings>

#include <exception>

namespace tilo::sms {

namespace {

const QString TOKEN_KEY = QStringLiteral("discord_bot_token");
const QString SERVER_KEY = QStringLiteral("discord_server_id");

// Each call opens a fresh QSettings on that file; values set on it are written out when the object
// is destroyed.
QSettings installation() {
    return QSettings(tlv::paths::home_resource(QStringLiteral("installation.ini")),
                     QSettings::IniFormat);
}

QString without(QString text, const QString& marker) {
    text.remove(marker);
    return text;
}

// One try of a hook. `retry` says whether a later try may succeed; `error` holds what send
// raises to its callers when the last try fails.
struct Attempt {
    // `delivery` is what deliver and send hand back to callers.
    Delivery delivery;
    bool retry = false;
    // Set only for HTTP and URL errors in send_url; Discord failures leave it empty, so send
    // returns those without raising.
    std::exception_ptr error;
};

// Failures built here are marked as already logged, and each caller prints the reason before
// calling it.
Attempt failed(const QString& reason, bool retry, std::exception_ptr error = {}) {
    Attempt a;
    a.delivery.reason = reason;
    a.delivery.logged = true;
    a.retry = retry;
    a.error = std::move(error);
    return a;
}

Attempt send_url(const QString& url, tilo::JobChannel* ui) {
    http::Response r;
    try {
        r = http::get(url, {}, ui);
    } catch (const http::HttpError& e) {
        const QString reason = QStringLiteral("HTTP error occurred: ") +
                               QString::number(e.status()) + QStringLiteral(" - ") + e.reason();
        log::ko(nullptr, reason);
        // The server's own trouble or a rate limit may pass; any other refusal will not.
        return failed(reason, e.status() >= 500 || e.status() == 429, std::current_exception());
    } catch (const http::AddressError& e) {
        // A hook that is not a usable address (a typo, a redirect to another scheme) is no
        // network failure: said, not raised, so that a watcher goes on.
        const QString reason = QStringLiteral("An error occurred: ") + e.reason();
        log::ko(nullptr, reason);
        return failed(reason, false);
    } catch (const http::UrlError& e) {
        const QString reason = QStringLiteral("URL error occurred: ") + e.reason();
        log::ko(nullptr, reason);
        // Network trouble is retried unless the channel has been cancelled.
        return failed(reason, !cancelled(ui), std::current_exception());
    }
    // The server took the request: whatever its answer says, the message went out.
    Attempt a;
    a.delivery.sent = true;
    try {
        // An empty body leaves the answer without a value; a body that is not JSON is printed, but
        // the delivery still counts as sent.
        const QString text = QString::fromUtf8(r.body);
        if (!text.isEmpty())
            a.delivery.answer = nlohmann::json::parse(text.toStdString());
    } catch (const std::exception& e) {
        log::ko(nullptr, QStringLiteral("An error occurred: ") + QString::fromUtf8(e.what()));
    }
    return a;
}

// A failure of the Discord REST calls: network trouble and Discord's own may pass.
bool transient(const std::exception& e) {
    // Errors from the Discord client decide for themselves; otherwise only URL errors that are not
    // address errors count as transient.
    if (const auto* d = dynamic_cast<const TlvDiscordClient::Error*>(&e))
        return d->transient();
    return dynamic_cast<const http::UrlError*>(&e) && !dynamic_cast<const http::AddressError*>(&e);
}

Attempt send_discord(const QString& message, const QString& user, tilo::JobChannel* ui) {
    // A missing token is passed as an empty string; login then fails, which ends this try.
    TlvDiscordClient client(discord_api(), discord_bot_token().value_or(QString()), ui);
    try {
        client.login();
    } catch (const std::exception& e) {
        log::ko(nullptr, "Discord Error:");
        log::ko(nullptr, e);
        return failed(QStringLiteral("Discord Error: ") + QString::fromUtf8(e.what()),
                      transient(e) && !cancelled(ui));
    }

    QString user_id;
    bool retry = false;
    try {
        const QString guild_id = discord_server_id();
        client.guild(guild_id);
        const auto members = client.members(guild_id);
        // The username must equal the lowercased hook user, and the display name must equal it
        // exactly: "Alice" matches username "alice" or display name "Alice".
        const QString lower = user.toLower();
        for (const auto& m : members) {
            const auto u = m.value("user", nlohmann::json::object());
            const QString name = QString::fromStdString(u.value("username", std::string()));
            if (name == lower || TlvDiscordClient::display_name(m) == user) {
                user_id = QString::fromStdString(u.value("id", std::string()));
                break;
            }
        }
        if (user_id.isEmpty())
            log::ko(nullptr, QStringLiteral("User ") + user + QStringLiteral(" not found"));
    } catch (const std::exception& e) {
        log::ko(nullptr, e);
        // A failed lookup is remembered, so that failing to fetch the user afterwards may still be
        // retried.
        retry = transient(e);
    }

    // When no member matched, the hook's text itself is tried as a user id.
    const QString id = user_id.isEmpty() ? user : user_id;
    Attempt a;
    try {
        if (client.user(id)) {
            client.send_dm(id, message);
            log::ok(nullptr, QStringLiteral("Discord message sent: ") + message);
            a.delivery.sent = true;
        } else {
            const QString reason = QStringLiteral("Could not fetch user: ") + id;
            log::ko(nullptr, reason);
            // A member list that could not be read may have held the user.
            a = failed(reason, retry);
        }
    } catch (const std::exception& e) {
        log::ko(nullptr, e);
        a = failed(QString::fromUtf8(e.what()), (retry || transient(e)) && !cancelled(ui));
    }
    // Reached on every path past a successful login, including after a send failure; a failed
    // login returns before this.
    client.close();
    return a;
}

// An empty hook is printed and never retried.
Attempt try_once(const QString& message, const QString& hook, tilo::JobChannel* ui) {
    if (hook.isEmpty()) {
        const QString reason =
            QStringLiteral("Cannot send message to API. No API Hook specified in settings.");
        log::ko(nullptr, reason);
        return failed(reason, false);
    }
    // The markers may appear anywhere, and "url:" is checked first, so a hook holding both is
    // treated as an address.
    if (hook.contains(QStringLiteral("url:"))) {
        const QString url =
            without(hook, QStringLiteral("url:")) + QString::fromLatin1(encode(message));
        return send_url(url, ui);
    }
    if (hook.contains(QStringLiteral("discord:")))
        return send_discord(message, without(hook, QStringLiteral("discord:")), ui);
    // Another kind: nothing is sent and nothing logged, but the caller learns why.
    Attempt a;
    // Reached only when neither marker is present, so hook_problem gives a value here whether the
    // hook is blank or of another kind.
    a.delivery.reason = *hook_problem(hook);
    return a;
}

Attempt with_retries(const QString& message, const QString& hook, tilo::JobChannel* ui) {
    Attempt a = try_once(message, hook, ui);
    // With the default waits of 5000 and 15000 ms there are at most three tries, 5 s and then 15 s
    // apart. A sent or non-retryable attempt stops the loop before its wait.
    for (const std::int64_t wait : retry_waits_ms()) {
        if (a.delivery.sent || !a.retry)
            break;
        log::info(nullptr, QStringLiteral("The notification is tried again in %1 s.")
                               .arg(QString::number(double(wait) / 1000.0, 'g', 3)));
        // When sleep_ms returns false, the last attempt is returned as it stands.
        if (!tilo::sleep_ms(ui, wait))
            break;
        a = try_once(message, hook, ui);
    }
    return a;
}

} // namespace

// For example, "a b/c" becomes "a%20b/c".
QByteArray encode(const QString& message) {
    // RFC 3986 unreserved characters plus "/", which stays as it is.
    return message.toUtf8().toPercentEncoding("/");
}

std::vector<std::int64_t> retry_waits_ms() {
    bool ok = false;
    const qint64 first = qEnvironmentVariableIntValue("TLV_NOTIFY_RETRY_MS", &ok);
    // TLV_NOTIFY_RETRY_MS=200 gives waits of 200 and 600 ms; an unset, unparsable or negative
    // value gives 5000 and 15000.
    const std::int64_t w = ok && first >= 0 ? first : 5000;
    return {w, 3 * w};
}

Delivery deliver(const QString& message, const QString& hook, tilo::JobChannel* ui) {
    return with_retries(message, hook, ui).delivery;
}

Delivery send(const QString& message, const QString& hook, tilo::JobChannel* ui) {
    Attempt a = with_retries(message, hook, ui);
    // A failure without a kept exception, such as an empty hook, a bad address or any Discord
    // failure, is returned rather than raised.
    if (!a.delivery.sent && a.error)
        std::rethrow_exception(a.error);
    return a.delivery;
}

std::optional<nlohmann::json> send_for_answer(const QString& message, const QString& hook,
                                              tilo::JobChannel* ui) {
    // Only url hooks can fill the answer; Discord sends never set one, so they give no value here.
    return send(message, hook, ui).answer;
}

std::optional<QString> hook_problem(const QString& hook) {
    const QString h = hook.trimmed();
    if (h.isEmpty())
        return QStringLiteral("No notification hook: give url:PREFIX or discord:USER.");
    if (h.contains(QStringLiteral("url:"))) {
        const QString url = without(h, QStringLiteral("url:")).trimmed().toLower();
        if (!url.startsWith(QStringLiteral("http://")) &&
            !url.startsWith(QStringLiteral("https://")))
            return QStringLiteral("The notification hook '%1' is no web address: url: must be "
                                  "followed by an http:// or https:// address.")
                .arg(hook);
        return std::nullopt;
    }
    if (h.contains(QStringLiteral("discord:"))) {
        if (without(h, QStringLiteral("discord:")).trimmed().isEmpty())
            return QStringLiteral("The notification hook '%1' names no Discord user.").arg(hook);
        return std::nullopt;
    }
    return QStringLiteral("The notification hook '%1' is neither url:PREFIX nor discord:USER; "
                          "nothing was sent.")
        .arg(hook);
}

std::optional<QString> discord_bot_token() {
    const QString env = qEnvironmentVariable("TLV_DISCORD_BOT_TOKEN");
    // The environment variable takes precedence over the stored credential.
    if (!env.isEmpty())
        return env;
    return platform::credentials::read(tlv::NAME, TOKEN_KEY);
}

QString discord_server_id() {
    const QString env = qEnvironmentVariable("TLV_DISCORD_SERVER_ID");
    if (!env.isEmpty())
        return env;
    return installation().value(SERVER_KEY).toString();
}

tilo::Result<bool> set_discord_bot_token(const QString& token) {
    // An empty token removes the stored credential; a returned reason means the store refused the
    // change.
    const auto why = token.isEmpty() ? platform::credentials::remove(tlv::NAME, TOKEN_KEY)
                                     : platform::credentials::write(tlv::NAME, TOKEN_KEY, token);
    if (why)
        return tilo::Result<bool>::failure(*why);
    return true;
}

void set_discord_server_id(const QString& id) {
    auto s = installation();
    // Stored trimmed; TLV_DISCORD_SERVER_ID still overrides it when read back.
    s.setValue(SERVER_KEY, id.trimmed());
}

QString discord_api() {
    const QString env = qEnvironmentVariable("TLV_DISCORD_API");
    // TLV_DISCORD_API replaces the default base address when set and not empty.
    return env.isEmpty() ? QStringLiteral("https://discord.com/api/v10") : env;
}

} // namespace tilo::sms

TlvNotifWorker::TlvNotifWorker(QString message, QString hook, QObject* parent)
    : QThread(parent), _message(std::move(message)), _hook(std::move(hook)),
      _stop(std::make_unique<tilo::CancelChannel>()) {}

// Cancelling before waiting stops pending retry waits, and waiting keeps _stop alive until run has
// returned.
TlvNotifWorker::~TlvNotifWorker() {
    stop();
    wait();
}

void TlvNotifWorker::stop() {
    _stop->cancel();
}

void TlvNotifWorker::run() {
    // The sender logs what went wrong; a background message fails quietly.
    tilo::sms::deliver(_message, _hook, _stop.get());
}
