/*
 * Puts a gate in front of cpp-httplib's handling of each accepted socket. The gate reads the
 * request head with a deadline and size limits, answers any refused request with a short
 * plain-text status, and works out the body's length from its headers. Only then does it give the
 * library a stream that replays the head and reads no further than that length. Connections run on
 * a thread pool that grows on demand up to a bound. A thread-local socket, set only while a
 * request is being handled, lets a waiting handler check whether its client has left.
 */
#include "gui/guarded_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace detail = httplib::detail;

constexpr int kSliceMs = 100;     // waits are cut into these to see a stop
constexpr int kLingerMs = 1000;   // a refused body is read and dropped for this long
constexpr int kWriteSeconds = 5;  // each wait to write

// The socket of the request this thread is handling. It is set only around process_request and
// read by gate_client_gone; being thread_local, each connection thread sees only its own.
thread_local socket_t t_client = INVALID_SOCKET;

// One thread per connection, made when no thread is free, up to `most`;
// connections beyond wait for one. Threads stay until the server stops.
class ConnectionThreads : public httplib::TaskQueue {
   public:
    explicit ConnectionThreads(std::size_t most) : most_(most) {}

    // A thread is added only when queued jobs outnumber idle threads. For example, with 2 idle
    // threads and 3 queued jobs, a third thread starts if fewer than most_ exist. That thread
    // takes a job itself, so no notify is needed on that path.
    void enqueue(std::function<void()> job) override {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_ && threads_.size() < most_) {
            // A system out of threads leaves the job to the threads there are.
            try {
                threads_.emplace_back([this] { work(); });
                return;
            } catch (const std::system_error&) {
            }
        }
        changed_.notify_one();
    }

    // stopping_ is set under the lock so no worker can miss it between checking the predicate and
    // waiting. Workers leave only when the queue is empty, so jobs still queued run before the
    // joins return.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

   private:
    // idle_ counts threads that are waiting, which is what enqueue compares against; the lock is
    // released while a job runs.
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::size_t most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

enum class Head { kComplete, kClosed, kTimedOut, kLineTooLong, kTooLarge };

// Reads the request's head: the request line and headers up to the blank
// line, and whatever of the body came with them. `end`: where the body begins.
Head read_head(socket_t sock, const GateLimits& limits, const std::atomic<socket_t>& listening,
               std::string* head, std::size_t* end) {
    // One deadline covers the whole head, not each read, so a client trickling a byte at a time
    // still runs out.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.head_ms);
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A client that sent nothing before the deadline is dropped without a 408 answer.
        if (left.count() <= 0)
            return head->empty() ? Head::kClosed : Head::kTimedOut;
        if (listening == INVALID_SOCKET)
            return Head::kClosed;  // the server stops
        // Each wait is at most one slice: 250 ms left gives 100, 40 ms left gives 40. This lets a
        // stop be seen within a slice.
        const int wait_ms = static_cast<int>(std::min<long long>(left.count(), kSliceMs));
        const ssize_t ready = detail::select_read(sock, 0, wait_ms * 1000);
        if (ready < 0)
            return Head::kClosed;
        if (ready == 0)
            continue;
        const ssize_t got = detail::read_socket(sock, buffer, sizeof buffer, 0);
        if (got <= 0)
            return Head::kClosed;
        // The search for the blank line starts 3 bytes before the new data, so a terminator split
        // across two reads is still found.
        const std::size_t from = head->size() >= 3 ? head->size() - 3 : 0;
        head->append(buffer, static_cast<std::size_t>(got));
        const std::size_t line_end = head->find('\n');
        // The limit applies to the first line, or to all text so far if no newline has come. With
        // a limit of 8192, 9000 bytes without a newline give 414.
        if ((line_end == std::string::npos ? head->size() : line_end + 1) > limits.request_line)
            return Head::kLineTooLong;
        const std::size_t blank = head->find("\r\n\r\n", from);
        // The terminator itself must fit inside the head limit; blank + 4 counts its four bytes.
        if (blank != std::string::npos && blank + 4 <= limits.head) {
            *end = blank + 4;
            return Head::kComplete;
        }
        if (head->size() > limits.head)
            return Head::kTooLarge;
    }
}

// Compares text[at, at+length) to name, lowering ASCII capitals in the text only, so name must be
// given in lower case. Lengths must match exactly: "Content-Lengths" does not match.
bool same_name(const std::string& text, std::size_t at, std::size_t length, const char* name) {
    std::size_t i = 0;
    for (; i < length && name[i] != 0; ++i) {
        const char a = text[at + i];
        const char lower = a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a;
        if (lower != name[i])
            return false;
    }
    return i == length && name[i] == 0;
}

// refuse 0 means the request goes on; length stays 0 when no Content-Length is given.
struct BodyPlan {
    int refuse = 0;  // a status to answer with instead
    const char* why = "";
    std::uint64_t length = 0;
};

// What the headers say of the body: its length, or why it is refused.
BodyPlan plan_body(const std::string& head, std::size_t end, std::uint64_t most) {
    BodyPlan plan;
    bool has_length = false;
    // A complete head holds "\r\n\r\n", so this newline exists.
    std::size_t at = head.find('\n') + 1;  // past the request line
    while (at < end) {
        std::size_t line_end = head.find('\n', at);
        // The last line is cut at end so body bytes are never parsed as headers.
        if (line_end == std::string::npos || line_end > end)
            line_end = end;
        // A header's name is the text before the first colon on its line; lines with no colon are
        // skipped.
        const std::size_t colon = head.find(':', at);
        if (colon != std::string::npos && colon < line_end) {
            std::size_t value = colon + 1;
            while (value < line_end && (head[value] == ' ' || head[value] == '\t')) ++value;
            std::size_t value_end = line_end;
            while (value_end > value && (head[value_end - 1] == '\r' ||
                                         head[value_end - 1] == ' ' || head[value_end - 1] == '\t'))
                --value_end;
            // Any Transfer-Encoding, whatever its value, is refused, so a chunked body never
            // reaches the library.
            if (same_name(head, at, colon - at, "transfer-encoding"))
                return {411, "a body must come with its length (Content-Length)", 0};
            if (same_name(head, at, colon - at, "content-length")) {
                // A second, empty or over-18-digit value is refused. Below 10^18 the loop cannot
                // overflow uint64. A value such as "12a" fails in the loop.
                if (has_length || value == value_end || value_end - value > 18)
                    return {400, "a request's Content-Length is not one number", 0};
                std::uint64_t length = 0;
                for (std::size_t i = value; i < value_end; ++i) {
                    if (head[i] < '0' || head[i] > '9')
                        return {400, "a request's Content-Length is not one number", 0};
                    length = length * 10 + static_cast<std::uint64_t>(head[i] - '0');
                }
                has_length = true;
                plan.length = length;
            }
        }
        at = line_end + 1;
    }
    // Checked after all headers. With a body limit of 0, any positive length gets 413, while no
    // length or "0" passes.
    if (plan.length > most)
        return {413, "the request is larger than anything this page takes", 0};
    return plan;
}

// The callers pass only 400, 408, 411, 413, 414 and 431, so the default is 431's phrase.
const char* reason_of(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        default:
            return "Request Header Fields Too Large";
    }
}

// Each wait to write lasts up to kWriteSeconds. A timeout or send error ends quietly, and the
// answer may be cut short.
void write_all(socket_t sock, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size() && detail::select_write(sock, kWriteSeconds, 0) > 0) {
        const ssize_t sent = detail::send_socket(sock, text.data() + done, text.size() - done, 0);
        if (sent <= 0)
            return;
        done += static_cast<std::size_t>(sent);
    }
}

// Answers a request the gate refuses, then reads and drops what the client
// still sends for a moment, so that it reads the answer instead of a reset.
void refuse(socket_t sock, int status, const char* why) {
    // After the answer, the write side is shut so the client sees its end. Reading stops at the
    // first quiet slice, at end of stream or error, or after kLingerMs.
    const std::string body = std::string(why) + "\n";
    write_all(sock, "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                        std::to_string(body.size()) +
                        "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                        "Connection: close\r\n\r\n" +
                        body);
#ifdef _WIN32
    shutdown(sock, SD_SEND);
#else
    shutdown(sock, SHUT_WR);
#endif
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kLingerMs);
    char sink[16384];
    while (Clock::now() < until && detail::select_read(sock, 0, kSliceMs * 1000) > 0 &&
           detail::read_socket(sock, sink, sizeof sink, 0) > 0) {
    }
}

// The library's view of one request: the head already read, then at most
// the body's length from the socket.
class GateStream : public httplib::Stream {
   public:
    // read_ms is split into seconds and microseconds: 1500 gives 1 s and 500000 µs.
    GateStream(socket_t sock, std::string head, std::uint64_t body_left, int read_ms)
        : socket_(sock, read_ms / 1000, (read_ms % 1000) * 1000, kWriteSeconds, 0),
          sock_(sock),
          head_(std::move(head)),
          body_left_(body_left),
          read_ms_(read_ms) {}

    // Buffered head bytes count as readable. After them, the stream is readable only while body
    // bytes remain and arrive within read_ms.
    bool is_readable() const override {
        return at_ < head_.size() ||
               (body_left_ > 0 &&
                detail::select_read(sock_, read_ms_ / 1000, (read_ms_ % 1000) * 1000) > 0);
    }
    bool is_writable() const override { return socket_.is_writable(); }

    // The buffered head and any body that came with it are served first. Then come socket reads of
    // at most 1 MiB, never more than the body still owed.
    ssize_t read(char* ptr, size_t size) override {
        if (at_ < head_.size()) {
            const std::size_t count = std::min(size, head_.size() - at_);
            std::copy_n(head_.data() + at_, count, ptr);
            at_ += count;
            return static_cast<ssize_t>(count);
        }
        if (body_left_ == 0)
            return 0;  // the body's end: what came past it is not this request's
        // A body that does not arrive within read_ms reads as -1.
        if (!is_readable())
            return -1;
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min<std::size_t>(size, 1U << 20), body_left_));
        const ssize_t got = detail::read_socket(sock_, ptr, wanted, 0);
        if (got > 0)
            body_left_ -= static_cast<std::uint64_t>(got);
        return got;
    }

    ssize_t write(const char* ptr, size_t size) override { return socket_.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        socket_.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        socket_.get_local_ip_and_port(ip, port);
    }
    socket_t socket() const override { return sock_; }

   private:
    detail::SocketStream socket_;
    socket_t sock_;
    std::string head_;
    std::size_t at_ = 0;
    std::uint64_t body_left_;
    int read_ms_;
};

}  // namespace

// The library gets a pool bounded by limits_.threads, and its own payload limit is kept equal to
// the gate's body limit.
GuardedServer::GuardedServer(const GateLimits& limits) : limits_(limits) {
    new_task_queue = [this] { return new ConnectionThreads(limits_.threads); };
    set_payload_max_length(limits_.body);
}

void GuardedServer::unbind() {
    // exchange lets only one caller close the socket. The INVALID_SOCKET left behind also makes
    // read_head loops stop.
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET)
        detail::close_socket(sock);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    std::string head;
    std::size_t end = 0;
    bool served = false;
    switch (read_head(sock, limits_, svr_sock_, &head, &end)) {
        case Head::kClosed:
            break;
        case Head::kTimedOut:
            refuse(sock, 408, "the request did not come in time");
            break;
        case Head::kLineTooLong:
            refuse(sock, 414, "the request line is too long");
            break;
        case Head::kTooLarge:
            refuse(sock, 431, "the request's headers are too large");
            break;
        case Head::kComplete: {
            const BodyPlan plan = plan_body(head, end, limits_.body);
            if (plan.refuse != 0) {
                refuse(sock, plan.refuse, plan.why);
                break;
            }
            // Bytes past the body are not this request's: one request a connection.
            const std::uint64_t came = head.size() - end;
            // Content-Length 10 with 25 bytes after the head keeps 10 and leaves 0 to read. With 4
            // bytes it keeps 4 and leaves 6.
            head.resize(end + static_cast<std::size_t>(std::min(came, plan.length)));
            GateStream stream(sock, std::move(head), plan.length - std::min(came, plan.length),
                              limits_.read_ms);
            bool closed = true;
            // Set only for the handler's run, so gate_client_gone answers for this thread's
            // request alone.
            t_client = sock;
            served = process_request(stream, true, closed, nullptr);
            t_client = INVALID_SOCKET;
            break;
        }
    }
    // Every outcome, served or refused, ends with the socket shut and closed here.
    detail::shutdown_socket(sock);
    detail::close_socket(sock);
    return served;
}

// Nothing to read means the client is still there. A readable socket whose peek yields no byte, or
// a select error, means it has gone. The peek leaves any byte in place.
bool gate_client_gone() {
    if (t_client == INVALID_SOCKET)
        return false;
    const ssize_t ready = detail::select_read(t_client, 0, 0);
    if (ready == 0)
        return false;
    char byte = 0;
    return ready < 0 || detail::read_socket(t_client, &byte, 1, MSG_PEEK) <= 0;
}
