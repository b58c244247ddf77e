// fuzz-sync-state: the input is a sync file. Reading it never crashes; a file it reads must write back as the very
// same bytes, and one it refuses must say why.
#include "core/carddav/SyncState.h"

#include "FuzzCheck.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace telvara::carddav;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    SyncState state;
    QString why;
    if (!ParseSyncState(bytes, state, why)) {
        telvara::fuzz::Expect(!why.isEmpty(), "a damaged sync file is refused without a reason");
        telvara::fuzz::Expect(state == SyncState(), "a damaged sync file leaves something read");
        return 0;
    }
    const QByteArray written = FormatSyncState(state);
    SyncState again;
    telvara::fuzz::Expect(ParseSyncState(written, again, why), "a written sync file can't be read back");
    telvara::fuzz::Expect(again == state, "writing and reading the sync file changes it");
    telvara::fuzz::Expect(FormatSyncState(again) == written, "the sync file changes on the second write");
    return 0;
}
