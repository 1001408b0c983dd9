/*
 * Talks to Discord's REST API as a bot, for sending direct messages. Every request goes through
 * call. call adds the "Bot" authorization header, retries short rate limits, and turns any refusal
 * into an Error carrying Discord's status, code and message. login, guild, members, user and
 * send_dm build on call. login is typically run first, since it only proves the token works.
 */
#include "tilo/discord_client.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The pattern is anchored and accepts 1 to 20 ASCII digits only. An empty string, "12a" or " 12"
// all fail, so callers that want to accept padded input must trim it first.
bool all_digits(const QString& s) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    return digits.match(s).hasMatch();
}

// Gives an empty string when the value is not an object, the key is missing, or the value is not a
// string; a numeric id, for example, also gives empty. Callers test isEmpty instead of checking
// the type.
QString json_text(const nlohmann::json& j, const char* key) {
    if (j.is_object() && j.contains(key) && j[key].is_string())
        return QString::fromStdString(j[key].get<std::string>());
    return {};
}

} // namespace

TlvDiscordClient::TlvDiscordClient(QString api_base, QString token, tilo::JobChannel* ui)
    : _api(std::move(api_base)), _token(std::move(token)), _ui(ui) {
    while (_api.endsWith(QLatin1Char('/')))
        _api.chop(1);
}

nlohmann::json TlvDiscordClient::call(const QByteArray& method, const QString& path,
                                      const std::optional<nlohmann::json>& body) {
    const tilo::http::Headers headers = {
        {"Authorization", "Bot " + _token.toUtf8()},
        {"Content-Type", "application/json"},
    };
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    // Discord answers 429 with the wait it asks for; honour a few short ones.
    for (int attempt = 0;; ++attempt) {
        const auto r = tilo::http::request(method, _api + path, headers, payload, _ui);
        // Parsing does not throw. A body that is not JSON becomes a discarded value, so the error
        // text below can still be built from the status.
        nlohmann::json answer = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
        // Attempts 0, 1 and 2 retry. A fourth 429 falls through to the error branch, which marks
        // it transient.
        if (r.status == 429 && attempt < 3) {
            double wait = answer.is_object() && answer.contains("retry_after") &&
                                  answer["retry_after"].is_number()
                              ? answer["retry_after"].get<double>()
                              : 1.0;
            // The wait is capped at ten seconds: retry_after 2.5 gives 2500 ms, and 30 gives 10000
            // ms. A missing value gives 1000 ms.
            const auto ms = static_cast<std::int64_t>(std::min(wait, 10.0) * 1000);
            if (!tilo::sleep_ms(_ui, ms))
                throw Error("cancelled");
            continue;
        }
        if (r.status >= 400) {
            // The code is dumped as JSON, so a number appears bare and a string keeps its quotes.
            // For example: "403 Forbidden (error code: 50001): Missing Access".
            QString text = QString::number(r.status) + QLatin1Char(' ') + r.reason;
            if (answer.is_object() && answer.contains("code"))
                text += QStringLiteral(" (error code: ") +
                        QString::fromStdString(answer["code"].dump()) + QLatin1Char(')');
            const QString msg = json_text(answer, "message");
            if (!msg.isEmpty())
                text += QStringLiteral(": ") + msg;
            throw Error(text.toStdString(), r.status >= 500 || r.status == 429);
        }
        // An empty body is accepted and returned as the discarded value, so callers check the
        // shape of whatever comes back.
        if (answer.is_discarded() && !r.body.isEmpty())
            throw Error("Discord sent an answer that is not JSON.");
        return answer;
    }
}

void TlvDiscordClient::login() {
    // A token of only blanks counts as no token. The fetched user is ignored; only whether the
    // request succeeds matters.
    if (_token.trimmed().isEmpty())
        throw Error("No Discord bot token: enter it in the settings window (Notifications) or "
                    "set TLV_DISCORD_BOT_TOKEN.");
    call("GET", QStringLiteral("/users/@me"));
}

nlohmann::json TlvDiscordClient::guild(const QString& guild_id) {
    if (guild_id.trimmed().isEmpty())
        throw Error("No Discord server id is set.");
    if (!all_digits(guild_id.trimmed()))
        throw Error("Invalid Discord server id: " + guild_id.toStdString());
    return call("GET", QStringLiteral("/guilds/") + guild_id.trimmed());
}

nlohmann::json TlvDiscordClient::members(const QString& guild_id) {
    // Pages are asked for with the last seen user id as "after", starting from "0". With 2500
    // members the calls return 1000, 1000 and 500 members, and the short page ends the loop. With
    // exactly 2000, a third call returns an empty page.
    constexpr int page = 1000;
    nlohmann::json all = nlohmann::json::array();
    QString after = QStringLiteral("0");
    for (;;) {
        const auto batch = call("GET", QStringLiteral("/guilds/%1/members?limit=%2&after=%3")
                                           .arg(guild_id.trimmed())
                                           .arg(page)
                                           .arg(after));
        if (!batch.is_array())
            throw Error("Discord sent an unexpected member list.");
        for (const auto& m : batch)
            all.push_back(m);
        if (batch.size() < size_t(page))
            break;
        // A member with no user or no id, or an id equal to the previous one, stops the loop so
        // that it cannot request the same page forever.
        const QString last = json_text(batch.back().value("user", nlohmann::json()), "id");
        if (last.isEmpty() || last == after)
            break;
        after = last;
    }
    return all;
}

std::optional<nlohmann::json> TlvDiscordClient::user(const QString& user_id) {
    // Only a numeric id is a user id; anything else never reaches the address.
    if (!all_digits(user_id))
        return std::nullopt;
    // Refused requests throw from call. A successful answer with no "id" field still gives no
    // value.
    auto u = call("GET", QStringLiteral("/users/") + user_id);
    if (!u.is_object() || !u.contains("id"))
        return std::nullopt;
    return u;
}

void TlvDiscordClient::send_dm(const QString& user_id, const QString& message) {
    // Two requests in order: first open the direct-message channel, then post to it. The channel
    // id goes into the path, so it must be all digits before it is used.
    const auto channel = call("POST", QStringLiteral("/users/@me/channels"),
                              nlohmann::json{{"recipient_id", user_id.toStdString()}});
    const QString channel_id = json_text(channel, "id");
    if (!all_digits(channel_id))
        throw Error("Discord did not open a direct-message channel.");
    call("POST", QStringLiteral("/channels/%1/messages").arg(channel_id),
         nlohmann::json{{"content", message.toStdString()}});
}

QString TlvDiscordClient::display_name(const nlohmann::json& member) {
    const QString nick = json_text(member, "nick");
    if (!nick.isEmpty())
        return nick;
    // A member without a "user" object falls back to an empty object, so the result is an empty
    // string when none of the three names is present.
    const auto user = member.value("user", nlohmann::json::object());
    const QString global = json_text(user, "global_name");
    if (!global.isEmpty())
        return global;
    return json_text(user, "username");
}
