/*
 * Runs a program through /bin/sh with its three standard streams bound to files in a fresh
 * temporary directory. The parent writes the input file before the spawn, waits for the child, and
 * only then reads the captured output, so it is complete. The directory is removed once the
 * results are in memory.
 */
#include "run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dctdemo-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

ProgramRun runProgram(const std::string& exe, const std::string& input, const std::string& workDir) {
    return runProgramArgs(exe, {}, input, workDir);
}

ProgramRun runProgramArgs(const std::string& exe, const std::vector<std::string>& args, const std::string& input,
                          const std::string& workDir, const std::string& stdoutPath,
                          const std::string& stdinPath) {
    // Files rather than pipes: no deadlock whatever the program writes.
    const std::string io = makeTempDir();
    const std::string in = io + "/in", out = io + "/out", err = io + "/err";
    writeFile(in, input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these files before the shell runs cd, so relative stream paths start from
    // the caller's directory, while a relative exe path is resolved in workDir.
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? in.c_str() : stdinPath.c_str(), O_RDONLY, 0);
    if (stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The program opens table.txt by relative name, so it runs in workDir.
    const std::string script = "cd \"$1\" && shift && exec \"$@\"";
    // The second "sh" fills $0 and workDir $1; after the shift, "$@" is exe and its arguments,
    // kept whole even with spaces. exec replaces the shell, so the wait status is the program's
    // own.
    std::vector<const char*> argv = {"/bin/sh", "-c", script.c_str(), "sh", workDir.c_str(), exe.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This covers only starting the shell; a missing exe shows up as the shell's exit status 127.
    if (rc != 0) throw std::runtime_error("posix_spawn failed");

    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProgramRun run;
    if (stdoutPath.empty()) run.out = readFile(out);
    run.err = readFile(err);
    // A program killed by signal 11 gives 139.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::filesystem::remove_all(io);
    return run;
}
