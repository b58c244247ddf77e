#pragma once
// What another window may ask of the compose window: a new message to a contact, or a draft that builds
// on the message it holds (a reply or a forward).
#include <QString>

namespace telvara {

// The box the writing goes on in when a draft is shown: a forward still needs its recipient, a reply its text.
enum class DraftBox { To, Message };

struct MailDraft {
    QString to;
    QString cc;
    QString subject;
    QString body;
};

class ComposeMail {
public:
    virtual ~ComposeMail() = default;
    // The window opens for `address`, emptied.
    virtual void ComposeTo(const QString& address) = 0;
    // The window opens as for `draft.to`, then its boxes are filled with the rest of `draft` (a link's message).
    virtual void ComposeDraft(const MailDraft& draft) { ShowDraft(draft, DraftBox::To); }
    // The message as it stands in the window's boxes.
    virtual MailDraft Draft() const = 0;
    // Fills the boxes with `draft` and shows the window with the focus in `focus`.
    virtual void ShowDraft(const MailDraft& draft, DraftBox focus) = 0;
};

} // namespace telvara
