// dctline's number reads on arbitrary typed input, against a reference
// reading of the same bytes by the documented rule: every read gives the
// reference's success and value, a failed read changes nothing, and the
// reads come to the end of input, which stays the end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "memscreen.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemScreen screen(std::string_view(reinterpret_cast<const char*>(data), size));
    reference::LineReader expected{data, size};
    // A read either takes at least one byte or meets the end of input, so
    // size + 2 reads always get there.
    for (std::size_t calls = 0; calls < size + 2; ++calls) {
        std::uint16_t value = 0xBEEF, want = 0xBEEF;
        const bool ok = screen.readNumber(value);
        const bool wantOk = expected.next(want);
        FUZZ_CHECK(ok == wantOk);
        FUZZ_CHECK(value == want);  // 0xBEEF, untouched, when the read failed
        FUZZ_CHECK(screen.cursorRow() >= 1 && screen.cursorRow() <= Screen::rows);
        FUZZ_CHECK(screen.cursorColumn() >= 1 && screen.cursorColumn() <= Screen::columns + 1);
        if (ok || expected.at < size) continue;
        // At the end every read fails, and so does the key read.
        FUZZ_CHECK(screen.inputDone());
        FUZZ_CHECK(!screen.readNumber(value));
        FUZZ_CHECK(screen.readKey() == -1);
        return 0;
    }
    FUZZ_CHECK(!"number reads did not come to an end");
    return 0;
}
