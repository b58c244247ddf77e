/*
 * Puts a failed operation into words for the user. WriteFailureText takes the device's reason
 * unless it is empty or "Unknown error", then falls back on SystemReason for the error number. It
 * adds advice chosen by that number alone, even when the words came from the device.
 */
#include "core/IoError.h"

#include <cerrno>
#include <system_error>

namespace telvara {

QString SystemReason(int errorNumber) {
    // Zero arrives when the failing call left the cleared errno unset, so there is no number to
    // look up.
    if (errorNumber == 0) return QStringLiteral("the system gave no reason");
    return QString::fromStdString(std::generic_category().message(errorNumber));
}

namespace {

// What the user can do about a failed write, by the system's reason.
QString Advice(int errorNumber) {
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Free some space on the disk, then try again.");
    case EFBIG:
        return QStringLiteral("The file would be larger than this session lets Telvara write (the file size limit, "
                              "\"ulimit -f\"). Raise the limit or make the book smaller, then try again.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Make sure you may write to the file and its folder, then try again.");
    case EROFS:
        return QStringLiteral("The disk can only be read. Make it writable, then try again.");
    case EIO:
        return QStringLiteral("The disk reported a fault. Check the disk, then try again.");
    default:
        return QStringLiteral("Try again; if it fails again, check the disk and the folder.");
    }
}

// Qt's device text can be empty or a bare "Unknown error"; either way the number tells more.
bool SaysNothing(const QString& reason) {
    return reason.trimmed().isEmpty() || reason.compare(QStringLiteral("Unknown error"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString WriteFailureText(const QString& path, const QString& what, const QString& reason, int errorNumber) {
    QString words = SaysNothing(reason) ? SystemReason(errorNumber) : reason.trimmed();
    while (words.endsWith(QLatin1Char('.'))) words.chop(1);
    // Example: "/x/book.dat: the file could not be saved: No space left on device." then a blank
    // line and "Free some space on the disk, then try again. The file on disk has not been
    // changed."
    return QStringLiteral("%1: %2: %3.\r\n\r\n%4 The file on disk has not been changed.")
        .arg(path, what, words, Advice(errorNumber));
}

} // namespace telvara
