// dctline's number reads on arbitrary typed input: a failed read changes
// nothing, every read either takes input or meets its end, so the reads
// always come to an end, and the end of input stays the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "memscreen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemScreen screen(std::string_view(reinterpret_cast<const char*>(data), size));
    // A read that does not fail at the end of input consumes at least one
    // byte, so size + 2 reads always get there.
    for (std::size_t calls = 0; calls < size + 2; ++calls) {
        std::uint16_t value = 0xBEEF;
        const bool ok = screen.readNumber(value);
        FUZZ_CHECK(screen.cursorRow() >= 1 && screen.cursorRow() <= Screen::rows);
        FUZZ_CHECK(screen.cursorColumn() >= 1 && screen.cursorColumn() <= Screen::columns + 1);
        if (ok) continue;
        FUZZ_CHECK(value == 0xBEEF);
        if (!screen.inputDone()) continue;
        // At the end: one more read can only fail on what is left of the
        // last line; after that every read fails.
        screen.readNumber(value);
        FUZZ_CHECK(!screen.readNumber(value));
        FUZZ_CHECK(screen.readKey() == -1);
        return 0;
    }
    FUZZ_CHECK(!"number reads did not come to an end");
    return 0;
}
