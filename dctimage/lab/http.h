// The lab's HTTP server, on Boost.Beast and Asio, with every resource a
// client can make it spend bounded before it is spent:
// - a request as a whole, head and body: its head at most HttpLimits::head
//   bytes (431 and the connection closed) and read within headSeconds of
//   the request's first byte being waited for, its body read by bodySeconds
//   after that same moment, however slowly either trickles in;
// - its body: read only when the handlers' check lets it be (a request that
//   may carry one, and what it will hold counted first); otherwise answered
//   without being read, and the connection closed. Its Content-Length is
//   checked against HttpLimits::body as soon as the head is read (413 at
//   once); a Transfer-Encoding that does not end in chunked is a 400;
// - connections: asynchronous, so that none holds a thread while it waits;
//   at most HttpLimits::connections at once. When a new one comes, the
//   oldest connection that never showed the credential goes first (then
//   the one that has waited longest for its next request); past the cap,
//   at most HttpLimits::queued more are held, the rest closed at once.
//   When descriptors run out, the acceptor sheds the same way and waits a
//   moment before it accepts again;
// - the work of a request: on a pool of worker threads, never on the
//   threads that read and write; the handlers' quick answers on a pool of
//   their own, never behind heavy work; a handler that must wait for a
//   resource answers "later" and is asked again a moment after, holding no
//   worker meanwhile; a client that goes away while its request is worked
//   on is noticed (HttpRequest::gone), so that the work can stop. A client
//   that only half-closes (its request sent, its side shut) is still
//   answered: its end is probed with an interim 102 answer, which a client
//   that has really gone resets.
// Pipelined requests are answered in order. The handlers decide everything
// else: what is refused before the body is read (HttpServer::Check), and
// the answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HttpLimits {
    std::size_t head = std::size_t{16} << 10;  // 431 beyond
    std::size_t body = std::size_t{32} << 20;  // 413 beyond
    int headSeconds = 10;                      // also how long an idle connection is kept
    int bodySeconds = 60;
    int writeSeconds = 10;
    std::size_t connections = 256;
    std::size_t queued = 256;  // accepted past the cap while every connection works; closed beyond
    int workers = 4;           // threads for the handlers
    int quickWorkers = 2;      // threads for the quick answers (HttpRequest::quick)
    int lightWorkers = 2;      // threads for the light work (HttpRequest::light)
    int laterMilliseconds = 50;  // before a handler that answered "later" is asked again
    int graceSeconds = 15;  // after a first signal, for the requests in flight
};

struct HttpRequest {
    std::string method;   // "GET"
    std::string target;   // as sent: path and query
    std::string path;     // percent-decoded
    std::vector<std::pair<std::string, std::string>> query;   // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;
    std::string client;   // the peer's address
    bool bodyFollows = false;  // the head announced a body, not read yet when the check runs
    // Set by the check: the request showed the credential (its connection
    // is then the last to be closed at the cap); its answer is quick (on the
    // quick pool) or its work light (on the light pool, so that it never
    // waits behind heavy work); what the check took for it (a share of
    // memory for its body, say), given back once it is answered.
    bool trusted = false, quick = false, light = false;
    std::shared_ptr<void> held;
    std::chrono::steady_clock::time_point arrived;  // when its head was read
    // Set once the client has gone (closed its side, or reset).
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);

    // The values of a header (every one: a field sent twice gives two).
    // The query's parameters are read as the engine's LabParams reads them.
    std::vector<std::string> header(const std::string& lowerName) const;
};

struct HttpAnswer {
    int status = 200;
    std::string type, body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and the defaults
    // Not an answer: the handler waits for a resource, and is asked again
    // laterMilliseconds from now (the handler decides when to give up).
    bool later = false;
};

class HttpServer {
public:
    // A refusal decided from the head alone (before the body is read), or
    // none; it may mark the request trusted, quick or light and hold resources for
    // it, or answer "later" (HttpAnswer::later) to be asked again.
    using Check = std::function<std::optional<HttpAnswer>(HttpRequest&)>;
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;
    // Answers for the server's own refusals (431, 413, 400, 408): a JSON
    // body of the status and its reason.
    using ErrorAnswer = std::function<HttpAnswer(int status, const std::string& why)>;

    HttpServer(HttpLimits limits, std::vector<std::pair<std::string, std::string>> defaultHeaders, Check check,
               Handler handler, ErrorAnswer error);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds address:port (0: any free port) and listens; returns the port.
    // Throws std::system_error when it cannot.
    int listen(const std::string& address, int port);
    // Serves until SIGINT or SIGTERM (or stop()). A first signal stops the
    // listening and lets the requests in flight finish for graceSeconds; a
    // second one, or the end of that grace, ends at once, telling every
    // request still worked on that its client is gone.
    void run();
    // From any thread: as a first signal.
    void stop();

    // What the server holds now: open connections, requests being worked on.
    std::size_t connections() const;
    std::size_t working() const;

    // The server's insides, opaque (http.cpp).
    struct State;

private:
    std::unique_ptr<State> state_;
};
