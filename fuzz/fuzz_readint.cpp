// The integer reader of the block programs (standard input and table.txt) on
// arbitrary bytes, checked against a plain reference reading of the same text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "check.h"
#include "console.h"

namespace {

bool space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::size_t at = 0;  // reference position in text
    for (;;) {
        // Reference: the next value by the documented rule, or none.
        std::size_t p = at;
        while (p < size && space(data[p])) ++p;
        bool negative = false;
        if (p < size && (data[p] == '+' || data[p] == '-')) {
            negative = data[p] == '-';
            ++p;
            while (p < size && space(data[p])) ++p;
        }
        const bool expectOk = p < size && digit(data[p]);
        std::uint32_t expected = 0;
        while (p < size && digit(data[p])) expected = expected * 10u + (data[p++] - '0');
        if (negative) expected = 0u - expected;

        std::int32_t target = 0x5A5A5A5A;
        const bool ok = readInt(in, target);
        FUZZ_CHECK(ok == expectOk);
        if (!ok) {
            FUZZ_CHECK(target == 0x5A5A5A5A);  // a failure never touches the target
            for (int k = 0; k < 3; ++k) {      // and every later read fails too
                FUZZ_CHECK(!readInt(in, target));
                FUZZ_CHECK(target == 0x5A5A5A5A);
            }
            return 0;
        }
        FUZZ_CHECK(static_cast<std::uint32_t>(target) == expected);
        at = p;
        // The character that ended the number is still unread.
        FUZZ_CHECK(in.rdbuf()->sgetc() == (at < size ? data[at] : std::char_traits<char>::eof()));
    }
}
