// The lab's API, written once for every front end that serves it (the
// server, lab/web.cpp; the browser's worker, web/browser.cpp): one table
// of endpoints, and the answer to a call of any of them, from the checks of
// its query to the engine's run and the bytes it gives. A front end only
// carries the calls (HTTP and its own checks, or the worker's messages)
// and gives, as a policy, what differs between front ends: how the work's
// memory is had, and when it cannot be now, what a run reports its
// progress to, what the status adds.
//
// To add an endpoint: a row of labEndpoints (labapi.cpp) and its answer in
// LabApi::answer (a call of the engine: its request made by labCallOf,
// labcall.cpp); both front ends then serve it, and the request table
// (tests/data/requests.txt) checks it on all three targets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "labcall.h"
#include "labstore.h"
#include "parallel.h"

// An answer: its status, media type and bytes; or, with later set, none
// yet (the work's memory cannot be had now: the front end asks again).
struct LabReply {
    int status = 200;
    std::string type, body;
    bool later = false;
};

// One endpoint: its path, the methods it answers ("GET, HEAD"), whether
// its answer needs no heavy work (quick: never waits behind a coding).
struct LabEndpoint {
    const char* path;
    const char* methods;
    bool quick;
};
const std::vector<LabEndpoint>& labEndpoints();
// The endpoint of a path, or null.
const LabEndpoint* labEndpointOf(const std::string& path);

// What differs between the front ends.
class LabPolicy {
public:
    virtual ~LabPolicy() = default;
    // The work's memory for n bytes, held while the value lives; null when
    // it cannot be had now (the answer is then notNow()).
    virtual std::shared_ptr<void> reserve(std::uint64_t n) = 0;
    // The bytes this call already holds of the work's memory (an upload's
    // body, counted before it was read).
    virtual std::uint64_t held() const { return 0; }
    virtual LabReply notNow() = 0;
    // Where a run reports its progress (and learns that its client went).
    virtual ProgressSink* progress() { return nullptr; }
    // After a run, its memory given back.
    virtual void ended() {}
    // What /api/status adds of the front end's own (its connections).
    virtual void addStatus(Json&) const {}
};

class LabApi {
public:
    // memory: the lab's, in the shares of labSharesOf; threads: of one
    // request on a large picture.
    LabApi(std::uint64_t memory, int threads);
    // A picture of the command line's, or shipped with the site: seen by
    // every client, never dropped. Its reply as an upload's; a picture
    // that cannot be read throws the reader's Failure, said of readAs
    // (its path), within limit pixels.
    LabReply addExample(const std::string& name, std::string bytes, const std::string& readAs,
                        std::uint64_t limit = labMaxPixels, int readThreads = 1);
    // The same, a picture that cannot be read answered as a call is.
    LabReply tryAddExample(const std::string& name, std::string bytes);
    // The call of method on path with the query's parameters and body, by
    // client (the uploads are each client's own). Every failure is an
    // answer: a Failure the command line's message (400 for a usage error
    // or a picture that cannot be read, 500 otherwise), 499 when the
    // client went, 503 for memory that failed all the same.
    LabReply answer(const std::string& method, const std::string& path, const LabParams& query,
                    const std::string& body, const std::string& client, LabPolicy& policy);
    // An upload's body of length bytes, refused before it is read when it
    // could never fit the work's memory (413); none otherwise.
    std::optional<LabReply> bodyRefusal(std::uint64_t length) const;
    // A picture that client sees, by the id a query gives; null for none.
    std::shared_ptr<const LabPicture> pictureOf(const std::string& id, const std::string& client) const;
    const LabShares& shares() const { return shares_; }

private:
    LabReply added(LabPicture p);
    LabReply upload(const LabParams& query, const std::string& body, const std::string& client, LabPolicy& policy);
    LabReply api(const std::string& what, const LabParams& query, const std::string& client, LabPolicy& policy);
    LabReply run(const LabCall& call, const LabPicture* picture, LabPolicy& policy);
    LabReply status(const LabPolicy& policy) const;

    std::uint64_t memory_;
    int threads_;
    LabShares shares_;
    SumsKeeper sums_;
    PictureStore store_;
    std::atomic<int> uploads_{0};
};
