// What the lab keeps between requests, below the front ends that serve
// it: its pictures (the command line's, everyone's, and the uploads, each
// seen only by the address that sent it), and each picture's sums per
// colour mode with the last coding made from them, within a budget.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "json.h"
#include "picture.h"

// The picture of a lab: its name, the file's bytes (for the inspection of a
// JPEG), the picture as read, R, G, B kept, and who sent it.
struct LabPicture {
    int id = 0;
    std::string name, bytes;
    Picture picture;
    bool uploaded = false;
    std::string owner;  // the uploader's address; empty for the command line's pictures
    // A colour JPEG's own sampling, when the lab codes it ("444", "422",
    // "420"): the page codes it so first, so that the block it codes is the
    // block the file stores. Empty otherwise.
    std::string sampling;
    std::uint64_t memory() const { return bytes.size() + picture.pixels.size() + picture.rgb.size(); }
    // The sums of each colour mode asked for (none for grey), made once;
    // the keeper's count of the memory they hold goes down when they go.
    struct Sums {
        std::mutex lock;
        std::vector<std::shared_ptr<const FrameSums>> made;
        // The last coding from them in each mode (a slider step's figures
        // and views share it).
        std::vector<std::shared_ptr<const QuantisedStep>> codings;
        // The last file of several scans coded (the scans' slider).
        std::shared_ptr<const ScannedStep> scanned;
        // A JPEG upload's file as the walk of its stored blocks read it.
        std::shared_ptr<const StoredKept> stored;
        std::atomic<std::uint64_t>* held = nullptr;  // the keeper's counts, given back at the end
        std::atomic<std::uint64_t>* codingsHeld = nullptr;
        std::uint64_t bytes = 0, codingBytes = 0;
        ~Sums() {
            if (held != nullptr) *held -= bytes;
            if (codingsHeld != nullptr) *codingsHeld -= codingBytes;
        }
    };
    std::shared_ptr<Sums> sums = std::make_shared<Sums>();
};

// {"id":..,"name":..,"width":..,"height":..,"colour":..,"jpeg":..}, a
// colour JPEG's own "sampling" when the lab codes it, and the
// orientation when it is not 1 (the page turns its panes by it; the blocks
// and their coordinates stay the file's); and what was read past in the
// file, when anything was ("warnings": bytes between a JPEG's segments).
Json pictureJson(const LabPicture& p);

// The lab's pictures. An address keeps at most perOwner uploads, its
// oldest dropped first, also while all pictures would hold more than
// limit bytes: one address's uploads never push out another's.
class PictureStore {
public:
    PictureStore(std::uint64_t limit, std::size_t perOwner) : limit_(limit), perOwner_(perOwner) {}
    // Null when the upload cannot fit even with every other upload of its
    // owner dropped.
    std::shared_ptr<const LabPicture> add(LabPicture p);
    std::shared_ptr<const LabPicture> find(int id, const std::string& client) const;
    std::vector<std::shared_ptr<const LabPicture>> list(const std::string& client) const;
    std::uint64_t held() const;

private:
    static bool visible(const LabPicture& p, const std::string& client) { return !p.uploaded || p.owner == client; }
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<const LabPicture>> all_;
    std::uint64_t held_ = 0, limit_;
    std::size_t perOwner_;
    int nextId_ = 1;
};

// The sums of the lab's pictures and their last codings, kept for
// pictures of at most maxPixels pixels while all they hold is at most
// limit bytes; beyond, each request makes its own. (Their doubles are 8
// bytes a pixel in grey, 12 in 4:2:0, 24 in 4:4:4; in colour the planes,
// the R, G, B apart and the blocks' moments 5 to 7 more.)
class SumsKeeper {
public:
    SumsKeeper(std::uint64_t limit, std::uint64_t maxPixels, int threads)
        : limit_(limit), maxPixels_(maxPixels), threads_(threads) {}
    // The engine's cache for one picture (which must outlive it).
    class Cache : public SumsCache {
    public:
        Cache(SumsKeeper& keeper, const LabPicture* picture) : keeper_(keeper), picture_(picture) {}
        std::shared_ptr<const FrameSums> sums(const Picture&, std::optional<Sampling> colour, Progress* progress) override;
        std::shared_ptr<const QuantisedStep> lastCoding(std::optional<Sampling> colour) override;
        void keepCoding(std::shared_ptr<const QuantisedStep> coding) override;
        Picture takeRebuilt(std::optional<Sampling> colour) override;
        std::shared_ptr<const ScannedStep> lastScanned() override;
        void keepScanned(std::shared_ptr<const ScannedStep> scanned) override;
        std::shared_ptr<const StoredKept> lastStored(const std::string& bytes) override;
        void keepStored(const std::string& bytes, std::shared_ptr<const StoredKept> stored) override;

    private:
        SumsKeeper& keeper_;
        const LabPicture* picture_;
    };
    std::uint64_t sumsHeld() const { return sumsHeld_.load(); }
    std::uint64_t codingsHeld() const { return codingsHeld_.load(); }

private:
    // The picture's sums in that mode: kept, or made (and kept when they fit).
    std::shared_ptr<const FrameSums> sumsOf(const LabPicture& picture, std::optional<Sampling> colour, Progress* progress);
    // A coding from the sums, kept as its mode's last when it fits beside
    // the sums (replacing the one before).
    void keepCoding(const LabPicture& picture, std::shared_ptr<const QuantisedStep> coding);
    // A file of several scans, kept as the picture's last when it fits
    // beside the rest (replacing the one before).
    void keepScanned(const LabPicture& picture, std::shared_ptr<const ScannedStep> scanned);
    // A JPEG picture's walk index, kept when it fits beside the rest.
    void keepStored(const LabPicture& picture, std::shared_ptr<const StoredKept> stored);
    // Whether a kept thing of `after` bytes in place of one of `before` fits
    // beside the rest (its lock held): then counted in the codings' share.
    bool counted(LabPicture::Sums& kept, std::uint64_t before, std::uint64_t after);
    std::atomic<std::uint64_t> sumsHeld_{0}, codingsHeld_{0};
    std::uint64_t limit_, maxPixels_;
    int threads_;
};

// The block grid of each plane in each colour mode, so that a page counts
// none itself: {"grey":{"Y":C},"444":{"Y":C,"Cb":C,"Cr":C},"422":..,"420":..,
// "440":..,"411":..,"410":..} (namedSamplings),
// each C {"blocks":[x,y],"factors":[h,v],"sample":[sx,sy]}: its blocks, its
// sampling factors and the picture pixels one of its samples covers.
Json gridsJson(const Picture& picture);

// The shares of a lab's memory (--memory, or the tab's): a quarter for
// its pictures, a quarter for the sums and codings it keeps between
// requests, and half for the work of the requests running, each of which
// holds its estimate (runBytesOf) while it runs. They add up to the whole.
struct LabShares {
    std::uint64_t pictures = 0, sums = 0, work = 0;
};
LabShares labSharesOf(std::uint64_t memory);

// The memory an upload's decoding holds at most: its bytes, and 8 bytes a
// pixel of the size its header claims (the grey and R, G, B samples it
// keeps, 4, and libjpeg's or libpng's rows and coefficients on the way);
// with the refusal's message when the picture alone (4 bytes a pixel) and
// its file would take more than the pictures' share, or when the coding a
// page makes first (grey, or 4:2:0 for a colour picture) could never fit
// the work's share.
struct UploadNeed {
    std::uint64_t bytes = 0;
    std::string refusal;  // empty: it may fit
};
UploadNeed uploadNeedOf(const std::string& file, const std::string& name, const LabShares& shares);

// What a run of the request holds at most besides its picture and what
// the lab keeps (none for the basis): the sums it makes, its coding, the
// files it writes; measured by bench/labmemory.py, request kind by kind.
std::uint64_t runBytesOf(const Request& r, const LabPicture* picture);

// The refusal's message of a run that could never fit the work's share,
// or empty when it may (413 for every front end).
std::string runRefusal(const Request& r, const LabPicture* picture, const LabShares& shares);
