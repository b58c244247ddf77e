#pragma once
// What every mail session hears from its transport, answered once for all of them: each event goes to the
// session's own step for it, and nothing is done when the socket can take more.
#include "core/mail/MailTransport.h"

namespace telvara::mail {

class MailSession : public TransportEvents {
public:
    // TransportEvents
    void HostLookupDone(int error) final { LookupDone(error); }
    void SocketConnected(int error) final { Connected(error); }
    void SocketRead(QByteArrayView bytes) final { Received(bytes); }
    // Lines wait in the transport until they can go out, and received bytes wait in the session's reply reader
    // until their reply is complete: nothing is left to send when the socket can take more.
    void SocketWriteReady() final {}
    void SocketClosed(int error) final { Closed(error); }
    void SocketTlsFailed(const QString& why) final { TlsFailed(why); }

protected:
    MailSession() = default;
    ~MailSession() override = default;

private:
    // The session's steps: a lookup or a connect that finished (error 0: success), bytes received (read into
    // replies, each handed to the handler of the awaited one), the connection closed or its TLS failed.
    virtual void LookupDone(int error) = 0;
    virtual void Connected(int error) = 0;
    virtual void Received(QByteArrayView bytes) = 0;
    virtual void Closed(int error) = 0;
    virtual void TlsFailed(const QString& why) = 0;
};

} // namespace telvara::mail
