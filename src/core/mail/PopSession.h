#pragma once
// The POP3 mail check: logs in, counts the messages, lists the top of each, and then fetches or deletes
// single messages for the viewer until it ends the exchange with QUIT. No widgets and no sockets: it
// talks through a MailTransport and reports to a PopObserver.
#include "core/Settings.h"
#include "core/mail/MailSession.h"
#include "core/mail/MailTransport.h"
#include "core/mail/PopReply.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace telvara::mail {

// What the check shows: the notice window's texts, the viewer's list and message.
class PopObserver {
public:
    virtual ~PopObserver() = default;
    // The notice window's label follows the progress.
    virtual void PopStatus(const QString& text) = 0;
    // A result or an error: the notice's caption becomes `caption` (kept as it is when empty), its label
    // `text`, and its OK button replaces Cancel.
    virtual void PopNotice(const QString& caption, const QString& text) = 0;
    // One more line of the viewer's list: sender, ten blanks, subject.
    virtual void PopListLine(const QString& line) = 0;
    // Every message is listed: the notice goes and the viewer is shown.
    virtual void PopListComplete() = 0;
    // A message fetched for the viewer: its text, or its first kMaxShownText bytes' text; `cut` when that is not the
    // whole message (too large to show whole, or to keep whole).
    virtual void PopMessageText(const QString& text, bool cut) = 0;
    // The message of list line `row` was deleted on the server.
    virtual void PopMessageRemoved(int row) = 0;
    // The exchange is over: QUIT was answered or the connection closed.
    virtual void PopFinished() {}
    // The check failed (a notice says so in full): `status` says why in a line, for the status line.
    virtual void PopFailed(const QString& status) { (void)status; }
};

// Which reply the check awaits (PopState).
enum PopStateValue : int32_t {
    kPopNothing = 0,
    kPopWelcome = 1,
    kPopUser = 2,
    kPopPass = 3,
    kPopQuit = 4,
    kPopStat = 5,
    kPopRetr = 7,
    kPopDele = 8,
    kPopTop = 11,
    kPopStls = 12, // reply to STLS: the server agrees to TLS before the login
};

// The fields of the check that the windows may read.
struct PopFields {
    int32_t PopState = kPopNothing;
    bool PopConnected = false;  // the greeting was positive and QUIT has not been answered
    int32_t MessageCount = 0;   // the count STAT gave
    int32_t CurrentMessage = 0; // the message whose TOP reply is awaited (1-based)
    QByteArray HeaderFrom;      // sender and subject of the current message's top
    QByteArray HeaderSubject;
    QByteArray MessageText;        // the message fetched with RETR: each line preceded by CR LF
    QList<int32_t> MessageNumbers; // the server's number of each list line, in list order
};

class PopSession : public MailSession {
public:
    static constexpr std::uint16_t kPopPort = 110;
    // Of a fetched message, the first this many bytes are handed over as text to be shown (cut at a line's end);
    // what is kept for saving is the whole reply, up to PopReplyReader::kMaxText. A text box holding more than a few
    // megabytes costs many times their size and can't be read by a person anyway.
    static constexpr qsizetype kMaxShownText = qsizetype(4) << 20;
    using TransportFactory = std::function<std::unique_ptr<MailTransport>(TransportEvents& owner)>;

    // The transport is made with `makeTransport` when the first check starts.
    PopSession(TransportFactory makeTransport, PopObserver& observer);
    // Ends a connected exchange with QUIT, so that deletions are kept: a reply to RETR or DELE still coming is read
    // to its end first (within the time limit), and QUIT's answer is awaited after it.
    ~PopSession() override;
    PopSession(const PopSession&) = delete;
    PopSession& operator=(const PopSession&) = delete;

    const PopFields& Fields() const { return fields_; }
    const PopReplyReader& Reader() const { return reader_; }
    // A reply is awaited: the viewer's commands wait until it has come.
    bool Busy() const { return fields_.PopState != kPopNothing; }
    // False when no transport can be made (no mail connection in this program).
    bool CanConnect() const { return transport_ != nullptr || bool(makeTransport_); }

    // How the next checks reach the server: its port and the connection's security (plain POP3 on 110 until
    // set). With STLS or TLS the user name and password only ever go out encrypted.
    void SetSecurity(MailSecurity security, std::uint16_t port);

    // Starts a check: empties the list, closes what an earlier exchange left open, and looks the
    // server up. CR and LF in the user name and password become blanks.
    void CheckMail(const QString& server, const QString& username, const QString& password);
    // The notice's Cancel: a connected exchange ends with QUIT; before the greeting, the lookup or the
    // connection is dropped at once.
    void Cancel();
    // The viewer's commands; false (nothing sent) while a reply is awaited or `row` is no list line.
    bool RetrieveMessage(int row);
    bool DeleteMessage(int row);
    // Ends a connected exchange with QUIT (deletions are committed only then). While a reply is awaited, QUIT
    // goes out once it has come: sent earlier, the rest of that reply would be read as QUIT's answer and the
    // connection closed before the server took QUIT. A message that comes meanwhile is not shown.
    void Quit();
    // QUIT waits for the reply awaited now.
    bool QuitWanted() const { return quitWanted_; }

private:
    // MailSession
    void LookupDone(int error) override;
    void Connected(int error) override;
    void Received(QByteArrayView bytes) override;
    void Closed(int error) override;
    void TlsFailed(const QString& why) override;
    bool Awaiting() const override { return fields_.PopState != kPopNothing; }
    void TimedOut() override;
    qint64 QueuedOut() const override { return transport_ ? transport_->QueuedBytes() : 0; }

    // What the awaited reply is, in words: "greeting" or "reply to STAT".
    QString AwaitedReply() const;
    // The check failed: the status line and the notice say why (the notice in `text`, the status line in
    // `status`, or in `text` when empty).
    void Fail(const QString& text, const QString& status = QString());
    // A reply the step does not go on with: said in the server's words, and the exchange ends with QUIT.
    void Unexpected(const PopReply& reply);
    // Ends the exchange at once: nothing more is awaited and the connection is closed.
    void EndExchange();
    // For the destructor, which can't wait on the event loop: reads the awaited reply to its end, true once it
    // has come, false when the time limit passed or the connection closed first.
    bool ReadReplyHere();
    // A deferred QUIT goes out once the awaited reply has come.
    void QuitIfWanted();

    void SetPopState(int32_t state);
    void SendCommand(const QByteArray& line, int32_t state);
    bool EnsureTransport();

    void ProcessPopLookup();
    void ProcessPopConnect();
    void ProcessPopReceive(QByteArrayView bytes);
    void ProcessPopWelcome(const PopReply& reply);
    void ProcessPopUser(const PopReply& reply);
    void ProcessPopPass(const PopReply& reply);
    void ProcessPopStat(const PopReply& reply);
    void ProcessPopTop(const PopReply& reply);
    void ProcessPopRetr(const PopReply& reply);
    void ProcessPopDele(const PopReply& reply);
    void ProcessPopQuit(const PopReply& reply);
    void ProcessPopStls(const PopReply& reply);

    TransportFactory makeTransport_;
    PopObserver& observer_;
    std::unique_ptr<MailTransport> transport_;
    PopFields fields_;
    PopReplyReader reader_;
    QString server_;
    QString username_;
    QByteArray usernameBytes_;
    QByteArray passwordBytes_;
    int deleteRow_ = -1;      // the list line the DELE awaiting its reply was sent for
    bool quitWanted_ = false; // QUIT was asked for while a reply was awaited
    bool connected_ = false;  // the connect succeeded, and the connection was not closed since
    MailSecurity security_ = MailSecurity::None;
    std::uint16_t port_ = kPopPort;
};

// Reads the count of a STAT reply: the text after the status's first blank, up to the next blank or the
// end of the line, as a decimal number. None when there is no count; false in `readable` when there is
// one that is no number.
std::optional<int32_t> StatCount(const QByteArray& status, bool* readable = nullptr);

} // namespace telvara::mail
