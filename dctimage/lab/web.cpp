// The lab's server (web.h): the checks made before a request's body is
// read, the routes, the memory budget of the work in flight and the
// answers. What a query asks (labcall.h) and what the lab keeps between
// requests (labstore.h) are the engine's, shared with every front end that
// speaks the lab's API; HTTP itself is http.h's.
#include "web.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <netinet/in.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "codec.h"
#include "colour.h"
#include "engine.h"
#include "failure.h"
#include "files.h"
#include "http.h"
#include "json.h"
#include "labapi.h"
#include "labcall.h"
#include "labfiles.h"
#include "picturefile.h"
#include "readpicture.h"
#include "text.h"
#include "words.h"

namespace {

std::string errorJson(const std::string& message) { return jsonText(Json{{"error", message}}) + "\n"; }

// 128 random bits from the kernel, as 32 hex digits.
std::string newToken() {
    unsigned char bits[16];
    std::size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(failureStatus, "--serve\u00a0: pas de hasard pour le jeton (" + wordsOf(causeOf(errno)) + ")");
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bits) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// Whether given is the secret, in a time that depends only on the
// secret's length, not on where they differ.
bool sameSecret(const std::string& given, const std::string& secret) {
    unsigned char differ = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < secret.size(); ++i)
        differ |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ secret[i]);
    return differ == 0;
}


// The threads of one request on a picture of a megapixel or more: every
// hardware thread, at most 16, so that one learner's step on a phone's
// photo is quick (on 15 hardware threads giving about 7 cores' worth of
// arithmetic, a step of a 12-megapixel photo took 37 ms on 7 threads and
// 27 ms on 14; the curve 1,16 s and 0,74 s). A class's requests share the
// cores; each is short.
int labThreadsOf() { return std::clamp(defaultThreads(), 1, 16); }

// Below this, a request runs on one thread (labCallOf) and is light.
constexpr std::uint64_t labLightPixels = std::uint64_t{1} << 20;

// The memory of the lab's work, shared: the pictures held, and each
// request's estimate while it runs. A request waits for its share; one
// that has waited too long is answered 503, and one that could never fit
// is refused before it asks (413).
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    // Takes n bytes, waiting up to the given time; never more than the
    // whole budget.
    bool take(std::uint64_t n, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> guard(lock_);
        const bool ok = freed_.wait_for(guard, wait, [&] { return used_ + n <= total_; });
        if (ok) used_ += n;
        return ok;
    }
    // n bytes held while it lives.
    class Share {
    public:
        Share(MemoryBudget& budget, std::uint64_t n) : budget_(&budget), n_(n) {}
        Share(Share&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), n_(other.n_) {}
        Share& operator=(Share&&) = delete;
        ~Share() {
            if (budget_ != nullptr) budget_->give(n_);
        }
        // n bytes more for the same work, at once or not: when they fit.
        bool grow(std::uint64_t n) {
            std::lock_guard<std::mutex> guard(budget_->lock_);
            if (budget_->used_ + n > budget_->total_) return false;
            budget_->used_ += n;
            n_ += n;
            return true;
        }

    private:
        MemoryBudget* budget_;
        std::uint64_t n_;
    };
    // A share of n bytes, or none when they could not be had in time.
    std::optional<Share> share(std::uint64_t n, std::chrono::milliseconds wait) {
        if (!take(n, wait)) return std::nullopt;
        return std::optional<Share>(std::in_place, *this, n);
    }
    std::uint64_t used() const {
        std::lock_guard<std::mutex> guard(lock_);
        return used_;
    }
    std::uint64_t total() const { return total_; }
    void give(std::uint64_t n) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            used_ -= std::min(used_, n);
        }
        freed_.notify_all();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0, total_;
};

using Answer = HttpAnswer;

Answer jsonAnswer(int status, std::string body) { return {status, "application/json; charset=utf-8", std::move(body), {}}; }

Answer busy() { return jsonAnswer(503, errorJson("le laboratoire est occupé\u00a0: réessayez dans un instant")); }

// How long a request may wait for its share of the memory: asked again
// every moment meanwhile (HttpAnswer::later), holding no worker.
constexpr std::chrono::seconds labBudgetWait{5};

// A request whose share of the memory is not free yet: later, or 503 once
// it has waited labBudgetWait.
Answer notYet(const HttpRequest& req) {
    if (std::chrono::steady_clock::now() - req.arrived >= labBudgetWait) return busy();
    Answer a;
    a.later = true;
    return a;
}

// A request's progress, as the engine reports it: nothing is shown, but
// the run stops once its client has gone.
class RequestProgress : public ProgressSink {
public:
    explicit RequestProgress(std::shared_ptr<std::atomic<bool>> gone) : gone_(std::move(gone)) {}
    void show(int, std::chrono::steady_clock::duration) override {}
    void finish() override {}
    bool stopped() const override { return gone_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> gone_;
};

// The addresses of this machine's interfaces, as a Host header names them
// (IPv6 in brackets).
std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> all;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return all;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET &&
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text))
            all.emplace_back(text);
        else if (i->ifa_addr->sa_family == AF_INET6 &&
                 inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text))
            all.push_back("[" + std::string(text) + "]");
    }
    freeifaddrs(list);
    return all;
}

bool isLoopback(const std::string& bind) { return bind == "127.0.0.1" || bind == "::1" || bind == "localhost"; }
bool isAnyAddress(const std::string& bind) { return bind == "0.0.0.0" || bind == "::"; }

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return lowerCase(name);
}

// The server's side of a call: the work's memory from the budget (a
// share, or the upload's body's share grown), later while it waits for it
// and 503 once it has waited labBudgetWait; the run stopped once its
// client has gone; the memory given back once no work runs.
class ServerPolicy : public LabPolicy {
public:
    ServerPolicy(const HttpRequest& req, MemoryBudget& budget, const HttpServer* server)
        : req_(req), budget_(budget), server_(server), progress_(req.gone) {}
    std::shared_ptr<void> reserve(std::uint64_t n) override {
        if (const auto body = std::static_pointer_cast<MemoryBudget::Share>(req_.held))
            return body->grow(n) ? req_.held : nullptr;
        auto share = budget_.share(n, std::chrono::milliseconds(0));
        if (!share) return nullptr;
        return std::make_shared<MemoryBudget::Share>(std::move(*share));
    }
    std::uint64_t held() const override { return req_.held ? req_.body.size() : 0; }
    LabReply notNow() override {
        const Answer a = notYet(req_);
        return {a.status, a.type, a.body, a.later};
    }
    ProgressSink* progress() override { return &progress_; }
    // The memory a request's work freed, given back to the system once no
    // other work runs: the allocator keeps freed blocks under its
    // threshold for the next allocation otherwise, and a lab that coded a
    // large picture once would hold its peak for ever.
    void ended() override {
#ifdef __GLIBC__
        if (budget_.used() == 0) malloc_trim(0);
#endif
    }
    void addStatus(Json& j) const override {
        j["connections"] = server_ ? server_->connections() : 0;
        j["working"] = server_ ? server_->working() : 0;
        j["work_bytes"] = budget_.used();
    }

private:
    const HttpRequest& req_;
    MemoryBudget& budget_;
    const HttpServer* server_;
    RequestProgress progress_;
};

// The lab behind HTTP: the checks of a request's head (Host, the fetch's
// site, the token, path and method, the body), the page's own files, and
// every call of the API handed to the lab's API (labapi.h).
class Lab {
public:
    Lab(std::string token, const LabOptions& options)
        : token_(std::move(token)), bind_(options.bind), budget_(labSharesOf(options.memory).work),
          api_(options.memory, labThreadsOf()) {
        names_ = {"127.0.0.1", "localhost", "[::1]"};
        if (!isLoopback(bind_)) {
            // Beyond the loopback the lab answers to its own names: the
            // address it was bound to, and for any address the machine's
            // interfaces and host name.
            names_.push_back(bind_.find(':') != std::string::npos ? "[" + lowerCase(bind_) + "]" : lowerCase(bind_));
            if (isAnyAddress(bind_)) {
                for (const std::string& a : interfaceAddresses()) names_.push_back(lowerCase(a));
                if (!hostName().empty()) names_.push_back(hostName());
            }
        }
    }
    LabApi& api() { return api_; }
    const std::string& token() const { return token_; }
    void setPort(int port) { port_ = port; }
    void setServer(const HttpServer* server) { server_ = server; }
    // The address to open: the one bound to, or for any address one of the
    // machine's own (the first that is not the loopback's).
    std::string address() const {
        std::string host = bind_.find(':') != std::string::npos ? "[" + bind_ + "]" : bind_;
        if (isAnyAddress(bind_)) {
            host = "127.0.0.1";
            for (const std::string& a : interfaceAddresses())
                if (a != "127.0.0.1" && a != "[::1]" && a.rfind("[fe80", 0) != 0) {
                    host = a;
                    break;
                }
        }
        return "http://" + host + ":" + std::to_string(port_) + "/?token=" + token_;
    }

    // Checks made from a request's head, before its body is read: Host,
    // the site that sent an API request and its token, path, method, and
    // what the body will be. Only an upload with the token may carry a
    // body, its bytes counted in the budget before they are read; the
    // answers that need no heavy work are marked quick.
    std::optional<Answer> refused(HttpRequest& req) {
        const std::vector<std::string> hosts = req.header("host");
        if (hosts.size() > 1) return jsonAnswer(400, errorJson("plusieurs en-têtes Host"));
        if (hosts.empty() || !hostAllowed(hosts[0]))
            return jsonAnswer(421, errorJson("ce laboratoire ne répond qu'à sa propre adresse"));
        const bool api = req.path.rfind("/api/", 0) == 0;
        req.trusted = tokenGiven(req);
        if (api) {
            // A request that another site's page made: refused, whatever it carries.
            for (const std::string& site : req.header("sec-fetch-site"))
                if (site != "same-origin" && site != "none")
                    return jsonAnswer(403, errorJson("requête venue d'un autre site\u00a0: refusée"));
            if (!req.trusted)
                return jsonAnswer(403, errorJson("jeton absent ou faux\u00a0: ouvrez l'adresse que dctimage --serve a affichée"));
        }
        if (req.path.find("..") != std::string::npos || req.path.find('\\') != std::string::npos || req.path.empty() ||
            req.path[0] != '/')
            return jsonAnswer(404, errorJson(printable(wordsOf(said(Say::labUnknownPath, req.path)))));
        const std::string allowed = methodsOf(req.path);
        if (!allowed.empty() && (", " + allowed + ",").find(", " + req.method + ",") == std::string::npos) {
            Answer a = jsonAnswer(405, errorJson("méthode " + req.method + " refusée ici (" + allowed + ")"));
            a.headers.emplace_back("Allow", allowed);
            return a;
        }
        for (const std::string& coding : req.header("content-encoding"))
            if (lowerCase(coding) != "identity")
                return jsonAnswer(415, errorJson("corps encodé (" + coding + ")\u00a0: envoyez le fichier tel quel"));
        if (req.method == "POST" && req.header("content-length").empty() && req.header("transfer-encoding").empty())
            return jsonAnswer(411, errorJson("longueur du corps absente (Content-Length)"));
        const bool upload = req.path == "/api/pictures" && req.method == "POST";
        if (req.bodyFollows) {
            if (!upload) return jsonAnswer(413, errorJson("cette requête ne prend pas de corps"));
            // Its length as announced (the server refused any beyond the
            // cap), or the cap for a chunked body.
            std::uint64_t length = labMaxBody;
            const std::vector<std::string> given = req.header("content-length");
            if (!given.empty() && wholeNumberIn(given[0], 0, static_cast<int>(labMaxBody)))
                length = std::stoull(given[0]);
            if (const auto r = api_.bodyRefusal(length)) return jsonAnswer(r->status, r->body);
            auto share = budget_.share(length, std::chrono::milliseconds(0));
            if (!share) return notYet(req);
            req.held = std::make_shared<MemoryBudget::Share>(std::move(*share));
        }
        const LabEndpoint* endpoint = labEndpointOf(req.path);
        req.quick = !api || (endpoint != nullptr && endpoint->quick && !upload);
        // Work on a picture under a megapixel (one thread, milliseconds) is
        // light: it never waits behind the phone photos' codings.
        if (!req.quick && !upload) {
            const LabParams query(req.query);
            const auto picture = api_.pictureOf(query.has("picture") ? query.text("picture") : "", req.client);
            req.light = picture != nullptr &&
                        static_cast<std::uint64_t>(picture->picture.width) * picture->picture.height < labLightPixels;
        }
        return std::nullopt;
    }

    // The methods of a known path ("GET, HEAD"), empty for an unknown one.
    static std::string methodsOf(const std::string& path) {
        if (const LabEndpoint* e = labEndpointOf(path)) return e->methods;
        if (path == "/" || path == "/favicon.ico") return "GET, HEAD";
        for (std::size_t k = 0; k < labFileCount; ++k)
            if (path == labFiles[k].path) return "GET, HEAD";
        return "";
    }

    // Every request that passed the checks: the page's files, or a call of
    // the lab's API.
    Answer handle(const HttpRequest& req) {
        const std::string& path = req.path;
        for (std::size_t k = 0; k < labFileCount; ++k) {
            const LabFile& file = labFiles[k];
            if (path == file.path || (path == "/" && std::string(file.path) == "/index.html"))
                return {200, file.type, std::string(reinterpret_cast<const char*>(file.data), file.size), {}};
        }
        if (path == "/favicon.ico") return {204, "", "", {}};
        ServerPolicy policy(req, budget_, server_);
        LabReply r = api_.answer(req.method, path, LabParams(req.query), req.body, req.client, policy);
        Answer a{r.status, std::move(r.type), std::move(r.body), {}};
        a.later = r.later;
        return a;
    }

private:
    bool hostAllowed(const std::string& host) const {
        const std::string h = lowerCase(host), port = std::string(1, ':') + std::to_string(port_);
        for (const std::string& n : names_)
            if (h == n + port || (port_ == 80 && h == n)) return true;
        return false;
    }

    // The token: in the query, or as a bearer (the scheme in any case,
    // and any spaces or tabs after it, as RFC 9110's 1*SP and OWS allow).
    bool tokenGiven(const HttpRequest& req) const {
        const LabParams query(req.query);
        if (query.has("token")) return sameSecret(query.text("token"), token_);
        for (const std::string& auth : req.header("authorization")) {
            if (auth.size() <= 7 || lowerCase(auth.substr(0, 7)) != "bearer ") continue;
            const auto from = auth.find_first_not_of(" \t", 7);
            return from != std::string::npos && sameSecret(auth.substr(from), token_);
        }
        return false;
    }

    std::string token_;
    int port_ = 0;
    std::string bind_;
    std::vector<std::string> names_;  // what Host may name, without the port
    MemoryBudget budget_;  // the work's share; its take is quick: the check uses it on the I/O threads
    LabApi api_;
    const HttpServer* server_ = nullptr;
};

// Where the examples are: installed beside the program
// (PREFIX/share/dctdemo/examples), or in the source tree of a build.
std::string examplesDir() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir.erase(dir.find_last_of('/'));
        const std::string installed = dir + "/../share/dctdemo/examples";
        if (::access((installed + "/camera.png").c_str(), R_OK) == 0) return installed;
    }
#ifdef DCTDEMO_SOURCE_EXAMPLES
    return DCTDEMO_SOURCE_EXAMPLES;
#else
    return "examples";
#endif
}

// The answers of the server's own refusals.
HttpAnswer refusal(int status, const std::string& why) {
    const std::string text = why == "head"     ? "en-têtes trop longs (au plus 16 Kio)"
                             : why == "body"   ? "corps trop grand (au plus 32 Mio)"
                             : why == "length" ? "longueur du corps invalide (Content-Length)"
                             : why == "syntax" ? "requête HTTP invalide"
                             : why == "encoding" ? "corps mal délimité (Transfer-Encoding doit finir par chunked, sans Content-Length)"
                                               : "erreur interne";
    return jsonAnswer(status, errorJson(text));
}

}  // namespace

int serveLab(const LabOptions& options) {
    in6_addr any6;
    in_addr any4;
    // An IPv6 address may name its interface after a %, as fe80::1%eth0.
    const std::string address = options.bind.substr(0, options.bind.find('%'));
    if (options.bind != "localhost" && inet_pton(AF_INET, options.bind.c_str(), &any4) != 1 &&
        inet_pton(AF_INET6, address.c_str(), &any6) != 1)
        throw Failure(usageStatus, "--bind " + options.bind + "\u00a0: ce n'est pas une adresse IP (127.0.0.1, 0.0.0.0, ::1…)");
    // A link-local address (fe80::/10) is one on every interface: the
    // system cannot bind it without the interface's name.
    if (address.size() == options.bind.size() && inet_pton(AF_INET6, address.c_str(), &any6) == 1 &&
        any6.s6_addr[0] == 0xFE && (any6.s6_addr[1] & 0xC0) == 0x80)
        throw Failure(usageStatus, "--bind " + options.bind +
                                       "\u00a0: une adresse locale au lien se donne avec son interface (" + options.bind +
                                       "%eth0, par exemple)");
#ifdef __GLIBC__
    // Large blocks (a plane, a coefficient array) straight from the system
    // and back to it when freed: the allocator's own threshold grows with
    // every such block freed, up to 32 MiB, after which a phone photo's
    // planes stay in its heaps, fragmented, once the request has ended.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    Lab lab(newToken(), options);
    std::vector<std::string> names = options.pictures;
    if (names.empty()) names.push_back(examplesDir() + "/camera.png");
    for (const std::string& name : names)
        lab.api().addExample(name.substr(name.find_last_of('/') + 1), readFileBytes(name), name, maxPixels, options.threads);

    HttpLimits limits;
    limits.head = labMaxHeaders;
    limits.body = labMaxBody;
    limits.headSeconds = labIdleSeconds;
    limits.connections = labMaxConnections;
    // With -j N, N workers (and one of each small pool): a lab pinned to
    // one core runs one request at a time.
    limits.workers = options.threadsGiven ? defaultThreads() : std::max(4, defaultThreads());
    if (options.threadsGiven) limits.quickWorkers = limits.lightWorkers = 1;
    HttpServer server(
        limits,
        {{"Content-Security-Policy", "default-src 'self'"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"},
         {"X-Frame-Options", "DENY"},
         {"Cache-Control", "no-store"}},
        [&lab](HttpRequest& req) { return lab.refused(req); },
        [&lab](const HttpRequest& req) { return lab.handle(req); }, refusal);
    lab.setServer(&server);
    int port = 0;
    try {
        port = server.listen(options.bind == "localhost" ? "127.0.0.1" : options.bind, options.port);
    } catch (const std::system_error& e) {
        if (e.code().value() == EADDRNOTAVAIL)
            throw Failure(failureStatus,
                          "--bind " + options.bind + "\u00a0: cette adresse n'est celle d'aucune interface de cette machine");
        if (options.port == 0)
            throw Failure(failureStatus, "--serve\u00a0: pas de port libre sur " + options.bind + " (" + wordsOf(causeOf(e.code().value())) + ")");
        throw Failure(failureStatus, "--serve\u00a0: le port " + std::to_string(options.port) + " de " + options.bind +
                                         " est indisponible (" + wordsOf(causeOf(e.code().value())) +
                                         ")\u202f; --port 0 en prend un libre");
    }
    lab.setPort(port);
    if (!isLoopback(options.bind))
        std::fprintf(stderr,
                     "dctimage: attention\u00a0: le laboratoire écoute sur %s\u202f; quiconque atteint cette adresse et "
                     "connaît le jeton peut s'en servir\n",
                     options.bind.c_str());
    const std::string line = lab.address() + "\n";
    if (writeAll(STDOUT_FILENO, line.data(), line.size()) != 0)
        throw Failure(failureStatus, "sortie standard\u00a0: écriture impossible (" + wordsOf(causeOf(errno)) + ")");
    server.run();
    const std::string bye = "Laboratoire arrêté.\n";
    (void)writeAll(STDOUT_FILENO, bye.data(), bye.size());
    return 0;
}
