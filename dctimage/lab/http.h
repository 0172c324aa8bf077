// The lab's HTTP server, on Boost.Beast and Asio, with every resource a
// client can make it spend bounded before it is spent:
// - a request's head: at most HttpLimits::head bytes (431 and the
//   connection closed), read within headSeconds as a whole, however slowly
//   it trickles in;
// - its body: its Content-Length checked against HttpLimits::body as soon as
//   the head is read (413 at once), read within bodySeconds;
// - connections: asynchronous, so that none holds a thread while it waits;
//   at most HttpLimits::connections at once, and when a new one comes, the
//   connection that has waited longest for its next request is closed;
// - the work of a request: on a pool of worker threads, never on the
//   threads that read and write; a client that goes away while its request
//   is worked on is noticed (HttpRequest::gone), so that the work can stop.
// Pipelined requests are answered in order. The handlers decide everything
// else: what is refused before the body is read (HttpServer::Check), and
// the answer.
#pragma once

#include <atomic>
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
    int workers = 4;        // threads for the handlers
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
    // Set once the client has gone (closed its side, or reset).
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);

    // The values of a header (every one: a field sent twice gives two).
    std::vector<std::string> header(const std::string& lowerName) const;
    bool has(const std::string& name) const;            // a query parameter
    std::string param(const std::string& name) const;   // its first value, or ""
};

struct HttpAnswer {
    int status = 200;
    std::string type, body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and the defaults
};

class HttpServer {
public:
    // A refusal decided from the head alone (before the body is read), or none.
    using Check = std::function<std::optional<HttpAnswer>(const HttpRequest&)>;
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
