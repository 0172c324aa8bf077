// The lab in the browser: the third front end, beside the command line and
// the lab's server, linking the engine and nothing above it. Compiled to
// WebAssembly, it runs in the page's worker (engine-worker.js), which hands
// it the lab's API calls as the server receives them (a path, the query's
// parameters decoded, an upload's bytes) and gets back what the server
// would answer: a status, a media type and the bytes. The request is made
// and checked by the engine (labcall.h) as for every front end, so the
// same call gives the same bytes here, from the server and, for its
// options, from the command line.
//
// No socket and no token: the page and its engine share one tab, and the
// learner's pictures never leave it. One thread (the site needs no special
// headers, so no shared memory), and one call at a time: the worker runs
// them in turn. The memory is the tab's: the lab's budget (memory below)
// refuses, with the server's message, an upload or a run that would not
// fit, and an allocation that fails all the same is answered 503.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "failure.h"
#include "json.h"
#include "labcall.h"
#include "labstore.h"
#include "readpicture.h"
#include "text.h"
#include "words.h"

namespace {

// The memory the lab counts on in a tab: 2 GiB, half of what WebAssembly
// can address, which a browser gives a tab on any computer worth teaching
// with, in the server's shares (labSharesOf): a quarter for the pictures
// kept, a quarter for their sums, and a run whose work would not fit in
// half is refused, as an upload whose first coding (4:2:0) would not
// (a picture of more than 40 megapixels).
constexpr std::uint64_t memory = std::uint64_t{2} << 30;
const LabShares shares = labSharesOf(memory);

struct Answer {
    int status = 200;
    std::string type, body;
};

Answer json(int status, const std::string& text) { return {status, "application/json; charset=utf-8", text}; }
Answer error(int status, const std::string& message) { return json(status, jsonText(Json{{"error", message}}) + "\n"); }

class BrowserLab {
public:
    // A picture shipped with the site, as the server's command line gives
    // its own: seen by everyone, never dropped.
    Answer addExample(const std::string& name, const std::string& bytes) {
        return guarded([&] {
            LabPicture p;
            p.name = name;
            p.bytes = bytes;
            p.picture = readPictureBytes(p.bytes, name, labMaxPixels);
            return added(std::move(p));
        });
    }

    Answer call(const std::string& method, const std::string& path,
                std::vector<std::pair<std::string, std::string>> params, const std::string& body) {
        return guarded([&] {
            const LabParams query(std::move(params));
            if (path == "/api/pictures") return method == "POST" ? upload(query, body) : listed();
            if (path == "/api/limits") return json(200, labLimitsJson());
            for (const char* what :
                 {"code", "explain", "block", "sweep", "image", "view", "jpeg", "inspect", "grids", "pixel", "file"})
                if (path == std::string("/api/") + what) return api(what, query);
            return error(404, "chemin inconnu : " + path);
        });
    }

private:
    // A Failure is the command line's message, 400 for a usage error or a
    // picture that cannot be read, 500 otherwise; no memory, 503: as the
    // server answers.
    template <typename Work>
    Answer guarded(Work work) {
        try {
            return work();
        } catch (const Failure& f) {
            return error(f.status == usageStatus || f.status == failureStatus ? 400 : 500, messageOf(f));
        } catch (const std::bad_alloc&) {
            return error(503, "mémoire insuffisante");
        }
    }

    Answer added(LabPicture p) {
        if (p.bytes.rfind("\xFF\xD8\xFF", 0) != 0) std::string().swap(p.bytes);  // kept for --inspect only
        const auto kept = store_.add(std::move(p));
        if (!kept) return error(503, "plus de place pour les images envoyées : la mémoire du laboratoire est pleine");
        return json(201, jsonText(pictureJson(*kept)) + "\n");
    }

    Answer listed() const {
        Json all = Json::array();
        for (const auto& p : store_.list(owner)) all.push_back(pictureJson(*p));
        return json(200, jsonText(all) + "\n");
    }

    Answer upload(const LabParams& query, const std::string& body) {
        std::string name = query.has("name") ? query.text("name") : "image-" + std::to_string(++uploads_);
        if (name.empty() || name.size() > 255) throw Failure(usageStatus, "name : de 1 à 255 octets");
        const UploadNeed need = uploadNeedOf(body, name, shares);
        if (!need.refusal.empty()) return error(413, need.refusal);
        LabPicture p;
        p.name = name;
        p.bytes = body;
        p.uploaded = true;
        p.owner = owner;
        p.picture = readPictureBytes(p.bytes, p.name, labMaxPixels);
        return added(std::move(p));
    }

    Answer api(const std::string& what, const LabParams& query) {
        if (labCallWithoutPicture(what, query)) return run(labCallOf(what, query, nullptr, "", 1), nullptr);
        if (!query.has("picture")) throw Failure(usageStatus, "picture : manquant (l'id de /api/pictures)");
        const std::string id = query.text("picture");
        const auto picture = wholeNumberProblem(id, 1, 1 << 30).empty() ? store_.find(std::stoi(id), owner) : nullptr;
        if (!picture) return error(404, "picture " + printable(id) + " : image inconnue");
        if (what == "grids") return json(200, jsonText(gridsJson(picture->picture)) + "\n");
        if (what == "file") {
            if (picture->bytes.empty()) return error(404, picture->name + " : ce n'est pas un fichier JPEG");
            return {200, "image/jpeg", picture->bytes};
        }
        return run(labCallOf(what, query, &picture->picture, picture->name, 1), picture.get());
    }

    // The engine on one picture (none for the basis patterns): the run's
    // text, or the bytes of the call's file.
    Answer run(const LabCall& call, const LabPicture* picture) {
        const std::string refusal = runRefusal(call.request, picture, shares);
        if (!refusal.empty()) return error(413, refusal);
        SumsKeeper::Cache kept(sums_, picture);
        EngineRun engine(call.request, {nullptr, &kept, labMaxWork});
        MemoryOutputs files;
        engine.start(picture == nullptr || call.request.inspect ? nullptr : &picture->picture,
                     picture == nullptr ? nullptr : &picture->bytes, files);
        files.make();
        std::string text = engine.text();
        if (!call.file.empty()) return {200, call.type, files.take(call.file)};
        return {200, call.type, std::move(text)};
    }

    // Every upload is the tab's own: one owner.
    static inline const std::string owner = "tab";
    PictureStore store_{shares.pictures, labMaxUploads};
    SumsKeeper sums_{shares.sums, labMaxPixels, 1};
    int uploads_ = 0;
};

BrowserLab& lab() {
    static BrowserLab the;
    return the;
}

// The answer for JavaScript: {status, type, body}, the body a Uint8Array of
// its own (a copy out of the engine's memory).
emscripten::val toJs(const Answer& a) {
    emscripten::val out = emscripten::val::object();
    out.set("status", a.status);
    out.set("type", a.type);
    out.set("body", emscripten::val::global("Uint8Array")
                        .new_(emscripten::typed_memory_view(a.body.size(),
                                                            reinterpret_cast<const unsigned char*>(a.body.data()))));
    return out;
}

// "GET" or "POST", path, [[name, value], ...], the body's bytes (a
// Uint8Array; empty for a GET).
emscripten::val call(const std::string& method, const std::string& path, const emscripten::val& params,
                     const std::string& body) {
    std::vector<std::pair<std::string, std::string>> decoded;
    const unsigned n = params["length"].as<unsigned>();
    for (unsigned i = 0; i < n; ++i)
        decoded.emplace_back(params[i][0].as<std::string>(), params[i][1].as<std::string>());
    return toJs(lab().call(method, path, std::move(decoded), body));
}

emscripten::val addExample(const std::string& name, const std::string& bytes) {
    return toJs(lab().addExample(name, bytes));
}

}  // namespace

EMSCRIPTEN_BINDINGS(dctimage) {
    emscripten::function("call", &call);
    emscripten::function("addExample", &addExample);
}
