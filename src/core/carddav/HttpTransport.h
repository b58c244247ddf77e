#pragma once
// The HTTP requests the contacts client makes, behind a small interface: the real one is on the platform's network
// layer (platform/QtHttpTransport), tests may script one. A request waits for its whole answer.
//
// The transport owns the login: it answers the server's challenge (Basic or Digest) with the user name and password
// it was made with, once per request; a refused login comes back as the server's 401. Redirects are not followed:
// a 3xx comes back as it is, Location header included. The password never appears in an error's words.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

namespace telvara::carddav {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method; // "PROPFIND", "REPORT", "PUT"...
    QUrl url;
    HttpHeaders headers; // besides those the transport adds itself (Host, Content-Length, Authorization...)
    QByteArray body;
};

struct HttpResponse {
    int status = 0; // 0 when the exchange failed: `error` says why
    QByteArray reason;
    HttpHeaders headers;
    QByteArray body;
    QString error; // a transport failure in words (no connection, timeout, untrusted certificate, answer too large)

    // The first header of that name (any case); empty when none.
    QByteArray Header(QByteArrayView name) const {
        for (const auto& [key, value] : headers) {
            if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) return value;
        }
        return {};
    }
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpResponse Send(const HttpRequest& request) = 0;
};

} // namespace telvara::carddav
