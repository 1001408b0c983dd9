#pragma once
// A client of Discord's REST API, just enough to send one direct message from a bot.

#include "tilo/http.h"
#include "tilo/job_channel.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

class TlvDiscordClient {
public:
    // A request Discord refused, with its own message ("401: Unauthorized").
    class Error : public std::runtime_error {
    public:
        explicit Error(const std::string& what, bool transient = false)
            : std::runtime_error(what), _transient(transient) {}
        // Discord's own trouble (5xx, a rate limit longer than we wait): a later try may pass.
        bool transient() const { return _transient; }

    private:
        bool _transient;
    };

    TlvDiscordClient(QString api_base, QString token, tilo::JobChannel* ui = nullptr);

    // Checks the token by fetching the bot's own user. Raises Error.
    void login();
    nlohmann::json guild(const QString& guild_id);
    // Every member, page after page.
    nlohmann::json members(const QString& guild_id);
    // The user, or no value when Discord knows no such id. Raises Error otherwise.
    std::optional<nlohmann::json> user(const QString& user_id);
    // Opens (or reuses) the direct-message channel and posts the message.
    void send_dm(const QString& user_id, const QString& message);
    void close() {}

    // The member's display name: server nickname, else global name, else user name.
    static QString display_name(const nlohmann::json& member);

private:
    nlohmann::json call(const QByteArray& method, const QString& path,
                        const std::optional<nlohmann::json>& body = std::nullopt);
    QString _api;
    QString _token;
    tilo::JobChannel* _ui;
};
