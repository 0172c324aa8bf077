// What a dctimage run does to the files around it: a run that fails, is
// cut short by its reader or killed by a signal changes no file and leaves
// no temporary file; two outputs may not be one file; links are written
// through; long names work; root keeps a file's owner.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "run_program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string exe = DCTIMAGE_EXE;
const std::string camera = std::string(EXAMPLES_DIR) + "/camera.png";

ProgramRun dctimage(const std::vector<std::string>& args, const std::string& dir) {
    return runProgramArgs(exe, args, "", dir);
}

// A bash command line run in dir, with $DCTIMAGE and $CAMERA set.
ProgramRun bash(const std::string& script, const std::string& dir) {
    return runProgramArgs("/usr/bin/env", {"DCTIMAGE=" + exe, "CAMERA=" + camera, "bash", "-c", script}, "", dir);
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

using Names = std::vector<std::string>;

TEST(DctimageFiles, AReaderThatClosesEarlyIsAFailedWriteAndLeavesNothing) {
    const std::string dir = makeTempDir();
    // The rebuilt PGM (262 kB) is more than a pipe holds: the write meets EPIPE.
    const ProgramRun piped = bash(
        "\"$DCTIMAGE\" -o - --diff d.png --jpeg j.jpg \"$CAMERA\" 2> err | head -c 10 > /dev/null; "
        "echo \"${PIPESTATUS[0]}\"; cat err; rm err",
        dir);
    EXPECT_EQ(piped.out,
              "1\ndctimage: sortie standard\u00a0: écriture impossible (le lecteur a fermé le tube)\n");
    EXPECT_EQ(names(dir), Names{});
    // The same through a named pipe.
    const ProgramRun fifo = bash(
        "mkfifo f; head -c 10 f > /dev/null & \"$DCTIMAGE\" -o f --diff d.png \"$CAMERA\" > out 2> err; "
        "echo $?; cat err; wait; rm f out err",
        dir);
    EXPECT_EQ(fifo.out, "1\ndctimage: f\u00a0: écriture impossible (le lecteur a fermé le tube)\n");
    EXPECT_EQ(names(dir), Names{});
    fs::remove_all(dir);
}

TEST(DctimageFiles, AFailedStandardOutputChangesNoFile) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/keep.png", "old");
    const ProgramRun run = runProgramArgs(exe, {"-o", "keep.png", "--jpeg", "new.jpg", camera}, "", dir, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dctimage: sortie standard\u00a0: écriture impossible (plus de place sur le disque)\n");
    EXPECT_EQ(readFile(dir + "/keep.png"), "old");
    EXPECT_EQ(names(dir), Names{"keep.png"});
    fs::remove_all(dir);
}

// A noisy 1024 × 1024 PGM, long enough to code at every quality that a
// signal comes while the run is under way.
std::string noisePgm() {
    std::mt19937 random(7);
    std::string pgm = "P5\n1024 1024\n255\n";
    for (int i = 0; i < 1024 * 1024; ++i) pgm += static_cast<char>(random() & 0xFF);
    return pgm;
}

// Starts dctimage in dir through sh (with `before` run first), standard
// output and error to files there.
pid_t start(const std::string& dir, const std::string& before, const std::vector<std::string>& args) {
    std::string script = "cd \"$1\" && shift && " + before + " exec \"$@\" > out 2> err";
    std::vector<const char*> argv = {"/bin/sh", "-c", script.c_str(), "sh", dir.c_str(), exe.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) return -1;
    return pid;
}

// Waits up to 60 s for a temporary file (".out.pgm.XXXXXX") in dir.
bool temporaryAppears(const std::string& dir) {
    for (int i = 0; i < 6000; ++i) {
        for (const std::string& n : names(dir))
            if (n.rfind(".out.pgm.", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(DctimageFiles, SignalsRemoveTheTemporaryFilesThenEndTheRun) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/in.pgm", noisePgm());
    const std::vector<std::string> args = {"-j", "2", "-o", "out.pgm", "--sweep", "0:2184", "in.pgm"};
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t pid = start(dir, "", args);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(temporaryAppears(dir)) << sig;
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << " " << status;
        EXPECT_EQ(names(dir), (Names{"err", "in.pgm", "out"})) << sig;
    }
    // A signal ignored at start stays ignored: SIGHUP changes nothing, SIGTERM ends it.
    const pid_t pid = start(dir, "trap '' HUP;", args);
    ASSERT_TRUE(temporaryAppears(dir));
    ::kill(pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still running";
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(names(dir), (Names{"err", "in.pgm", "out"}));
    fs::remove_all(dir);
}

TEST(DctimageFiles, TwoOutputsOnOneFileAreAUsageError) {
    const std::string dir = makeTempDir();
    fs::copy_file(camera, dir + "/photo.png");
    writeFile(dir + "/old.png", "old");
    fs::create_symlink("old.png", dir + "/link.png");
    const Names before = names(dir);
    const std::vector<std::string> cases[] = {
        {"-o", "x.png", "--diff", "x.png"},     {"-o", "z.png", "--jpeg", "z.png"},
        {"-o", "x.png", "--diff", "./x.png"},   {"-o", "old.png", "--jpeg", "link.png"},
        {"--jpeg", "old.png", "--diff", dir + "/old.png"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> all = args;
        all.push_back("photo.png");
        const ProgramRun run = dctimage(all, dir);
        EXPECT_EQ(run.status, 2) << args[1] << " " << args[3];
        EXPECT_NE(run.err.find("le même fichier"), std::string::npos) << run.err;
        EXPECT_EQ(names(dir), before);
        EXPECT_EQ(readFile(dir + "/old.png"), "old");
    }
    // The input may be an output: it is read first.
    const ProgramRun same = dctimage({"-q", "0", "-o", "photo.png", "photo.png"}, dir);
    EXPECT_EQ(same.status, 0) << same.err;
    fs::remove_all(dir);
}

TEST(DctimageFiles, LinksAreWrittenThroughAndLongNamesWork) {
    const std::string dir = makeTempDir();
    // A dangling link: the link stays, its target is made.
    fs::create_symlink("made.pgm", dir + "/link.pgm");
    ASSERT_EQ(dctimage({"-o", "link.pgm", camera}, dir).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir + "/link.pgm"));
    EXPECT_EQ(readFile(dir + "/made.pgm").substr(0, 15), "P5\n512 512\n255\n");
    // A name of 255 bytes, the longest a folder holds.
    const std::string longest = std::string(251, 'n') + ".pgm";
    const ProgramRun run = dctimage({"-o", longest, camera}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir + "/" + longest), readFile(dir + "/made.pgm"));
    EXPECT_EQ(names(dir), (Names{"link.pgm", "made.pgm", longest}));
    fs::remove_all(dir);
}

// A PGM or PPM that nothing else reads is written to its file as its rows
// are made, never held whole: the same bytes as the picture kept (with
// --diff) and as standard output's, on one thread and on several; a file
// it replaces keeps its mode, a new one gets the umask's.
TEST(DctimageFiles, APictureWrittenRowByRowIsTheWholeOne) {
    const std::string dir = makeTempDir();
    const std::string coffee = std::string(EXAMPLES_DIR) + "/coffee.png";
    const struct {
        std::vector<std::string> mode;
        std::string picture, name;
    } cases[] = {
        {{"-q", "5"}, camera, "p.pgm"},
        {{"-j", "1", "-q", "3"}, camera, "p.pgm"},
        {{"--colour", "420", "-q", "5"}, coffee, "p.ppm"},
        {{"-j", "1", "--colour", "411", "-q", "2", "--jpeg", "p.jpg"}, coffee, "p.ppm"},
        {{"--colour", "440", "-q", "4"}, camera, "p.ppm"},
    };
    writeFile(dir + "/p.pgm", "old");
    fs::permissions(dir + "/p.pgm", fs::perms(0640));
    for (const auto& c : cases) {
        auto run = [&](std::vector<std::string> outputs) {
            std::vector<std::string> args = c.mode;
            args.insert(args.end(), outputs.begin(), outputs.end());
            args.push_back(c.picture);
            return dctimage(args, dir);
        };
        const ProgramRun placed = run({"-o", c.name}), kept = run({"-o", "k.pnm", "--diff", "d.png"}),
                         out = run({"-o", "-"});
        ASSERT_EQ(placed.status, 0) << placed.err;
        ASSERT_EQ(kept.status, 0) << kept.err;
        ASSERT_EQ(out.status, 0) << out.err;
        const std::string bytes = readFile(dir + "/" + c.name);
        EXPECT_EQ(bytes.substr(0, 2), c.name == "p.pgm" ? "P5" : "P6");
        EXPECT_TRUE(bytes == readFile(dir + "/k.pnm")) << c.mode[1];
        EXPECT_TRUE(bytes == out.out) << c.mode[1];
        EXPECT_EQ(placed.out, kept.out);
    }
    EXPECT_EQ(fs::status(dir + "/p.pgm").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(dir + "/p.ppm").permissions(), fs::status(dir + "/k.pnm").permissions());
    EXPECT_EQ(names(dir), (Names{"d.png", "k.pnm", "p.jpg", "p.pgm", "p.ppm"}));
    fs::remove_all(dir);
}

TEST(DctimageFiles, RootKeepsTheOwnerOfAFileItReplaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const std::string dir = makeTempDir();
    const std::string path = dir + "/theirs.pgm";
    writeFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ASSERT_EQ(dctimage({"-o", "theirs.pgm", camera}, dir).status, 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_NE(readFile(path), "old");
    fs::remove_all(dir);
}

TEST(DctimageFiles, EndlessInputEndsInAnError) {
    const std::string dir = makeTempDir();
    fs::create_symlink("/dev/zero", dir + "/zero.txt");
    const std::string pgm = "(printf 'P5\\n'; yes 1 | tr -d '\\n') | timeout 20 \"$DCTIMAGE\" /dev/stdin; echo $?";
    const std::string plain = "(printf 'P2\\n2 2\\n255\\n'; yes 1 | tr -d '\\n') | timeout 20 \"$DCTIMAGE\" /dev/stdin; echo $?";
    const std::string blanks = "(printf 'P2\\n2 2\\n255\\n'; yes ' ') | timeout 20 \"$DCTIMAGE\" /dev/stdin; echo $?";
    const struct {
        std::string script, says;
    } cases[] = {
        {"timeout 20 \"$DCTIMAGE\" --steps /dev/zero \"$CAMERA\"; echo $?", "/dev/zero\u00a0: «"},
        {"timeout 20 \"$DCTIMAGE\" zero.txt; echo $?", "zero.txt\u00a0: «"},
        {pgm, "/dev/stdin\u00a0: en-tête PGM invalide\u00a0: largeur de plus de 20 chiffres"},
        {plain, "/dev/stdin\u00a0: échantillon de plus de 20 chiffres"},
        {blanks, "/dev/stdin\u00a0: plus de 1 Mio de blancs"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = bash(c.script, dir);
        EXPECT_EQ(run.out, "1\n") << c.script;  // timeout's 124 had it hung
        EXPECT_NE(run.err.find("dctimage: " + c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    fs::remove_all(dir);
}

}  // namespace
