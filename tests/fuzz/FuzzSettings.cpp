// fuzz-settings: the input is a settings file. Reading it never fails: a line that can't be read is recorded as
// damaged. Whatever it reads must be writable again; writing then reading must give back the same values and the
// same damaged lines, and from the second write on the bytes stay the same. Texts that are not UTF-8 are read as
// Windows-1252 and written as UTF-8, so the bytes may change on the first write, but the settings may not.
#include "core/Settings.h"

#include "FuzzCheck.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace telvara;
using fuzz::Expect;
using fuzz::Fail;

bool HasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// The settings without where their damaged lines stood (blank lines are dropped on writing, so the numbers move) or
// why (a security the file ended before is written empty, which is damaged for another reason), and without the lines
// the file ended before that are written with their defaults.
Settings Comparable(Settings s) {
    s.damaged.removeIf([](const DamagedSetting& d) { return d.stored.isNull(); });
    for (DamagedSetting& d : s.damaged) {
        d.fileLine = 0;
        d.why.clear();
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Settings read;
    ParseSettings(bytes, read);
    // A value ends at CR or LF, so none can hold one, and the password is stored shifted by 7 from these
    // very bytes: what was read can always be written back.
    for (const QString* text :
         {&read.dialingPrefix, &read.smtpServer, &read.emailAddress, &read.popServer, &read.username})
        if (HasLineBreak(*text)) Fail("a text read from a settings file holds a line break");
    if (!PasswordProblem(read.password).isEmpty()) Fail("a password read from a settings file can't be written");

    const QByteArray written = FormatSettings(read); // throws (and so fails) on a value it can't hold
    Settings again;
    ParseSettings(written, again);
    if (!(Comparable(again) == Comparable(read))) Fail("writing and reading the settings changes them");
    if (FormatSettings(again) != written) Fail("the settings file changes on the second write");
    return 0;
}
