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

} // namespace telvara
