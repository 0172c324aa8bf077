#include "console.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

namespace {

using traits = std::istream::traits_type;

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Returns the first character that is not white space, left unread.
int skipSpace(std::streambuf& sb) {
    int c = sb.sgetc();
    while (c != traits::eof() && isSpace(c)) c = sb.snextc();
    return c;
}

// readInt's rule on the buffer of a good stream. The stream buffer is used
// directly so that no sentry skips, flushes or interprets anything behind
// our back.
bool readDigits(std::istream& in, std::streambuf& sb, std::int32_t& target) {
    int c = skipSpace(sb);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        sb.sbumpc();
        c = skipSpace(sb);
    }
    if (!isDigit(c)) {
        in.setstate(c == traits::eof() ? std::ios::failbit | std::ios::eofbit : std::ios::failbit);
        return false;
    }
    std::uint32_t value = 0;  // unsigned: wraps modulo 2^32 by definition
    while (isDigit(c)) {
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
        c = sb.snextc();
    }
    if (c == traits::eof()) in.setstate(std::ios::eofbit);
    if (negative) value = 0u - value;
    target = static_cast<std::int32_t>(value);  // two's complement since C++20
    return true;
}

}  // namespace

void endLine(std::ostream& out) { out << '\n' << std::flush; }

bool readInt(std::istream& in, std::int32_t& target) {
    std::streambuf* sb = in.rdbuf();
    if (!in.good() || sb == nullptr) {
        in.setstate(std::ios::failbit);
        return false;
    }
    // A read error (a folder opened as a file, a failing device) throws out
    // of libstdc++'s file buffer, as no sentry is there to catch it. It
    // counts as no number: the stream is left failed and bad.
    try {
        return readDigits(in, *sb, target);
    } catch (...) {
        in.setstate(std::ios::failbit | std::ios::badbit);
        return false;
    }
}

bool readIntTied(std::istream& in, std::ostream& out, std::int32_t& target) {
    if (!in.fail()) out.flush();
    return readInt(in, target);
}

std::int32_t readQuality(std::istream& in, std::ostream& out, std::ostream& err,
                         std::string_view program) {
    std::int32_t quality = 0;
    if (!readIntTied(in, out, quality)) {
        err << program << ": aucun facteur de qualite valide n'a ete lu, 0 est utilise";
        endLine(err);
    }
    return quality;
}

int endDialogue(std::istream& in, std::ostream& out, std::ostream& err, std::string_view program) {
    out << "\nEntrer un nombre quelconques pour quitter : ";
    std::int32_t scratch = 0;
    readIntTied(in, out, scratch);
    out.flush();
    if (out.good()) return 0;
    err << program << ": la sortie standard n'a pas pu etre ecrite";
    endLine(err);
    return 1;
}

bool fileReadable(const char* path) {
    try {
        std::ifstream f(path);
        if (!f.is_open()) return false;
        f.peek();  // a folder opens, and fails here
        return !f.bad();
    } catch (...) {
        return false;
    }
}

std::string examplesDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Installed: <prefix>/bin/program and <prefix>/share/dctdemo/examples.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = exe.parent_path().parent_path() / "share" / "dctdemo" / "examples";
        if (fs::is_directory(installed, ec)) return installed.string();
    }
#ifdef DCTDEMO_SOURCE_EXAMPLES
    if (fs::is_directory(DCTDEMO_SOURCE_EXAMPLES, ec)) return DCTDEMO_SOURCE_EXAMPLES;
#endif
    return DCTDEMO_INSTALLED_EXAMPLES;
}

int programArguments(int argc, const char* const* argv, std::string_view program, std::string_view usage,
                     std::ostream& out, std::ostream& err) {
    if (argc <= 1) return -1;
    const std::string_view arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
        out << usage << "Manuel\u00a0: man " << program << "\n";
        out.flush();
        return out.good() ? 0 : 1;
    }
    if (argc == 2 && arg == "--version") {
        out << program << " (dctdemo) 1.0\n";
        out.flush();
        return out.good() ? 0 : 1;
    }
    err << program << (arg.starts_with('-') ? ": option inconnue\u00a0: " : ": argument inattendu\u00a0: ") << arg << " ("
        << program << " --help pour l'aide)";
    endLine(err);
    return 2;
}
