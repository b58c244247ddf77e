#pragma once
// The input/output error every file operation of the program raises, carrying the system's own text.
#include <QString>
#include <stdexcept>

namespace telvara {

class IoError : public std::runtime_error {
public:
    explicit IoError(const QString& message) : std::runtime_error(message.toStdString()) {}
    // "<file>: <the system's text>"
    IoError(const QString& path, const QString& systemText)
        : std::runtime_error((path + QStringLiteral(": ") + systemText).toStdString()) {}
};

// The system's reason for error number `errorNumber`, in words ("No space left on device").
QString SystemReason(int errorNumber);

// The text of a failed write, for the user: what failed and on which file, the system's reason once, and
// what to do about it, for example "<file>: the file could not be saved: No space left on device." and
// advice on a line of its own. `reason` is the system's text; when it says nothing useful ("Unknown
// error", or empty) the text for `errorNumber` is used instead.
QString WriteFailureText(const QString& path, const QString& what, const QString& reason, int errorNumber);

} // namespace telvara
