// The lab's API for every front end (labapi.h).
#include "labapi.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "engine.h"
#include "failure.h"
#include "jpegmarkers.h"
#include "readpicture.h"
#include "text.h"
#include "words.h"

namespace {

const char* const jsonType = "application/json; charset=utf-8";

LabReply jsonReply(int status, std::string body) { return {status, jsonType, std::move(body), false}; }
LabReply errorReply(int status, const std::string& message) {
    return jsonReply(status, jsonText(Json{{"error", message}}) + "\n");
}
LabReply errorReply(int status, const Said& message) { return errorReply(status, printable(wordsOf(message))); }

// The 

// work's answer, every failure an answer: a Failure the command line's
// message (400 for a usage error or a picture that cannot be read, 500
// otherwise), 499 when the client went, 503 for memory that failed.
template <typename Work>
LabReply caught(Work work) {
    try {
        return work();
    } catch (const Failure& f) {
        return errorReply(f.status == usageStatus || f.status == failureStatus ? 400 : 500, messageOf(f));
    } catch (const Stopped&) {
        return errorReply(499, said(Say::labClientGone));
    } catch (const std::bad_alloc&) {
        return errorReply(503, said(Say::noMemory));
    }
}

}  // namespace

const std::vector<LabEndpoint>& labEndpoints() {
    static const std::vector<LabEndpoint> all = {
        {"/api/pictures", "GET, HEAD, POST", true},  // POST, an upload, is not quick (see LabApi::answer)
        {"/api/status", "GET, HEAD", true},
        {"/api/limits", "GET, HEAD", true},
        {"/api/grids", "GET, HEAD", true},
        {"/api/file", "GET, HEAD", true},
        {"/api/pixel", "GET, HEAD", true},
        {"/api/code", "GET, HEAD", false},
        {"/api/explain", "GET, HEAD", false},
        {"/api/block", "GET, HEAD", false},
        {"/api/sweep", "GET, HEAD", false},
        {"/api/image", "GET, HEAD", false},
        {"/api/view", "GET, HEAD", false},
        {"/api/jpeg", "GET, HEAD", false},
        {"/api/inspect", "GET, HEAD", false},
    };
    return all;
}

const LabEndpoint* labEndpointOf(const std::string& path) {
    for (const LabEndpoint& e : labEndpoints())
        if (path == e.path) return &e;
    return nullptr;
}

LabApi::LabApi(std::uint64_t memory, int threads)
    : memory_(memory), threads_(threads), shares_(labSharesOf(memory)), sums_(shares_.sums, labMaxPixels, threads),
      store_(shares_.pictures, labMaxUploads) {}

LabReply LabApi::added(LabPicture p) {
    if (p.bytes.rfind("\xFF\xD8\xFF", 0) != 0) std::string().swap(p.bytes);  // kept for --inspect only
    if (!p.bytes.empty() && p.picture.colour) {
        // Its frame's sampling, named as the lab's modes are (4:2:0 -> 420).
        std::string own = inspectJpeg(p.bytes, p.name).sampling;
        own.erase(std::remove(own.begin(), own.end(), ':'), own.end());
        if (samplingFromName(own)) p.sampling = own;
    }
    const auto kept = store_.add(std::move(p));
    if (!kept) return errorReply(503, said(Say::labPicturesFull));
    return jsonReply(201, jsonText(pictureJson(*kept)) + "\n");
}

LabReply LabApi::addExample(const std::string& name, std::string bytes, const std::string& readAs, std::uint64_t limit,
                            int readThreads) {
    LabPicture p;
    p.name = name;
    p.bytes = std::move(bytes);
    p.picture = readPictureBytes(p.bytes, readAs, limit, readThreads);
    return added(std::move(p));
}

std::optional<LabReply> LabApi::bodyRefusal(std::uint64_t length) const {
    if (length <= shares_.work) return std::nullopt;
    return errorReply(413, said(Say::labBodyTooLarge));
}

std::shared_ptr<const LabPicture> LabApi::pictureOf(const std::string& id, const std::string& client) const {
    return wholeNumberIn(id, 1, 1 << 30) ? store_.find(std::stoi(id), client) : nullptr;
}

LabReply LabApi::tryAddExample(const std::string& name, std::string bytes) {
    return caught([&] { return addExample(name, std::move(bytes), name); });
}

LabReply LabApi::answer(const std::string& method, const std::string& path, const LabParams& query,
                        const std::string& body, const std::string& client, LabPolicy& policy) {
    return caught([&] {
        if (path == "/api/pictures") {
            if (method == "POST") return upload(query, body, client, policy);
            Json all = Json::array();
            for (const auto& p : store_.list(client)) all.push_back(pictureJson(*p));
            return jsonReply(200, jsonText(all) + "\n");
        }
        if (path == "/api/status") return status(policy);
        if (path == "/api/limits") return jsonReply(200, labLimitsJson());
        if (path.rfind("/api/", 0) == 0 && labEndpointOf(path) != nullptr) return api(path.substr(5), query, client, policy);
        return errorReply(404, said(Say::labUnknownPath, path));
    });
}

// An upload: its size read from its header, the memory of its decoding
// reserved first (413 when it could never fit, later when it cannot now),
// then read as the command line reads a file.
LabReply LabApi::upload(const LabParams& query, const std::string& body, const std::string& client,
                        LabPolicy& policy) {
    const std::string name = query.has("name") ? query.text("name") : "image-" + std::to_string(++uploads_);
    if (name.empty() || name.size() > 255) throw Failure(usageStatus, said(Say::labNameLength));
    const UploadNeed need = uploadNeedOf(body, name, shares_);
    if (!need.refusal.empty()) return errorReply(413, need.refusal);
    if (const auto refused = bodyRefusal(need.bytes + policy.held())) return *refused;
    const std::shared_ptr<void> reserved = policy.reserve(need.bytes);
    if (!reserved) return policy.notNow();
    LabPicture p;
    p.name = name;
    p.bytes = body;
    p.uploaded = true;
    p.owner = client;
    p.picture = readPictureBytes(p.bytes, p.name, labMaxPixels);
    return added(std::move(p));
}

// Every call of the engine, and the picture's own answers (its grids, its
// file): the request the query says, run by the engine.
LabReply LabApi::api(const std::string& what, const LabParams& query, const std::string& client, LabPolicy& policy) {
    if (labCallWithoutPicture(what, query)) return run(labCallOf(what, query, nullptr, "", threads_), nullptr, policy);
    if (!query.has("picture")) throw Failure(usageStatus, said(Say::labNoPicture));
    const std::string id = query.text("picture");
    const auto picture = pictureOf(id, client);
    if (!picture) return errorReply(404, said(Say::labUnknownPicture, printable(id)));
    if (what == "grids") return jsonReply(200, jsonText(gridsJson(picture->picture)) + "\n");
    if (what == "file") {  // a JPEG picture's own bytes, as read
        if (picture->bytes.empty()) return errorReply(404, said(Say::named, picture->name, said(Say::labNotJpeg)));
        return {200, "image/jpeg", picture->bytes, false};
    }
    return run(labCallOf(what, query, &picture->picture, picture->name, threads_), picture.get(), policy);
}

// The engine on one picture (none for the basis patterns): the run's
// text, or the bytes of the call's file.
LabReply LabApi::run(const LabCall& call, const LabPicture* picture, LabPolicy& policy) {
    const std::string refusal = runRefusal(call.request, picture, shares_);
    if (!refusal.empty()) return errorReply(413, refusal);
    SumsKeeper::Cache kept(sums_, picture);
    EngineRun engine(call.request, {policy.progress(), &kept, labMaxWork});
    std::shared_ptr<void> reserved = policy.reserve(runBytesOf(call.request, picture));
    if (!reserved) return policy.notNow();
    LabReply reply;
    {
        MemoryOutputs files;
        engine.start(picture == nullptr || call.request.inspect ? nullptr : &picture->picture,
                     picture == nullptr ? nullptr : &picture->bytes, files);
        files.make();
        std::string text = engine.text();
        reply = {200, call.type, call.file.empty() ? std::move(text) : files.take(call.file), false};
    }
    reserved.reset();
    policy.ended();
    return reply;
}

// What the lab holds now (and what the front end adds of its own).
LabReply LabApi::status(const LabPolicy& policy) const {
    Json j{{"memory", memory_},
           {"picture_bytes", store_.held()},
           {"sums_bytes", sums_.sumsHeld()},
           {"coding_bytes", sums_.codingsHeld()}};
    policy.addStatus(j);
    return jsonReply(200, jsonText(j) + "\n");
}
