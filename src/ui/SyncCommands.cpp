/*
 * Runs contact syncs and server Tests on worker threads and saves the login typed in Sync
 * Settings. Start copies the login from the settings, picks a way to the server (the one set for
 * tests, or a CardDAV client over the transport maker) and starts a QThread that writes its
 * summary into a SyncSummary shared with this object. The thread's finished signal brings control
 * back to Finish on this object's thread, which deletes the thread, takes the summary, emits
 * SyncEnded and shows it. A Test follows the same path with its own thread list, and the
 * destructor waits for every thread still running.
 */
#include "ui/SyncCommands.h"
#include "core/carddav/BookSync.h"
#include "platform/QtHttpTransport.h"

#include <QPointer>
#include <QThread>
#include <utility>

namespace telvara {

namespace {

// The program's way to the server: a CardDAV client over a transport made by `makeTransport`, which lives and goes
// with the client.
TSyncCommands::ServerMaker ClientOver(TSyncCommands::TransportMaker makeTransport) {
    // The returned pointer points at the client but owns the whole Connection, so the transport
    // the client talks through lives exactly as long as the client.
    return [makeTransport = std::move(makeTransport)](const SyncLogin& login) {
        struct Connection {
            // The transport is declared before the client, so it is built first (the client is
            // given a reference to it) and destroyed last.
            Connection(std::unique_ptr<carddav::HttpTransport> t, const QString& url)
                : transport(std::move(t)), client(*transport, url) {}
            std::unique_ptr<carddav::HttpTransport> transport;
            carddav::CardDavClient client;
        };
        auto connection = std::make_shared<Connection>(makeTransport(login), login.url);
        return std::shared_ptr<carddav::CardServer>(connection, &connection->client);
    };
}

} // namespace

TSyncCommands::TSyncCommands(Services& services, Settings& settings, TSettingsFile& file, QString bookPath,
                             QObject* parent)
    : QObject(parent), services_(services), settings_(settings), file_(file), bookPath_(std::move(bookPath)),
      transportMaker_([](const SyncLogin& login) -> std::unique_ptr<carddav::HttpTransport> {
          return std::make_unique<QtHttpTransport>(login.user, login.password);
      }) {}

TSyncCommands::~TSyncCommands() {
    // A Test only reads, but its thread must end before it is deleted.
    for (QThread* test : std::as_const(tests_)) {
        // Disconnecting first means no handler of this object runs for a thread that is being
        // waited for and deleted here.
        disconnect(test, nullptr, this, nullptr);
        test->wait();
        delete test;
    }
    if (!thread_) return;
    // The sync can't be cut off half-way through a write: it is let run to its end.
    disconnect(thread_, nullptr, this, nullptr);
    thread_->wait();
    delete std::exchange(thread_, nullptr);
}

void TSyncCommands::Save(const SyncLogin& login) {
    // Each value is assigned and its line marked mended, except a damaged line whose box still
    // holds the value the settings have, which is left as it stood.
    const auto set = [this](QString& value, const QString& typed, int line) {
        // A line the file held damaged, shown empty and left so, stays in the file as it stood.
        if (settings_.Damaged(line) && typed == value) return;
        value = typed;
        settings_.Mend(line);
    };
    set(settings_.cardDavUrl, login.url.trimmed(), kCardDavUrlLine);
    set(settings_.cardDavUsername, login.user, kCardDavUsernameLine);
    set(settings_.cardDavPassword, login.password, kCardDavPasswordLine);
    // The file is written once, after all three values are set.
    file_.Write();
}

bool TSyncCommands::Start() {
    // Checks run in order: already running, then no address, then damaged settings; each refusal
    // answers false without starting a thread.
    if (Running()) return false;
    if (settings_.cardDavUrl.trimmed().isEmpty()) {
        services_.dialogs.Message(MsgKind::Information,
                                  QStringLiteral("No contacts server is set. Set its address, user name and password "
                                                 "in Options > Sync Settings..."));
        return false;
    }
    if (const QString damaged = DamagedSyncSettings(settings_, file_.Path()); !damaged.isEmpty()) {
        services_.dialogs.Message(MsgKind::Warning, damaged);
        return false;
    }
    // The thread gets its own copy of the login, so it never reads settings_ while the windows may
    // change them.
    const SyncLogin login{settings_.cardDavUrl, settings_.cardDavUsername, settings_.cardDavPassword};
    auto result = std::make_shared<carddav::SyncSummary>();
    result_ = result;
    // A server maker set for tests takes precedence over the CardDAV client.
    ServerMaker makeServer = serverMaker_ ? serverMaker_ : ClientOver(transportMaker_);
    // Everything the lambda needs is captured by value; the server is made on the sync thread
    // itself, so the connection belongs to the thread that talks.
    thread_ = QThread::create([result, login, makeServer = std::move(makeServer), book = bookPath_] {
        std::shared_ptr<carddav::CardServer> server = makeServer(login);
        *result = carddav::SyncBookFile(book, *server);
    });
    // Deleted by Finish, after its summary was taken.
    connect(thread_, &QThread::finished, this, &TSyncCommands::Finish);
    thread_->start();
    emit SyncStarted();
    return true;
}

void TSyncCommands::Finish() {
    // Waiting makes sure the thread's function has returned before the thread object is deleted
    // and the summary is read.
    thread_->wait(); // it has signalled its end, and ends at once
    delete std::exchange(thread_, nullptr);
    const carddav::SyncSummary summary = *std::exchange(result_, nullptr);
    emit SyncEnded(summary);
    // A failed sync is an error; a sync with no conflicts and nothing skipped is information; one
    // with, say, two conflicts and no failure is a warning.
    const MsgKind kind = summary.Failed()                                           ? MsgKind::Error
                         : summary.conflicts.isEmpty() && summary.skipped.isEmpty() ? MsgKind::Information
                                                                                    : MsgKind::Warning;
    services_.dialogs.Message(kind, summary.Lines().join(QStringLiteral("\r\n")), MsgButton::Ok,
                              QStringLiteral("Sync Contacts"));
}

void TSyncCommands::Test(const SyncLogin& login, QObject* context,
                         std::function<void(const QString& found, bool ok)> done) {
    struct Answer {
        QString words;
        bool ok = false;
    };
    // The answer is shared between the thread, which fills it, and the finished handler, which
    // reads it after the thread has ended.
    auto answer = std::make_shared<Answer>();
    QThread* thread = QThread::create([answer, login, makeTransport = transportMaker_] {
        try {
            const std::unique_ptr<carddav::HttpTransport> transport = makeTransport(login);
            carddav::CardDavClient client(*transport, login.url);
            answer->words = FoundText(client.Discover());
            // ok becomes true only after Discover returned; a thrown error leaves it false with
            // the error's words.
            answer->ok = true;
        } catch (const carddav::CardServerError& e) {
            answer->words = e.Words();
        } catch (const std::exception& e) {
            answer->words = QString::fromStdString(e.what());
        }
    });
    // Told on this thread, and not at all when the asking window is gone by then.
    tests_.append(thread);
    connect(thread, &QThread::finished, this,
            [this, thread, answer, context = QPointer<QObject>(context), done = std::move(done)] {
                thread->wait();
                tests_.removeOne(thread);
                delete thread;
                if (context) done(answer->words, answer->ok);
            });
    thread->start();
}

QString TSyncCommands::FoundText(const carddav::DiscoveredBook& book) {
    QString text = book.displayName.isEmpty()
                       ? QStringLiteral("Found an address book at %1.").arg(book.collection)
                       : QStringLiteral("Found the address book \"%1\" at %2.").arg(book.displayName, book.collection);
    // For example, a book named "Home" at "/books/home/" on a server with sync-collection gives:
    // Found the address book "Home" at /books/home/. The server offers sync-collection: a sync
    // fetches only what changed.
    text += book.syncCollection
                ? QStringLiteral(" The server offers sync-collection: a sync fetches only what changed.")
                : QStringLiteral(" The server does not offer sync-collection: each sync compares the "
                                 "version of every card.");
    return text;
}

} // namespace telvara
