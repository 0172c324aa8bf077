// The integer reader of the block programs (standard input and table.txt) on
// arbitrary bytes, checked against a plain reference reading of the same text.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "check.h"
#include "console.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    reference::IntReader expected{data, size};
    for (;;) {
        std::uint32_t want = 0;
        const bool expectOk = expected.next(want);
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
        FUZZ_CHECK(static_cast<std::uint32_t>(target) == want);
        // The character that ended the number is still unread.
        FUZZ_CHECK(in.rdbuf()->sgetc() == (expected.at < size ? data[expected.at] : std::char_traits<char>::eof()));
    }
}
