#include "core/mail/MailLines.h"

namespace telvara::mail {

qsizetype FindLineEnd(QByteArrayView area, qsizetype from) {
    for (qsizetype at = area.indexOf('\r', from); at >= 0 && at + 1 < area.size(); at = area.indexOf('\r', at + 1))
        if (area[at + 1] == '\n') return at;
    return -1;
}

bool ExtractLine(QByteArray& line, QByteArray& area) {
    const qsizetype end = FindLineEnd(area);
    if (end < 0) {
        line = std::exchange(area, QByteArray());
        return false;
    }
    line = area.left(end);
    area.remove(0, end + 2);
    return true;
}

} // namespace telvara::mail
