#pragma once
// The contacts client's HTTP on Qt Network: one manager per transport, so that its connections are kept alive and
// reused from request to request; each request waits in a local event loop of its own. TLS certificates are checked
// against the system's trusted ones, and one that is not trusted ends the request with the reason in words (it is
// never let through). A request that moves no byte for the idle limit is given up. Needs a QCoreApplication.
#include "core/carddav/HttpTransport.h"

#include <QNetworkAccessManager>
#include <QString>

namespace telvara {

class QtHttpTransport : public carddav::HttpTransport {
public:
    struct Options {
        int idleLimitMs = 60000;                    // no byte sent or received for this long: the request fails
        qint64 maxAnswerBytes = qint64(256) << 20;  // a larger answer is cut off with an error
    };

    // `user` empty: challenges are not answered (a server that asks for a login gives 401).
    QtHttpTransport(const QString& user, const QString& password);
    QtHttpTransport(const QString& user, const QString& password, Options options);

    carddav::HttpResponse Send(const carddav::HttpRequest& request) override;

private:
    QString user_;
    QString password_;
    Options options_;
    QNetworkAccessManager manager_;
};

} // namespace telvara
