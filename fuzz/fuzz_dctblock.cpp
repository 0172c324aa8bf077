// The whole dctblock dialogue on arbitrary standard input and table.txt,
// every printed number checked against an independent reference: the
// quality and the pixels as the documented rule reads them, the steps from
// the formula, and both transforms in long double with the full-precision
// pi. Values within the reference's error of a rounding step (ties and
// near-ties), and those near the 32-bit limits, are not compared.
//
// The input is split at its first 0xFF byte: standard input before it,
// table.txt after it. Without a 0xFF, table.txt is a folder, which opens
// but cannot be read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "dctblock.h"
#include "dialogue_texts.h"
#include "reference.h"

namespace {

const std::string tablePath = "/tmp/dctblock-fuzz-" + std::to_string(getpid()) + ".txt";
const std::string folderPath = "/tmp/dctblock-fuzz-" + std::to_string(getpid()) + ".d";

// Removes the scratch table.txt and folder when the fuzzer exits.
struct RemoveAtExit {
    ~RemoveAtExit() {
        std::remove(tablePath.c_str());
        rmdir(folderPath.c_str());
    }
} removeAtExit;

const std::string banner = texts::dctblockBanner;
const std::string tail = "\nEntrer un nombre quelconques pour quitter : ";

// The 64 numbers printed after heading.
std::vector<long long> matrixAfter(const std::string& out, const std::string& heading) {
    const auto at = out.find("\n" + heading + "\n");
    FUZZ_CHECK(at != std::string::npos);
    std::istringstream in(out.substr(at + heading.size() + 2));
    std::vector<long long> m(64);
    for (auto& v : m) FUZZ_CHECK(static_cast<bool>(in >> v));
    return m;
}

constexpr long double limit = 2.1e9L;  // below 2^31: no saturation involved

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* begin = reinterpret_cast<const char*>(data);
    const char* split = std::find(begin, begin + size, '\xff');
    const bool hasTable = split != begin + size;
    if (hasTable) {
        std::ofstream table(tablePath, std::ios::binary | std::ios::trunc);
        table.write(split + 1, begin + size - split - 1);
    } else {
        mkdir(folderPath.c_str(), 0700);
    }
    std::istringstream in(std::string(begin, split));
    std::ostringstream out, err;
    FUZZ_CHECK(runDctblock(in, out, err, hasTable ? tablePath.c_str() : folderPath.c_str()) == 0);

    const std::string o = out.str();
    FUZZ_CHECK(o.compare(0, banner.size(), banner) == 0);
    FUZZ_CHECK(o.size() > tail.size() && o.compare(o.size() - tail.size(), tail.size(), tail) == 0);
    FUZZ_CHECK(std::count(o.begin(), o.end(), '\n') == 5 + 4 * 10 + 1);

    // The quality and the pixels as the rule reads them.
    reference::IntReader stdinReader{data, static_cast<std::size_t>(split - begin)};
    std::uint32_t q = 0;
    const bool qualityRead = stdinReader.next(q);
    const auto quality = static_cast<std::int32_t>(qualityRead ? q : 0);
    std::vector<long long> pixels(64, 0);
    int count = 0;
    if (hasTable) {
        reference::IntReader tableReader{data + (split - begin) + 1, static_cast<std::size_t>(begin + size - split - 1)};
        std::uint32_t v = 0;
        while (count < 64 && tableReader.next(v)) pixels[count++] = static_cast<std::int32_t>(v);
    }
    const std::string e = err.str();
    FUZZ_CHECK((e.find("aucun facteur de qualite") != std::string::npos) == !qualityRead);
    FUZZ_CHECK((e.find("sur 64") != std::string::npos) == (count < 64));
    if (!hasTable) FUZZ_CHECK(e.find("ne peut pas etre lu") != std::string::npos);

    std::vector<long long> steps(64);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            steps[r * 8 + c] = static_cast<std::int32_t>(static_cast<std::uint32_t>(
                static_cast<std::uint64_t>((r + c + 1) * static_cast<std::int64_t>(quality) + 1)));
    FUZZ_CHECK(matrixAfter(o, "Matrice de quantification : ") == steps);
    FUZZ_CHECK(matrixAfter(o, "Matrice de pixels : ") == pixels);

    // Forward: floor(C(u) C(v) / 4 * sum / d + 0.5); inverse of the
    // coefficients printed: trunc(1/4 sum C(u) C(v) D cos cos).
    const std::vector<long long> coeffs = matrixAfter(o, "Matrice apres la DCT et la quantification : ");
    const std::vector<long long> rebuilt = matrixAfter(o, "Transformation inverse : ");
    const reference::BlockReference want = reference::blockReference(pixels, steps, coeffs);
    for (int k = 0; k < 64; ++k) {
        const long double x = want.forward[k], forwardTolerance = 1e-6L + 1e-9L * want.forwardScale[k];
        if (std::fabs(x) <= limit && reference::distanceToStep(x, 0.5L) >= forwardTolerance)
            FUZZ_CHECK(coeffs[k] == static_cast<long long>(std::floor(x + 0.5L)));
        const long double p = want.inverse[k], inverseTolerance = 1e-6L + 1e-9L * want.inverseScale;
        if (std::fabs(p) <= limit && reference::distanceToStep(p, 0.0L) >= inverseTolerance)
            FUZZ_CHECK(rebuilt[k] == static_cast<long long>(std::trunc(p)));
    }
    return 0;
}
