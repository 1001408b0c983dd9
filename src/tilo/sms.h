#pragma once
// The notification sender: a text to a web hook ("url:" prefix) or a Discord user ("discord:").

#include "tilo/job_channel.h"
#include "tilo/result.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <nlohmann/json.hpp>

#include <optional>

namespace tilo::sms {

// Sends the message through the hook. A URL hook may raise tilo::http::HttpError (error
// status) or tilo::http::UrlError (no answer); everything else is logged to the console and
// swallowed. `ui` only lets a cancelled job abort a request in flight.
void send(const QString& message, const QString& hook, tilo::JobChannel* ui = nullptr);

// The same, returning the URL hook's JSON answer (no value for an empty answer or other hooks).
std::optional<nlohmann::json> send_for_answer(const QString& message, const QString& hook,
                                              tilo::JobChannel* ui = nullptr);

// UTF-8, percent-encoded; letters, digits, "_", ".", "-", "~" and "/" stay as they are.
QByteArray encode(const QString& message);

// The two Discord settings of the installation. The token comes from TLV_DISCORD_BOT_TOKEN
// when set, else from the credential store; the server id from TLV_DISCORD_SERVER_ID when
// set, else from the installation settings (outside the settings file).
std::optional<QString> discord_bot_token();
QString discord_server_id();
// Stores the token in the credential store, or gives the reason it could not. Empty text
// removes it.
tilo::Result<bool> set_discord_bot_token(const QString& token);
void set_discord_server_id(const QString& id);
// The Discord REST base address: TLV_DISCORD_API, else Discord's v10 address.
QString discord_api();

} // namespace tilo::sms

// Runs one send on a thread of its own; the creator keeps the object until `finished`.
class TlvNotifWorker : public QThread {
    Q_OBJECT
public:
    TlvNotifWorker(QString message, QString hook, QObject* parent = nullptr);

protected:
    void run() override;

private:
    QString _message;
    QString _hook;
};
