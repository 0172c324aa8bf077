#include "jpegfile.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "entropy.h"
#include "failure.h"
#include "parallel.h"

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

struct Compress {
    jpeg_compress_struct cinfo{};
    std::vector<JBLOCKROW> rows;  // libjpeg's coefficient rows, one per block row
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~Compress() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// Only trivially destructible locals: longjmp may leave this frame.
bool compress(Compress& c, JpegError* error, const Coded& coded, int width, int height, const Block& quant,
              int threads) {
    if (setjmp(error->jump)) return false;
    c.cinfo.err = &error->manager;
    jpeg_create_compress(&c.cinfo);
    c.created = true;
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

    const auto bx = static_cast<JDIMENSION>(coded.grid.blocksX), by = static_cast<JDIMENSION>(coded.grid.blocksY);
    jvirt_barray_ptr arrays[1];
    // Not zeroed beforehand: every coefficient is written below.
    arrays[0] = (*c.cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c.cinfo), JPOOL_IMAGE, FALSE,
                                                     bx, by, 1);
    jpeg_write_coefficients(&c.cinfo, arrays);
    // libjpeg-turbo keeps virtual arrays in memory (no backing store), so
    // the rows stay where access_virt_barray puts them.
    c.rows.resize(by);
    for (JDIMENSION row = 0; row < by; ++row)
        c.rows[row] = (*c.cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c.cinfo), arrays[0], row, 1,
                                                          TRUE)[0];
    const int shift = dcShift(quant[0]);
    parallelFor(by, threads, [&](std::size_t row) {
        for (JDIMENSION col = 0; col < bx; ++col) {
            const std::int16_t* q = &coded.coeffs[(row * bx + col) * 64];
            JCOEF* out = c.rows[row][col];
            for (int k = 0; k < 64; ++k) out[k] = q[k];
            out[0] = static_cast<JCOEF>(q[0] - shift);
        }
    });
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

bool decompress(Decompress& d, JpegError* error, const std::string& bytes, JpegContents& out) {
    if (setjmp(error->jump)) return false;
    d.cinfo.err = &error->manager;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&d.cinfo, TRUE);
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
    d.cinfo.err = &error->manager;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&d.cinfo, TRUE);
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

std::string encodeJpeg(const Coded& coded, int width, int height, const Block& quant, int threads) {
    JpegError error;
    initError(error);
    Compress c;
    if (!compress(c, &error, coded, width, height, quant, threads))
        throw Failure(failureStatus, std::string("JPEG : ecriture impossible (") + error.message + ")");
    return std::string(reinterpret_cast<const char*>(c.buffer), c.size);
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
