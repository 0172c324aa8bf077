#include "console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

#include "param_names.h"

namespace {

struct ReadCase {
    const char* input;
    bool ok;
    std::int32_t value;  // expected target after the read
    int next;            // first character left unread (-1: end of input)
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << '"' << c.input << '"'; }

class ReadIntTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadIntTable, ReadsValueAndLeavesTheRestUnread) {
    const ReadCase& c = GetParam();
    std::istringstream in(c.input);
    // 777 is no case's expected value, so a failed read that wrote to the target would show.
    std::int32_t target = 777;
    EXPECT_EQ(readInt(in, target), c.ok);
    EXPECT_EQ(target, c.ok ? c.value : 777);
    EXPECT_EQ(in.fail(), !c.ok);
    // Asking the buffer rather than the stream still works once failbit is set.
    EXPECT_EQ(in.rdbuf()->sgetc(), c.next);
}

// Overflow wraps modulo 2^32: 4294967295 becomes -1 and 2147483648 the lowest int32. White space
// may follow a sign, but "--5" uses up the first sign and stops at the second.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadIntTable,
    ::testing::Values(
        ReadCase{"42", true, 42, -1},
        ReadCase{"  \t\n-17 ", true, -17, ' '},
        ReadCase{"+ 5", true, 5, -1},
        ReadCase{"-\n 5x", true, -5, 'x'},
        ReadCase{"017", true, 17, -1},
        ReadCase{"0x10", true, 0, 'x'},
        ReadCase{"12abc", true, 12, 'a'},
        ReadCase{"\r\n 12\r\n", true, 12, '\r'},
        ReadCase{"2147483647", true, 2147483647, -1},
        ReadCase{"2147483648", true, -2147483647 - 1, -1},
        ReadCase{"-2147483649", true, 2147483647, -1},
        ReadCase{"4294967295", true, -1, -1},
        ReadCase{"4294967296", true, 0, -1},
        ReadCase{"99999999999999999999", true, 1661992959, -1},
        ReadCase{"", false, 0, -1},
        ReadCase{" \n ", false, 0, -1},
        ReadCase{"abc", false, 0, 'a'},
        ReadCase{"-", false, 0, -1},
        ReadCase{"--5", false, 0, '-'},
        ReadCase{".5", false, 0, '.'}),
    [](const auto& info) { return paramName(info.index, info.param.input); });

TEST(ReadInt, FailureIsStickyAndChangesNothing) {
    std::istringstream in("x 5 6");
    std::int32_t target = 3;
    EXPECT_FALSE(readInt(in, target));
    EXPECT_FALSE(readInt(in, target));
    EXPECT_EQ(target, 3);
}

TEST(ReadInt, NumberAtEndOfInputIsReadThenTheNextReadFails) {
    std::istringstream in("5 7");
    std::int32_t a = 0, b = 0, c = 9;
    EXPECT_TRUE(readInt(in, a));
    // Meeting the end of input right after the 7 must not count as a failure; the next read, with
    // no digit left, does fail.
    EXPECT_TRUE(readInt(in, b));
    EXPECT_FALSE(readInt(in, c));
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(c, 9);
}

// Counts flushes so that the tie between input and output can be observed.
class FlushCounter : public std::stringbuf {
public:
    int flushes = 0;

protected:
    // Flushing the ostream ends here; 0 reports success, where -1 would set badbit.
    int sync() override {
        ++flushes;
        return 0;
    }
};

TEST(ReadIntTied, FlushesBeforeEachReadUntilInputHasFailed) {
    FlushCounter buf;
    std::ostream out(&buf);
    std::istringstream in("1 × 2");
    std::int32_t v = 0;
    EXPECT_TRUE(readIntTied(in, out, v));
    EXPECT_EQ(buf.flushes, 1);
    EXPECT_FALSE(readIntTied(in, out, v));
    EXPECT_EQ(buf.flushes, 2);
    EXPECT_FALSE(readIntTied(in, out, v));  // failed stream: no more flushes
    EXPECT_EQ(buf.flushes, 2);
}

TEST(EndLine, WritesNewlineAndFlushes) {
    FlushCounter buf;
    std::ostream out(&buf);
    out << "abc";
    endLine(out);
    EXPECT_EQ(buf.str(), "abc\n");
    EXPECT_EQ(buf.flushes, 1);
}

TEST(ReadQuality, MissingNumberGivesZeroAndOneNotice) {
    std::istringstream in("abc");
    std::ostringstream out, err;
    EXPECT_EQ(readQuality(in, out, err, "prog"), 0);
    EXPECT_EQ(err.str(), "prog: aucun facteur de qualite valide n'a ete lu, 0 est utilise\n");

    // A negative number is a valid answer: it comes back as typed, without a notice.
    std::istringstream good("-3");
    std::ostringstream err2;
    EXPECT_EQ(readQuality(good, out, err2, "prog"), -3);
    EXPECT_EQ(err2.str(), "");
}

}  // namespace
