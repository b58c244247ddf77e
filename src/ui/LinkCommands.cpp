/*
 * Parses the link once, then acts on its kind: a phone number is dialed after the dial question, a
 * mail link opens a filled-in compose draft, and a malformed link shows its parse error as a
 * warning.
 */
#include "ui/LinkCommands.h"
#include "core/Links.h"

namespace telvara {

void OpenLink(const QString& url, Dialogs& dialogs, TPhoneCommands& phone, ComposeMail& compose) {
    const Link link = ParseLink(url);
    switch (link.kind) {
    case Link::Kind::Phone:
        phone.ConfirmAndDial(link.number);
        break;
    case Link::Kind::Mail:
        compose.ComposeDraft({link.mail.ToBox(), link.mail.CcBox(), link.mail.subject, link.mail.body});
        break;
    case Link::Kind::Malformed:
        dialogs.Message(MsgKind::Warning, link.error, MsgButton::Ok);
        break;
    }
}

} // namespace telvara
