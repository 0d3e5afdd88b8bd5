/*
 * Runs a table-reading function in a forked child and brings its result back through a pipe, so
 * that a crash or a hang in the reader ends the child and not the caller. The child turns the
 * table, or the message of a failure, into bytes and exits; the parent collects them until the
 * pipe closes, time runs out or the load is cancelled, then reaps the child and rebuilds the
 * table. Writer and Reader must agree on the order of the parts, since the stream carries no
 * labels beyond its first byte.
 */
#include "IsolatedRead.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoadError.h"
#include "LoadProgress.h"

namespace mapcomponent {

namespace {

// The table travels through a pipe as: 'T', name, row count, column count, then per column
// its name, type, values (doubles, or text with offsets) and null mask. A failure travels as
// 'E' and its message.
class Writer {
public:
    // Raw bytes in the machine's own order are enough, as both ends are the same program.
    void u64(uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void text(std::string_view s) {
        u64(s.size());
        bytes.append(s);
    }
    // Copies the elements' memory, so T must be a plain type without pointers.
    template <typename T>
    void array(const std::vector<T>& v) {
        u64(v.size());
        bytes.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    }
    std::string bytes;
};

// Keeps only a view: the bytes must outlive the Reader.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    uint64_t u64() {
        uint64_t v = 0;
        // Copied rather than cast, because a number may start at an unaligned position.
        std::memcpy(&v, take(sizeof v), sizeof v);
        return v;
    }
    std::string text() {
        const uint64_t n = count(1);
        return std::string(take(n), n);
    }
    template <typename T>
    std::vector<T> array() {
        const uint64_t n = count(sizeof(T));
        std::vector<T> v(n);
        // An empty vector may hold no buffer at all, and memcpy must not be given a null pointer.
        if (n != 0)
            std::memcpy(v.data(), take(n * sizeof(T)), n * sizeof(T));
        return v;
    }

private:
    uint64_t count(size_t each) {
        const uint64_t n = u64();
        // Dividing avoids the overflow that n * each could have with a damaged count, and checks
        // before anything is allocated. With 20 bytes left and 8-byte elements, 20 / 8 = 2, so a
        // count of 3 is refused.
        if (n > (m_bytes.size() - m_at) / each)
            throw LoadError("The table's reader sent a damaged table.");
        return n;
    }
    const char* take(size_t n) {
        // m_at never passes the end, so the subtraction cannot wrap.
        if (n > m_bytes.size() - m_at)
            throw LoadError("The table's reader sent a damaged table.");
        const char* p = m_bytes.data() + m_at;
        m_at += n;
        return p;
    }
    std::string_view m_bytes;
    size_t m_at = 0;
};

std::string serialised(const AttributeTable& table) {
    Writer w;
    w.bytes.push_back('T');
    w.text(table.name.toStdString());
    w.u64(table.rowCount);
    w.u64(table.columns.size());
    for (const Column& c : table.columns) {
        w.text(c.name().toStdString());
        w.u64(uint64_t(int64_t(c.type())));
        if (c.isText()) {
            std::string blob;
            // One more offset than rows: the texts "ab", "" and "c" give the blob "abc" and the
            // offsets 0, 2, 2, 3.
            std::vector<uint32_t> offsets{0};
            for (size_t r = 0; r < c.size(); ++r) {
                blob.append(c.textView(r));
                offsets.push_back(uint32_t(blob.size()));
            }
            w.text(blob);
            w.array(offsets);
        } else {
            w.array(c.numbersCopy());
        }
        // An empty mask stays empty; any other is brought to one entry per row, the length
        // deserialised() insists on.
        std::vector<uint8_t> nulls(c.nullMask());
        nulls.resize(nulls.empty() ? 0 : c.size(), 0);
        w.array(nulls);
    }
    return w.bytes;
}

std::shared_ptr<AttributeTable> deserialised(std::string_view bytes) {
    if (bytes.empty())
        throw LoadError("The table's reader ended without sending the table.");
    // Must follow the check for empty bytes, as substr(1) throws out_of_range on an empty view.
    Reader r(bytes.substr(1));
    if (bytes.front() == 'E')
        throw LoadError(r.text());
    if (bytes.front() != 'T')
        throw LoadError("The table's reader sent a damaged table.");
    auto table = std::make_shared<AttributeTable>();
    table->name = QString::fromStdString(r.text());
    table->rowCount = r.u64();
    const uint64_t columns = r.u64();
    for (uint64_t i = 0; i < columns; ++i) {
        const QString name = QString::fromStdString(r.text());
        Column column(name, int(int64_t(r.u64())));
        size_t size = 0;
        if (column.isText()) {
            std::string blob = r.text();
            auto offsets = r.array<uint32_t>();
            // Together these keep each row's slice inside the blob. The test for empty comes first
            // because front(), back() and the size() - 1 below need at least one offset.
            if (offsets.empty() || offsets.front() != 0 || offsets.back() != blob.size() ||
                !std::is_sorted(offsets.begin(), offsets.end()))
                throw LoadError("The table's reader sent a damaged table.");
            size = offsets.size() - 1;
            auto nulls = r.array<uint8_t>();
            column.setText(std::move(blob), std::move(offsets), std::move(nulls));
        } else {
            auto numbers = r.array<double>();
            size = numbers.size();
            auto nulls = r.array<uint8_t>();
            column.setNumbers(std::move(numbers), std::move(nulls));
        }
        if (size != table->rowCount ||
            (!column.nullMask().empty() && column.nullMask().size() != size))
            throw LoadError("The table's reader sent a damaged table.");
        table->columns.push_back(std::move(column));
    }
    return table;
}

// A pipe may take only part of the bytes, so the rest is offered again. On an error it just
// returns, and the parent judges what arrived.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(size_t(n));
    }
}

// Either object may be absent, in which case it has no say.
bool loadGivenUp() {
    const LoadProgress* progress = LoadProgress::current();
    const CheckpointStop* stop = CheckpointStop::current();
    return (progress && progress->cancelled()) || (stop && stop->stopped());
}

[[noreturn]] void runChild(int fd, const std::function<std::shared_ptr<AttributeTable>()>& read) {
    // The library may flood its output with complaints about a damaged file.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    // The reply is complete before its first byte is sent, so a failure halfway through
    // serialising yields a whole 'E' message instead of a broken table.
    std::string bytes;
    try {
        bytes = serialised(*read());
    } catch (const std::exception& e) {
        Writer w;
        w.bytes.push_back('E');
        w.text(e.what());
        bytes = w.bytes;
    }
    writeAll(fd, bytes);
    // No destructors, no atexit handlers: they belong to the parent's state.
    ::_exit(0);
}

}  // namespace

// `read` works on the child's copy of memory: whatever it changes besides the returned table is
// lost to the caller. `limit` covers both the reading and the transfer.
std::shared_ptr<AttributeTable> readInChildProcess(
    const std::function<std::shared_ptr<AttributeTable>()>& read, std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw LoadError("The table cannot be read: no pipe to a reader process.");
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw LoadError("The table cannot be read: no reader process can be started.");
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Never returns, so everything below runs in the parent alone.
        runChild(fds[1], read);
    }
    ::close(fds[1]);

    // The pipe is drained before waitpid(): a child with a table larger than the pipe's buffer
    // blocks in write() until someone reads, and waiting first would hang both.
    std::string bytes;
    bool timedOut = false;
    bool cancelled = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // Whoever waits for the table may give it up (Cancel): the child ends then, not at
        // the end of its time.
        if (loadGivenUp()) {
            cancelled = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // Sleeps 50 ms at most, so that a cancel is noticed soon: with 900 ms left it waits 50,
        // with 30 left it waits 30.
        const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 50)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the child closed its end: it is done or dead
        bytes.append(chunk, size_t(n));
    }
    ::close(fds[0]);
    if (timedOut || cancelled)
        ::kill(pid, SIGKILL);
    // Reaps the child, killed or not, so that no zombie stays behind.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Checked before the signal status, since our own SIGKILL would otherwise be reported as a
    // damaged file.
    if (cancelled)
        throw LoadCancelled();
    if (timedOut)
        throw LoadError(QStringLiteral("Reading the table did not end within %1 seconds; the "
                                       "file may be damaged.")
                            .arg(double(limit.count()) / 1000)
                            .toStdString());
    // A child that crashed may have sent part of a table, so its bytes are not parsed.
    if (WIFSIGNALED(status))
        throw LoadError(QStringLiteral("Reading the table failed (signal %1); the file may be "
                                       "damaged.")
                            .arg(WTERMSIG(status))
                            .toStdString());
    return deserialised(bytes);
}

}  // namespace mapcomponent
