#pragma once
// A device in memory that fails like a disk does: reads or writes go through until a given byte, and the
// transfer that reaches it fails (or, for writes, stops short) with a reason of the test's choosing.
#include <QBuffer>
#include <QByteArray>
#include <QString>

namespace telvara::test {

class FailingDevice : public QBuffer {
public:
    enum class Fault { None, ReadError, WriteError, ShortWrite };

    // `bytes` is what reads find; writes land in Written(). The fault strikes at byte `at`.
    explicit FailingDevice(QByteArray bytes = {}, Fault fault = Fault::None, qint64 at = 0,
                           QString reason = QStringLiteral("Input/output error"));
    const QByteArray& Written() const { return buffer(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    Fault fault_;
    qint64 at_;
    QString reason_;
};

} // namespace telvara::test
