#pragma once
// The SMTP replies of some bytes as the reader makes them when they arrive in pieces, for the fuzz targets that
// check a reply reads the same however it is cut.
#include "core/mail/SmtpReply.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <algorithm>

namespace telvara::fuzz {

// The replies of `bytes`, fed to one reader in pieces of `piece` bytes.
inline QList<mail::SmtpReply> ReadInPieces(const QByteArray& bytes, qsizetype piece) {
    mail::SmtpReplyReader reader;
    QList<mail::SmtpReply> out;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        reader.Feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        while (auto r = reader.Next()) out << *r;
    }
    return out;
}

} // namespace telvara::fuzz
