// JPEG files through libjpeg (jpegfile.h): written from the coefficients
// (while they are coded, on a thread of its own), read back as
// coefficients, as planes, and as a viewer shows them.
#include "jpegfile.h"

#include <condition_variable>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "entropy.h"
#include "failure.h"
#include "picturefile.h"
#include "jpegmarkers.h"

namespace {

// libjpeg-turbo's SIMD routines (the inverse DCT among them) give the C
// code's samples for every sound file, but not for a damaged one, whose
// coefficients can be far out of range: its 16-bit lanes wrap where the C
// code's 32-bit sums do not (a rocket.jpg damaged at byte 7000 decodes to
// another 232 x 171 pixels with SSE2 or AVX2 than with the C code). The
// browser's library has no SIMD; so that a damaged file decodes to the
// same picture on every target and every processor, the library runs its
// C code here too, as JSIMD_FORCENONE asks (read once, when the library
// first looks for SIMD, once on each thread: set here, before main, while
// one thread runs; a JSIMD_FORCENONE of the user's is kept as it is).
// Its cost: a decoding 1,6 x slower (djpeg of a 12-megapixel photo, 77 ms
// against 48), the Huffman coding 1,2 x; reading coefficients, the
// inspection's, uses no SIMD. letLibjpegUseSimd lifts it for a process
// that decodes no file but its own.
bool libjpegForcedToC = false;
[[maybe_unused]] const bool libjpegInC = [] {
    if (std::getenv("JSIMD_FORCENONE") == nullptr) {
        ::setenv("JSIMD_FORCENONE", "1", 1);
        libjpegForcedToC = true;
    }
    return true;
}();

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int code = 0;  // libjpeg's message code
};

extern "C" void jpegFail(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    error->code = cinfo->err->msg_code;
    std::longjmp(error->jump, 1);
}

// What a libjpeg message means, for the common ones (the report says it
// in the suite's French); Say::text for the others.
Say meaningOf(int code) {
    static const struct {
        int code;
        Say say;
    } meanings[] = {
        {JWRN_JPEG_EOF, Say::jpegEof},
        {JERR_INPUT_EOF, Say::jpegEof},
        {JWRN_HIT_MARKER, Say::hitMarker},
        {JWRN_HUFF_BAD_CODE, Say::badHuffCode},
        {JERR_BAD_HUFF_TABLE, Say::badHuffTable},
        {JERR_NO_HUFF_TABLE, Say::noHuffTable},
        {JERR_NO_QUANT_TABLE, Say::noQuantTable},
        {JERR_SOF_DUPLICATE, Say::sofDuplicate},
        {JERR_SOS_NO_SOF, Say::sosNoSof},
        {JERR_EMPTY_IMAGE, Say::emptyImage},
        {JERR_BAD_SAMPLING, Say::badSampling},
        {JERR_COMPONENT_COUNT, Say::tooManyComponents},
        {JERR_BAD_LENGTH, Say::badLength},
        {JERR_BAD_PROGRESSION, Say::badProgression},
        {JWRN_BOGUS_PROGRESSION, Say::badProgression},
        {JWRN_EXTRANEOUS_DATA, Say::extraneousData},
        {JERR_IMAGE_TOO_BIG, Say::imageTooBig},
        {JERR_BAD_DCT_COEF, Say::badDctCoef},
        {JERR_NO_SOI, Say::noSoi},
        {JWRN_NOT_SEQUENTIAL, Say::notSequential},
        {JERR_UNKNOWN_MARKER, Say::unknownMarker},
        {JERR_SOF_NO_SOS, Say::sofNoSos},
        {JERR_BAD_COMPONENT_ID, Say::badComponentId},
        {JERR_NO_IMAGE, Say::noImage},
        {JERR_SOI_DUPLICATE, Say::soiDuplicate},
        {JWRN_MUST_RESYNC, Say::mustResync},
    };
    for (const auto& m : meanings)
        if (m.code == code) return m.say;
    return Say::text;
}

// Why libjpeg could not read a file: the common reasons in the suite's
// words, libjpeg's own words after them.
Said unreadableReason(const JpegError& error) {
    const Say meaning = meaningOf(error.code);
    if (meaning != Say::text) return said(Say::jpegUnreadableWhy, said(meaning), std::string(error.message));
    return said(Say::jpegUnreadableLibjpeg, std::string(error.message));
}

// A warning or an error of libjpeg, as the suite says it: its meaning, with
// libjpeg's words quoted after it (only those when it has none).
Said faultText(int code, const char* text) {
    const Say meaning = meaningOf(code);
    return meaning == Say::text ? said(Say::jpegWarningQuoted, std::string(text))
                                : said(Say::jpegWarningWhy, said(meaning), std::string(text));
}

extern "C" void jpegSilent(j_common_ptr, int) {}

// A warning (level -1: corrupt or truncated data that libjpeg would paper
// over with grey) ends the reading as an error does; traces are silent.
extern "C" void jpegStrict(j_common_ptr cinfo, int level) {
    if (level < 0) jpegFail(cinfo);
}

// The same, but bytes between segments are skipped as libjpeg skips them
// (every pixel is still decoded): a picture is read past them.
extern "C" void jpegStrictButBetweenSegments(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) jpegFail(cinfo);
}

// The warnings of a decoding that goes on past them, as faultText says
// them, each once, at most 20.
struct Warnings {
    JpegError error;
    std::vector<Said>* said = nullptr;
};

extern "C" void jpegCollect(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* w = reinterpret_cast<Warnings*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    const Said line = faultText(cinfo->err->msg_code, text);
    if (w->said->size() < 20 && std::find(w->said->begin(), w->said->end(), line) == w->said->end())
        w->said->push_back(line);
}

void initError(JpegError& error) {
    jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.manager.emit_message = jpegSilent;
    error.message[0] = '\0';
}

// The rows handed over by the coder, and the wait for them. Shared by the
// coding threads (rowDone) and the encoding thread (takeRow).
struct RowQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::vector<const std::int16_t*>> rows;  // per component, each block row's coefficients once coded
    bool aborted = false;
};

// The file's bytes as the encoder writes them, and the wait for more:
// shared by the encoding thread (which appends) and the decoding thread
// (which reads what is there, then waits), so that the decoder follows the
// encoder by one buffer.
struct ByteFeed {
    std::mutex lock;
    std::condition_variable more;
    std::string bytes;
    bool done = false, failed = false;
    void append(const unsigned char* p, std::size_t n, bool last) {
        {
            std::lock_guard<std::mutex> guard(lock);
            bytes.append(reinterpret_cast<const char*>(p), n);
            done = done || last;
        }
        more.notify_all();
    }
    void fail() {
        {
            std::lock_guard<std::mutex> guard(lock);
            failed = done = true;
        }
        more.notify_all();
    }
};

constexpr std::size_t feedChunk = 64 * 1024;

// libjpeg's destination: a buffer of feedChunk bytes, handed to the feed
// each time it is full and at the end.
struct FeedDestination {
    jpeg_destination_mgr manager{};
    ByteFeed* feed = nullptr;
    std::unique_ptr<unsigned char[]> buffer{new unsigned char[feedChunk]};
};

extern "C" void feedInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FeedDestination*>(cinfo->dest);
    d->manager.next_output_byte = d->buffer.get();
    d->manager.free_in_buffer = feedChunk;
}

extern "C" boolean feedEmpty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FeedDestination*>(cinfo->dest);
    d->feed->append(d->buffer.get(), feedChunk, false);
    feedInit(cinfo);
    return TRUE;
}

extern "C" void feedTerm(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FeedDestination*>(cinfo->dest);
    d->feed->append(d->buffer.get(), feedChunk - d->manager.free_in_buffer, true);
}

// libjpeg's source on a feed: what is there past what was read, copied
// out, or a wait for more; the feed's end, or its failure, is the file's
// end (an error: the decoder counts warnings as errors).
struct FeedSource {
    jpeg_source_mgr manager{};
    ByteFeed* feed = nullptr;
    std::size_t read = 0;
    std::unique_ptr<unsigned char[]> buffer{new unsigned char[feedChunk]};
};

extern "C" void sourceInit(j_decompress_ptr) {}

extern "C" boolean sourceFill(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<FeedSource*>(cinfo->src);
    std::size_t n = 0;
    {
        std::unique_lock<std::mutex> guard(s->feed->lock);
        s->feed->more.wait(guard, [s] { return s->feed->done || s->feed->bytes.size() > s->read; });
        if (!s->feed->failed) {
            n = std::min(feedChunk, s->feed->bytes.size() - s->read);
            std::memcpy(s->buffer.get(), s->feed->bytes.data() + s->read, n);
        }
    }
    if (n == 0) ERREXIT(cinfo, JERR_INPUT_EOF);  // longjmp: the guard is gone by now
    s->read += n;
    s->manager.next_input_byte = s->buffer.get();
    s->manager.bytes_in_buffer = n;
    return TRUE;
}

extern "C" void sourceSkip(j_decompress_ptr cinfo, long count) {
    auto* s = reinterpret_cast<FeedSource*>(cinfo->src);
    while (count > 0) {
        if (s->manager.bytes_in_buffer == 0) sourceFill(cinfo);
        const std::size_t step = std::min(static_cast<std::size_t>(count), s->manager.bytes_in_buffer);
        s->manager.next_input_byte += step;
        s->manager.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

extern "C" void sourceTerm(j_decompress_ptr) {}

// What the encoder needs of one component.
struct Part {
    JpegPart given;  // the grid, steps and blocks per MCU asked for
    JDIMENSION blocksX = 0, rows = 0;
    int shift = 0;
    jvirt_barray_ptr array = nullptr;
    // The rows handed to libjpeg, level-shifted: libjpeg codes one iMCU row
    // (v block rows of each component) before it asks for the next, so two
    // sets of buffers in turn are enough.
    std::unique_ptr<JBLOCK[]> scratch[2];
    std::vector<JBLOCKROW> scratchRows[2];
    int turn = 0;
};

struct Compress {
    jpeg_compress_struct cinfo{};
    RowQueue* queue = nullptr;
    std::vector<Part> parts;
    JpegMode mode;
    std::vector<jpeg_scan_info> script;  // libjpeg's copy of mode.scans, kept while it codes
    FeedDestination destination;
    bool created = false;
    ~Compress() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

// The coefficients of block row `row` of component k, waited for: null
// when the coding was abandoned.
const std::int16_t* takeRow(RowQueue& q, std::size_t k, std::size_t row) {
    std::unique_lock<std::mutex> guard(q.lock);
    q.ready.wait(guard, [&] { return q.aborted || q.rows[k][row] != nullptr; });
    return q.aborted ? nullptr : q.rows[k][row];
}

// libjpeg reads the coefficient arrays one iMCU row at a time, in order,
// while it codes (jpeg_finish_compress): for each component its v block
// rows, and is done with them before it asks for the next. Each row comes
// from the coder's, when the coder has done it, through a small buffer
// (the DC level-shifted): libjpeg's Huffman coding runs while the later
// rows are still being transformed, and its own whole-picture arrays are
// never touched. Rows past a plane (the completion rows at the bottom of
// the last iMCU row) are never read by libjpeg; they get a buffer all the
// same.
extern "C" JBLOCKARRAY accessRow(j_common_ptr common, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                                 boolean) {
    auto* c = static_cast<Compress*>(common->client_data);
    std::size_t k = 0;
    while (k < c->parts.size() && c->parts[k].array != array) ++k;
    if (k == c->parts.size() || count > static_cast<JDIMENSION>(c->parts[k].given.v))
        ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);
    Part& p = c->parts[k];
    p.turn ^= 1;
    for (JDIMENSION r = 0; r < count; ++r) {
        JBLOCKROW row = p.scratchRows[p.turn][r];
        if (start + r >= p.rows) continue;
        const std::int16_t* q = takeRow(*c->queue, k, start + r);
        if (q == nullptr) ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);  // abandoned; longjmp, no locals to destroy
        std::memcpy(row, q, sizeof(JBLOCK) * p.blocksX);
        for (JDIMENSION col = 0; col < p.blocksX; ++col) row[col][0] = static_cast<JCOEF>(row[col][0] - p.shift);
    }
    return p.scratchRows[p.turn].data();
}

// Only trivially destructible locals: longjmp may leave this frame.
[[gnu::noinline]] bool compressBody(Compress& c, JpegError* error, int width, int height) {
    const bool colour = c.parts.size() == 3;
    c.cinfo.err = &error->manager;
    jpeg_create_compress(&c.cinfo);
    c.created = true;
    c.cinfo.client_data = &c;
    c.destination.manager.init_destination = feedInit;
    c.destination.manager.empty_output_buffer = feedEmpty;
    c.destination.manager.term_destination = feedTerm;
    c.cinfo.dest = &c.destination.manager;
    c.cinfo.image_width = static_cast<JDIMENSION>(width);
    c.cinfo.image_height = static_cast<JDIMENSION>(height);
    c.cinfo.input_components = colour ? 3 : 1;
    c.cinfo.in_color_space = colour ? JCS_YCbCr : JCS_GRAYSCALE;
    jpeg_set_defaults(&c.cinfo);  // the typical Huffman tables (0: luminance, 1: chrominance)
    jpeg_set_colorspace(&c.cinfo, colour ? JCS_YCbCr : JCS_GRAYSCALE);
    // Tables made for the picture: libjpeg reads the coefficients twice
    // (accessRow gives the same rows again), counting, then coding.
    c.cinfo.optimize_coding = c.mode.optimize ? TRUE : FALSE;
    if (c.mode.restart.mcus)
        c.cinfo.restart_interval = static_cast<unsigned int>(c.mode.restart.count);
    else
        c.cinfo.restart_in_rows = c.mode.restart.count;
    for (const ScanPlan& scan : c.mode.scans) {
        jpeg_scan_info& info = c.script.emplace_back();
        info.comps_in_scan = static_cast<int>(scan.components.size());
        for (std::size_t i = 0; i < scan.components.size() && i < MAX_COMPS_IN_SCAN; ++i)
            info.component_index[i] = scan.components[i];
        info.Ss = scan.ss;
        info.Se = scan.se;
        info.Ah = scan.ah;
        info.Al = scan.al;
    }
    if (!c.script.empty()) {
        c.cinfo.scan_info = c.script.data();
        c.cinfo.num_scans = static_cast<int>(c.script.size());
    }
    for (std::size_t k = 0; k < c.parts.size(); ++k) {
        const JpegPart& given = c.parts[k].given;
        unsigned int table[64];
        for (int i = 0; i < 64; ++i) table[i] = static_cast<unsigned int>(given.quant[i]);
        // Scale 100% keeps the steps as they are; no baseline clamp to 255.
        if (k < 2) jpeg_add_quant_table(&c.cinfo, static_cast<int>(k), table, 100, FALSE);
        jpeg_component_info& comp = c.cinfo.comp_info[k];
        comp.quant_tbl_no = k == 0 ? 0 : 1;
        comp.h_samp_factor = given.h;
        comp.v_samp_factor = given.v;
    }
    jvirt_barray_ptr arrays[3];
    for (std::size_t k = 0; k < c.parts.size(); ++k) {
        Part& p = c.parts[k];
        p.blocksX = static_cast<JDIMENSION>(p.given.grid.blocksX);
        p.rows = static_cast<JDIMENSION>(p.given.grid.blocksY);
        p.shift = dcShift(p.given.quant[0]);
        for (int t = 0; t < 2; ++t) {
            p.scratch[t].reset(new JBLOCK[static_cast<std::size_t>(p.blocksX) * p.given.v]());
            p.scratchRows[t].resize(static_cast<std::size_t>(p.given.v));
            for (int r = 0; r < p.given.v; ++r) p.scratchRows[t][r] = p.scratch[t].get() + r * p.blocksX;
        }
        // Allocated by libjpeg but, not zeroed and never accessed (accessRow),
        // never touched either; padded to whole MCUs as libjpeg expects.
        const JDIMENSION wide = (p.blocksX + p.given.h - 1) / p.given.h * p.given.h;
        const JDIMENSION tall = (p.rows + p.given.v - 1) / p.given.v * p.given.v;
        p.array = arrays[k] = (*c.cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c.cinfo),
                                                                   JPOOL_IMAGE, FALSE, wide, tall,
                                                                   static_cast<JDIMENSION>(p.given.v));
    }
    jpeg_write_coefficients(&c.cinfo, arrays);
    if (c.mode.orientation != 1) {  // after the JFIF segment, before the tables
        const std::string exif = exifOrientationSegment(c.mode.orientation);
        jpeg_write_marker(&c.cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned int>(exif.size()));
    }
    c.cinfo.mem->access_virt_barray = accessRow;
    jpeg_finish_compress(&c.cinfo);
    return true;
}

// The setjmp of compressBody, in a frame of its own: WebAssembly's exceptions
// and emscripten's setjmp cannot share a function.
bool compress(Compress& c, JpegError* error, int width, int height) {
    if (setjmp(error->jump)) return false;
    return compressBody(c, error, width, height);
}

struct Decompress {
    jpeg_decompress_struct cinfo{};
    bool created = false;
    ~Decompress() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Entropy-coded bytes of the first scan with byte stuffing removed, and the
// frame marker before it.
std::size_t scanBytesOf(const std::string& bytes, int& frame) {
    std::size_t i = 2;
    while (i + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) != 0xFF) return 0;
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        const std::size_t length = static_cast<unsigned char>(bytes[i + 2]) << 8 | static_cast<unsigned char>(bytes[i + 3]);
        i += 2 + length;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) frame = marker;
        if (marker != 0xDA) continue;
        std::size_t n = 0;
        for (; i + 1 < bytes.size(); ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b != 0xFF) {
                ++n;
                continue;
            }
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            if (next != 0x00) return n;  // a marker ends the scan
            ++n;  // 0xFF 0x00 stands for one 0xFF byte
            ++i;
        }
        return n;
    }
    return 0;
}

// Up to the header, on the caller's setjmp; only trivially destructible
// locals, as longjmp may leave this frame.
void openDecompress(Decompress& d, JpegError* error, const std::string& bytes) {
    d.cinfo.err = &error->manager;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.mem->max_memory_to_use = 1024L * 1024L * 1024L;  // 1 GiB: beyond it libjpeg fails
    jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&d.cinfo, TRUE);
}

[[gnu::noinline]] bool decompressBody(Decompress& d, JpegError* error, const std::string& bytes, JpegContents& out) {
    openDecompress(d, error, bytes);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d.cinfo);
    out.width = static_cast<int>(d.cinfo.image_width);
    out.height = static_cast<int>(d.cinfo.image_height);
    out.components = d.cinfo.num_components;
    // The arrays hold whole MCUs: completion blocks included.
    for (int k = 0; k < d.cinfo.num_components; ++k) {
        const jpeg_component_info& comp = d.cinfo.comp_info[k];
        JpegPlane& plane = out.planes.emplace_back();
        plane.h = comp.h_samp_factor;
        plane.v = comp.v_samp_factor;
        plane.realX = static_cast<int>(comp.width_in_blocks);
        plane.realY = static_cast<int>(comp.height_in_blocks);
        plane.blocksX = (plane.realX + plane.h - 1) / plane.h * plane.h;
        plane.blocksY = (plane.realY + plane.v - 1) / plane.v * plane.v;
        if (comp.quant_table != nullptr)
            for (int i = 0; i < 64; ++i) plane.quant[i] = comp.quant_table->quantval[i];
        plane.coeffs.resize(static_cast<std::size_t>(plane.blocksX) * plane.blocksY * 64);
        for (int row = 0; row < plane.blocksY; ++row) {
            JBLOCKARRAY blocks = (*d.cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d.cinfo), arrays[k],
                                                                    static_cast<JDIMENSION>(row), 1, FALSE);
            for (int col = 0; col < plane.blocksX; ++col)
                for (int i = 0; i < 64; ++i)
                    plane.coeffs[(static_cast<std::size_t>(row) * plane.blocksX + col) * 64 + i] = blocks[0][col][i];
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    // The first component as the grey fields give it: its real blocks only.
    const JpegPlane& first = out.planes[0];
    out.quant = first.quant;
    out.coeffs.resize(static_cast<std::size_t>(first.realX) * first.realY * 64);
    for (int row = 0; row < first.realY; ++row)
        std::memcpy(&out.coeffs[static_cast<std::size_t>(row) * first.realX * 64],
                    &first.coeffs[static_cast<std::size_t>(row) * first.blocksX * 64],
                    sizeof(std::int16_t) * 64 * static_cast<std::size_t>(first.realX));
    return true;
}

// libjpeg's reading for its word on the file, as cheap as it comes: a
// progressive file's scans read into its coefficients (jpeg_read_coefficients,
// which every refinement needs); any other decoded at 1/8 of its size into
// its raw planes (each block's DC alone: its AC symbols are still decoded,
// and each fault in them met, but neither kept nor transformed; no
// upsampling, no colour conversion, no whole-picture arrays).
[[gnu::noinline]] bool verdictBody(Decompress& d, JpegError* error, const std::string& bytes) {
    openDecompress(d, error, bytes);
    if (d.cinfo.progressive_mode) {
        jpeg_read_coefficients(&d.cinfo);
        jpeg_finish_decompress(&d.cinfo);
        return true;
    }
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = 8;
    d.cinfo.raw_data_out = TRUE;
    jpeg_start_decompress(&d.cinfo);
    // One iMCU row of each component: v DCT_scaled_size rows of its
    // blocks' samples, DCT_scaled_size a block (one, at 1/8).
    JSAMPARRAY rows[MAX_COMPONENTS];
    for (int c = 0; c < d.cinfo.num_components; ++c) {
        const jpeg_component_info& comp = d.cinfo.comp_info[c];
        const auto width = static_cast<JDIMENSION>((comp.width_in_blocks + static_cast<JDIMENSION>(comp.h_samp_factor)) *
                                                   static_cast<JDIMENSION>(comp.DCT_scaled_size));
        rows[c] = (*d.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.cinfo), JPOOL_IMAGE, width,
                                                static_cast<JDIMENSION>(comp.v_samp_factor * comp.DCT_scaled_size));
    }
    const auto lines = static_cast<JDIMENSION>(d.cinfo.max_v_samp_factor * d.cinfo.min_DCT_scaled_size);
    while (d.cinfo.output_scanline < d.cinfo.output_height) jpeg_read_raw_data(&d.cinfo, rows, lines);
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// The header alone: every segment up to the first scan, and that scan's
// header (jpeg_read_header), without a coded byte read.
[[gnu::noinline]] bool headerBody(Decompress& d, JpegError* error, const std::string& bytes) {
    openDecompress(d, error, bytes);
    return true;
}

bool readHeaderForVerdict(Decompress& d, JpegError* error, const std::string& bytes) {
    if (setjmp(error->jump)) return false;
    return headerBody(d, error, bytes);
}

// Its setjmp, in a frame of its own.
bool readForVerdict(Decompress& d, JpegError* error, const std::string& bytes) {
    if (setjmp(error->jump)) return false;
    return verdictBody(d, error, bytes);
}

// The setjmp of decompressBody, in a frame of its own: WebAssembly's exceptions
// and emscripten's setjmp cannot share a function.
bool decompress(Decompress& d, JpegError* error, const std::string& bytes, JpegContents& out) {
    if (setjmp(error->jump)) return false;
    return decompressBody(d, error, bytes, out);
}

[[gnu::noinline]] bool decodePixelsBody(Decompress& d, JpegError* error, const std::string& bytes, Picture& out, bool planes) {
    openDecompress(d, error, bytes);
    const int channels = planes ? 3 : 1;
    d.cinfo.out_color_space = planes ? JCS_YCbCr : JCS_GRAYSCALE;
    d.cinfo.dct_method = JDCT_FLOAT;
    d.cinfo.do_fancy_upsampling = FALSE;  // each chroma sample repeated, as dctimage rebuilds it
    jpeg_start_decompress(&d.cinfo);
    out.width = static_cast<int>(d.cinfo.output_width);
    out.height = static_cast<int>(d.cinfo.output_height);
    Pixels& samples = planes ? out.rgb : out.pixels;
    samples.resize(static_cast<std::size_t>(out.width) * out.height * channels);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = &samples[static_cast<std::size_t>(d.cinfo.output_scanline) * out.width * channels];
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// The setjmp of decodePixelsBody, in a frame of its own: WebAssembly's exceptions
// and emscripten's setjmp cannot share a function.
bool decodePixels(Decompress& d, JpegError* error, const std::string& bytes, Picture& out, bool planes) {
    if (setjmp(error->jump)) return false;
    return decodePixelsBody(d, error, bytes, out, planes);
}

// Decodes the file as it comes through the feed, with libjpeg's defaults
// (integer inverse DCT, fancy upsampling), as viewers decode it: grey for
// one component, R, G, B for three; with rows, each row handed on from a
// buffer of one row, and then only the rows from `from` (those above are
// skipped, jpeg_skip_scanlines: entropy-decoded, not rebuilt) to `to`
// (the decoding stops there; 0: to the end, which the file must reach
// soundly). Warnings are errors. Only trivially destructible locals:
// longjmp may leave this frame.
[[gnu::noinline]] bool decodeViewedBody(Decompress& d, JpegError* error, FeedSource& source, Picture& out,
                                        const DecodedRows* rows, int from, int to) {
    d.cinfo.err = &error->manager;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.mem->max_memory_to_use = 1024L * 1024L * 1024L;
    source.manager.init_source = sourceInit;
    source.manager.fill_input_buffer = sourceFill;
    source.manager.skip_input_data = sourceSkip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = sourceTerm;
    d.cinfo.src = &source.manager;
    jpeg_read_header(&d.cinfo, TRUE);
    const bool colour = d.cinfo.num_components == 3;
    d.cinfo.out_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&d.cinfo);
    out.width = static_cast<int>(d.cinfo.output_width);
    out.height = static_cast<int>(d.cinfo.output_height);
    out.colour = colour;
    Pixels& samples = colour ? out.rgb : out.pixels;
    const std::size_t rowSize = static_cast<std::size_t>(out.width) * (colour ? 3 : 1);
    const bool handOn = rows != nullptr && *rows;
    samples.resize(handOn ? rowSize : rowSize * out.height);
    if (handOn && from > 0) jpeg_skip_scanlines(&d.cinfo, static_cast<JDIMENSION>(from));
    const JDIMENSION last = handOn && to > 0 ? static_cast<JDIMENSION>(to) : d.cinfo.output_height;
    while (d.cinfo.output_scanline < last) {
        const JDIMENSION y = d.cinfo.output_scanline;
        JSAMPROW row = &samples[handOn ? 0 : y * rowSize];
        jpeg_read_scanlines(&d.cinfo, &row, 1);
        if (handOn) (*rows)(static_cast<int>(y), row, colour);
    }
    if (last < d.cinfo.output_height)
        jpeg_abort_decompress(&d.cinfo);
    else
        jpeg_finish_decompress(&d.cinfo);
    if (handOn) samples = Pixels();  // the one row's buffer: no samples are kept
    return true;
}

// The setjmp of decodeViewedBody, in a frame of its own: WebAssembly's exceptions
// and emscripten's setjmp cannot share a function.
bool decodeViewed(Decompress& d, JpegError* error, FeedSource& source, Picture& out, const DecodedRows* rows,
                  int from = 0, int to = 0) {
    if (setjmp(error->jump)) return false;
    return decodeViewedBody(d, error, source, out, rows, from, to);
}

void decodeFeed(ByteFeed& feed, Picture& out, std::string& failure, const DecodedRows* rows = nullptr, int from = 0,
                int to = 0) {
    JpegError error;
    initError(error);
    error.manager.emit_message = jpegStrict;
    Decompress d;
    FeedSource source;
    source.feed = &feed;
    if (!decodeViewed(d, &error, source, out, rows, from, to)) failure = error.message;
}

}  // namespace

void letLibjpegUseSimd() {
    if (libjpegForcedToC) ::unsetenv("JSIMD_FORCENONE");
    libjpegForcedToC = false;
}

// With threads, the encoder and the decoder run beside the coding, the
// encoder taking each row as it is done. In a build of one thread (the
// browser's, DCTIMAGE_ONE_THREAD), they wait as jobs and run on the caller's
// thread once every row is there (finish, decoded): the same calls of
// libjpeg on the same rows, so the same bytes, only later.
struct JpegStream::State {
    RowQueue queue;
    ByteFeed feed;
    std::thread encoder, decoder, lowerDecoder;
    std::function<void()> encode, decode;  // the jobs not yet run (one thread)
    std::string failure, decodeFailure, lowerFailure;
    Picture decoded, lower;
    void start(std::function<void()> job, std::thread& thread, std::function<void()>& later) {
#if defined(DCTIMAGE_ONE_THREAD)
        (void)thread;
        later = std::move(job);
#else
        (void)later;
        thread = std::thread(std::move(job));
#endif
    }
    // Runs a job left for this thread, once.
    static void runNow(std::function<void()>& job) {
        if (!job) return;
        const std::function<void()> now = std::move(job);
        job = nullptr;
        now();
    }
};

JpegStream::JpegStream(int width, int height, const std::vector<JpegPart>& parts, bool decode, const JpegMode& mode,
                       DecodedRows rows)
    : state_(new State) {
    for (const JpegPart& p : parts) state_->queue.rows.emplace_back(static_cast<std::size_t>(p.grid.blocksY), nullptr);
    State* s = state_.get();
    s->start([s, width, height, parts, mode] {
        JpegError error;
        initError(error);
        Compress c;
        c.queue = &s->queue;
        c.mode = mode;
        c.destination.feed = &s->feed;
        for (const JpegPart& p : parts) c.parts.emplace_back().given = p;
        if (!compress(c, &error, width, height)) {
            s->failure = error.message;
            s->feed.fail();
        }
    }, s->encoder, s->encode);
    if (!decode) return;
#if !defined(DCTIMAGE_ONE_THREAD)
    // Rows handed on, of a sequential file: two decoders, as a viewer's
    // libjpeg would decode it each, the upper one the rows above the
    // middle iMCU row's, the lower one skipping those and decoding the rest,
    // so that the decoding's rows keep up with the encoder (one decoder
    // alone, half again as slow as it, would end well after it).
    const int iMcu = 8 * std::max_element(parts.begin(), parts.end(), [](const JpegPart& a, const JpegPart& b) {
                             return a.v < b.v;
                         })->v;
    const int middle = height / 2 / iMcu * iMcu;
    if (rows && mode.scans.empty() && middle > 0) {
        s->decoder = std::thread([s, rows, middle] { decodeFeed(s->feed, s->decoded, s->decodeFailure, &rows, 0, middle); });
        s->lowerDecoder =
            std::thread([s, rows = std::move(rows), middle] { decodeFeed(s->feed, s->lower, s->lowerFailure, &rows, middle); });
        return;
    }
#endif
    s->start([s, rows = std::move(rows)] { decodeFeed(s->feed, s->decoded, s->decodeFailure, &rows); }, s->decoder,
             s->decode);
}

JpegStream::JpegStream(JpegStream&&) noexcept = default;

JpegStream::~JpegStream() {
    if (!state_) return;
    if (state_->encoder.joinable()) {
        abandon();
        state_->encoder.join();
    }
    if (state_->decoder.joinable() || state_->lowerDecoder.joinable()) {
        state_->feed.fail();
        if (state_->decoder.joinable()) state_->decoder.join();
        if (state_->lowerDecoder.joinable()) state_->lowerDecoder.join();
    }
}

void JpegStream::rowDone(int component, std::size_t row, const std::int16_t* coeffs) {
    {
        std::lock_guard<std::mutex> guard(state_->queue.lock);
        state_->queue.rows[static_cast<std::size_t>(component)][row] = coeffs;
    }
    state_->queue.ready.notify_all();
}

void JpegStream::abandon() {
    {
        std::lock_guard<std::mutex> guard(state_->queue.lock);
        state_->queue.aborted = true;
    }
    state_->queue.ready.notify_all();
    state_->feed.fail();
}

std::string JpegStream::finish() {
    State::runNow(state_->encode);
    if (state_->encoder.joinable()) state_->encoder.join();
    if (!state_->failure.empty())
        throw Failure(failureStatus, said(Say::jpegWriteFailed, state_->failure));
    std::lock_guard<std::mutex> guard(state_->feed.lock);
    if (state_->decoder.joinable() || state_->lowerDecoder.joinable() || state_->decode)
        return state_->feed.bytes;  // the decoders may still read them
    return std::move(state_->feed.bytes);
}

Picture JpegStream::decoded() {
    State::runNow(state_->encode);
    State::runNow(state_->decode);
    if (state_->encoder.joinable()) state_->encoder.join();
    if (state_->decoder.joinable()) state_->decoder.join();
    if (state_->lowerDecoder.joinable()) state_->lowerDecoder.join();
    if (!state_->failure.empty())
        throw Failure(failureStatus, said(Say::jpegWriteFailed, state_->failure));
    if (state_->decodeFailure.empty()) state_->decodeFailure = state_->lowerFailure;
    if (!state_->decodeFailure.empty())
        throw Failure(failureStatus, said(Say::jpegUnreadable, state_->decodeFailure));
    return std::move(state_->decoded);
}

Picture decodeDamagedJpeg(const std::string& bytes, std::vector<Said>& warnings) {
    Warnings w;
    w.said = &warnings;
    initError(w.error);
    w.error.manager.emit_message = jpegCollect;
    ByteFeed feed;
    feed.bytes = bytes;
    feed.done = true;
    Decompress d;
    FeedSource source;
    source.feed = &feed;
    Picture out;
    if (!decodeViewed(d, &w.error, source, out, nullptr)) throw Failure(failureStatus, unreadableReason(w.error));
    return out;
}

Picture decodeViewedJpegRows(const std::string& bytes, const DecodedRows& rows) {
    ByteFeed feed;
    feed.bytes = bytes;
    feed.done = true;
    Picture out;
    std::string failure;
    decodeFeed(feed, out, failure, &rows);
    if (!failure.empty()) throw Failure(failureStatus, said(Say::jpegUnreadable, failure));
    return out;
}

Picture decodeViewedJpeg(const std::string& bytes) { return decodeViewedJpegRows(bytes, DecodedRows{}); }

void JpegStream::handOver(int component, const Coded& coded) {
    const std::size_t perRow = static_cast<std::size_t>(coded.grid.blocksX) * 64;
    for (int row = 0; row < coded.grid.blocksY; ++row)
        rowDone(component, static_cast<std::size_t>(row), &coded.coeffs[row * perRow]);
}

std::vector<JpegPart> jpegPartsOf(const Frame& frame, const std::array<Block, 2>& steps) {
    std::vector<JpegPart> parts;
    for (const FrameComponent& c : frame.components)
        parts.push_back({c.grid, steps[static_cast<std::size_t>(c.table)], c.scan.h, c.scan.v});
    return parts;
}

std::string encodeJpeg(const FrameCoded& c, const std::array<Block, 2>& steps, const JpegMode& mode) {
    JpegStream stream(c.frame.width, c.frame.height, jpegPartsOf(c.frame, steps), false, mode);
    for (std::size_t k = 0; k < c.coded.size(); ++k) stream.handOver(static_cast<int>(k), c.coded[k]);
    return stream.finish();
}

namespace {

// The first warning of a reading, and where it came.
struct FirstWarning {
    JpegError error;
    std::optional<JpegFault> fault;
    const unsigned char* start = nullptr;
};

std::uint64_t offsetOf(j_common_ptr cinfo, const unsigned char* start) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->src == nullptr || d->src->next_input_byte == nullptr) return 0;
    return static_cast<std::uint64_t>(d->src->next_input_byte - start);
}

extern "C" void jpegFirstWarning(j_common_ptr cinfo, int level) {
    auto* w = reinterpret_cast<FirstWarning*>(cinfo->err);
    if (level >= 0 || w->fault) return;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    w->fault = JpegFault{faultText(cinfo->err->msg_code, text), offsetOf(cinfo, w->start), false};
}

}  // namespace

namespace {

std::optional<JpegFault> verdictOf(const std::string& bytes, bool (*read)(Decompress&, JpegError*, const std::string&)) {
    FirstWarning w;
    initError(w.error);
    w.error.manager.emit_message = jpegFirstWarning;
    w.start = reinterpret_cast<const unsigned char*>(bytes.data());
    Decompress d;
    if (!read(d, &w.error, bytes))
        return JpegFault{faultText(w.error.code, w.error.message),
                         offsetOf(reinterpret_cast<j_common_ptr>(&d.cinfo), w.start), true};
    return w.fault;
}

}  // namespace

std::optional<JpegFault> jpegFaultOf(const std::string& bytes) { return verdictOf(bytes, readForVerdict); }

std::optional<JpegFault> jpegHeaderFaultOf(const std::string& bytes) { return verdictOf(bytes, readHeaderForVerdict); }

JpegContents decodeJpegCoefficients(const std::string& bytes, std::optional<JpegFault>* warned) {
    FirstWarning w;
    initError(w.error);
    if (warned != nullptr) w.error.manager.emit_message = jpegFirstWarning;
    w.start = reinterpret_cast<const unsigned char*>(bytes.data());
    Decompress d;
    JpegContents out;
    if (!decompress(d, &w.error, bytes, out))
        throw Failure(failureStatus, unreadableReason(w.error));
    if (warned != nullptr) *warned = w.fault;
    out.scanBytes = scanBytesOf(bytes, out.frameMarker);
    return out;
}

Picture decodeJpegPixels(const std::string& bytes, bool planes) {
    JpegError error;
    initError(error);
    Decompress d;
    Picture out;
    if (!decodePixels(d, &error, bytes, out, planes))
        throw Failure(failureStatus, unreadableReason(error));
    return out;
}

namespace {

struct Reading {
    Decompress d;
    jpeg_decompress_struct& cinfo = d.cinfo;
    Picture picture;
    std::uint64_t width = 0, height = 0;
    bool refusedKind = false;
};

// Only trivially destructible locals: longjmp may leave this frame.
[[gnu::noinline]] bool readPixelsBody(Reading& r, JpegError* error, const std::string& bytes, std::uint64_t limit, bool keepColour) {
    openDecompress(r.d, error, bytes);
    r.width = r.cinfo.image_width;
    r.height = r.cinfo.image_height;
    if (r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK ||
        (r.cinfo.num_components != 1 && r.cinfo.num_components != 3)) {
        r.refusedKind = true;
        return false;
    }
    if (r.width == 0 || r.height == 0 || r.width > limit || r.height > limit || r.width * r.height > limit) return false;
    // libjpeg's own decoding (integer IDCT, fancy upsampling): what viewers show.
    const bool colour = r.cinfo.num_components == 3;
    r.cinfo.out_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&r.cinfo);
    Picture& p = r.picture;
    p.width = static_cast<int>(r.cinfo.output_width);
    p.height = static_cast<int>(r.cinfo.output_height);
    p.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
    if (colour) p.rgb.resize(p.pixels.size() * 3);
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        const std::size_t y = r.cinfo.output_scanline;
        JSAMPROW row = colour ? &p.rgb[y * p.width * 3] : &p.pixels[y * p.width];
        jpeg_read_scanlines(&r.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&r.cinfo);
    for (std::size_t i = 0; colour && i < p.pixels.size(); ++i) {
        const std::uint8_t red = p.rgb[3 * i], green = p.rgb[3 * i + 1], blue = p.rgb[3 * i + 2];
        p.pixels[i] = greyOf(red, green, blue);
        p.colour = p.colour || red != green || green != blue;
    }
    if (!keepColour) Pixels().swap(p.rgb);
    return true;
}

// The setjmp of readPixelsBody, in a frame of its own: WebAssembly's exceptions
// and emscripten's setjmp cannot share a function.
bool readPixels(Reading& r, JpegError* error, const std::string& bytes, std::uint64_t limit, bool keepColour) {
    if (setjmp(error->jump)) return false;
    return readPixelsBody(r, error, bytes, limit, keepColour);
}

}  // namespace

Picture readJpegPicture(const std::string& bytes, const std::string& name, std::uint64_t limit, bool keepColour) {
    auto refuse = [&name](const Said& why) { throw Failure(failureStatus, said(Say::named, name, why)); };
    // The kinds refused, from the markers (jpegmarkers.h), before libjpeg
    // reads the file; markers that do not hold together are left for
    // libjpeg to say what is wrong.
    std::optional<JpegInspection> kind;
    std::optional<Failure> refusedByWalk;
    try {
        kind = inspectJpeg(bytes, name);
        // Coding stays strict, but for bytes between segments, which a
        // decoder skips (a camera's broken EXIF segment leaves such).
        if (kind->fault && !kind->faultBetweenSegments)
            refusedByWalk = Failure(failureStatus, said(Say::named, name, *kind->fault));
    } catch (const Failure& failure) {
        refusedByWalk = failure;
    }
    if (kind && kind->process == JpegProcess::lossless) refuse(said(Say::lossless));
    if (kind && kind->precision != 8)
        refuse(said(Say::precision, kind->precision));
    // A step of 0: the standard forbids it; libjpeg decodes it, the suite
    // does not code from it.
    if (kind && kind->zeroStepTable >= 0)
        refuse(said(Say::zeroStepRefused, kind->zeroStepTable));
    // A frame over the size limit: said as for any picture, before what its
    // scans would cost.
    if (kind && static_cast<std::uint64_t>(kind->width) * static_cast<std::uint64_t>(kind->height) > limit)
        refuse(said(Say::tooLarge, kind->width, kind->height, limit));
    if (kind) checkScanWork(*kind, name);
    JpegError error;
    initError(error);
    error.manager.emit_message = kind && kind->faultBetweenSegments ? jpegStrictButBetweenSegments : jpegStrict;
    Reading r;
    if (!readPixels(r, &error, bytes, limit, keepColour)) {
        if (r.refusedKind) refuse(said(Say::cmyk));
        if (error.message[0] == '\0')
            refuse(said(Say::tooLarge, r.width, r.height, limit));
        refuse(unreadableReason(error));
    }
    // What libjpeg reads but the marker walk refuses is refused all the same.
    if (refusedByWalk) throw *refusedByWalk;
    r.picture.orientation = kind->orientation;
    if (kind->faultBetweenSegments)
        r.picture.warnings.push_back(said(Say::named, name, said(Say::skipped, *kind->fault)));
    return std::move(r.picture);
}
