// The lab's HTTP server (http.h) on Boost.Beast: one strand a connection on
// two I/O threads, the handlers on a pool of their own.
#include "http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded (and '+' as a space in a query); a '%' not followed by two
// hex digits stays as it is.
std::string decoded(const std::string& s, bool query) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += query && s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

using Clock = std::chrono::steady_clock;

bool isParseError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::end_of_stream).category();
}

}  // namespace

std::vector<std::string> HttpRequest::header(const std::string& lowerName) const {
    std::vector<std::string> values;
    for (const auto& [name, value] : headers)
        if (name == lowerName) values.push_back(value);
    return values;
}

class Session;

// What the sessions share with the server and may still touch while the
// server is being taken down (their handlers are destroyed with the
// io_context): the list of sessions, the connections held back, and
// whether the server is going.
struct Registry {
    std::mutex lock;
    std::list<std::weak_ptr<Session>> sessions;
    std::deque<tcp::socket> waiting;  // accepted past the cap
    bool shutting = false;            // the server is being destroyed
};

// The transfer codings of a request's Transfer-Encoding fields, in order,
// in lower case, or why they cannot frame a body: the last must be chunked,
// and only the last (RFC 9112, 6.1 and 6.3).
bool framedByChunks(const std::vector<std::string>& fields) {
    std::vector<std::string> codings;
    for (const std::string& field : fields)
        for (std::size_t at = 0; at <= field.size();) {
            const std::size_t end = std::min(field.find(',', at), field.size());
            std::string coding = field.substr(at, end - at);
            const auto first = coding.find_first_not_of(" \t"), last = coding.find_last_not_of(" \t");
            coding = first == std::string::npos ? "" : lowerCase(coding.substr(first, last - first + 1));
            if (!coding.empty()) codings.push_back(coding);
            at = end + 1;
        }
    if (codings.empty() || codings.back() != "chunked") return false;
    return std::count(codings.begin(), codings.end(), "chunked") == 1;
}

struct HttpServer::State {
    HttpLimits limits;
    std::vector<std::pair<std::string, std::string>> defaults;
    Check check;
    Handler handler;
    ErrorAnswer error;
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    asio::thread_pool workers;
    asio::signal_set signals{ioc, SIGINT, SIGTERM};
    asio::steady_timer grace{ioc};
    asio::steady_timer acceptPause{ioc};  // after accept failed: descriptors out, say
    asio::thread_pool quickWorkers;
    asio::thread_pool lightWorkers;
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    std::atomic<std::size_t> working{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};

    State(HttpLimits l, std::vector<std::pair<std::string, std::string>> d, Check c, Handler h, ErrorAnswer e)
        : limits(l), defaults(std::move(d)), check(std::move(c)), handler(std::move(h)), error(std::move(e)),
          workers(static_cast<std::size_t>(std::max(1, l.workers))),
          quickWorkers(static_cast<std::size_t>(std::max(1, l.quickWorkers))),
          lightWorkers(static_cast<std::size_t>(std::max(1, l.lightWorkers))) {}

    void accept();
    void startSession(tcp::socket socket);
    // Closes up to n connections, the oldest that never showed the
    // credential first, then those waiting longest for their next request;
    // how many it closed.
    std::size_t shed(const std::vector<std::shared_ptr<Session>>& live, std::size_t n);
    std::atomic<std::size_t> cap{0};  // the connections' cap now: lowered when descriptors ran out
    void sessionEnded();
    void firstStop();
    void finish();
    std::size_t open();
};

// One connection: its requests read, worked on and answered in turn.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(HttpServer::State& s, tcp::socket socket)
        : s_(s), registry_(s.registry), stream_(std::move(socket)), opened_(Clock::now().time_since_epoch().count()) {
        boost::system::error_code ec;
        const auto peer = stream_.socket().remote_endpoint(ec);
        if (!ec) client_ = peer.address().to_string();
    }
    ~Session() {
        {
            std::lock_guard<std::mutex> guard(registry_->lock);
            if (registry_->shutting) return;
        }
        s_.sessionEnded();
    }

    void start() { asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHead(); }); }

    // Whether it waits for its next request (idle, or its head still
    // coming), and since when, in steady-clock ticks.
    bool waiting(Clock::rep& since) const {
        since = waitingSince_.load();
        return waiting_.load();
    }
    // Whether a request of it showed the credential; when it was opened;
    // whether a request of it is being worked on.
    bool trusted() const { return trusted_.load(); }
    Clock::rep opened() const { return opened_; }
    bool working() const { return working_.load(); }
    // From any thread; once only.
    bool closing() const { return closing_.load(); }
    void closeSoon() {
        if (closing_.exchange(true)) return;
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    }
    void markGone() { *gone_ = true; }

private:
    void readHead() {
        if (closed_) return;
        if (s_.stopping) return close();
        started_ = Clock::now();
        waitingSince_ = started_.time_since_epoch().count();
        waiting_ = true;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(s_.limits.head));
        parser_->body_limit(s_.limits.body);
        stream_.expires_at(started_ + std::chrono::seconds(s_.limits.headSeconds));
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
    }

    // The server's own refusals: the status, the reason, and the close.
    void refuse(int status, const std::string& why) { answer(s_.error(status, why), false, false, true); }

    bool refusedFor(beast::error_code ec) {
        if (ec == http::error::header_limit) refuse(431, "head");
        else if (ec == http::error::body_limit) refuse(413, "body");
        else if (ec == http::error::bad_content_length) refuse(400, "length");
        else if (isParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
            refuse(400, "syntax");
        else
            return false;
        return true;
    }

    void onHead(beast::error_code ec) {
        waiting_ = false;
        if (ec) {
            if (!refusedFor(ec)) close();
            return;
        }
        auto& head = parser_->get();
        request_ = HttpRequest{};
        request_.gone = gone_;
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        request_.client = client_;
        const std::string target = request_.target;
        const auto mark = target.find('?');
        request_.path = decoded(target.substr(0, mark), false);
        if (mark != std::string::npos) {
            const std::string q = target.substr(mark + 1);
            for (std::size_t at = 0; at <= q.size();) {
                std::size_t end = q.find('&', at);
                if (end == std::string::npos) end = q.size();
                const std::string part = q.substr(at, end - at);
                if (!part.empty()) {
                    const auto eq = part.find('=');
                    request_.query.emplace_back(decoded(part.substr(0, eq), true),
                                                eq == std::string::npos ? "" : decoded(part.substr(eq + 1), true));
                }
                at = end + 1;
            }
        }
        for (const auto& field : head)
            request_.headers.emplace_back(lowerCase(std::string(field.name_string())), std::string(field.value()));
        keepAlive_ = head.keep_alive();
        isHead_ = head.method() == http::verb::head;
        http11_ = head.version() == 11;
        // A body framed by anything but chunked (or by chunked and a
        // length) has no end a server can find: its bytes would be read as
        // the next request.
        const auto codings = request_.header("transfer-encoding");
        if (!codings.empty() && (!framedByChunks(codings) || !request_.header("content-length").empty()))
            return refuse(400, "encoding");
        request_.bodyFollows = !parser_->is_done();
        request_.arrived = Clock::now();
        checkHead();
    }

    // The handlers' check of the head; one that answers "later" (what the
    // body will hold is not free yet) is asked again a moment after, the
    // body left unread meanwhile.
    void checkHead() {
        if (closed_) return;
        if (auto refusal = s_.check(request_)) {
            if (refusal->later) {
                laterTimer_.expires_after(std::chrono::milliseconds(s_.limits.laterMilliseconds));
                laterTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
                    if (!ec) self->checkHead();
                });
                return;
            }
            return answer(std::move(*refusal), false, isHead_, request_.bodyFollows);
        }
        if (request_.trusted) trusted_ = true;
        if (!request_.bodyFollows) return dispatch();
        stream_.expires_at(started_ + std::chrono::seconds(s_.limits.bodySeconds));
        // A client that asks first (curl does for large bodies) is told to
        // send its body, once its head is accepted, rather than left to
        // wait a second before it sends it anyway.
        const auto& head = parser_->get();
        const auto expect = head.find(http::field::expect);
        if (expect != head.end() && lowerCase(std::string(expect->value())) == "100-continue") {
            static const char goOn[] = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(goOn, sizeof goOn - 1),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  if (ec) return self->close();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                if (!self->refusedFor(ec)) self->close();
                return;
            }
            self->request_.body = self->parser_->release().body();
            self->dispatch();
        });
    }

    // The handler on the workers (the quick ones for a quick answer, the
    // light ones for light work);
    // meanwhile, whether the client goes.
    void dispatch() {
        stream_.expires_never();
        watchGone();
        ++s_.working;
        working_ = true;
        work();
    }
    void work() {
        asio::thread_pool& pool = request_.quick ? s_.quickWorkers : request_.light ? s_.lightWorkers : s_.workers;
        asio::post(pool, [self = shared_from_this()] {
            HttpAnswer a;
            try {
                a = self->s_.handler(self->request_);
            } catch (...) {
                a = self->s_.error(500, "internal");
            }
            asio::post(self->stream_.get_executor(), [self, a = std::move(a)]() mutable {
                if (a.later && !self->closed_ && !*self->gone_) return self->workLater();
                --self->s_.working;
                self->working_ = false;
                self->request_.held.reset();
                self->watching_ = false;
                boost::system::error_code ignored;
                self->stream_.socket().cancel(ignored);
                if (a.later) return self->close();  // its client went while it waited
                self->answer(std::move(a), self->keepAlive_, self->isHead_, false);
            });
        });
    }
    // The handler waits for a resource: asked again in a moment, holding
    // no worker meanwhile.
    void workLater() {
        laterTimer_.expires_after(std::chrono::milliseconds(s_.limits.laterMilliseconds));
        laterTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return;
            self->work();
        });
    }

    // Readable while the request is worked on: the client closed (or reset)
    // its side, or pipelined its next request (which then waits). A side
    // closed by an HTTP/1.1 client may be half of it only: an interim 102
    // answer, which such a client reads past, is sent, and the client is
    // gone when its end resets the connection (or a moment after, had it
    // already done so).
    void watchGone() {
        watching_ = true;
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec || !self->watching_) return;
            const int fd = self->stream_.socket().native_handle();
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watchGone();  // woken for nothing
            if (n < 0) return self->markGone();
            if (n != 0) return;
            if (!self->http11_) return self->markGone();
            static const char processing[] = "HTTP/1.1 102 Processing\r\n\r\n";
            if (::send(fd, processing, sizeof processing - 1, MSG_NOSIGNAL | MSG_DONTWAIT) !=
                static_cast<ssize_t>(sizeof processing - 1))
                return self->markGone();
            self->probeEnd(0);
        });
    }
    // After the probe: the connection reset (TCP_CLOSE, or an error
    // pending) means the client is gone; still half-open after three
    // looks over 0.7 s, it waits for its answer.
    void probeEnd(int look) {
        static const int after[] = {20, 180, 500};
        probeTimer_.expires_after(std::chrono::milliseconds(after[look]));
        probeTimer_.async_wait([self = shared_from_this(), look](boost::system::error_code ec) {
            if (ec || !self->watching_) return;
            const int fd = self->stream_.socket().native_handle();
            tcp_info info{};
            socklen_t size = sizeof info;
            int error = 0;
            socklen_t errorSize = sizeof error;
            const bool reset = (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE) ||
                               (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error != 0);
            if (reset) return self->markGone();
            if (look + 1 < 3) self->probeEnd(look + 1);
        });
    }

    void answer(HttpAnswer a, bool keepAlive, bool head, bool unreadBody) {
        if (closed_) return;
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(a.status), 11);
        for (const auto& [name, value] : s_.defaults) res->set(name, value);
        for (const auto& [name, value] : a.headers) res->set(name, value);
        if (!a.type.empty()) res->set(http::field::content_type, a.type);
        res->body() = std::move(a.body);
        keepAlive = keepAlive && !unreadBody && !s_.stopping;
        res->keep_alive(keepAlive);
        res->prepare_payload();
        stream_.expires_after(std::chrono::seconds(s_.limits.writeSeconds));
        auto done = [self = shared_from_this(), res, keepAlive, unreadBody](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            if (unreadBody) return self->linger();
            if (!keepAlive) return self->close();
            self->readHead();
        };
        if (head) {
            auto empty = std::make_shared<http::response<http::empty_body>>(res->base());
            http::async_write(stream_, *empty, [empty, done](beast::error_code ec, std::size_t n) { done(ec, n); });
        } else {
            http::async_write(stream_, *res, done);
        }
    }

    // After a refusal whose body was not read: the answer sent, reading
    // stops, and what the client still sends is read and dropped for a
    // few seconds before the close, so that its answer is not lost to a
    // reset.
    void linger() {
        boost::system::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(2));
        drainBuffer_.resize(65536);
        drain();
    }
    void drain() {
        stream_.async_read_some(asio::buffer(drainBuffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > (std::size_t{64} << 20)) return self->close();
            self->drain();
        });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        watching_ = false;
        waiting_ = false;
        boost::system::error_code ignored;
        laterTimer_.cancel();
        probeTimer_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    HttpServer::State& s_;
    std::shared_ptr<Registry> registry_;
    beast::tcp_stream stream_;
    asio::steady_timer laterTimer_{stream_.get_executor()}, probeTimer_{stream_.get_executor()};
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    // The client's going, for every request of the connection.
    const std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    std::string client_;
    std::vector<char> drainBuffer_;
    std::size_t drained_ = 0;
    Clock::time_point started_;  // the current request's first byte waited for
    bool keepAlive_ = false, isHead_ = false, http11_ = false, closed_ = false, watching_ = false;
    std::atomic<bool> waiting_{false}, trusted_{false}, working_{false}, closing_{false};
    std::atomic<Clock::rep> waitingSince_{0};
    const Clock::rep opened_;
};

std::size_t HttpServer::State::open() {
    std::lock_guard<std::mutex> guard(registry->lock);
    registry->sessions.remove_if([](const std::weak_ptr<Session>& w) { return w.expired(); });
    return registry->sessions.size();
}

std::vector<std::shared_ptr<Session>> liveSessions(Registry& registry);

void HttpServer::State::accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            // Out of descriptors (or of the kernel's memory for them):
            // the cap comes down to 7/8 of what is open, the connections
            // over it are shed, and accepting waits a moment for their
            // descriptors to be given back, instead of failing again at
            // once in a loop. Any other failure waits the same moment.
            const int code = ec.value();
            if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
                const auto live = liveSessions(*registry);
                const std::size_t lower = std::max<std::size_t>(8, live.size() * 7 / 8);
                cap = std::min(cap.load(), lower);
                shed(live, live.size() > lower ? live.size() - lower : 1);
                std::lock_guard<std::mutex> guard(registry->lock);
                registry->waiting.clear();
            }
            acceptPause.expires_after(std::chrono::milliseconds(20));
            acceptPause.async_wait([this](boost::system::error_code again) {
                if (!again && !stopping) accept();
            });
            return;
        }
        if (stopping) return;
        startSession(std::move(socket));
        accept();
    });
}

std::size_t HttpServer::State::shed(const std::vector<std::shared_ptr<Session>>& live, std::size_t n) {
    // Rank 0: never trusted and not at work, oldest first; rank 1: trusted
    // and waiting for its next request, longest waiting first.
    std::vector<std::pair<std::pair<int, Clock::rep>, Session*>> ranked;
    for (const auto& session : live) {
        Clock::rep since = 0;
        if (session->closing()) continue;
        if (!session->trusted() && !session->working())
            ranked.push_back({{0, session->opened()}, session.get()});
        else if (session->waiting(since))
            ranked.push_back({{1, since}, session.get()});
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t closing = std::min(n, ranked.size());
    for (std::size_t k = 0; k < closing; ++k) ranked[k].second->closeSoon();
    return closing;
}

// A new connection: served at once, after the cap's rule (shed) closes
// one when the cap is reached, or held (accepted, not read) until one ends
// when none can be closed, or closed at once past the queue's bound.
void HttpServer::State::startSession(tcp::socket socket) {
    // The live sessions are taken out of the lock before any is looked at:
    // the last reference to one may be dropped here, and its end takes the
    // lock.
    const std::vector<std::shared_ptr<Session>> live = liveSessions(*registry);
    const std::size_t most = std::min(limits.connections, cap.load());
    if (live.size() >= most && shed(live, live.size() + 1 - most) == 0) {
        std::lock_guard<std::mutex> guard(registry->lock);
        if (registry->waiting.size() < limits.queued) registry->waiting.push_back(std::move(socket));
        return;  // a socket not queued is closed as it goes
    }
    auto session = std::make_shared<Session>(*this, std::move(socket));
    {
        std::lock_guard<std::mutex> guard(registry->lock);
        registry->sessions.remove_if([](const std::weak_ptr<Session>& w) { return w.expired(); });
        registry->sessions.push_back(session);
    }
    session->start();
}

// Every live session, taken out of the lock (see startSession).
std::vector<std::shared_ptr<Session>> liveSessions(Registry& registry) {
    std::vector<std::shared_ptr<Session>> live;
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const auto& w : registry.sessions)
        if (auto session = w.lock()) live.push_back(std::move(session));
    return live;
}

void HttpServer::State::sessionEnded() {
    std::optional<tcp::socket> next;
    {
        std::lock_guard<std::mutex> guard(registry->lock);
        if (!registry->waiting.empty() && !stopping) {
            next.emplace(std::move(registry->waiting.front()));
            registry->waiting.pop_front();
        }
    }
    if (next) asio::post(ioc, [this, s = std::make_shared<tcp::socket>(std::move(*next))]() mutable {
        startSession(std::move(*s));
    });
    if (stopping && working == 0) asio::post(ioc, [this] { finish(); });
}

void HttpServer::State::firstStop() {
    if (stopping.exchange(true)) return finish();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    {
        std::lock_guard<std::mutex> guard(registry->lock);
        registry->waiting.clear();
    }
    for (const auto& session : liveSessions(*registry)) {
        Clock::rep since = 0;
        if (session->waiting(since)) session->closeSoon();
    }
    if (working == 0) return finish();
    grace.expires_after(std::chrono::seconds(limits.graceSeconds));
    grace.async_wait([this](boost::system::error_code ec) {
        if (!ec) finish();
    });
}

// The end: every request still worked on told that its client is gone.
void HttpServer::State::finish() {
    if (finished.exchange(true)) return;
    for (const auto& session : liveSessions(*registry)) session->markGone();
    ioc.stop();
}

HttpServer::HttpServer(HttpLimits limits, std::vector<std::pair<std::string, std::string>> defaultHeaders, Check check,
                       Handler handler, ErrorAnswer error)
    : state_(new State(limits, std::move(defaultHeaders), std::move(check), std::move(handler), std::move(error))) {
    state_->cap = limits.connections;
}

HttpServer::~HttpServer() {
    {
        std::lock_guard<std::mutex> guard(state_->registry->lock);
        state_->registry->shutting = true;
        state_->registry->waiting.clear();
    }
    state_->ioc.stop();
    state_->workers.join();
    state_->quickWorkers.join();
    state_->lightWorkers.join();
}

int HttpServer::listen(const std::string& address, int port) {
    State& s = *state_;
    try {
        const tcp::endpoint at(asio::ip::make_address(address), static_cast<unsigned short>(port));
        s.acceptor.open(at.protocol());
        // SO_REUSEADDR only: with SO_REUSEPORT a second lab of the same user
        // would share the port instead of failing.
        s.acceptor.set_option(asio::socket_base::reuse_address(true));
        s.acceptor.bind(at);
        s.acceptor.listen(1024);  // a class connecting at once
        return s.acceptor.local_endpoint().port();
    } catch (const boost::system::system_error& e) {
        throw std::system_error(e.code().value(), std::generic_category(), e.what());
    }
}

void HttpServer::run() {
    State& s = *state_;
    s.signals.async_wait([this](boost::system::error_code ec, int) {
        if (ec) return;
        state_->firstStop();
        state_->signals.async_wait([this](boost::system::error_code again, int) {
            if (!again) state_->finish();
        });
    });
    s.accept();
    std::thread second([&s] { s.ioc.run(); });
    s.ioc.run();
    second.join();
}

void HttpServer::stop() {
    asio::post(state_->ioc, [this] { state_->firstStop(); });
}

std::size_t HttpServer::connections() const { return state_->open(); }

std::size_t HttpServer::working() const { return state_->working; }
