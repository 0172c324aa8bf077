// --inspect (parts.h's runInspect): a JPEG file's markers and scans read,
// libjpeg's word on it, a stored block walked; nothing coded.
#include "parts.h"

#include "engine.h"

#include <algorithm>
#include <cstdint>
#include <future>

#include "failure.h"
#include "inspectreport.h"
#include "report.h"
#include "text.h"
#include "words.h"

namespace engineparts {
namespace {

// --inspect: the file's markers read, nothing decoded or coded.
// A file that is not sound (its walk stops early, the suite's reading of
// its scans fails, or libjpeg warns or refuses while reading it) is
// described as far as its segments go, with what is wrong and status 1
// (problem); its scans are not read back, no block of it is walked and no
// bits map made. libjpeg reads it only where the work is bounded as for the
// suite's own reading (the pixel and scan limits).
void noteFault(JpegInspection& j, const Said& message, std::uint64_t offset) {
    j.fault = message;
    j.faultOffset = offset;
    j.bitsMatch.reset();
    j.bitsDifference.reset();
    j.mcuBits.clear();
}

// Whether libjpeg is to read the file for its word: not when the file is
// already known to be damaged, nor when the suite's reading has had libjpeg
// read it already; not a kind libjpeg does not read here (12-bit
// samples, the lossless process), whose refusal would say nothing of the
// file; not beyond the pixel and scan limits. A frame over 65,500 pixels a
// side is libjpeg's refusal without a read.
bool libjpegToRead(JpegInspection& j, std::uint64_t pixelLimit) {
    if (j.fault || j.libjpegRead) return false;
    if (j.width > 65500 || j.height > 65500) {
        // Said of the frame's segment.
        std::uint64_t frame = 0;
        for (const JpegSegment& s : j.segments)
            if (s.name.rfind("SOF", 0) == 0) frame = s.offset;
        noteFault(j, said(Say::libjpegSideLimit), frame);
        return false;
    }
    if (j.precision != 8 || j.process == JpegProcess::lossless) return false;
    if (static_cast<std::uint64_t>(j.width) * static_cast<std::uint64_t>(j.height) > pixelLimit) return false;
    try {
        checkScanWork(j, "");
    } catch (const Failure&) {
        return false;
    }
    return true;
}

void libjpegVerdict(JpegInspection& j, std::optional<JpegFault> fault) {
    if (fault && !j.fault) noteFault(j, fault->message, fault->offset);
}

}  // namespace

void runInspect(const Request& o, const std::string& bytes, Outputs& files, std::string& text, const Progress& progress,
                std::string& problem, SumsCache* cache) {
    constexpr std::uint64_t pixelLimit = std::uint64_t{1} << 28;
    JpegInspection j = inspectJpeg(bytes, o.input);
    const OutputFile* bitmap = outputOf(o, OutputKind::bitmap);
    auto damaged = [&] {
        if (problem.empty())
            problem = wordsOf(said(Say::damagedFile, o.input,
                                   j.faultOffset > 0 ? said(Say::nearByte, groupedInt(j.faultOffset)) : saidText(""), *j.fault));
        if (o.explain || bitmap != nullptr)
            throw Failure(failureStatus, said(o.explain ? Say::damagedNoBlocks : Say::damagedNoBitmap, problem));
        text = o.json ? inspectionJson(j, o.input) : inspectionText(j, o.input);
    };
    // A block's walk: libjpeg's word and the walk's index kept, where the
    // front end keeps them, for the next block of the same file.
    const std::shared_ptr<const StoredKept> kept =
        o.explain && cache != nullptr ? cache->lastStored(bytes) : std::shared_ptr<const StoredKept>();
    std::shared_ptr<StoredKept> keeping = o.explain && cache != nullptr && !kept ? std::make_shared<StoredKept>() : nullptr;
    if (!o.table && o.explain && libjpegToRead(j, pixelLimit)) {
        const std::optional<JpegFault> verdict = kept ? kept->verdict : jpegFaultOf(bytes);
        if (keeping) keeping->verdict = verdict;
        libjpegVerdict(j, verdict);
    }
    if (!o.table && j.fault) return damaged();
    if (o.explain) {  // one block as stored
        const StoredBlock w = storedBlock(j, bytes, o.component, o.explain->x, o.explain->y, std::uint64_t{1} << 28, &progress,
                                          kept ? &kept->index : nullptr, keeping ? &keeping->index : nullptr);
        if (keeping && !keeping->index.file.planes.empty()) cache->keepStored(bytes, std::move(keeping));
        text = o.json ? storedBlockJson(w, o.input, j) : storedBlockText(w, o.input, j);
        if (bitmap == nullptr) return;
    }
    if (!o.table) {
        // The file is read by the suite's walk, and by libjpeg for its word
        // on the file. A file whose segments and scans are of the kinds
        // libjpeg reads without a check the walks do not make
        // (plainForLibjpeg) is read by libjpeg up to its first scan; its
        // scans, by libjpeg too only if the suite's walk did not read them
        // as the file holds them, to their last byte. Any other file is
        // read whole by libjpeg on a thread of its own, beside the walk.
        const bool toRead = libjpegToRead(j, pixelLimit);
        if (j.fault) return damaged();  // one libjpeg would not read at all
        const bool plain = toRead && plainForLibjpeg(j) && !jpegHeaderFaultOf(bytes);
        std::future<std::optional<JpegFault>> beside;
        if (toRead && !plain)
            beside = std::async(oneThread ? std::launch::deferred : std::launch::async, [&bytes] { return jpegFaultOf(bytes); });
        // The suite's reading first: of a progressive file it names the scan
        // and the offset where the data goes wrong.
        try {
            checkBits(j, bytes, pixelLimit, &progress);
        } catch (const ScanDataFault& f) {
            noteFault(j, withoutName(f.said), f.offset);
            problem = messageOf(f);
        } catch (const Failure& f) {
            noteFault(j, withoutName(f.said), 0);
            problem = messageOf(f);
        }
        // The walk vouches for the data where it read every scan to its
        // end: a progressive file's as read, a sequential one's also coded
        // again to the same bits.
        const bool vouched = j.scansReadWhole && (j.process == JpegProcess::progressive || j.bitsMatch == true);
        if (plain && !j.fault && !vouched)
            beside = std::async(std::launch::deferred, [&bytes] { return jpegFaultOf(bytes); });
        j.dataChecked = j.scansReadWhole && !j.fault;
        if (beside.valid()) {
            const std::optional<JpegFault> fault = beside.get();
            if (!fault && !j.fault) j.dataChecked = true;  // libjpeg read every scan without a word
            // A sequential file libjpeg warns about is not counted (its
            // blocks past the fault are not the file's), one it refuses
            // does not hold together.
            if (fault && j.process != JpegProcess::progressive && !j.fault) {
                j.mcuBits.clear();
                j.bitsDifference.reset();
                if (fault->refused)
                    j.bitsMatch = false;
                else
                    j.bitsMatch.reset();
            }
            libjpegVerdict(j, fault);
        }
        if (j.fault) return damaged();
    }
    checkCrop(o, j.width, j.height);
    if (bitmap != nullptr) {
        if (j.mcuBits.empty())
            throw Failure(failureStatus, said(Say::named, o.input, said(Say::bitmapOneScan)));
        files.add(bitmap->name,
                  encodeViewed(o, *bitmap, bitsMap(j.mcuBits, j.mcusX, j.mcuW, j.mcuH, j.width, j.height)));
    }
    if (o.explain) return;
    if (!o.table) {
        text = o.json ? inspectionJson(j, o.input) : inspectionText(j, o.input);
        if (bitmap != nullptr && !o.json)
            text += bitmapLine(*std::max_element(j.mcuBits.begin(), j.mcuBits.end()));
        return;
    }
    for (const JpegQuantTable& t : j.tables)
        if (t.id == *o.table) text = blockTableText(t.steps);  // the last definition counts, as for a decoder
    if (text.empty())
        throw Failure(failureStatus, said(Say::named, o.input, said(Say::noQuantTableNumber, *o.table)));
}

}  // namespace engineparts
