#pragma once
// A small blocking HTTP client (libcurl) for hooks, the Discord REST API and the update check.
// Only http and https are spoken, redirects are followed, and every request has time-outs.

#include "tilo/job_channel.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <stdexcept>

namespace tilo::http {

inline constexpr long CONNECT_TIMEOUT_S = 10;
inline constexpr long TOTAL_TIMEOUT_S = 30;

struct Response {
    long status = 0;
    QString reason; // the status line's reason phrase (or the standard one)
    QByteArray body;
    bool ok() const { return status >= 200 && status < 300; }
};

// The server answered with an error status.
class HttpError : public std::runtime_error {
public:
    HttpError(long status, const QString& reason, QByteArray body);
    long status() const { return _status; }
    const QString& reason() const { return _reason; }
    const QByteArray& body() const { return _body; }

private:
    long _status;
    QString _reason;
    QByteArray _body;
};

// No answer: name resolution, refused connection, TLS failure, time-out, unsupported scheme.
class UrlError : public std::runtime_error {
public:
    explicit UrlError(const QString& reason);
    QString reason() const { return QString::fromUtf8(what()); }
};

// The address itself is unusable: not http or https, or refused by the URL parser (a blank,
// a control character, a malformed host). Nothing was sent.
class AddressError : public UrlError {
public:
    using UrlError::UrlError;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Performs one request. Transport failures raise UrlError (AddressError for an address that
// cannot be used at all); every answer (whatever its status)
// is returned. A cancelled channel aborts the transfer (UrlError "cancelled").
Response request(const QByteArray& method, const QString& url, const Headers& headers = {},
                 const QByteArray& body = {}, JobChannel* ui = nullptr);

// GET that raises HttpError for a status of 400 or more.
Response get(const QString& url, const Headers& headers = {}, JobChannel* ui = nullptr);

// The standard reason phrase of a status code ("Not Found"), empty when unknown.
QString standard_reason(long status);

} // namespace tilo::http
