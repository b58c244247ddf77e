#pragma once
// Small helpers shared by the core tests: a scratch folder and whole-file reads and writes.
#include "core/ContactBook.h"
#include "core/ContactRecord.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace telvara::test {

class ScratchDir {
public:
    ScratchDir();
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QString BookPath() const { return Path(QStringLiteral("Telvara.dat")); }

private:
    QTemporaryDir dir_;
};

QByteArray ReadFile(const QString& path);
// `piece` written `n` times.
QString Times(int n, QStringView piece);
void WriteFile(const QString& path, const QByteArray& bytes);

// A record with the given last and first name (and optionally the other texts).
TContactRecord Contact(const char* last, const char* first, std::initializer_list<const char*> rest = {});
// Records laid end to end as a contact file holds them.
QByteArray FileOf(const std::vector<TContactRecord>& records);

// "LAST FIRST" of every live record in index order.
std::vector<std::string> Names(const ContactBook& book);
std::string Name(const ContactBook& book, NodeId id);

} // namespace telvara::test
