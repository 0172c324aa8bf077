// The engine in-process, without a process or a socket: each request of
// tests/data/requests.txt, asked as the lab's API asks it (labcall.h), run
// by the engine, gives the bytes the command line gives for its arguments.
// The same table serves every other front end of the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine.h"
#include "failure.h"
#include "files.h"
#include "labcall.h"
#include "picturefile.h"
#include "readpicture.h"
#include "run_program.h"
#include "words.h"

namespace {

namespace fs = std::filesystem;

const std::string exe = DCTIMAGE_EXE;
const std::string examples = EXAMPLES_DIR;

struct TableRequest {
    std::string call, args, file;
};

std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<TableRequest> tableOf(const std::string& path) {
    std::vector<TableRequest> all;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto a = line.find(" | "), b = line.find(" | ", a + 3);
        all.push_back({trimmed(line.substr(0, a)), trimmed(line.substr(a + 3, b - a - 3)), trimmed(line.substr(b + 3))});
    }
    return all;
}

// WHAT?A=1&B=2 as the call's name and its parameters (none percent-encoded here).
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> parsedCall(const std::string& call) {
    const auto mark = call.find('?');
    std::vector<std::pair<std::string, std::string>> params;
    std::istringstream rest(call.substr(mark + 1));
    for (std::string part; std::getline(rest, part, '&');) {
        const auto eq = part.find('=');
        params.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    }
    return {call.substr(0, mark), params};
}

std::vector<std::string> wordsOf(const std::string& args, const std::string& out) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) {
        if (w.rfind("OUT/", 0) == 0) w = out + w.substr(3);
        words.push_back(w);
    }
    return words;
}

// The engine's answer to the call: the text, or the file named.
std::string inProcess(const TableRequest& t) {
    const auto [what, params] = parsedCall(t.call);
    const LabParams query(params);
    const std::string name = query.text("picture");
    const std::string bytes = readFileBytes(examples + "/" + name);
    const Picture picture = readPictureBytes(bytes, name, maxPixels);
    const bool none = labCallWithoutPicture(what, query);
    LabCall call = labCallOf(what, query, none ? nullptr : &picture, name, 1);
    EngineRun run(call.request);
    MemoryOutputs files;
    run.start(none || call.request.inspect ? nullptr : &picture, &bytes, files);
    files.make();
    const std::string text = run.text();
    return t.file == "-" ? text : files.take(call.file);
}

TEST(EngineInProcess, EveryRequestGivesTheCommandLinesBytes) {
    const auto table = tableOf(std::string(TESTS_DIR) + "/data/requests.txt");
    ASSERT_GE(table.size(), 30u);
    for (const TableRequest& t : table) {
        const std::string out = makeTempDir();
        const ProgramRun cli = runProgramArgs(exe, wordsOf(t.args, out), "", examples);
        ASSERT_EQ(cli.status, 0) << t.args << "\n" << cli.err;
        const std::string theirs = t.file == "-" ? cli.out : readFile(out + "/" + t.file);
        std::string ours;
        try {
            ours = inProcess(t);
        } catch (const Failure& f) {
            ADD_FAILURE() << t.call << ": " << messageOf(f);
            continue;
        }
        EXPECT_FALSE(theirs.empty()) << t.args;
        EXPECT_TRUE(ours == theirs) << t.call << " (" << ours.size() << " bytes against " << theirs.size() << ")";
        fs::remove_all(out);
    }
}

}  // namespace
