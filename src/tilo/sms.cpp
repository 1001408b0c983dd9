#include "tilo/sms.h"

#include "platform/credentials.h"
#include "platform/paths.h"
#include "tilo/constants.h"
#include "tilo/discord_client.h"
#include "tilo/http.h"
#include "tilo/log.h"

#include <QSettings>

namespace tilo::sms {

namespace {

const QString TOKEN_KEY = QStringLiteral("discord_bot_token");
const QString SERVER_KEY = QStringLiteral("discord_server_id");

QSettings installation() {
    return QSettings(tlv::paths::home_resource(QStringLiteral("installation.ini")),
                     QSettings::IniFormat);
}

QString without(QString text, const QString& marker) {
    text.remove(marker);
    return text;
}

std::optional<nlohmann::json> send_url(const QString& url, tilo::JobChannel* ui) {
    http::Response r;
    try {
        r = http::get(url, {}, ui);
    } catch (const http::HttpError& e) {
        log::ko(nullptr, QStringLiteral("HTTP error occurred: ") + QString::number(e.status()) +
                             QStringLiteral(" - ") + e.reason());
        throw;
    } catch (const http::AddressError& e) {
        // A hook that is not a usable address (a typo) is no network failure: said, not
        // raised, so that a watcher goes on.
        log::ko(nullptr, QStringLiteral("An error occurred: ") + e.reason());
        return std::nullopt;
    } catch (const http::UrlError& e) {
        log::ko(nullptr, QStringLiteral("URL error occurred: ") + e.reason());
        throw;
    }
    try {
        const QString text = QString::fromUtf8(r.body);
        if (text.isEmpty())
            return std::nullopt;
        return nlohmann::json::parse(text.toStdString());
    } catch (const std::exception& e) {
        log::ko(nullptr, QStringLiteral("An error occurred: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

void send_discord(const QString& message, const QString& user, tilo::JobChannel* ui) {
    TlvDiscordClient client(discord_api(), discord_bot_token().value_or(QString()), ui);
    try {
        client.login();
    } catch (const std::exception& e) {
        log::ko(nullptr, "Discord Error:");
        log::ko(nullptr, e);
        return;
    }

    QString user_id;
    try {
        const QString guild_id = discord_server_id();
        client.guild(guild_id);
        const auto members = client.members(guild_id);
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
    }

    const QString id = user_id.isEmpty() ? user : user_id;
    try {
        if (client.user(id)) {
            client.send_dm(id, message);
            log::ok(nullptr, QStringLiteral("Discord message sent: ") + message);
        } else {
            log::ko(nullptr, QStringLiteral("Could not fetch user: ") + id);
        }
    } catch (const std::exception& e) {
        log::ko(nullptr, e);
    }
    client.close();
}

} // namespace

QByteArray encode(const QString& message) {
    // RFC 3986 unreserved characters plus "/", which stays as it is.
    return message.toUtf8().toPercentEncoding("/");
}

std::optional<nlohmann::json> send_for_answer(const QString& message, const QString& hook,
                                              tilo::JobChannel* ui) {
    if (hook.isEmpty()) {
        log::ko(nullptr, "Cannot send message to API. No API Hook specified in settings.");
        return std::nullopt;
    }
    if (hook.contains(QStringLiteral("url:"))) {
        const QString url =
            without(hook, QStringLiteral("url:")) + QString::fromLatin1(encode(message));
        return send_url(url, ui);
    }
    if (hook.contains(QStringLiteral("discord:"))) {
        send_discord(message, without(hook, QStringLiteral("discord:")), ui);
        return std::nullopt;
    }
    return std::nullopt; // another kind: nothing to do, nothing to say
}

void send(const QString& message, const QString& hook, tilo::JobChannel* ui) {
    send_for_answer(message, hook, ui);
}

std::optional<QString> discord_bot_token() {
    const QString env = qEnvironmentVariable("TLV_DISCORD_BOT_TOKEN");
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
    const auto why = token.isEmpty() ? platform::credentials::remove(tlv::NAME, TOKEN_KEY)
                                     : platform::credentials::write(tlv::NAME, TOKEN_KEY, token);
    if (why)
        return tilo::Result<bool>::failure(*why);
    return true;
}

void set_discord_server_id(const QString& id) {
    auto s = installation();
    s.setValue(SERVER_KEY, id.trimmed());
}

QString discord_api() {
    const QString env = qEnvironmentVariable("TLV_DISCORD_API");
    return env.isEmpty() ? QStringLiteral("https://discord.com/api/v10") : env;
}

} // namespace tilo::sms

TlvNotifWorker::TlvNotifWorker(QString message, QString hook, QObject* parent)
    : QThread(parent), _message(std::move(message)), _hook(std::move(hook)) {}

void TlvNotifWorker::run() {
    try {
        tilo::sms::send(_message, _hook);
    } catch (...) {
        // send has already logged it; a background test message fails quietly.
    }
}
