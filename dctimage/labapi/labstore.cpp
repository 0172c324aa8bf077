// What the lab keeps between requests (labstore.h).
#include "labstore.h"

#include <algorithm>

#include "codec.h"
#include "colour.h"
#include "labcall.h"
#include "readpicture.h"
#include "words.h"

Json pictureJson(const LabPicture& p) {
    Json j{{"id", p.id},         {"name", p.name}, {"width", p.picture.width}, {"height", p.picture.height},
           {"colour", p.picture.colour}, {"jpeg", !p.bytes.empty()}};
    if (!p.sampling.empty()) j["sampling"] = p.sampling;
    if (p.picture.orientation != 1) j["orientation"] = p.picture.orientation;
    if (!p.picture.warnings.empty()) j["warnings"] = wordsOf(p.picture.warnings);  // read past, as a decoder does
    return j;
}

std::shared_ptr<const LabPicture> PictureStore::add(LabPicture p) {
    std::lock_guard<std::mutex> guard(lock_);
    p.id = nextId_++;
    auto shared = std::make_shared<const LabPicture>(std::move(p));
    if (shared->uploaded) {
        auto mine = [&](const std::shared_ptr<const LabPicture>& e) { return e->uploaded && e->owner == shared->owner; };
        while (static_cast<std::size_t>(std::count_if(all_.begin(), all_.end(), mine)) >= perOwner_ ||
               held_ + shared->memory() > limit_) {
            const auto oldest = std::find_if(all_.begin(), all_.end(), mine);
            if (oldest == all_.end()) return nullptr;
            held_ -= (*oldest)->memory();
            all_.erase(oldest);
        }
    }
    held_ += shared->memory();
    all_.push_back(shared);
    return shared;
}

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

std::shared_ptr<const FrameSums> SumsKeeper::Cache::sums(const Picture&, std::optional<Sampling> colour,
                                                        Progress* progress) {
    return keeper_.sumsOf(*picture_, colour, progress);
}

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
    const std::uint64_t bytes = (*same)->bytes();
    Picture room = std::move(const_cast<QuantisedStep&>(**same).rebuilt);
    kept.codings.erase(same);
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

bool SumsKeeper::counted(LabPicture::Sums& kept, std::uint64_t before, std::uint64_t after) {
    if (sumsHeld_ + codingsHeld_ - before + after > limit_) return false;
    codingsHeld_ += after;
    codingsHeld_ -= before;
    kept.codingsHeld = &codingsHeld_;
    kept.codingBytes += after;
    kept.codingBytes -= before;
    return true;
}

void SumsKeeper::keepScanned(const LabPicture& picture, std::shared_ptr<const ScannedStep> scanned) {
    LabPicture::Sums& kept = *picture.sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    const std::uint64_t pixels = static_cast<std::uint64_t>(picture.picture.width) * picture.picture.height;
    if (pixels > maxPixels_ || !counted(kept, kept.scanned ? kept.scanned->bytes() : 0, scanned->bytes())) return;
    kept.scanned = std::move(scanned);
}

// Only for the picture's own file (a damaged copy is another).
std::shared_ptr<const StoredKept> SumsKeeper::Cache::lastStored(const std::string& bytes) {
    if (&bytes != &picture_->bytes) return nullptr;
    LabPicture::Sums& kept = *picture_->sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    return kept.stored;
}

void SumsKeeper::Cache::keepStored(const std::string& bytes, std::shared_ptr<const StoredKept> stored) {
    if (&bytes == &picture_->bytes) keeper_.keepStored(*picture_, std::move(stored));
}

void SumsKeeper::keepStored(const LabPicture& picture, std::shared_ptr<const StoredKept> stored) {
    LabPicture::Sums& kept = *picture.sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    if (!counted(kept, kept.stored ? kept.stored->bytes() : 0, stored->bytes())) return;
    kept.stored = std::move(stored);
}

void SumsKeeper::keepCoding(const LabPicture& picture, std::shared_ptr<const QuantisedStep> coding) {
    LabPicture::Sums& kept = *picture.sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    auto same = std::find_if(kept.codings.begin(), kept.codings.end(),
                             [&](const auto& c) { return c->colour == coding->colour; });
    if (!counted(kept, same == kept.codings.end() ? 0 : (*same)->bytes(), coding->bytes())) return;
    if (same == kept.codings.end())
        kept.codings.push_back(std::move(coding));
    else
        *same = std::move(coding);
}

std::shared_ptr<const FrameSums> SumsKeeper::sumsOf(const LabPicture& picture, std::optional<Sampling> colour,
                                                   Progress* progress) {
    LabPicture::Sums& kept = *picture.sums;
    std::lock_guard<std::mutex> guard(kept.lock);
    for (const auto& s : kept.made)
        if (s->frame.sampling == colour) return s;
    auto made = frameSumsOf(picture.picture, colour, threads_, progress);
    const std::uint64_t pixels = static_cast<std::uint64_t>(picture.picture.width) * picture.picture.height;
    if (pixels > maxPixels_) return made;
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
    for (const Sampling s : namedSamplings()) {
        const auto g = planeGridsOf(picture.width, picture.height, s);
        const char* const names[] = {"Y", "Cb", "Cr"};
        Json mode;
        for (int k = 0; k < 3; ++k)
            mode[names[k]] = k == 0 ? component(g[0], lumaH(s), lumaV(s), planeSubsampling(0, s))
                                    : component(g[static_cast<std::size_t>(k)], 1, 1, planeSubsampling(k, s));
        grids[samplingName(s)] = mode;
    }
    return grids;
}

LabShares labSharesOf(std::uint64_t memory) {
    LabShares s;
    s.pictures = memory / 4;
    s.sums = memory / 4;
    s.work = memory - s.pictures - s.sums;
    return s;
}

namespace {

std::string tooLarge(const std::string& name, std::uint64_t width, std::uint64_t height) {
    return wordsOf(said(Say::named, name, said(Say::labPictureTooLarge, width, height)));
}

// The work of a coding in bytes a pixel, twice over (so that 4:2:0's one
// and a half samples a pixel stay whole). Peaks measured by
// bench/labmemory.py, each request in a lab of its own (a 3-megapixel
// photo; per pixel, the 12- and 40-megapixel ones peak lower):
//   coding (code, explain, block, a view):  grey 10,7   4:2:0 24,7  4:2:2 28,5  4:4:4 39,2
//   a file too (jpeg, jpeg=1, decoded, the sweep): 13,1      31,9        38,7        52,6
// Counted as 12 bytes a sample plus 2 (grey) or 10 (colour: the R, G, B
// and the rebuilt colour picture), and 14 a sample plus 3 or 14 with a file.
std::uint64_t twiceBytesPerPixel(std::optional<Sampling> colour, bool file) {
    // Samples a pixel, twice over: Y's 2 and each chroma plane's share (4:1:0's
    // half counted as 4:2:0's whole one, a bound).
    const std::uint64_t samples =
        !colour ? 2 : 2 + std::max<std::uint64_t>(1, 4 / static_cast<std::uint64_t>(colour->h * colour->v));
    return file ? 14 * samples + (colour ? 28 : 6) : 12 * samples + (colour ? 20 : 4);
}

}  // namespace

UploadNeed uploadNeedOf(const std::string& file, const std::string& name, const LabShares& shares) {
    UploadNeed need;
    need.bytes = file.size();
    if (const auto size = claimedSize(file, name)) {
        const std::uint64_t pixels = size->width * size->height;
        if (size->width <= labMaxPixels && size->height <= labMaxPixels && pixels <= labMaxPixels) {
            // The first coding a page asks for: grey, or 4:2:0 in colour.
            const std::optional<Sampling> first = size->grey ? std::nullopt : std::optional<Sampling>(Sampling::s420);
            if (4 * pixels + file.size() > shares.pictures || pixels * twiceBytesPerPixel(first, false) / 2 > shares.work)
                need.refusal = tooLarge(name, size->width, size->height);
            need.bytes += 8 * pixels;
        }
    }
    return need;
}

std::uint64_t runBytesOf(const Request& r, const LabPicture* picture) {
    constexpr std::uint64_t small = std::uint64_t{1} << 20;  // a block's or a pixel's answer, its JSON
    if (picture == nullptr) return small;
    const std::uint64_t pixels = static_cast<std::uint64_t>(picture->picture.width) * picture->picture.height;
    if (r.pixel) return small;
    // The inspection: the file's coefficients (2 bytes a sample) and its
    // walk's maps; measured 6,0 bytes a pixel for a 4:2:0 photo.
    if (r.inspect) return 8 * pixels + picture->bytes.size() + small;
    // The original's view: the picture's samples cropped and scaled, no
    // coding (measured 3,9 bytes a pixel in colour).
    if (!r.outputs.empty() && std::all_of(r.outputs.begin(), r.outputs.end(),
                                          [](const OutputFile& o) { return o.kind == OutputKind::original; }))
        return 6 * pixels + small;
    bool file = r.sweep.has_value();
    for (const OutputFile& o : r.outputs)
        if (o.kind == OutputKind::jpeg || o.kind == OutputKind::decoded) file = true;
    return pixels * twiceBytesPerPixel(r.colour, file) / 2 + small;
}

std::string runRefusal(const Request& r, const LabPicture* picture, const LabShares& shares) {
    if (picture == nullptr || runBytesOf(r, picture) <= shares.work) return "";
    return tooLarge(picture->name, static_cast<std::uint64_t>(picture->picture.width),
                    static_cast<std::uint64_t>(picture->picture.height));
}
