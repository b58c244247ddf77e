/*
 * Sends one HTTP request and blocks until it ends, by running a local event loop on the reply.
 * Every upload, download or header signal restarts a single-shot idle timer. The loop stops when
 * the reply finishes, or after an abort by the timer or by the size check. A login handler on the
 * shared manager answers the first challenge for this reply only. After the loop, the outcome is
 * read from flags set during it, in a fixed order: time-out, size, certificate, connection
 * failure. Anything else is an HTTP answer whose status, headers and body are copied out.
 */
#include "platform/QtHttpTransport.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

namespace telvara {

using carddav::HttpRequest;
using carddav::HttpResponse;

QtHttpTransport::QtHttpTransport(const QString& user, const QString& password)
    : QtHttpTransport(user, password, Options{}) {}

QtHttpTransport::QtHttpTransport(const QString& user, const QString& password, Options options)
    : user_(user), password_(password), options_(options) {
    // A redirect is not followed here; the 3xx answer comes back to the caller like any other
    // status.
    manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // The reply is deleted by Send itself once the response has been copied out.
    manager_.setAutoDeleteReplies(false);
}

HttpResponse QtHttpTransport::Send(const HttpRequest& request) {
    QNetworkRequest ask(request.url);
    ask.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    ask.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    ask.setTransferTimeout(0); // the idle limit below, which also tells why
    for (const auto& [name, value] : request.headers) ask.setRawHeader(name, value);

    QNetworkReply* reply = manager_.sendCustomRequest(ask, request.method, request.body);
    const QString host = request.url.host();

    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    bool timedOut = false;
    bool tooLarge = false;
    int challenges = 0;
    QStringList certificateProblems;

    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    // The timer is single-shot, so each call pushes the deadline to idleLimitMs after the latest
    // activity rather than from the start.
    const auto moved = [&] { idle.start(options_.idleLimitMs); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, moved);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        moved();
        // The flag makes the abort happen once, even though progress may be reported again before
        // the loop ends.
        if (received > options_.maxAnswerBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, moved);
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        // Never ignored: the handshake fails, and the reasons are told.
        for (const QSslError& error : errors) certificateProblems.append(error.errorString());
    });
    // A challenge is answered once per request; the second means the login was refused, and the 401 comes back.
    const QMetaObject::Connection login = QObject::connect(
        &manager_, &QNetworkAccessManager::authenticationRequired, &loop,
        [&](QNetworkReply* asking, QAuthenticator* authenticator) {
            // The counter goes 0→1 on the first challenge, which is answered. A second challenge
            // returns with no credentials, so Qt gives up and the 401 reaches the caller.
            if (asking != reply || user_.isEmpty() || challenges++ > 0) return;
            authenticator->setUser(user_);
            authenticator->setPassword(password_);
        });

    // Starts the idle limit before waiting. A reply that has already finished skips the loop
    // entirely.
    moved();
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The manager outlives this call, and the handler captures locals by reference, so it must not
    // fire for a later request.
    QObject::disconnect(login);
    idle.stop();

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Time-out and size come first because their own abort also leaves an error on the reply,
    // which would otherwise read as a connection failure.
    if (timedOut) {
        response.error = QStringLiteral("The server %1 did not answer for %2 seconds.").arg(host).arg(options_.idleLimitMs / 1000.0);
    } else if (tooLarge) {
        // Shifting by 20 turns bytes into whole MB: the default 256 << 20 prints as 256.
        response.error = QStringLiteral("The answer of %1 is larger than %2 MB.").arg(host).arg(options_.maxAnswerBytes >> 20);
    } else if (!certificateProblems.isEmpty()) {
        certificateProblems.removeDuplicates();
        response.error = QStringLiteral("The certificate of %1 is not trusted: %2")
                             .arg(host, certificateProblems.join(QStringLiteral("; ")));
    } else if (const QNetworkReply::NetworkError e = reply->error();
               !status.isValid() || (e != QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied) ||
               e == QNetworkReply::ProtocolFailure || e == QNetworkReply::ProtocolUnknownError) {
        // No HTTP answer at all, or one cut off in the middle.
        response.error = QStringLiteral("The connection to %1 failed: %2").arg(host, reply->errorString());
    } else {
        // HTTP error answers such as 404 carry reply errors at or above ContentAccessDenied with a
        // valid status, so they arrive here as a status for the caller.
        response.status = status.toInt();
        response.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name, value});
        response.body = reply->readAll();
    }
    delete reply;
    return response;
}

} // namespace telvara
