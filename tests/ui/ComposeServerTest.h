#pragma once
// The compose window against a real SMTP server: the real socket layer and Postfix in a private network
// namespace (run through tests/mail/with-mail-servers.sh; skipped otherwise).
#include <QObject>

namespace telvara::test {

class ComposeServerTest : public QObject {
    Q_OBJECT
private slots:
    void deliversWhatWasTyped();
    void unknownRecipientDeliversNothing();
    void refusedMessageIsReported();
};

} // namespace telvara::test
