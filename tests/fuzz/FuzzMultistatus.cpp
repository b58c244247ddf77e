// fuzz-multistatus: reading a contacts server's WebDAV multistatus answers, alone and through the client.
//  - any bytes read without a crash or a hang;
//  - an answer is either read or refused in words, never both and never half;
//  - every href read is an absolute path already in its one spelling, and no value passes its bound;
//  - the client, given the bytes as every answer of a server, ends each call with a result or a CardServerError.
// The first byte picks the status the scripted server answers with; the rest is the answer's body.
#include "core/carddav/CardDavClient.h"
#include "core/carddav/Multistatus.h"

#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>

using namespace telvara::carddav;
using telvara::fuzz::Expect;

namespace {

class Answering : public HttpTransport {
public:
    Answering(int status, QByteArray body) : status_(status), body_(std::move(body)) {}
    HttpResponse Send(const HttpRequest&) override {
        HttpResponse response;
        response.status = status_;
        response.body = body_;
        response.headers.append(std::pair<QByteArray, QByteArray>("ETag", "\"e\""));
        if (status_ / 100 == 3) response.headers.append(std::pair<QByteArray, QByteArray>("Location", body_.left(200)));
        return response;
    }

private:
    int status_;
    QByteArray body_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int kStatuses[] = {207, 207, 207, 207, 200, 201, 204, 301, 403, 404, 409, 412, 500, 507};
    const int status = kStatuses[data[0] % std::size(kStatuses)];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const MultistatusResult read = ReadMultistatus(body, QUrl(QStringLiteral("https://dav.example.test/ann/book/")));
    Expect(read.ok() || read.value.resources.isEmpty(), "a refused answer with resources");
    for (const DavResource& r : read.value.resources) {
        Expect(r.href.startsWith('/') && CanonicalPath(r.href) == r.href, "an href not in its one spelling");
        Expect(r.etag.size() <= 3 * kMaxPropertyBytes && r.addressData.size() <= 3 * kMaxCardBytes, "a value too long");
        Expect(r.hasEtag == !r.etag.isEmpty(), "an ETag said found but empty");
    }

    Answering server(status, body);
    CardDavClient client(server, QStringLiteral("https://dav.example.test/ann/"), {.useSyncCollection = true, .fetchBatch = 2});
    try {
        client.Discover();
        const ServerChanges changes = client.ChangesSince("t");
        Expect(!changes.complete || changes.deleted.isEmpty(), "a complete listing with deletions");
        QList<QString> hrefs;
        for (const ServerCard& card : changes.changed) hrefs.append(card.href);
        client.Fetch(hrefs + QList<QString>{QStringLiteral("/ann/book/x.vcf")});
        client.Put(client.HrefFor(QStringLiteral("x y")), "card", {});
        client.Delete(QStringLiteral("/ann/book/x.vcf"), "\"e\"");
    } catch (const CardServerError& e) {
        Expect(!e.Words().isEmpty(), "an error without words");
    }
    return 0;
}
