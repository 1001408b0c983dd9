#pragma once
// The notification sender: a text to a web hook ("url:" prefix) or a Discord user ("discord:").

#include "tilo/job_channel.h"
#include "tilo/result.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tilo::sms {

// Whether a notification went out, and why not when it did not.
struct Delivery {
    bool sent = false;
    QString reason;      // empty when sent
    bool logged = false; // the reason is already in the log (only a hook of an unknown kind
                         // is not logged: the sender says nothing about those)
    std::optional<nlohmann::json> answer; // a URL hook's JSON answer, if any
    explicit operator bool() const { return sent; }
};

// The waits between the tries of one notification: what can succeed later (no answer, a
// time-out, HTTP 5xx or 429) is tried three times over about 20 s; a fault of the
// configuration (no hook, an unknown kind, no Discord token, an address that is not http or
// https, another HTTP error) fails at once. TLV_NOTIFY_RETRY_MS replaces the first wait (the
// second is three times as long), so tests need not wait.
std::vector<std::int64_t> retry_waits_ms();

// Sends the message through the hook, with the tries above; safe on any worker thread (never
// on the interface thread: it may wait). Never raises. `ui` lets a cancelled job end a request
// in flight and the waits between tries.
Delivery deliver(const QString& message, const QString& hook, tilo::JobChannel* ui = nullptr);

// The same as deliver, for the callers that stop on a failed URL hook: after the last try,
// the error of an HTTP error status (tilo::http::HttpError) or of no answer
// (tilo::http::UrlError) is raised; everything else is logged and returned.
Delivery send(const QString& message, const QString& hook, tilo::JobChannel* ui = nullptr);

// The same as send, returning the URL hook's JSON answer (no value for an empty answer or
// other hooks).
std::optional<nlohmann::json> send_for_answer(const QString& message, const QString& hook,
                                              tilo::JobChannel* ui = nullptr);

// Why a hook cannot be used, or no value: empty, or neither "url:" followed by an http or
// https address nor "discord:" followed by a user.
std::optional<QString> hook_problem(const QString& hook);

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
    ~TlvNotifWorker() override;
    // Ends the waits between tries and a request in flight (the window is closing).
    void stop();

protected:
    void run() override;

private:
    QString _message;
    QString _hook;
    std::unique_ptr<tilo::JobChannel> _stop;
};
