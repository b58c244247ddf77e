/*
 * Builds raw book files and reads them back for the core tests. Contact turns texts into a record
 * through MakeRecord, FileOf lays records end to end as a book file, and ReadFile and WriteFile
 * move whole files under gtest checks.
 */
#include "TestFiles.h"
#include "core/Text.h"

#include <QFile>
#include <gtest/gtest.h>

namespace telvara::test {

ScratchDir::ScratchDir() {
    EXPECT_TRUE(dir_.isValid());
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // A failed open fails the test, but the caller still gets empty bytes.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // ASSERT ends only this helper, not the calling test.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TContactRecord Contact(const char* last, const char* first, std::initializer_list<const char*> rest) {
    ContactFields f;
    f[kLastName] = QString::fromUtf8(last);
    f[kFirstName] = QString::fromUtf8(first);
    int i = kAddress1;
    // The optional texts fill the fields from kAddress1 onward, in order.
    for (const char* t : rest) f[i++] = QString::fromUtf8(t);
    return MakeRecord(f);
}

QByteArray FileOf(const std::vector<TContactRecord>& records) {
    // The records' bytes are copied as they lie in memory, with no conversion.
    return QByteArray(reinterpret_cast<const char*>(records.data()),
                      qsizetype(records.size() * sizeof(TContactRecord)));
}

std::string Name(const ContactBook& book, NodeId id) {
    const TContactRecord& r = book.Record(id);
    return std::string(r.LastName().data(), r.LastName().size()) + " " +
           std::string(r.FirstName().data(), r.FirstName().size());
}

std::vector<std::string> Names(const ContactBook& book) {
    std::vector<std::string> names;
    book.InOrder([&](NodeId id) {
        // Deleted records are skipped.
        if (!book.IsDeleted(id)) names.push_back(Name(book, id));
    });
    return names;
}

QString Times(int n, QStringView piece) {
    QString s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

} // namespace telvara::test
