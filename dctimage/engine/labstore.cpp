// What the lab keeps between requests (labstore.h).
#include "labstore.h"

#include <algorithm>

#include "codec.h"
#include "colour.h"
#include "labcall.h"
#include "readpicture.h"
#include "words.h"

// Pictures live in one locked list, where each upload counts against its owner's quota and a byte
// budget, and requests share them through const pointers. What is computed from a picture hangs on
// the picture itself, behind its own lock, while the keeper's two atomic totals add up those bytes
// over all pictures. A request reaches that work through a Cache bound to one picture, which finds
// kept sums or makes them, and stores codings only while the budget allows. The remaining
// functions describe pictures and block grids as JSON and estimate the memory of an upload or a
// run before it starts.
Json pictureJson(const LabPicture& p) {
    Json j{{"id", p.id},         {"name", p.name}, {"width", p.picture.width}, {"height", p.picture.height},
           {"colour", p.picture.colour}, {"jpeg", !p.bytes.empty()}};
    if (p.picture.orientation != 1) j["orientation"] = p.picture.orientation;
    if (!p.picture.warnings.empty()) j["warnings"] = wordsOf(p.picture.warnings);  // read past, as a decoder does
    return j;
}

std::shared_ptr<const LabPicture> PictureStore::add(LabPicture p) {
    std::lock_guard<std::mutex> guard(lock_);
    p.id = nextId_++;
    auto shared = std::make_shared<const LabPicture>(std::move(p));
    // Only uploads are held to the quota and the limit; other pictures still add to held_, so they
    // leave less room for uploads.
    if (shared->uploaded) {
        auto mine = [&](const std::shared_ptr<const LabPicture>& e) { return e->uploaded && e->owner == shared->owner; };
        // Both conditions are tested again after each drop. With perOwner_ 3 and three uploads
        // kept, one goes, the count is 2, and more go only if the bytes still do not fit.
        while (static_cast<std::size_t>(std::count_if(all_.begin(), all_.end(), mine)) >= perOwner_ ||
               held_ + shared->memory() > limit_) {
            // Pictures are appended in order of arrival, so the first match is the owner's oldest.
            const auto oldest = std::find_if(all_.begin(), all_.end(), mine);
            if (oldest == all_.end()) return nullptr;
            // The picture is const once shared, so memory() gives back exactly what was added. A
            // request still holding a dropped picture keeps it alive, uncounted here.
            held_ -= (*oldest)->memory();
            all_.erase(oldest);
        }
    }
    held_ += shared->memory();
    all_.push_back(shared);
    return shared;
}

// An unknown id and another client's upload both give null, so a caller cannot tell them apart.
std::shared_ptr<const LabPicture> PictureStore::find(int id, const std::string& client) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& p : all_)
        if (p->id == id && visible(*p, client)) return p;
    return nullptr;
}

std::vector<std::shared_ptr<const LabPicture>> PictureStore::list(const std::string& client) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::shared_ptr<const LabPicture>> seen;
    for (const auto& p : all_)
        if (visible(*p, client)) seen.push_back(p);
    return seen;
}

std::uint64_t PictureStore::held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return held_;
}

// The Picture argument is ignored: the sums are those of the picture this cache was built for.
std::shared_ptr<const FrameSums> SumsKeeper::Cache::sums(const Picture&, std::optional<Sampling> colour,
                                                        Progress* progress) {
    return keeper_.sumsOf(*picture_, colour, progress);
}

// No colour stands for grey and matches only a grey coding. keepCoding replaces by mode, so at
// most one can match.
std::shared_ptr<const QuantisedStep> SumsKeeper::Cache::lastCoding(std::optional<Sampling> colour) {
    LabPicture::Sums& kept = *picture_->sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    for (const auto& c : kept.codings)
        if (c->colour == colour) return c;
    return nullptr;
}

void SumsKeeper::Cache::keepCoding(std::shared_ptr<const QuantisedStep> coding) {
    keeper_.keepCoding(*picture_, std::move(coding));
}

Picture SumsKeeper::Cache::takeRebuilt(std::optional<Sampling> colour) {
    LabPicture::Sums& kept = *picture_->sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    auto same = std::find_if(kept.codings.begin(), kept.codings.end(), [&](const auto& c) { return c->colour == colour; });
    // Only the cache's: no request holds it, and none can take it from the
    // cache while the lock is held. It was made as a QuantisedStep that is
    // not const (codingFromSums), so its picture may be moved out.
    if (same == kept.codings.end() || same->use_count() != 1) return {};
    // Read while the picture is still in place, so that the amount taken off is the one keepCoding
    // added.
    const std::uint64_t bytes = (*same)->bytes();
    Picture room = std::move(const_cast<QuantisedStep&>(**same).rebuilt);
    kept.codings.erase(same);
    // The keeper's total and the picture's share must move together, or ~Sums would later give
    // back the wrong amount.
    keeper_.codingsHeld_ -= bytes;
    kept.codingBytes -= bytes;
    return room;
}

std::shared_ptr<const ScannedStep> SumsKeeper::Cache::lastScanned() {
    LabPicture::Sums& kept = *picture_->sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    return kept.scanned;
}

void SumsKeeper::Cache::keepScanned(std::shared_ptr<const ScannedStep> scanned) {
    keeper_.keepScanned(*picture_, std::move(scanned));
}

void SumsKeeper::keepScanned(const LabPicture& picture, std::shared_ptr<const ScannedStep> scanned) {
    LabPicture::Sums& kept = *picture.sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    const std::uint64_t before = kept.scanned ? kept.scanned->bytes() : 0;
    // Widened before multiplying: 50,000 x 50,000 is past what an int holds.
    const std::uint64_t pixels = static_cast<std::uint64_t>(picture.picture.width) * picture.picture.height;
    // The file being replaced is counted out first. With a limit of 100, sums 40, codings 50 of
    // which 20 are the old file, a new one of 25 gives 95 and is kept; otherwise the old one
    // stays.
    if (pixels > maxPixels_ || sumsHeld_ + codingsHeld_ - before + scanned->bytes() > limit_) return;
    codingsHeld_ += scanned->bytes();
    codingsHeld_ -= before;
    // ~Sums subtracts through this pointer, so the keeper must outlive every picture it has kept
    // something for.
    kept.codingsHeld = &codingsHeld_;
    kept.codingBytes += scanned->bytes();
    kept.codingBytes -= before;
    kept.scanned = std::move(scanned);
}

void SumsKeeper::keepCoding(const LabPicture& picture, std::shared_ptr<const QuantisedStep> coding) {
    LabPicture::Sums& kept = *picture.sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    auto same = std::find_if(kept.codings.begin(), kept.codings.end(),
                             [&](const auto& c) { return c->colour == coding->colour; });
    const std::uint64_t before = same == kept.codings.end() ? 0 : (*same)->bytes();
    if (sumsHeld_ + codingsHeld_ - before + coding->bytes() > limit_) return;
    codingsHeld_ += coding->bytes();
    codingsHeld_ -= before;
    kept.codingsHeld = &codingsHeld_;
    kept.codingBytes += coding->bytes();
    kept.codingBytes -= before;
    if (same == kept.codings.end())
        kept.codings.push_back(std::move(coding));
    else
        *same = std::move(coding);
}

std::shared_ptr<const FrameSums> SumsKeeper::sumsOf(const LabPicture& picture, std::optional<Sampling> colour,
                                                   Progress* progress) {
    LabPicture::Sums& kept = *picture.sums;
    // Held while the sums are made: a second request for the same picture waits, then finds them
    // in the list, while other pictures have their own locks.
    std::lock_guard<std::mutex> guard(kept.lock);
    for (const auto& s : kept.made)
        if (s->frame.sampling == colour) return s;
    auto made = frameSumsOf(picture.picture, colour, threads_, progress);
    const std::uint64_t pixels = static_cast<std::uint64_t>(picture.picture.width) * picture.picture.height;
    if (pixels > maxPixels_) return made;
    // Added first, taken back if too much. With a limit of 100, sums 60 and codings 30, another 20
    // makes 110, so the total returns to 60 and only the caller holds the result.
    if ((sumsHeld_ += made->bytes()) + codingsHeld_ > limit_) {
        sumsHeld_ -= made->bytes();
        return made;
    }
    kept.held = &sumsHeld_;
    kept.bytes += made->bytes();
    kept.made.push_back(made);
    return made;
}

Json gridsJson(const Picture& picture) {
    // A component: its blocks, its sampling factors h x v (Y's are the
    // MCU's size in blocks) and the picture pixels one of its samples
    // covers, across and down.
    auto component = [](const Grid& g, int h, int v, std::pair<int, int> sample) {
        return Json{{"blocks", {g.blocksX, g.blocksY}}, {"factors", {h, v}}, {"sample", {sample.first, sample.second}}};
    };
    Json grids{{"grey", {{"Y", component(gridOf(picture), 1, 1, {1, 1})}}}};
    for (const Sampling s : {Sampling::s444, Sampling::s422, Sampling::s420}) {
        const auto g = planeGridsOf(picture.width, picture.height, s);
        const char* const names[] = {"Y", "Cb", "Cr"};
        Json mode;
        // Chroma is always 1 x 1 and Y carries the ratio: in 4:2:0 Y is 2 x 2, and a chroma sample
        // covers 2 x 2 pixels.
        for (int k = 0; k < 3; ++k)
            mode[names[k]] = k == 0 ? component(g[0], lumaH(s), lumaV(s), planeSubsampling(0, s))
                                    : component(g[static_cast<std::size_t>(k)], 1, 1, planeSubsampling(k, s));
        grids[samplingName(s)] = mode;
    }
    return grids;
}

UploadNeed uploadNeedOf(const std::string& file, const std::string& name, std::uint64_t memory) {
    UploadNeed need;
    need.bytes = file.size();
    if (const auto size = claimedSize(file, name)) {
        const std::uint64_t pixels = size->first * size->second;
        // Each side is tested as well as the product, which could wrap round to a small number. A
        // claim past these bounds adds nothing and sets no refusal here.
        if (size->first <= labMaxPixels && size->second <= labMaxPixels && pixels <= labMaxPixels) {
            if (4 * pixels + file.size() > memory / 2)
                need.refusal = name + " : trop grande pour la mémoire du laboratoire (" + std::to_string(size->first) +
                               " x " + std::to_string(size->second) + " pixels)";
            // A file of 5 MB claiming 12 megapixels needs 5 + 96 = 101 MB.
            need.bytes += 8 * pixels;
        }
    }
    return need;
}

std::uint64_t runBytesOf(const Request& r, const LabPicture* picture) {
    const std::uint64_t pixels =
        picture == nullptr ? 0 : static_cast<std::uint64_t>(picture->picture.width) * picture->picture.height;
    // About 8 bytes a pixel in grey (coefficients, rebuilt picture, files),
    // 24 in colour; a file of several scans holds the planes as they stand
    // after each scan and the picture of one scan too (measured: 6.7 bytes
    // a pixel in grey, 28.5 in 4:4:4 for a 12-megapixel picture, its input
    // included), counted as 12 and 32.
    const bool scans = r.progressive || !r.scansFile.empty();
    // Twelve megapixels in colour with several scans count as 384,065,536 bytes; without a picture
    // only the fixed 65,536 remain.
    return pixels * (r.colour ? (scans ? 32 : 24) : (scans ? 12 : 8)) + 65536;
}
