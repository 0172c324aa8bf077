// The lab in the browser: the third front end, beside the command line and
// the lab's server, linking the engine and nothing above it. Compiled to
// WebAssembly, it runs in the page's worker (engine-worker.js), which hands
// it the lab's API calls as the server receives them (a path, the query's
// parameters decoded, an upload's bytes) and gets back what the server
// would answer: a status, a media type and the bytes. The call is answered
// by the lab's API (labapi.h) as the server's are, so the same call gives
// the same bytes here, from the server and, for its options, from the
// command line: this file is the binding and nothing more.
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
#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "labapi.h"

namespace {

// The memory the lab counts on in a tab: 2 GiB, half of what WebAssembly
// can address, which a browser gives a tab on any computer worth teaching
// with, in the server's shares (labSharesOf): a quarter for the pictures
// kept, a quarter for their sums, and a run whose work would not fit in
// half is refused, as an upload whose first coding (4:2:0) would not
// (a picture of more than 40 megapixels).
constexpr std::uint64_t memory = std::uint64_t{2} << 30;

// The tab's side of a call: nothing else runs beside it, so the work's
// memory is there whenever the call could fit at all (which the lab's API
// checks first); no progress shown, no client that goes.
class TabPolicy : public LabPolicy {
public:
    std::shared_ptr<void> reserve(std::uint64_t) override { return std::make_shared<int>(0); }
    LabReply notNow() override { return {503, "", "", false}; }  // never: reserve always succeeds
};

// The tab's lab: every upload the tab's own (one owner).
class BrowserLab {
public:
    LabReply addExample(const std::string& name, const std::string& bytes) { return lab_.tryAddExample(name, bytes); }
    LabReply call(const std::string& method, const std::string& path,
                  std::vector<std::pair<std::string, std::string>> params, const std::string& body) {
        TabPolicy policy;
        return lab_.answer(method, path, LabParams(std::move(params)), body, "tab", policy);
    }

private:
    LabApi lab_{memory, 1};
};

BrowserLab& lab() {
    static BrowserLab the;
    return the;
}

// The answer for JavaScript: {status, type, body}, the body a Uint8Array of
// its own (a copy out of the engine's memory).
emscripten::val toJs(const LabReply& a) {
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
