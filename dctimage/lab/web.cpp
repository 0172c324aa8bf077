// The lab's server (web.h) on cpp-httplib: the checks made before any
// route, the API translated into requests for the engine, the page.
#include "web.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "codec.h"
#include "colour.h"
#include "engine.h"
#include "failure.h"
#include "files.h"
#include "json.h"
#include "labfiles.h"
#include "picturefile.h"
#include "readpicture.h"

namespace {

std::string errorJson(const std::string& message) { return jsonText(Json{{"error", message}}) + "\n"; }

// 128 random bits from the kernel, as 32 hex digits.
std::string newToken() {
    unsigned char bits[16];
    std::size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(failureStatus, "--serve : pas de hasard pour le jeton (" + causeOf(errno) + ")");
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

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The picture of a lab: its name, the file's bytes (for the inspection of a
// JPEG) and the picture as read, R, G, B kept.
struct LabPicture {
    int id = 0;
    std::string name, bytes;
    Picture picture;
    bool uploaded = false;
    std::uint64_t memory() const { return bytes.size() + picture.pixels.size() + picture.rgb.size(); }
    // The sums of each colour mode asked for ("" for grey), made once; the
    // lab's count of the memory they hold goes down when they go.
    struct Sums {
        std::mutex lock;
        std::vector<std::shared_ptr<const CodingSums>> made;
        std::atomic<std::uint64_t>* held = nullptr;
        std::uint64_t bytes = 0;
        ~Sums() {
            if (held != nullptr) *held -= bytes;
        }
    };
    std::shared_ptr<Sums> sums = std::make_shared<Sums>();
};

// The sums are kept for pictures of at most this many pixels (24 bytes a
// pixel in 4:4:4), and while all kept sums hold at most a quarter of the
// lab's memory; beyond, each request makes its own.
constexpr std::uint64_t labSumsPixels = std::uint64_t{1} << 22;
constexpr std::uint64_t labSumsMemory = labMemory / 4;

// The memory of the lab's work, shared: the pictures held, and each
// request's estimate while it runs. A request waits for its share; one
// that has waited too long is answered 503.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    // Takes n bytes, waiting up to the given time; a request larger than
    // the whole budget runs when nothing else does.
    bool take(std::uint64_t n, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> guard(lock_);
        const bool ok = freed_.wait_for(guard, wait, [&] { return used_ == 0 || used_ + n <= total_; });
        if (ok) used_ += n;
        return ok;
    }
    void give(std::uint64_t n) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            used_ -= std::min(used_, n);
        }
        freed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0, total_;
};

// The lab's pictures: those of the command line, which stay, and at most
// labMaxUploads uploads, the oldest dropped first, also while the pictures
// would hold more than half the lab's memory (the other half is the work's).
class PictureStore {
public:
    // Null when the upload cannot fit even with every other upload dropped.
    std::shared_ptr<const LabPicture> add(LabPicture p) {
        std::lock_guard<std::mutex> guard(lock_);
        p.id = nextId_++;
        auto shared = std::make_shared<const LabPicture>(std::move(p));
        if (shared->uploaded) {
            auto uploads = [&] { return std::count_if(all_.begin(), all_.end(), [](auto& e) { return e->uploaded; }); };
            while (static_cast<std::size_t>(uploads()) >= labMaxUploads || held_ + shared->memory() > labMemory / 2) {
                const auto oldest = std::find_if(all_.begin(), all_.end(), [](auto& e) { return e->uploaded; });
                if (oldest == all_.end()) return nullptr;
                held_ -= (*oldest)->memory();
                all_.erase(oldest);
            }
        }
        held_ += shared->memory();
        all_.push_back(shared);
        return shared;
    }
    std::shared_ptr<const LabPicture> find(int id) const {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& p : all_)
            if (p->id == id) return p;
        return nullptr;
    }
    std::vector<std::shared_ptr<const LabPicture>> list() const {
        std::lock_guard<std::mutex> guard(lock_);
        return all_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<const LabPicture>> all_;
    std::uint64_t held_ = 0;
    int nextId_ = 1;
};

// httplib's connections, each on a thread of its own, at most
// labMaxConnections at once: the next connection waits, accepted but not
// read, until one ends (a silent one ends after labIdleSeconds).
class ConnectionQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> guard(lock_);
        room_.wait(guard, [&] { return jobs_.size() + busy_ < labMaxConnections; });
        jobs_.push_back(std::move(fn));
        if (idle_ == 0 && threads_.size() < labMaxConnections) threads_.emplace_back([this] { work(); });
        ready_.notify_one();
    }
    // Finishes every connection taken, then returns.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    void work() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            ++idle_;
            ready_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            guard.unlock();
            job();
            guard.lock();
            --busy_;
            room_.notify_one();
        }
    }
    std::mutex lock_;
    std::condition_variable ready_, room_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t busy_ = 0, idle_ = 0;
    bool stopping_ = false;
};

// A query parameter as the command line's option of that name takes it.
class Query {
public:
    explicit Query(const httplib::Request& req) : req_(req) {}
    bool has(const char* name) const { return req_.has_param(name); }
    std::string text(const char* name) const { return req_.get_param_value(name); }
    int number(const char* name, int lo, int hi) const {
        const std::string t = text(name);
        const std::string problem = wholeNumberProblem(t, lo, hi);
        if (!problem.empty()) throw Failure(usageStatus, std::string(name) + " : " + problem);
        return std::stoi(t);
    }
    bool flag(const char* name) const {
        if (!has(name)) return false;
        const std::string t = text(name);
        if (t == "" || t == "1" || t == "true") return true;
        if (t == "0" || t == "false") return false;
        throw Failure(usageStatus, std::string(name) + " : \"" + t + "\" : attendu 1 ou 0");
    }

private:
    const httplib::Request& req_;
};

struct Answer {
    int status = 200;
    std::string type, body;
    std::string allow;  // the Allow header of a 405
};

Answer json(int status, std::string body) { return {status, "application/json; charset=utf-8", std::move(body), ""}; }

class Lab {
public:
    Lab(std::string token, int port, std::string bind) : token_(std::move(token)), port_(port), bind_(std::move(bind)) {}
    PictureStore& pictures() { return store_; }
    const std::string& token() const { return token_; }
    void setPort(int port) { port_ = port; }

    // Checks made before any route: headers, Host, token, path, method.
    std::optional<Answer> refused(const httplib::Request& req) const {
        std::size_t headers = 0;
        for (const auto& [key, value] : req.headers) headers += key.size() + value.size() + 4;
        if (headers > labMaxHeaders) return json(431, errorJson("en-tetes trop longs (au plus 16 Kio)"));
        if (!hostAllowed(req.get_header_value("Host"))) return json(421, errorJson("ce laboratoire ne repond qu'a sa propre adresse"));
        if (!tokenGiven(req)) return json(403, errorJson("jeton absent ou faux : ouvrez l'adresse que dctimage --serve a affichee"));
        if (req.path.find("..") != std::string::npos || req.path.find('\\') != std::string::npos || req.path.empty() ||
            req.path[0] != '/')
            return json(404, errorJson("chemin inconnu : " + req.path));
        const std::string allowed = methodsOf(req.path);
        if (!allowed.empty() && allowed.find(req.method) == std::string::npos) {
            Answer a = json(405, errorJson("methode " + req.method + " refusee ici (" + allowed + ")"));
            a.allow = allowed;
            return a;
        }
        return std::nullopt;
    }

    // The methods of a known path ("GET, HEAD"), empty for an unknown one.
    static std::string methodsOf(const std::string& path) {
        if (path == "/api/pictures") return "GET, HEAD, POST";
        static const char* const gets[] = {"/", "/favicon.ico", "/api/code", "/api/explain", "/api/block", "/api/sweep",
                                            "/api/image", "/api/jpeg", "/api/inspect", "/api/grids"};
        for (const char* g : gets)
            if (path == g) return "GET, HEAD";
        for (std::size_t k = 0; k < labFileCount; ++k)
            if (path == labFiles[k].path) return "GET, HEAD";
        return "";
    }

    std::string cookie() const {
        return "dctimage_lab=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
    }

    Answer listPictures() const {
        Json all = Json::array();
        for (const auto& p : store_.list()) all.push_back(pictureJson(*p));
        return json(200, jsonText(all) + "\n");
    }

    Answer upload(const httplib::Request& req, const std::string& body) {
        const Query query(req);
        std::string name = query.has("name") ? query.text("name") : "image-" + std::to_string(++uploads_);
        if (name.empty() || name.size() > 255) throw Failure(usageStatus, "name : de 1 a 255 octets");
        LabPicture p;
        p.name = name;
        p.bytes = body;
        p.uploaded = true;
        p.picture = readPictureBytes(p.bytes, p.name, labMaxPixels);
        if (p.bytes.rfind("\xFF\xD8\xFF", 0) != 0) std::string().swap(p.bytes);  // kept for --inspect only
        const auto added = store_.add(std::move(p));
        if (!added) return json(503, errorJson("plus de place pour les images envoyees : la memoire du laboratoire est pleine"));
        return json(201, jsonText(pictureJson(*added)) + "\n");
    }

    // Every GET of the API: the request the query says, run by the engine.
    Answer api(const std::string& what, const httplib::Request& req) {
        const Query query(req);
        const std::string kind = query.has("kind") ? query.text("kind") : "";
        Request r;
        r.threads = 1;
        if (what == "image" && kind == "basis") {  // --basis: no picture
            r.outputs.push_back({OutputKind::basis, "basis.png"});
            return run(r, nullptr, "image/png", "basis.png");
        }
        if (!query.has("picture")) throw Failure(usageStatus, "picture : manquant (l'id de /api/pictures)");
        const std::string id = query.text("picture");
        const auto picture = wholeNumberProblem(id, 1, 1 << 30).empty() ? store_.find(std::stoi(id)) : nullptr;
        if (!picture) return json(404, errorJson("picture " + printable(id) + " : image inconnue"));
        r.input = picture->name;
        if (what == "grids") return json(200, jsonText(gridsJson(picture->picture)) + "\n");
        if (what == "inspect") {
            r.inspect = true;
            r.json = !(query.has("format") && query.text("format") == "text");
            return run(r, picture.get(), "application/json; charset=utf-8", "");
        }
        if (query.has("q")) r.quality = query.number("q", 0, maxQuality);
        r.standard = query.flag("standard");
        if (query.has("colour") && query.text("colour") != "grey") {
            // The command line's values, and grey (the lab's word for none).
            const std::string colour = query.text("colour");
            if (!samplingFromName(colour))
                throw Failure(usageStatus, "colour : \"" + colour + "\" : attendu grey, 444, 422 ou 420");
            r.colour = samplingFromName(colour);
        }
        if (query.has("component")) {
            const std::string component = query.text("component");
            const std::string problem = componentProblem(component);
            if (!problem.empty()) throw Failure(usageStatus, "component : " + problem);
            r.component = componentOf(component);
            r.componentGiven = true;
        }
        if (query.has("gain")) r.gain = query.number("gain", 1, 255);
        auto block = [&] { return BlockAt{query.number("x", 0, 1 << 30), query.number("y", 0, 1 << 30)}; };
        if (what == "code") {
            r.json = !(query.has("format") && query.text("format") == "text");
            return run(r, picture.get(), "application/json; charset=utf-8", "");
        }
        if (what == "explain") {
            r.json = true;
            r.explain = block();
            return run(r, picture.get(), "application/json; charset=utf-8", "");
        }
        if (what == "block") {
            r.block = block();
            return run(r, picture.get(), "text/plain; charset=utf-8", "");
        }
        if (what == "sweep") {
            r.json = true;
            r.sweepArray = true;
            r.sweep = QualityRange{query.number("from", 0, maxQuality), query.number("to", 0, maxQuality)};
            return run(r, picture.get(), "application/json; charset=utf-8", "");
        }
        if (what == "jpeg") {
            r.outputs.push_back({OutputKind::jpeg, "lab.jpg"});
            return run(r, picture.get(), "image/jpeg", "lab.jpg");
        }
        if (kind == "original")
            r.outputs.push_back({OutputKind::original, "original.png"});
        else if (kind == "rebuilt")
            r.outputs.push_back({OutputKind::rebuilt, "rebuilt.png"});
        else if (kind == "error")
            r.outputs.push_back({OutputKind::error, "error.png"});
        else if (kind == "bits")
            r.outputs.push_back({OutputKind::bitmap, "bits.png"});
        else if (kind == "Y" || kind == "Cb" || kind == "Cr")
            r.outputs.push_back({OutputKind::plane, kind, true, componentOf(kind)});
        else
            throw Failure(usageStatus,
                          "kind : \"" + kind + "\" : attendu original, rebuilt, error, bits, Y, Cb, Cr ou basis");
        return run(r, picture.get(), "image/png", r.outputs[0].name);
    }

private:
    bool hostAllowed(const std::string& host) const {
        const std::string h = lowerCase(host), port = std::string(1, ':') + std::to_string(port_);
        std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
        if (bind_ != "127.0.0.1" && bind_ != "localhost" && bind_ != "::1")
            names.push_back(bind_.find(':') != std::string::npos ? "[" + lowerCase(bind_) + "]" : lowerCase(bind_));
        for (const std::string& n : names)
            if (h == n + port || (port_ == 80 && h == n)) return true;
        return false;
    }

    bool tokenGiven(const httplib::Request& req) const {
        if (req.has_param("token")) return sameSecret(req.get_param_value("token"), token_);
        const std::string auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) == 0) return sameSecret(auth.substr(7), token_);
        const std::string cookies = req.get_header_value("Cookie");
        for (std::size_t at = 0; at < cookies.size();) {
            std::size_t end = cookies.find(';', at);
            if (end == std::string::npos) end = cookies.size();
            std::string part = cookies.substr(at, end - at);
            part.erase(0, part.find_first_not_of(' '));
            if (part.rfind("dctimage_lab=", 0) == 0) return sameSecret(part.substr(13), token_);
            at = end + 1;
        }
        return false;
    }

    static Json pictureJson(const LabPicture& p) {
        return {{"id", p.id},         {"name", p.name}, {"width", p.picture.width}, {"height", p.picture.height},
                {"colour", p.picture.colour}, {"jpeg", !p.bytes.empty()}};
    }

public:
    // The block grid of each plane in each colour mode, so that the page
    // counts none itself: {"grey":{"Y":[x,y]},"444":{"Y":..,"Cb":..,"Cr":..},..}.
    static Json gridsJson(const Picture& picture) {
        auto pair = [](const Grid& g) { return Json{g.blocksX, g.blocksY}; };
        Json grids{{"grey", {{"Y", pair(gridOf(picture))}}}};
        for (const Sampling s : {Sampling::s444, Sampling::s422, Sampling::s420}) {
            const auto g = planeGridsOf(picture.width, picture.height, s);
            grids[samplingName(s)] = {{"Y", pair(g[0])}, {"Cb", pair(g[1])}, {"Cr", pair(g[2])}};
        }
        return grids;
    }

private:

    // The engine on one picture (none for the basis patterns): the run's
    // text, or the bytes of file.
    Answer run(const Request& r, const LabPicture* picture, const char* type, const std::string& file) {
        KeptSums kept(*this, picture);
        EngineRun engine(r, {nullptr, &kept});
        const std::uint64_t pixels =
            picture == nullptr ? 0 : static_cast<std::uint64_t>(picture->picture.width) * picture->picture.height;
        // What a run holds besides the picture: about 8 bytes a pixel in
        // grey (coefficients, rebuilt picture, files), 24 in colour.
        const std::uint64_t work = pixels * (r.colour ? 24 : 8) + 65536;
        if (!budget_.take(work, std::chrono::seconds(5)))
            return json(503, errorJson("le laboratoire est occupe : reessayez dans un instant"));
        struct Give {
            MemoryBudget& b;
            std::uint64_t n;
            ~Give() { b.give(n); }
        } give{budget_, work};
        MemoryOutputs files;
        engine.start(picture == nullptr || r.inspect ? nullptr : &picture->picture,
                     picture == nullptr ? nullptr : &picture->bytes, files);
        files.make();
        std::string text = engine.text();
        if (!file.empty()) return {200, type, files.take(file), ""};
        return {200, type, std::move(text), ""};
    }

    // The sums a picture keeps, per colour mode, for the engine.
    class KeptSums : public SumsCache {
    public:
        KeptSums(Lab& lab, const LabPicture* picture) : lab_(lab), picture_(picture) {}
        std::shared_ptr<const CodingSums> sums(const Picture&, std::optional<Sampling> colour) override {
            return lab_.sumsOf(*picture_, colour);
        }

    private:
        Lab& lab_;
        const LabPicture* picture_;
    };

    // The picture's sums in that mode: kept, or made (and kept when they fit).
    std::shared_ptr<const CodingSums> sumsOf(const LabPicture& picture, std::optional<Sampling> colour) {
        LabPicture::Sums& kept = *picture.sums;
        std::lock_guard<std::mutex> guard(kept.lock);
        for (const auto& s : kept.made)
            if (s->colour == colour) return s;
        auto made = codingSumsOf(picture.picture, colour, 1);
        const std::uint64_t pixels = static_cast<std::uint64_t>(picture.picture.width) * picture.picture.height;
        if (pixels > labSumsPixels) return made;
        if ((sumsHeld_ += made->bytes()) > labSumsMemory) {
            sumsHeld_ -= made->bytes();
            return made;
        }
        kept.held = &sumsHeld_;
        kept.bytes += made->bytes();
        kept.made.push_back(made);
        return made;
    }

    std::string token_;
    std::atomic<std::uint64_t> sumsHeld_{0};
    int port_;
    std::string bind_;
    MemoryBudget budget_{labMemory / 2};
    PictureStore store_;
    std::atomic<int> uploads_{0};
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

void answer(httplib::Response& res, const Answer& a) {
    res.status = a.status;
    if (!a.allow.empty()) res.set_header("Allow", a.allow);
    res.set_content(a.body, a.type.c_str());
}

// Runs a handler: a Failure is the command line's message, 400 for a
// usage error or a picture that cannot be read, 500 otherwise.
void guarded(httplib::Response& res, const std::function<Answer()>& handler) {
    try {
        answer(res, handler());
    } catch (const Failure& f) {
        answer(res, json(f.status == usageStatus || f.status == failureStatus ? 400 : 500, errorJson(f.what())));
    } catch (const std::bad_alloc&) {
        answer(res, json(503, errorJson("memoire insuffisante")));
    }
}

}  // namespace

int serveLab(const LabOptions& options) {
    // SIGINT and SIGTERM are taken by a thread of their own (sigwait): they
    // stop the server, which finishes the requests in flight.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    Lab lab(newToken(), options.port, options.bind);
    std::vector<std::string> names = options.pictures;
    if (names.empty()) names.push_back(examplesDir() + "/camera.png");
    for (const std::string& name : names) {
        LabPicture p;
        p.name = name.substr(name.find_last_of('/') + 1);
        p.bytes = readFileBytes(name);
        p.picture = readPictureBytes(p.bytes, name, maxPixels, options.threads);
        if (p.bytes.rfind("\xFF\xD8\xFF", 0) != 0) std::string().swap(p.bytes);
        lab.pictures().add(std::move(p));
    }

    httplib::Server server;
    server.new_task_queue = [] { return new ConnectionQueue; };
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a
    // second lab of the same user would share the port instead of failing.
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
    // A connection serves many requests (httplib's default closes it after 5).
    server.set_keep_alive_max_count(100000);
    server.set_payload_max_length(labMaxBody);
    server.set_read_timeout(labIdleSeconds, 0);
    server.set_write_timeout(labIdleSeconds, 0);
    server.set_keep_alive_timeout(labIdleSeconds);
    server.set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"},
                                {"Cache-Control", "no-store"}});
    server.set_pre_routing_handler([&lab](const httplib::Request& req, httplib::Response& res) {
        if (const auto refusal = lab.refused(req)) {
            answer(res, *refusal);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        std::string why = res.status == 404   ? "chemin inconnu : " + req.path
                          : res.status == 413 ? "corps trop grand (au plus 32 Mio)"
                          : res.status == 431 ? "en-tetes trop longs (au plus 16 Kio)"
                                              : "requete refusee (HTTP " + std::to_string(res.status) + ")";
        res.set_content(errorJson(why), "application/json; charset=utf-8");
    });
    // The page, from the program itself; its first load sets the cookie.
    for (std::size_t k = 0; k < labFileCount; ++k) {
        const LabFile& file = labFiles[k];
        const bool index = std::string(file.path) == "/index.html";
        server.Get(index ? "/" : file.path, [&lab, &file, index](const httplib::Request&, httplib::Response& res) {
            if (index) res.set_header("Set-Cookie", lab.cookie());
            res.set_content(reinterpret_cast<const char*>(file.data), file.size, file.type);
        });
    }
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get("/api/pictures", [&lab](const httplib::Request&, httplib::Response& res) {
        guarded(res, [&] { return lab.listPictures(); });
    });
    // The body read through a content reader: whatever its type (a form's
    // type included, which httplib would otherwise cap at 8 KiB), up to
    // labMaxBody.
    server.Post("/api/pictures",
                [&lab](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                    std::string body;
                    const bool whole = read([&body](const char* data, std::size_t n) {
                        body.append(data, n);
                        return body.size() <= labMaxBody;
                    });
                    const std::string declared = req.get_header_value("Content-Length");
                    if (body.size() > labMaxBody || (!declared.empty() && std::strtoull(declared.c_str(), nullptr, 10) > labMaxBody))
                        return answer(res, json(413, errorJson("corps trop grand (au plus 32 Mio)")));
                    if (!whole && !body.empty()) return answer(res, json(400, errorJson("corps incomplet")));
                    guarded(res, [&] { return lab.upload(req, body); });
                });
    for (const char* what : {"code", "explain", "block", "sweep", "image", "jpeg", "inspect", "grids"})
        server.Get(std::string("/api/") + what, [&lab, what](const httplib::Request& req, httplib::Response& res) {
            guarded(res, [&] { return lab.api(what, req); });
        });

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.bind);
        if (port < 0) throw Failure(failureStatus, "--serve : pas de port libre sur " + options.bind + " (" + causeOf(errno) + ")");
    } else if (!server.bind_to_port(options.bind, port)) {
        const int error = errno;
        throw Failure(failureStatus, "--serve : le port " + std::to_string(port) + " de " + options.bind +
                                         " est indisponible (" + causeOf(error) +
                                         ") ; --port 0 en prend un libre");
    }
    // httplib listens with a backlog of 5: a class connecting at once would
    // see its connections dropped and retried a second later. The same
    // socket listens again with a longer queue.
    if (listening >= 0) ::listen(listening, 1024);
    lab.setPort(port);
    const std::string host = options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
    if (options.bind != "127.0.0.1" && options.bind != "::1" && options.bind != "localhost")
        std::fprintf(stderr,
                     "dctimage: attention : le laboratoire ecoute sur %s ; quiconque atteint cette adresse et "
                     "connait le jeton peut s'en servir\n",
                     host.c_str());
    const std::string line = "http://" + host + ":" + std::to_string(port) + "/?token=" + lab.token() + "\n";
    if (writeAll(STDOUT_FILENO, line.data(), line.size()) != 0)
        throw Failure(failureStatus, "sortie standard : ecriture impossible (" + causeOf(errno) + ")");

    std::atomic<bool> signalled{false};
    std::thread stopper([&server, &signalled, stops] {
        int signal = 0;
        sigwait(&stops, &signal);
        signalled = true;
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    // Stopped by something else than a signal: wake the stopper.
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    const std::string bye = "Laboratoire arrete.\n";
    (void)writeAll(STDOUT_FILENO, bye.data(), bye.size());
    return listened || signalled ? 0 : 1;
}
