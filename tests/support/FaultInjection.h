#pragma once
// Ways to make a save fail at a chosen byte, shared by the core and window tests: a small tmpfs mounted on
// a test's own folder (needs root, as in CI), and a file-size limit with SIGXFSZ ignored.
#include "core/IoError.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telvara::test {

inline constexpr qint64 kPage = 4096;

inline qint64 PagesOf(qint64 bytes) {
    return (bytes + kPage - 1) / kPage * kPage;
}

// Bytes a file may still grow by in `folder`.
inline qint64 FreeBytes(const QString& folder) {
    struct statvfs st {};
    if (::statvfs(folder.toLocal8Bit().constData(), &st) != 0) return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// A tmpfs of `bytes` (whole pages) and at most `inodes` files and folders, mounted on the empty `folder`
// for the life of the object.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes, int inodes = 16) : folder_(folder.toLocal8Bit()) {
        if (::geteuid() != 0) {
            why_ = QStringLiteral("mounting a small tmpfs needs root (CI runs the tests as root)");
            return;
        }
        const QByteArray options =
            "size=" + QByteArray::number(PagesOf(bytes)) + ",nr_inodes=" + QByteArray::number(inodes) + ",mode=0700";
        if (::mount("tmpfs", folder_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            why_ = QStringLiteral("can't mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    // Why the disk could not be mounted.
    const QString& Why() const { return why_; }

private:
    QByteArray folder_;
    bool mounted_ = false;
    QString why_;
};

// A file-size limit of `bytes` for this process, with SIGXFSZ ignored so that a write past it fails with
// EFBIG; the old soft limit comes back with the object.
class SizeLimit {
public:
    explicit SizeLimit(qint64 bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~SizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;

private:
    rlimit old_{};
};

// What `work` came to in a child process (see RunUnderSizeLimit).
struct ChildOutcome {
    enum class Kind { Done, IoFailure, OtherFailure, Crashed };
    Kind kind = Kind::Done;
    std::string message; // the error's text; for a crash, which signal ended the child
};

// Runs `work` in a child process whose file-size limit is `limit` bytes, so that a write past it fails as on a
// full disk while the test's own process keeps writing freely.
inline ChildOutcome RunUnderSizeLimit(qint64 limit, const std::function<void()>& work) {
    int out[2];
    if (::pipe(out) != 0) return {ChildOutcome::Kind::Crashed, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string message = "D"; // the kind's letter, then the text
        {
            SizeLimit sizeLimit(limit);
            try {
                work();
            } catch (const IoError& e) {
                message = std::string("I") + e.what();
            } catch (const std::exception& e) {
                message = std::string("O") + e.what();
            }
        }
        for (size_t at = 0; at < message.size();) {
            const ssize_t n = ::write(out[1], message.data() + at, message.size() - at);
            if (n <= 0) break;
            at += size_t(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || got.empty())
        return {ChildOutcome::Kind::Crashed,
                "the child was ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0)};
    const ChildOutcome::Kind kind = got[0] == 'D'   ? ChildOutcome::Kind::Done
                                    : got[0] == 'I' ? ChildOutcome::Kind::IoFailure
                                                    : ChildOutcome::Kind::OtherFailure;
    return {kind, got.substr(1)};
}

} // namespace telvara::test
