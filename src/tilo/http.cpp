/*
 * Sends one HTTP request through libcurl's easy interface and returns its status, reason phrase
 * and body. request first checks the scheme and lets curl's URL parser judge the address, throwing
 * AddressError before any connection is made. It then configures a handle whose three callbacks
 * share one Transfer record: on_body gathers the body, on_header keeps the reason phrase, and
 * on_progress aborts when the job channel is cancelled. Transport failures become UrlError, and
 * get adds HttpError for statuses of 400 and above.
 */
#include "tilo/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tilo::http {

// The message joins status and reason with ": ", so 404 and "Not Found" give "404: Not Found"; the
// body is kept for callers that read the server's error text.
HttpError::HttpError(long status, const QString& reason, QByteArray body)
    : std::runtime_error((QString::number(status) + QStringLiteral(": ") + reason).toStdString()),
      _status(status), _reason(reason), _body(std::move(body)) {}

UrlError::UrlError(const QString& reason) : std::runtime_error(reason.toStdString()) {}

// request falls back to this only when the status line carried no reason phrase, as with a line
// such as "HTTP/2 200".
QString standard_reason(long status) {
    switch (status) {
    case 200:
        return QStringLiteral("OK");
    case 201:
        return QStringLiteral("Created");
    case 204:
        return QStringLiteral("No Content");
    case 301:
        return QStringLiteral("Moved Permanently");
    case 302:
        return QStringLiteral("Found");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return {};
    }
}

namespace {

// call_once runs curl's process-wide setup a single time, even when several threads make their
// first request together; request calls it before it creates any curl handle.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One record per request, passed to every callback as its user pointer; it lives on request's
// stack for the whole transfer.
struct Transfer {
    QByteArray body;
    QString reason;
    JobChannel* ui = nullptr;
};

// Returning the full byte count tells curl that every byte was taken; any other count would make
// curl stop the transfer with a write error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<Transfer*>(user)->body.append(data, qsizetype(size * n));
    return size * n;
}

// Keeps the reason phrase of the last status line (the final answer after redirects).
size_t on_header(char* data, size_t size, size_t n, void* user) {
    // Each call carries one header line with its line ending, which trimming drops. "HTTP/1.1 404
    // Not Found" splits into four words, and the words from index 2 on rejoin as "Not Found". A
    // later status line, such as the one after a redirect, overwrites the earlier reason, and a
    // line with no reason words leaves it empty.
    const QByteArray line = QByteArray(data, qsizetype(size * n)).trimmed();
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        QByteArray reason;
        for (qsizetype i = 2; i < parts.size(); ++i)
            reason += (i > 2 ? " " : "") + parts[i];
        static_cast<Transfer*>(user)->reason = QString::fromLatin1(reason);
    }
    return size * n;
}

// A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which request turns into
// UrlError "cancelled"; a null channel never cancels.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->ui && t->ui->cancelled() ? 1 : 0;
}

} // namespace

Response request(const QByteArray& method, const QString& url, const Headers& headers,
                 const QByteArray& body, JobChannel* ui) {
    global_init();
    const QString lower = url.trimmed().toLower();
    if (!lower.startsWith(QStringLiteral("http://")) &&
        !lower.startsWith(QStringLiteral("https://")))
        throw AddressError(QStringLiteral("unsupported address (only http and https): ") + url);
    {
        // The URL parser's verdict before any connection: a blank or a control character
        // inside the address is a typo, not a network failure.
        std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
        const QByteArray bytes = url.trimmed().toUtf8();
        // When curl_url() could not make a handle, uc stays CURLUE_OK and the transfer's own URL
        // handling decides instead.
        const CURLUcode uc =
            parsed ? curl_url_set(parsed.get(), CURLUPART_URL, bytes.constData(), 0) : CURLUE_OK;
        if (uc != CURLUE_OK)
            throw AddressError(QStringLiteral("malformed address (%1): %2")
                                   .arg(QString::fromUtf8(curl_url_strerror(uc)), url));
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw UrlError(QStringLiteral("cannot start the HTTP client"));
    CURL* c = curl.get();
    Transfer t;
    t.ui = ui;
    // curl writes its detailed message here on failure; the zeroed first byte shows whether it
    // wrote anything, and otherwise the generic curl_easy_strerror text is used.
    char error[CURL_ERROR_SIZE] = {0};
    const QByteArray url8 = url.trimmed().toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url8.constData());
    // Limiting both the first request and redirect targets to http and https makes a redirect to
    // any other scheme fail as an unsupported protocol.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, TOTAL_TIMEOUT_S);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // worker threads: no SIGALRM for DNS time-outs
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // curl does not call the progress callback while NOPROGRESS is on, its default; without this
    // line a cancel would only take effect at a time-out.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Talvoren");

    // Each header goes out as "name: value". The guard frees the list on every exit, including the
    // throws after perform.
    struct curl_slist* list = nullptr;
    for (const auto& [k, v] : headers)
        list = curl_slist_append(list, (k + ": " + v).constData());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guard(list, &curl_slist_free_all);
    if (list)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    // The body is sent with an explicit size, so bytes after a zero byte are sent too. Methods
    // other than GET and POST use CUSTOMREQUEST and send a body only when one is given; GET keeps
    // curl's default.
    if (method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());
        if (!body.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
        }
    }

    const CURLcode rc = curl_easy_perform(c);
    // Cancel is checked first, so a cancelled transfer is never reported as an address or network
    // fault.
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        throw UrlError(QStringLiteral("cancelled"));
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)
        throw AddressError(QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc)));
    if (rc != CURLE_OK)
        throw UrlError(QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc)));
    Response r;
    // With redirects followed, this is the status of the final answer.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    r.reason = t.reason.isEmpty() ? standard_reason(r.status) : t.reason;
    r.body = std::move(t.body);
    return r;
}

Response get(const QString& url, const Headers& headers, JobChannel* ui) {
    Response r = request("GET", url, headers, {}, ui);
    // Statuses below 400 are returned as they are, including a 3xx left after ten redirects.
    if (r.status >= 400)
        throw HttpError(r.status, r.reason, r.body);
    return r;
}

} // namespace tilo::http
