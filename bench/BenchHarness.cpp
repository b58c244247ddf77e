/*
 * Implements the shared bench helpers: errors as exceptions, reducing timings, a scratch folder
 * that removes itself, whole-file reads and writes through plain POSIX calls, table printing, and
 * running this program again. Fail and Check throw instead of returning an error code, and
 * RunBench turns anything thrown into a message on stderr and exit status 1. Before running the
 * bench, RunBench installs the write-back, file-sync and folder-sync hooks, so every save made
 * inside it goes through them.
 */
#include "BenchHarness.h"

#include "core/AtomicFile.h"
#include "core/FolderSync.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvara::bench {

void Fail(const std::string& what) {
    // Reads errno when called, so it must follow the failing call before anything else can change
    // errno.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("unexpected result: ") + what);
}

// sync() asks for the dirty pages of every file system to be written, not only this bench's files.
void Settle() {
    ::sync();
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy of the values; with an even count it gives the upper of the two middle
// values, e.g. {1,2,3,4} gives 3. It needs at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

ScratchFolder::ScratchFolder(const char* prefix) {
    const char* base = std::getenv("TELVARA_BENCH_DIR");
    // An empty TELVARA_BENCH_DIR counts as unset; mkdtemp replaces the six Xs in the string in
    // place, which is why path_ is taken from pattern afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("can't make a folder from " + pattern);
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps the destructor from throwing when the removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const char* data, size_t size, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("can't create " + path);
    // write may take fewer bytes than asked, so the loop moves on by what was written; an
    // interrupted call is retried.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("can't write " + path);
        }
        data += n;
        size -= size_t(n);
    }
    // The sync comes before close, so the data is on disk when this returns; close is checked as
    // well.
    if (sync && ::fsync(fd) != 0) Fail("can't sync " + path);
    if (::close(fd) != 0) Fail("can't close " + path);
}

size_t ReadFile(const std::string& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("can't open " + path);
    size_t got = 0;
    // Stops when the buffer is full or at end of file, so a file larger than the buffer is read
    // only up to the buffer's size, and a smaller result shows the file was short.
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("can't read " + path);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    return got;
}

std::vector<char> ReadAll(const std::string& path) {
    std::vector<char> bytes(FileSize(path));
    // The size comes from stat first, so a file that shrinks between the stat and the read fails
    // here.
    if (ReadFile(path, bytes) != bytes.size()) Fail("can't read all of " + path);
    return bytes;
}

size_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) Fail("can't look at " + path);
    return size_t(st.st_size);
}

void RatioTable::Header() const {
    std::printf("  %-*s %10s %10s %10s   %-10s\n", width_, "", "median ms", "min ms", "ratio", "goal");
}

void RatioTable::Floor(const char* what, const Timing& t) const {
    std::printf("  %-*s %10.2f %10.2f\n", width_, what, t.median, t.min);
}

void RatioTable::Figure(const char* what, const Timing& t, double floorMs, const char* floorName, double goal) const {
    // E.g. a 30 ms median against a 12 ms floor gives 2.5, which meets a goal of 2.5, since the
    // test below is <=.
    const double ratio = t.median / floorMs;
    if (goal <= 0) {
        std::printf("  %-*s %10.2f %10.2f %8.3f %s\n", width_, what, t.median, t.min, ratio, floorName);
        return;
    }
    std::printf("  %-*s %10.2f %10.2f %8.3f %s   <= %.2f %s  %s\n", width_, what, t.median, t.min, ratio, floorName,
                goal, floorName, ratio <= goal ? "met" : "MISSED");
}

void RoundTable::Header() const {
    std::printf("  %-*s %10s %10s %10s %9s\n", width_, "", "floor ms", "work ms", "least ms", "ratio");
}

void RoundTable::Figure(const char* what, const RoundFigure& f, double goal) const {
    std::printf("  %-*s %10.2f %10.2f %10.2f %8.2fx", width_, what, f.floor, f.work, f.least, f.ratio);
    if (goal > 0) std::printf("  <= %.1fx  %s", goal, f.ratio <= goal ? "met" : "MISSED");
    std::printf("\n");
}

int RunBench(const char* name, const std::function<int()>& run) {
    // Saves go to the disk as the program's do: written back while they are written, a checked fdatasync before
    // the new file replaces the old one, and the folder synced after it.
    SetWriteBack(
        [](int handle, qint64 from, qint64 length) { ::sync_file_range(handle, from, length, SYNC_FILE_RANGE_WRITE); });
    // Each hook gives 0 on success and errno on failure.
    SetFileSync([](int handle) { return ::fdatasync(handle) == 0 ? 0 : errno; });
    SetFolderSync([](const QString& path) {
        // The folder is opened read-only only so that it can be fsynced, which makes a rename
        // inside it reach the disk.
        const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0) return errno;
        const int error = ::fsync(handle) == 0 ? 0 : errno;
        ::close(handle);
        return error;
    });
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace telvara::bench

namespace telvara::bench {

size_t PrivateMemory() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    size_t kb = 0;
    // Reads line by line until the RssAnon line; when it never appears, kb stays 0. The figure is
    // in kB and is turned into bytes on return.
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "RssAnon: %zu kB", &kb) == 1) break;
    std::fclose(status);
    return kb * 1024;
}

std::string RunSelf(const std::vector<std::string>& arguments) {
    // Wraps each word in single quotes for the shell and writes an inner quote as '\'' so that,
    // e.g., it's becomes 'it'\''s'.
    auto quoted = [](const std::string& word) {
        std::string q = "'";
        for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    // Named by its path: in the shell that starts it, /proc/self would be the shell.
    std::string command = quoted(std::filesystem::read_symlink("/proc/self/exe").string());
    for (const std::string& a : arguments) command += " " + quoted(a);
    std::FILE* child = ::popen(command.c_str(), "r");
    if (!child) Fail("starting " + command);
    std::string out;
    char piece[4096];
    // Reads to end of file before pclose, so that the child can write all its output into the pipe
    // and finish.
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, child)) > 0;) out.append(piece, n);
    const int status = ::pclose(child);
    // pclose gives the raw wait status, so a child that exits with 1 shows here as 256.
    if (status != 0) throw std::runtime_error(command + " ended with status " + std::to_string(status));
    return out;
}

} // namespace telvara::bench
