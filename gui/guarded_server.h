// The page's HTTP server: cpp-httplib's request handling behind a gate that
// any local process may knock on. Each connection carries one request. Its
// head (request line and headers) is read here first, within a deadline and
// a size, before the library sees a byte of it; a body is read only as far
// as its Content-Length, which must be given and within the limit. Every
// connection has a thread of its own, from a pool that grows to a bound, so
// that idle or slow connections from other processes never leave the page's
// own requests waiting.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>

struct GateLimits {
    std::size_t request_line = 8192;  // longer: 414
    std::size_t head = 32768;         // the request line and headers; longer: 431
    int head_ms = 5000;               // the whole head, from the connection's start; then 408
    int read_ms = 5000;               // each wait for a body's bytes
    std::uint64_t body = 0;           // a longer Content-Length: 413
    std::size_t threads = 256;        // connections served at once; more wait their turn
};

class GuardedServer : public httplib::Server {
   public:
    explicit GuardedServer(const GateLimits& limits);
    // Closes the listening socket of a server that bound but never listened.
    void unbind();

   private:
    bool process_and_close_socket(socket_t sock) override;
    GateLimits limits_;
};

// True when the client of the request this thread answers has closed its
// connection: a handler that waits (a long poll) ends then.
bool gate_client_gone();
