#include "jpegfile.h"

#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "entropy.h"
#include "failure.h"

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void jpegFail(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

extern "C" void jpegSilent(j_common_ptr, int) {}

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
    std::vector<const std::int16_t*> rows;  // coefficients of each block row, once coded
    bool aborted = false;
};

struct Compress {
    jpeg_compress_struct cinfo{};
    RowQueue* queue = nullptr;
    JDIMENSION blocksX = 0;
    int shift = 0;
    // The row handed to libjpeg, level-shifted: libjpeg codes one block row
    // before it asks for the next, so two buffers in turn are enough.
    std::unique_ptr<JBLOCK[]> scratch[2];
    JBLOCKROW scratchRow[2] = {nullptr, nullptr};
    int turn = 0;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~Compress() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// The coefficients of block row `row`, waited for: null when the coding
// was abandoned.
const std::int16_t* takeRow(RowQueue& q, std::size_t row) {
    std::unique_lock<std::mutex> guard(q.lock);
    q.ready.wait(guard, [&] { return q.aborted || q.rows[row] != nullptr; });
    return q.aborted ? nullptr : q.rows[row];
}

// libjpeg reads the coefficient array one block row at a time, in order,
// while it codes (jpeg_finish_compress), and is done with a row before it
// asks for the next. Each row comes from the coder's, when the coder has
// done it, through a small buffer (the DC level-shifted): libjpeg's Huffman
// coding runs while the later rows are still being transformed, and its own
// whole-picture array is never touched.
extern "C" JBLOCKARRAY accessRow(j_common_ptr common, jvirt_barray_ptr, JDIMENSION start, JDIMENSION count,
                                 boolean) {
    auto* c = static_cast<Compress*>(common->client_data);
    if (count != 1) ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);  // one component: one row at a time
    const std::int16_t* q = takeRow(*c->queue, start);
    if (q == nullptr) ERREXIT(common, JERR_BAD_VIRTUAL_ACCESS);  // abandoned; longjmp, no locals to destroy
    c->turn ^= 1;
    JBLOCKROW row = c->scratchRow[c->turn];
    std::memcpy(row, q, sizeof(JBLOCK) * c->blocksX);
    for (JDIMENSION col = 0; col < c->blocksX; ++col) row[col][0] = static_cast<JCOEF>(row[col][0] - c->shift);
    return &c->scratchRow[c->turn];
}

// Only trivially destructible locals: longjmp may leave this frame.
bool compress(Compress& c, JpegError* error, int width, int height, const Grid& grid, const Block& quant) {
    if (setjmp(error->jump)) return false;
    c.cinfo.err = &error->manager;
    jpeg_create_compress(&c.cinfo);
    c.created = true;
    c.cinfo.client_data = &c;
    jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);
    c.cinfo.image_width = static_cast<JDIMENSION>(width);
    c.cinfo.image_height = static_cast<JDIMENSION>(height);
    c.cinfo.input_components = 1;
    c.cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c.cinfo);  // the typical Huffman tables, not optimised
    jpeg_set_colorspace(&c.cinfo, JCS_GRAYSCALE);
    c.cinfo.optimize_coding = FALSE;
    unsigned int table[64];
    for (int k = 0; k < 64; ++k) table[k] = static_cast<unsigned int>(quant[k]);
    // Scale 100% keeps the steps as they are; no baseline clamp to 255.
    jpeg_add_quant_table(&c.cinfo, 0, table, 100, FALSE);
    c.cinfo.comp_info[0].quant_tbl_no = 0;

    c.blocksX = static_cast<JDIMENSION>(grid.blocksX);
    c.shift = dcShift(quant[0]);
    for (int k = 0; k < 2; ++k) {
        c.scratch[k].reset(new JBLOCK[c.blocksX]);
        c.scratchRow[k] = c.scratch[k].get();
    }
    jvirt_barray_ptr arrays[1];
    // Allocated by libjpeg but, not zeroed and never accessed (accessRow),
    // never touched either.
    arrays[0] = (*c.cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c.cinfo), JPOOL_IMAGE, FALSE,
                                                     c.blocksX, static_cast<JDIMENSION>(grid.blocksY), 1);
    jpeg_write_coefficients(&c.cinfo, arrays);
    c.cinfo.mem->access_virt_barray = accessRow;
    jpeg_finish_compress(&c.cinfo);
    return true;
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
    jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&d.cinfo, TRUE);
}

bool decompress(Decompress& d, JpegError* error, const std::string& bytes, JpegContents& out) {
    if (setjmp(error->jump)) return false;
    openDecompress(d, error, bytes);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d.cinfo);
    out.width = static_cast<int>(d.cinfo.image_width);
    out.height = static_cast<int>(d.cinfo.image_height);
    out.components = d.cinfo.num_components;
    const jpeg_component_info& comp = d.cinfo.comp_info[0];
    if (comp.quant_table != nullptr)
        for (int k = 0; k < 64; ++k) out.quant[k] = comp.quant_table->quantval[k];
    out.coeffs.resize(static_cast<std::size_t>(comp.width_in_blocks) * comp.height_in_blocks * 64);
    for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
        JBLOCKARRAY blocks =
            (*d.cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d.cinfo), arrays[0], row, 1, FALSE);
        for (JDIMENSION col = 0; col < comp.width_in_blocks; ++col)
            for (int k = 0; k < 64; ++k)
                out.coeffs[(static_cast<std::size_t>(row) * comp.width_in_blocks + col) * 64 + k] = blocks[0][col][k];
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

bool decodePixels(Decompress& d, JpegError* error, const std::string& bytes, Picture& out) {
    if (setjmp(error->jump)) return false;
    openDecompress(d, error, bytes);
    d.cinfo.out_color_space = JCS_GRAYSCALE;
    d.cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&d.cinfo);
    out.width = static_cast<int>(d.cinfo.output_width);
    out.height = static_cast<int>(d.cinfo.output_height);
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = &out.pixels[static_cast<std::size_t>(d.cinfo.output_scanline) * out.width];
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

}  // namespace

struct JpegStream::State {
    RowQueue queue;
    std::thread encoder;
    std::string bytes, failure;
};

JpegStream::JpegStream(int width, int height, const Grid& grid, const Block& quant) : state_(new State) {
    state_->queue.rows.assign(grid.blocks() / static_cast<std::size_t>(grid.blocksX), nullptr);
    State* s = state_.get();
    s->encoder = std::thread([s, width, height, grid, quant] {
        JpegError error;
        initError(error);
        Compress c;
        c.queue = &s->queue;
        if (compress(c, &error, width, height, grid, quant))
            s->bytes.assign(reinterpret_cast<const char*>(c.buffer), c.size);
        else
            s->failure = error.message;
    });
}

JpegStream::~JpegStream() {
    if (state_->encoder.joinable()) {
        abandon();
        state_->encoder.join();
    }
}

void JpegStream::rowDone(std::size_t row, const std::int16_t* coeffs) {
    {
        std::lock_guard<std::mutex> guard(state_->queue.lock);
        state_->queue.rows[row] = coeffs;
    }
    state_->queue.ready.notify_all();
}

void JpegStream::abandon() {
    {
        std::lock_guard<std::mutex> guard(state_->queue.lock);
        state_->queue.aborted = true;
    }
    state_->queue.ready.notify_all();
}

std::string JpegStream::finish() {
    state_->encoder.join();
    if (!state_->failure.empty())
        throw Failure(failureStatus, "ecriture impossible (JPEG : " + state_->failure + ")");
    return std::move(state_->bytes);
}

std::string encodeJpeg(const Coded& coded, int width, int height, const Block& quant) {
    JpegStream stream(width, height, coded.grid, quant);
    const std::size_t perRow = static_cast<std::size_t>(coded.grid.blocksX) * 64;
    for (int row = 0; row < coded.grid.blocksY; ++row)
        stream.rowDone(static_cast<std::size_t>(row), &coded.coeffs[row * perRow]);
    return stream.finish();
}

JpegContents decodeJpegCoefficients(const std::string& bytes) {
    JpegError error;
    initError(error);
    Decompress d;
    JpegContents out;
    if (!decompress(d, &error, bytes, out))
        throw Failure(failureStatus, std::string("JPEG illisible (") + error.message + ")");
    out.scanBytes = scanBytesOf(bytes, out.frameMarker);
    return out;
}

Picture decodeJpegPixels(const std::string& bytes) {
    JpegError error;
    initError(error);
    Decompress d;
    Picture out;
    if (!decodePixels(d, &error, bytes, out))
        throw Failure(failureStatus, std::string("JPEG illisible (") + error.message + ")");
    return out;
}
