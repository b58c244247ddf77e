#pragma once
// The finder's answers worked out the plain way, for the tests to compare with: every field of every live contact as
// the window shows it, folded, looked through one word at a time.
#include "core/ContactBook.h"
#include "core/ContactRecord.h"
#include "core/find/ContactFinder.h"

#include <QStringList>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace telvara {

inline std::vector<FindHit> PlainFind(const ContactBook& book, const QString& typed) {
    QStringList words{QString()};
    for (const QChar c : typed) {
        if (!c.isSpace())
            words.back() += c;
        else if (!words.back().isEmpty())
            words.append(QString());
    }
    words.removeAll(QString());
    std::vector<FindHit> out;
    if (words.isEmpty()) return out;
    uint32_t ordinal = 0;
    book.InOrder([&](NodeId id) {
        if (book.IsDeleted(id)) return;
        const ContactFields fields = ReadFields(book.Record(id));
        std::string folded[kFieldCount], digits[kFieldCount];
        for (int i = 0; i < kFieldCount; ++i) {
            folded[i] = FoldForFinding(fields[i]);
            for (char c : folded[i])
                if (c >= '0' && c <= '9') digits[i] += c;
        }
        int shown = -1;
        bool all = true;
        for (const QString& word : words) {
            // A control character inside a word folds to a space and splits it, as white space does.
            const std::string whole = FoldForFinding(word);
            size_t at = 0;
            while (all && at < whole.size()) {
                const size_t end = std::min(whole.find(' ', at), whole.size());
                const std::string w = whole.substr(at, end - at);
                at = end + 1;
                if (w.empty()) continue;
                std::string wordDigits;
                bool other = false;
                for (char c : w) {
                    if (c >= '0' && c <= '9')
                        wordDigits += c;
                    else if (!std::strchr("+-./()", c))
                        other = true;
                }
                const bool byDigits = !wordDigits.empty() && !other;
                int best = -1;
                for (int i = 0; i < kFieldCount && best < 0; ++i)
                    if (folded[i].find(w) != std::string::npos ||
                        (byDigits && (i == kHomePhone || i == kBusinessPhone) &&
                         digits[i].find(wordDigits) != std::string::npos))
                        best = i;
                if (best < 0)
                    all = false;
                else if (shown < 0 || (shown <= kFirstName && best > kFirstName))
                    shown = best;
            }
            if (!all) break;
        }
        if (all && shown >= 0) out.push_back({id, ordinal, ContactField(shown)});
        ++ordinal;
    });
    return out;
}

} // namespace telvara
