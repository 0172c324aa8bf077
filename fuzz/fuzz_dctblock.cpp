// The whole dctblock dialogue on an arbitrary table.txt and standard input.
// The input is split at its first 0xFF byte: standard input before it,
// table.txt after it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "check.h"
#include "dctblock.h"

namespace {

const std::string tablePath = "/tmp/dctblock-fuzz-" + std::to_string(getpid()) + ".txt";

// Removes the scratch table.txt when the fuzzer exits.
struct RemoveAtExit {
    ~RemoveAtExit() { std::remove(tablePath.c_str()); }
} removeAtExit;

const std::string banner =
    " ------------------- QEX 2003-2004 -------------------- \n"
    " COMPRESSION D'IMAGES PAR TRANSFORMEE EN COSINUS DISCRETE (DCT)\n"
    "Les contributeurs du projet dctdemo \n"
    "\n"
    "Entrer un facteur de qualite 1-17 : \n";
const std::string tail = "\nEntrer un nombre quelconques pour quitter : ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* begin = reinterpret_cast<const char*>(data);
    const char* split = std::find(begin, begin + size, '\xff');
    {
        std::ofstream table(tablePath, std::ios::binary | std::ios::trunc);
        if (split != begin + size) table.write(split + 1, begin + size - split - 1);
    }
    std::istringstream in(std::string(begin, split));
    std::ostringstream out, err;
    FUZZ_CHECK(runDctblock(in, out, err, tablePath.c_str()) == 0);

    // Whatever was typed or stored: banner, four matrices of eight lines,
    // the final prompt, and at most one notice per thing that went wrong.
    const std::string o = out.str();
    FUZZ_CHECK(o.compare(0, banner.size(), banner) == 0);
    FUZZ_CHECK(o.size() > tail.size() && o.compare(o.size() - tail.size(), tail.size(), tail) == 0);
    FUZZ_CHECK(std::count(o.begin(), o.end(), '\n') == 5 + 4 * 10 + 1);
    const std::string e = err.str();
    FUZZ_CHECK(std::count(e.begin(), e.end(), '\n') <= 2);
    return 0;
}
