// dctimage --serve as a browser or a script meets it: the real program on
// --port 0, spoken to over loopback. Every endpoint gives the command
// line's bytes; every rule of the lab's safety is a case; uploads of
// pictures the command line refuses get its message; SIGTERM lets the
// request in flight finish.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <tuple>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <random>
#include <thread>

#include "json.h"
#include "picturefile.h"
#include "readpicture.h"
#include "run_program.h"

namespace {

// The names of /api/pictures's list.
std::vector<std::string> namesOf(const std::string& body) {
    std::vector<std::string> names;
    const Json list = Json::parse(body, nullptr, false);
    if (list.is_array())
        for (const Json& p : list) names.push_back(p["name"]);
    return names;
}
bool listed(const std::string& body, const std::string& name) {
    const auto names = namesOf(body);
    return std::find(names.begin(), names.end(), name) != names.end();
}


namespace fs = std::filesystem;

const std::string exe = DCTIMAGE_EXE;
const std::string examples = EXAMPLES_DIR;

// One lab process: started with its pictures, stopped by its pid.
class LabProcess {
public:
    // oneCpu: the lab on a single processor (its threads all share it), so
    // that its longest requests take long enough to be waited for.
    // files: the lab's limit of open descriptors (RLIMIT_NOFILE), when not 0.
    explicit LabProcess(const std::vector<std::string>& args, bool oneCpu = false, rlim_t files = 0) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The lab dies with the test, even one that crashes before it
            // could stop the lab itself.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            if (oneCpu) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
                sched_setaffinity(0, sizeof one, &one);
            }
            if (files != 0) {
                const rlimit limit{files, files};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            std::vector<const char*> argv{exe.c_str(), "--serve"};
            for (const std::string& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            execv(exe.c_str(), const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        line_ = readLine(out_, 20000);
        const auto colon = line_.rfind(':'), slash = line_.find('/', colon);
        if (colon != std::string::npos && slash != std::string::npos) port = std::stoi(line_.substr(colon + 1, slash - colon - 1));
        const auto at = line_.find("token=");
        if (at != std::string::npos) token = line_.substr(at + 6, 32);
    }
    ~LabProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    const std::string& firstLine() const { return line_; }
    // The processor time it has used, in seconds (user and system).
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(all.substr(all.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int k = 3; k <= 15 && fields >> field; ++k)
            if (k == 14 || k == 15) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    void signal(int sig) const { kill(pid_, sig); }
    // Its threads now.
    std::size_t threads() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) ++n;
        return n;
    }
    // Sends sig and waits (up to 60 s) for the end: the exit status, or 128 + signal.
    int stop(int sig = SIGTERM) {
        kill(pid_, sig);
        for (int i = 0; i < 6000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // What is left of standard output and standard error once it ended.
    std::string rest() { return drain(out_); }
    std::string errors() { return drain(err_); }
    int port = 0;
    std::string token;

private:
    static std::string readLine(int fd, int ms) {
        std::string line;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, ms) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    static std::string drain(int fd) {
        std::string all;
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 2000) > 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        return all;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool ended_ = false;
    std::string line_;
};

// A connection to the lab, from the loopback address `from` (another
// client of the same machine) when given.
int connectTo(int port, const char* from = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

struct Reply {
    int status = 0;
    std::string headers, body;
    bool has(const std::string& header) const { return headers.find(header) != std::string::npos; }
};

// Sends raw bytes, reads the answer until the server closes.
Reply httpExchange(int port, const std::string& raw, const char* from = nullptr) {
    Reply r;
    const int fd = connectTo(port, from);
    if (fd < 0) return r;
    for (std::size_t sent = 0; sent < raw.size();) {
        const ssize_t n = send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Up to the end of the body its Content-Length gives, or the close.
    std::string all;
    char buffer[65536];
    auto complete = [&all] {
        const auto end = all.find("\r\n\r\n"), length = all.find("Content-Length: ");
        return end != std::string::npos && length != std::string::npos && length < end &&
               all.size() >= end + 4 + std::stoul(all.substr(length + 16));
    };
    for (ssize_t n; !complete() && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    const auto end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
    r.status = std::stoi(all.substr(9, 3));
    r.headers = all.substr(0, end + 2);
    r.body = all.substr(end + 4);
    return r;
}

std::string request(int port, const std::string& method, const std::string& target, const std::string& extra = "",
                    const std::string& body = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: close\r\n" + extra +
           (body.empty() && method != "POST" ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           "\r\n" + body;
}

class Lab : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lab = new LabProcess({"--port", "0", examples + "/camera.png", examples + "/coffee.png", examples + "/rocket.jpg"});
    }
    static void TearDownTestSuite() {
        delete lab;
        lab = nullptr;
    }
    static Reply get(const std::string& target) {
        return httpExchange(lab->port, request(lab->port, "GET", target + (target.find('?') == std::string::npos ? "?" : "&") +
                                                              "token=" + lab->token));
    }
    static LabProcess* lab;
};
LabProcess* Lab::lab = nullptr;

TEST_F(Lab, StartsOnItsOwnAddressWithAToken) {
    ASSERT_GT(lab->port, 0) << lab->firstLine();
    EXPECT_EQ(lab->firstLine(), "http://127.0.0.1:" + std::to_string(lab->port) + "/?token=" + lab->token);
    EXPECT_EQ(lab->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const Reply pictures = get("/api/pictures");
    EXPECT_EQ(pictures.status, 200);
    EXPECT_EQ(pictures.body,
              "[{\"id\":1,\"name\":\"camera.png\",\"width\":512,\"height\":512,\"colour\":false,\"jpeg\":false},"
              "{\"id\":2,\"name\":\"coffee.png\",\"width\":600,\"height\":400,\"colour\":true,\"jpeg\":false},"
              "{\"id\":3,\"name\":\"rocket.jpg\",\"width\":640,\"height\":427,\"colour\":true,\"jpeg\":true,\"sampling\":\"444\"}]\n");
}

// Each endpoint against the command line run in the examples' folder (so
// that "file" is the same name), byte for byte.
TEST_F(Lab, EveryEndpointGivesTheCommandLinesBytes) {
    const std::string dir = makeTempDir();
    const struct {
        std::string target;               // the query, without the token
        std::vector<std::string> args;    // the command line's options
        std::string file;                 // the file it writes, or empty for standard output
    } cases[] = {
        {"/api/code?picture=1&q=7", {"--json", "-q", "7", "camera.png"}, ""},
        {"/api/code?picture=2&colour=420&standard=1&q=60", {"--json", "--colour", "420", "--standard", "-q", "60", "coffee.png"}, ""},
        {"/api/code?picture=3", {"--json", "rocket.jpg"}, ""},
        // Again in the same modes: from the sums the lab kept.
        {"/api/code?picture=1&q=0", {"--json", "-q", "0", "camera.png"}, ""},
        {"/api/code?picture=2&colour=420&q=3", {"--json", "--colour", "420", "-q", "3", "coffee.png"}, ""},
        {"/api/explain?picture=1&q=3&x=3&y=7", {"--json", "-q", "3", "--explain", "3,7", "camera.png"}, ""},
        {"/api/explain?picture=2&colour=422&q=2&x=5&y=4&component=Cb",
         {"--json", "--colour", "422", "-q", "2", "--explain", "5,4", "--component", "Cb", "coffee.png"}, ""},
        {"/api/block?picture=1&x=10&y=2", {"--block", "10,2", "camera.png"}, ""},
        {"/api/block?picture=2&colour=420&x=1&y=1&component=Cr",
         {"--block", "1,1", "--colour", "420", "--component", "Cr", "coffee.png"}, ""},
        {"/api/image?picture=1&q=9&kind=rebuilt", {"-q", "9", "-o", dir + "/out.png", "camera.png"}, "out.png"},
        {"/api/image?picture=1&q=60&kind=rebuilt", {"-q", "60", "-o", dir + "/out.png", "camera.png"}, "out.png"},
        {"/api/image?picture=2&colour=444&kind=rebuilt", {"--colour", "444", "-o", dir + "/out.png", "coffee.png"}, "out.png"},
        {"/api/image?picture=1&kind=error&gain=9", {"--gain", "9", "--diff", dir + "/out.png", "camera.png"}, "out.png"},
        {"/api/image?picture=2&colour=420&kind=error", {"--colour", "420", "--diff", dir + "/out.png", "coffee.png"}, "out.png"},
        {"/api/image?picture=1&kind=bits", {"--bitmap", dir + "/out.png", "camera.png"}, "out.png"},
        {"/api/image?picture=2&colour=420&kind=bits", {"--colour", "420", "--bitmap", dir + "/out.png", "coffee.png"}, "out.png"},
        {"/api/image?picture=2&colour=422&kind=Cb", {"--colour", "422", "--planes", dir + "/p", "coffee.png"}, "p-Cb.png"},
        {"/api/jpeg?picture=1&q=4", {"-q", "4", "--jpeg", dir + "/out.jpg", "camera.png"}, "out.jpg"},
        {"/api/jpeg?picture=2&colour=420&standard=1", {"--colour", "420", "--standard", "--jpeg", dir + "/out.jpg", "coffee.png"}, "out.jpg"},
        {"/api/inspect?picture=3", {"--inspect", "--json", "rocket.jpg"}, ""},
        {"/api/inspect?picture=3&format=text", {"--inspect", "rocket.jpg"}, ""},
        {"/api/code?picture=2&colour=422&q=8&format=text", {"--colour", "422", "-q", "8", "coffee.png"}, ""},
        {"/api/code?picture=3&q=30&standard=1&format=text", {"-q", "30", "--standard", "rocket.jpg"}, ""},
        // Tables made for the picture: the figures, a block's code words (from
        // the step's kept coding), the bits map and the .jpg.
        {"/api/code?picture=2&colour=420&q=8&optimize=1&format=text",
         {"--colour", "420", "-q", "8", "--optimize", "coffee.png"}, ""},
        {"/api/explain?picture=2&colour=420&q=8&optimize=1&x=3&y=2&component=Cr",
         {"--colour", "420", "-q", "8", "--optimize", "--json", "--explain", "3,2", "--component", "Cr", "coffee.png"}, ""},
        {"/api/explain?picture=1&q=3&optimize=1&x=4&y=2", {"-q", "3", "--optimize", "--json", "--explain", "4,2", "camera.png"}, ""},
        {"/api/code?picture=2&colour=420&q=4&decoded=1", {"--json", "--colour", "420", "-q", "4", "--decoded",
                                                          dir + "/decoded.png", "coffee.png"}, ""},
        {"/api/view?picture=2&colour=420&q=4&kind=decoded&x=0&y=0&w=600&h=400&scale=3",
         {"--colour", "420", "-q", "4", "--scale", "3", "--decoded", dir + "/out.png", "coffee.png"}, "out.png"},
        {"/api/inspect?picture=3&x=2&y=1&component=Cb", {"--inspect", "--json", "--explain", "2,1", "--component", "Cb", "rocket.jpg"}, ""},
        {"/api/explain?picture=2&colour=420&q=4&x=3&y=2&component=Cr&jpeg=1",
         {"--colour", "420", "-q", "4", "--json", "--explain", "3,2", "--component", "Cr", "--jpeg", dir + "/lab.jpg",
          "coffee.png"}, ""},
        {"/api/explain?picture=2&colour=422&q=3&x=4&y=2&component=Cb&keep=6",
         {"-q", "3", "--colour", "422", "--json", "--explain", "4,2", "--component", "Cb", "--keep", "6", "coffee.png"}, ""},
        {"/api/image?picture=1&kind=bits&optimize=1", {"--optimize", "--bitmap", dir + "/out.png", "camera.png"}, "out.png"},
        {"/api/jpeg?picture=2&colour=422&optimize=1", {"--colour", "422", "--optimize", "--jpeg", dir + "/out.jpg", "coffee.png"}, "out.jpg"},
        // A progressive file: its figures scan by scan, its .jpg, the picture
        // once scan 3 has arrived (a view).
        {"/api/code?picture=2&colour=420&q=6&progressive=1", {"--colour", "420", "-q", "6", "--progressive", "--json", "coffee.png"}, ""},
        {"/api/jpeg?picture=1&progressive=1", {"--progressive", "--jpeg", dir + "/out.jpg", "camera.png"}, "out.jpg"},
        {"/api/view?picture=2&colour=422&progressive=1&kind=scan&scan=3&x=10&y=20&w=301&h=99&scale=2",
         {"--colour", "422", "--progressive", "--crop", "10,20,301,99", "--scale", "2", "--scan-pictures", dir + "/p",
          "coffee.png"}, "p3.png"},
        {"/api/pixel?picture=2&x=100&y=50", {"--pixel", "100,50", "--json", "coffee.png"}, ""},
        {"/api/pixel?picture=1&x=511&y=0", {"--pixel", "511,0", "--json", "camera.png"}, ""},
        {"/api/image?kind=basis", {"--basis", dir + "/out.png"}, "out.png"},
        // Views: --crop and --scale, the rebuilt one from the sums the lab keeps.
        {"/api/view?picture=1&q=9&kind=rebuilt&x=10&y=20&w=300&h=200&scale=3",
         {"-q", "9", "--crop", "10,20,300,200", "--scale", "3", "-o", dir + "/out.png", "camera.png"}, "out.png"},
        {"/api/view?picture=2&colour=420&kind=Cb&x=11&y=5&w=301&h=99&scale=2",
         {"--colour", "420", "--crop", "11,5,301,99", "--scale", "2", "--planes", dir + "/p", "coffee.png"}, "p-Cb.png"},
        {"/api/view?picture=2&colour=422&kind=error&x=0&y=0&w=600&h=400&scale=7",
         {"--colour", "422", "--scale", "7", "--diff", dir + "/out.png", "coffee.png"}, "out.png"},
        {"/api/view?picture=1&kind=bits&x=5&y=5&w=100&h=100&scale=4",
         {"--crop", "5,5,100,100", "--scale", "4", "--bitmap", dir + "/out.png", "camera.png"}, "out.png"},
    };
    for (const auto& c : cases) {
        const ProgramRun cli = runProgramArgs(exe, c.args, "", examples);
        ASSERT_EQ(cli.status, 0) << c.target << cli.err;
        const Reply lab = get(c.target);
        EXPECT_EQ(lab.status, 200) << c.target << lab.body;
        EXPECT_EQ(lab.body, c.file.empty() ? cli.out : readFile(dir + "/" + c.file)) << c.target;
    }
    // Edited tables: steps= and chroma_steps= as --steps and --chroma-steps
    // files named steps.txt and chroma-steps.txt give them.
    std::string steps, chroma;
    for (int k = 0; k < 64; ++k) {
        steps += (k ? "," : "") + std::to_string(1 + k % 8 * 3 + k / 8);
        chroma += (k ? "," : "") + std::to_string(40 + k);
    }
    std::string stepsFile = steps, chromaFile = chroma;
    std::replace(stepsFile.begin(), stepsFile.end(), ',', ' ');
    std::replace(chromaFile.begin(), chromaFile.end(), ',', ' ');
    writeFile(dir + "/steps.txt", stepsFile);
    writeFile(dir + "/chroma-steps.txt", chromaFile);
    fs::copy_file(examples + "/coffee.png", dir + "/coffee.png", fs::copy_options::overwrite_existing);
    const ProgramRun edited = runProgramArgs(
        exe, {"--colour", "420", "--steps", "steps.txt", "--chroma-steps", "chroma-steps.txt", "coffee.png"}, "", dir);
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(get("/api/code?picture=2&colour=420&format=text&steps=" + steps + "&chroma_steps=" + chroma).body, edited.out);
    // From the sums the lab keeps, as the full run: a grey view with the edited table.
    fs::copy_file(examples + "/camera.png", dir + "/camera.png", fs::copy_options::overwrite_existing);
    ASSERT_EQ(runProgramArgs(exe, {"--steps", "steps.txt", "--scale", "2", "-o", "s.png", "camera.png"}, "", dir).status, 0);
    EXPECT_EQ(get("/api/view?picture=1&kind=rebuilt&x=0&y=0&w=512&h=512&scale=2&steps=" + steps).body,
              readFile(dir + "/s.png"));
    const Reply bad = get("/api/code?picture=1&steps=1,2,3");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("steps.txt"), std::string::npos) << bad.body;
    // A JPEG picture's own bytes; a PNG has none to give.
    EXPECT_EQ(get("/api/file?picture=3").body, readFile(examples + "/rocket.jpg"));
    EXPECT_EQ(get("/api/file?picture=1").status, 404);
    // The sweep: an array of the --sweep --json lines.
    const ProgramRun sweep = runProgramArgs(exe, {"--json", "--colour", "420", "--sweep", "0:3", "coffee.png"}, "", examples);
    std::string array = "[" + sweep.out + "]\n";
    for (std::size_t at; (at = array.find("}\n{")) != std::string::npos;) array.replace(at, 3, "},{");
    array.replace(array.rfind("}\n]"), 3, "}]");
    EXPECT_EQ(get("/api/sweep?picture=2&colour=420&from=0&to=3").body, array);
    // The original: the picture as read.
    const Reply original = get("/api/image?picture=1&kind=original");
    EXPECT_EQ(original.status, 200);
    EXPECT_TRUE(original.has("Content-Type: image/png"));
    EXPECT_EQ(original.body, encodePng(readPictureFile(examples + "/camera.png", 1, true)));
    // A view of it: each pixel the rounded mean of its 4 × 4, fewer at the edges.
    for (const char* name : {"camera.png", "coffee.png"}) {
        const Picture whole = readPictureFile(examples + "/" + name, 1, true);
        const Reply view = get(std::string("/api/view?picture=") + (name[1] == 'a' ? "1" : "2") +
                               "&kind=original&x=3&y=7&w=50&h=31&scale=4");
        ASSERT_EQ(view.status, 200) << view.body;
        const Picture v = readPictureBytes(view.body, "view.png", maxPixels, 1, true);
        ASSERT_EQ(v.width, 13);
        ASSERT_EQ(v.height, 8);
        const int channels = whole.rgb.empty() ? 1 : 3;
        for (int j = 0; j < v.height; ++j)
            for (int i = 0; i < v.width; ++i)
                for (int c = 0; c < channels; ++c) {
                    int sum = 0, n = 0;
                    for (int y = 7 + 4 * j; y < std::min(7 + 4 * j + 4, 7 + 31); ++y)
                        for (int x = 3 + 4 * i; x < std::min(3 + 4 * i + 4, 3 + 50); ++x, ++n)
                            sum += channels == 1 ? whole.at(x, y) : whole.rgb[3 * (y * whole.width + x) + c];
                    const int got = channels == 1 ? v.at(i, j) : v.rgb[3 * (j * v.width + i) + c];
                    ASSERT_EQ(got, (2 * sum + n) / (2 * n)) << name << " " << i << "," << j;
                }
    }
    fs::remove_all(dir);
}

// The error picture once scan 3 has arrived (the lab's kind=scan-error):
// 128 + gain (after - original), clamped, from the command line's picture
// after scan 3 and the original, sample by sample.
TEST_F(Lab, TheErrorAfterAScan) {
    const std::string dir = makeTempDir();
    const ProgramRun cli = runProgramArgs(exe, {"--colour", "422", "-q", "5", "--progressive", "--scan-pictures", dir + "/p",
                                                examples + "/coffee.png"});
    ASSERT_EQ(cli.status, 0) << cli.err;
    const Reply r = get("/api/image?picture=2&colour=422&q=5&progressive=1&kind=scan-error&scan=3&gain=6");
    ASSERT_EQ(r.status, 200) << r.body;
    const Picture error = readPictureBytes(r.body, "e.png", 1 << 20, 1, true);
    const Picture after = readPictureFile(dir + "/p3.png", 1, true), original = readPictureFile(examples + "/coffee.png", 1, true);
    ASSERT_EQ(error.rgb.size(), original.rgb.size());
    bool same = true;
    for (std::size_t i = 0; i < original.rgb.size(); ++i)
        same = same && error.rgb[i] == std::clamp(128 + 6 * (after.rgb[i] - original.rgb[i]), 0, 255);
    EXPECT_TRUE(same);
    fs::remove_all(dir);
}

// The scans' slider: after the first request of a progressive coding the
// lab keeps it, and answers the next ones (another scan, its error
// picture, the summary) without coding again; every answer is still the
// command line's: its summary, and its picture after each scan, in grey
// and in 4:2:0, the kept run's and a fresh one's alike.
TEST_F(Lab, TheScansSliderFromTheKeptRun) {
    const std::string dir = makeTempDir();
    for (const auto& [picture, colour, file] : {std::tuple{"1", "grey", "camera.png"}, std::tuple{"2", "420", "coffee.png"}}) {
        std::vector<std::string> args{"--json", "-q", "9", "--progressive", "--scan-pictures", dir + "/s"};
        if (std::string(colour) != "grey") args.insert(args.begin(), {"--colour", colour});
        args.push_back(file);
        const ProgramRun cli = runProgramArgs(exe, args, "", examples);  // the lab names its pictures by their file
        ASSERT_EQ(cli.status, 0) << cli.err;
        const std::string coding = std::string("picture=") + picture + "&colour=" + colour + "&q=9&progressive=1";
        const std::size_t scans = Json::parse(cli.out)["scans"].size();
        ASSERT_GT(scans, 5u);
        for (std::size_t s : {std::size_t{4}, std::size_t{1}, scans, std::size_t{4}}) {
            const Reply r = get("/api/image?" + coding + "&kind=scan&scan=" + std::to_string(s));
            ASSERT_EQ(r.status, 200) << r.body;
            const Picture lab = readPictureBytes(r.body, "s.png", 1 << 22, 1, true);
            const Picture want = readPictureFile(dir + "/s" + std::to_string(s) + ".png", 1, true);
            EXPECT_TRUE(lab.pixels == want.pixels && lab.rgb == want.rgb) << colour << " scan " << s;
            EXPECT_EQ(get("/api/code?" + coding).body, cli.out) << colour << " after scan " << s;
        }
        EXPECT_EQ(get("/api/image?" + coding + "&kind=scan&scan=" + std::to_string(scans + 1)).status, 400);
    }
    fs::remove_all(dir);
}

// Bad parameters get 400 and the command line's message; unknown pictures 404.
TEST_F(Lab, BadParametersAreTheCommandLinesErrors) {
    const struct {
        std::string target;
        int status;
        std::string error;
    } cases[] = {
        {"/api/code?picture=1&q=abc", 400, "q\u00a0: «\u202fabc\u202f» n'est pas un entier de 0 à 2\u202f184"},
        {"/api/code?picture=1&q=150&standard=1", 400, "-q 150\u00a0: avec --standard, la qualité va de 1 à 100"},
        {"/api/code?picture=1&colour=413", 400, "colour\u00a0: «\u202f413\u202f»\u00a0: attendu grey, 444, 422, 420, 440, 411 ou 410"},
        {"/api/explain?picture=1&x=64&y=0", 400, "--explain 64,0\u00a0: hors de l'image, qui a 64 × 64 blocs (de 0,0 à 63,63)"},
        {"/api/image?picture=1&kind=Y", 400, "--planes demande --colour 444, 422, 420, 440, 411 ou 410"},
        {"/api/view?picture=1&progressive=1&kind=scan&scan=7&x=0&y=0&w=8&h=8", 400, "scan 7\u00a0: le fichier a 6 passes"},
        {"/api/image?picture=1&kind=secret", 400, "kind\u00a0: «\u202fsecret\u202f»\u00a0: attendu original, rebuilt, error, bits, decoded, scan, scan-error, Y, Cb, Cr ou basis"},
        {"/api/inspect?picture=1", 400, "camera.png\u00a0: ce n'est pas un fichier JPEG (pas de marqueur SOI)"},
        {"/api/code?picture=99", 404, "picture 99\u00a0: image inconnue"},
        {"/api/block?picture=1&x=1073741823&y=0", 400, "--block 1073741823,0\u00a0: hors de l'image, qui a 64 × 64 blocs (de 0,0 à 63,63)"},
        {"/api/block?picture=1&x=1073741825&y=0", 400, "x\u00a0: «\u202f1073741825\u202f» n'est pas un entier de 0 à 1\u202f073\u202f741\u202f824"},
        {"/api/code", 400, "picture\u00a0: manquant (l'id de /api/pictures)"},
        // An empty table is a table with no numbers: never a file of the lab's folder.
        {"/api/code?picture=1&steps=", 400, "steps.txt\u00a0: 0 nombres au lieu de 64"},
        {"/api/code?picture=2&colour=420&chroma_steps=", 400, "chroma-steps.txt\u00a0: 0 nombres au lieu de 64"},
        // A region's end past every int: refused at once, not wrapped round.
        {"/api/view?picture=1&kind=original&x=1073741824&y=0&w=1073741824&h=1", 400,
         "--crop 1073741824,0,1073741824,1\u00a0: hors de l'image, qui a 512 × 512 pixels"},
        {"/api/view?picture=2&colour=420&kind=Cb&x=0&y=1073741824&w=1&h=1073741824", 400,
         "--crop 0,1073741824,1,1073741824\u00a0: hors de l'image, qui a 600 × 400 pixels"},
        {"/api/nothing", 404, "chemin inconnu\u00a0: /api/nothing"},
    };
    for (const auto& c : cases) {
        const Reply r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n") << c.target;
        EXPECT_TRUE(r.has("Content-Type: application/json")) << c.target;
    }
}

// The safety rules, one case each: the answer's status, and the headers
// every answer carries.
TEST_F(Lab, SafetyRules) {
    const int port = lab->port;
    const std::string token = lab->token, p = std::to_string(port);
    const std::string headers17k = "X-A: " + std::string(6000, 'a') + "\r\nX-B: " + std::string(6000, 'b') +
                                   "\r\nX-C: " + std::string(6000, 'c') + "\r\n";
    static const char garbage[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n";  // a TLS hello, then text
    const struct {
        const char* name;
        std::string raw;
        int status;
    } cases[] = {
        {"no token", request(port, "GET", "/api/pictures"), 403},
        {"wrong token", request(port, "GET", "/api/pictures?token=" + std::string(32, '0')), 403},
        {"token too short", request(port, "GET", "/api/pictures?token=" + token.substr(0, 31)), 403},
        {"bearer", request(port, "GET", "/api/pictures", "Authorization: Bearer " + token + "\r\n"), 200},
        {"bearer in lower case", request(port, "GET", "/api/pictures", "Authorization: bearer " + token + "\r\n"), 200},
        {"bearer and two spaces", request(port, "GET", "/api/pictures", "Authorization: Bearer  " + token + "\r\n"), 200},
        // No ambient credential: a cookie is no token.
        {"cookie", request(port, "GET", "/api/pictures", "Cookie: other=1; dctimage_lab=" + token + "\r\n"), 403},
        // A page of another site (another port of this host is one) gets nothing, token or not.
        {"same-site fetch", request(port, "GET", "/api/pictures?token=" + token, "Sec-Fetch-Site: same-site\r\n"), 403},
        {"cross-site fetch", request(port, "GET", "/api/pictures?token=" + token, "Sec-Fetch-Site: cross-site\r\n"), 403},
        {"own page's fetch", request(port, "GET", "/api/pictures?token=" + token, "Sec-Fetch-Site: same-origin\r\n"), 200},
        // The page itself opens from a link anywhere, without the token (it holds no data).
        {"page from a link", request(port, "GET", "/", "Sec-Fetch-Site: cross-site\r\n"), 200},
        {"page script", request(port, "GET", "/lab.js"), 200},
        {"foreign host", "GET /api/pictures?token=" + token + " HTTP/1.1\r\nHost: evil.example:" + p + "\r\nConnection: close\r\n\r\n", 421},
        {"rebinding without port", "GET /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 421},
        {"localhost", "GET /api/pictures?token=" + token + " HTTP/1.1\r\nHost: localhost:" + p + "\r\nConnection: close\r\n\r\n", 200},
        {"no host", "GET /api/pictures?token=" + token + " HTTP/1.1\r\nConnection: close\r\n\r\n", 421},
        {"traversal", request(port, "GET", "/../../etc/passwd?token=" + token), 404},
        {"encoded traversal", request(port, "GET", "/%2e%2e/%2E%2E/etc/passwd?token=" + token), 404},
        {"directory", request(port, "GET", "/api/?token=" + token), 404},
        {"wrong method", request(port, "DELETE", "/api/code?picture=1&token=" + token), 405},
        {"post to a get", request(port, "POST", "/api/code?picture=1&token=" + token, "", "x"), 405},
        {"headers over 16 KiB", request(port, "GET", "/api/pictures?token=" + token, headers17k), 431},
        {"body over 32 MiB", request(port, "POST", "/api/pictures?token=" + token, "", std::string((32 << 20) + 1, 'x')), 413},
        {"garbage", std::string(garbage, sizeof garbage - 1), 400},
        {"two hosts", "GET /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example:" + p +
                          "\r\nConnection: close\r\n\r\n", 400},
        {"two lengths", "POST /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                            "\r\nContent-Length: 3\r\nContent-Length: 4\r\nConnection: close\r\n\r\nabcd", 400},
        {"length over 32 MiB", "POST /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                                   "\r\nContent-Length: 33554433\r\nConnection: close\r\n\r\n", 413},
        {"négative length", "POST /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                                "\r\nContent-Length: -1\r\nConnection: close\r\n\r\n", 400},
        {"length 2^64", "POST /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                            "\r\nContent-Length: 18446744073709551616\r\nConnection: close\r\n\r\n", 400},
        {"post without a length", "POST /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                                      "\r\nConnection: close\r\n\r\n", 411},
        {"compressed body", request(port, "POST", "/api/pictures?token=" + token, "Content-Encoding: gzip\r\n", "x"), 415},
        // A body is read only for an upload with the token: any other is
        // answered at once, unread (its announced 1000 bytes never come).
        {"body on the page", request(port, "GET", "/", "Content-Length: 1000\r\n"), 413},
        {"body to nowhere", request(port, "POST", "/nowhere", "", "abcde"), 413},
        {"body on a question", request(port, "GET", "/api/status?token=" + token, "Content-Length: 1000\r\n"), 413},
        // A body whose end cannot be found is refused, not read as the next request.
        {"gzip framing", "POST /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                             "\r\nTransfer-Encoding: gzip\r\n\r\nGET /api/status?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                             p + "\r\nConnection: close\r\n\r\n", 400},
        {"chunked, then gzip", "POST /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                                   "\r\nTransfer-Encoding: chunked, gzip\r\nConnection: close\r\n\r\n", 400},
        {"chunked and a length", "POST /api/pictures?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                                     "\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\nConnection: close\r\n\r\n0\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const Reply r = httpExchange(port, c.raw);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.headers << r.body;
        // Every refusal at once, none after a timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
        if (r.status == 0) continue;
        for (const char* h : {"Content-Security-Policy: default-src 'self'", "X-Content-Type-Options: nosniff",
                              "Referrer-Policy: no-referrer", "X-Frame-Options: DENY"})
            EXPECT_TRUE(r.has(h)) << c.name << ": " << h << "\n" << r.headers;
        if (c.status == 405) {
            EXPECT_TRUE(r.has("Allow: GET, HEAD")) << r.headers;
        }
        if (c.status >= 400) {
            const Json error = Json::parse(r.body, nullptr, false);
            EXPECT_TRUE(error.is_object() && error["error"].is_string()) << c.name << r.body;
        }
    }
    // The page sets no cookie: the token stays in the tab that opened it.
    const Reply page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.has("Set-Cookie")) << page.headers;
    // A client that sends nothing is dropped after 10 s; so is one whose
    // head trickles in, a line a second: the 10 s are for the whole head.
    auto trickle = std::async(std::launch::async, [port] {
        const int fd = connectTo(port);
        const std::string start = "GET /api/pictures HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 30; ++k) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) > 0) break;  // closed by the lab
            const std::string line = "X-Slow-" + std::to_string(k) + ": 1\r\n";
            if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) <= 0) break;
        }
        close(fd);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    const auto start = std::chrono::steady_clock::now();
    const int silent = connectTo(port);
    ASSERT_GE(silent, 0);
    char byte;
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0);
    close(silent);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(waited, 9.0);
    EXPECT_LT(waited, 25.0);
    const double trickled = trickle.get();
    EXPECT_GT(trickled, 8.0);
    EXPECT_LT(trickled, 15.0);
}

// Two requests in one write are both answered, in order.
TEST_F(Lab, PipelinedRequests) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(lab->port) + "\r\n";
    const std::string two = "GET /api/grids?picture=1&token=" + lab->token + " HTTP/1.1\r\n" + host + "\r\n" +
                            "GET /api/pictures?token=" + lab->token + " HTTP/1.1\r\n" + host +
                            "Connection: close\r\n\r\n";
    const int fd = connectTo(lab->port);
    ASSERT_GE(fd, 0);
    send(fd, two.data(), two.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[65536];
    const auto start = std::chrono::steady_clock::now();
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    const auto second = all.find("HTTP/1.1 200", 1);
    EXPECT_EQ(all.rfind("HTTP/1.1 200", 0), 0u) << all;
    ASSERT_NE(second, std::string::npos) << all;
    EXPECT_TRUE(Json::parse(all.substr(all.find("\r\n\r\n") + 4, all.find("HTTP/1.1 200", 1) - all.find("\r\n\r\n") - 4),
                            nullptr, false).contains("grey")) << all;
    EXPECT_TRUE(listed(all.substr(all.find("\r\n\r\n", second) + 4), "camera.png")) << all;
}

// A client that asks before it sends its body (Expect: 100-continue, as
// curl does for large ones) is told to go on once its head is accepted,
// and refused at once when it is not.
TEST_F(Lab, ExpectContinue) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(lab->port) + "\r\n";
    const std::string body = readFile(examples + "/camera.png");
    for (const bool withToken : {true, false}) {
        const int fd = connectTo(lab->port);
        ASSERT_GE(fd, 0);
        const std::string head = "POST /api/pictures?name=asked.png" + (withToken ? "&token=" + lab->token : "") +
                                 " HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(body.size()) +
                                 "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n";
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);  // before any byte of the body
        const std::string first(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (withToken) {
            EXPECT_EQ(first, "HTTP/1.1 100 Continue\r\n\r\n");
            send(fd, body.data(), body.size(), MSG_NOSIGNAL);
            std::string all;
            for (ssize_t m; (m = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(m));
            EXPECT_EQ(all.rfind("HTTP/1.1 201", 0), 0u) << all;
            EXPECT_EQ(Json::parse(all.substr(all.find("\r\n\r\n") + 4), nullptr, false)["name"], "asked.png") << all;
        } else {
            EXPECT_EQ(first.rfind("HTTP/1.1 403", 0), 0u) << first;
        }
        close(fd);
    }
}

// Uploads: a picture is added and coded like the others; a file the
// command line refuses gets 400 and its very message.
TEST_F(Lab, UploadsAndTheCommandLinesRefusals) {
    const std::string dir = makeTempDir();
    auto upload = [&](const std::string& name, const std::string& bytes) {
        return httpExchange(lab->port, request(lab->port, "POST", "/api/pictures?name=" + name + "&token=" + lab->token,
                                           "Content-Type: application/x-www-form-urlencoded\r\n", bytes));
    };
    const Reply ok = upload("edge.pgm", "P5 16 8 255\n" + std::string(64, '\x10') + std::string(64, '\xf0'));
    EXPECT_EQ(ok.status, 201) << ok.body;
    const Json entry = Json::parse(ok.body);
    EXPECT_EQ(entry, (Json{{"id", entry["id"]}, {"name", "edge.pgm"}, {"width", 16}, {"height", 8}, {"colour", false},
                           {"jpeg", false}})) << ok.body;
    const std::string id = std::to_string(entry["id"].get<int>());
    writeFile(dir + "/edge.pgm", "P5 16 8 255\n" + std::string(64, '\x10') + std::string(64, '\xf0'));
    EXPECT_EQ(get("/api/code?picture=" + id + "&q=1").body, runProgramArgs(exe, {"--json", "-q", "1", "edge.pgm"}, "", dir).out);

    const std::string jpeg = readFile(examples + "/rocket.jpg");
    const auto sof = jpeg.find("\xFF\xC0");
    std::string lossless = jpeg, twelve = jpeg;
    lossless[sof + 1] = static_cast<char>(0xC3);
    twelve[sof + 4] = 12;
    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"unknown.bin", "neither PNG nor anything"},
        {"short.png", readFile(examples + "/camera.png").substr(0, 5000)},
        {"lossless.jpg", lossless},
        {"twelve.jpg", twelve},
        {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2)},
        {"bad.pgm", "P5 4 4 255\n" + std::string(3, 'x')},
        {"bad.txt", "1 2 3"},
    };
    for (const auto& r : refused) {
        writeFile(dir + "/" + r.name, r.bytes);
        const ProgramRun cli = runProgramArgs(exe, {r.name}, "", dir);
        ASSERT_EQ(cli.status, 1) << r.name;
        const std::string message = cli.err.substr(10, cli.err.size() - 11);  // without "dctimage: " and the newline
        const Reply lab = upload(r.name, r.bytes);
        EXPECT_EQ(lab.status, 400) << r.name;
        std::string expected;
        for (char ch : message) expected += ch == '"' ? "\\\"" : std::string(1, ch);
        EXPECT_EQ(lab.body, "{\"error\":\"" + expected + "\"}\n") << r.name;
    }
    // A picture of EXIF orientation 6 (an APP1 with one TIFF entry): the page is told, to turn its panes.
    const std::string tiff("MM\x00\x2A\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00", 26);
    const Reply turned = upload("turned.jpg", jpeg.substr(0, 2) + std::string("\xFF\xE1\x00\x22", 4) + std::string("Exif\0\0", 6) + tiff + jpeg.substr(2));
    EXPECT_EQ(turned.status, 201) << turned.body;
    const Json turnedEntry = Json::parse(turned.body);
    EXPECT_EQ(turnedEntry["jpeg"], true) << turned.body;
    EXPECT_EQ(turnedEntry["orientation"], 6) << turned.body;
    // Past the lab's own limit of 2^26 pixels, before anything that size is made.
    const Reply big = upload("big.pgm", "P5 8193 8192 255\n");
    EXPECT_EQ(big.status, 400);
    EXPECT_NE(big.body.find("image trop grande"), std::string::npos) << big.body;
    EXPECT_EQ(upload("empty.png", "").status, 400);
    fs::remove_all(dir);
}

// A JPEG upload is coded in its own sampling, whatever its factors: the
// page's default mode, so that its coded and stored blocks are the same.
TEST(LabUploads, AJpegIsCodedInItsOwnSampling) {
    const std::string dir = makeTempDir();
    LabProcess lab({"--port", "0", examples + "/camera.png"});
    ASSERT_GT(lab.port, 0);
    for (const auto& [mode, name] : {std::pair{"440", "tall.jpg"}, std::pair{"411", "wide.jpg"}, std::pair{"410", "wider.jpg"}}) {
        ASSERT_EQ(runProgramArgs(exe, {"--colour", mode, "-q", "5", "--jpeg", dir + "/" + name, examples + "/coffee.png"}).status, 0);
        const Reply r = httpExchange(lab.port, request(lab.port, "POST", std::string("/api/pictures?name=") + name + "&token=" + lab.token,
                                                  "", readFile(dir + "/" + name)));
        ASSERT_EQ(r.status, 201) << r.body;
        EXPECT_NE(r.body.find(std::string("\"sampling\":\"") + mode + "\""), std::string::npos) << r.body;
    }
    fs::remove_all(dir);
    EXPECT_EQ(lab.stop(), 0);
}

// At most 16 uploads are kept: the oldest goes first.
TEST(LabUploads, TheOldestIsDropped) {
    LabProcess lab({"--port", "0", examples + "/camera.png"});
    ASSERT_GT(lab.port, 0);
    for (int k = 0; k < 17; ++k) {
        const Reply r = httpExchange(lab.port, request(lab.port, "POST", "/api/pictures?name=u" + std::to_string(k) + ".pgm&token=" + lab.token,
                                                  "", "P5 8 8 255\n" + std::string(64, static_cast<char>(k))));
        ASSERT_EQ(r.status, 201);
    }
    const Reply list = httpExchange(lab.port, request(lab.port, "GET", "/api/pictures?token=" + lab.token));
    EXPECT_FALSE(listed(list.body, "u0.pgm"));
    EXPECT_TRUE(listed(list.body, "camera.png"));
    EXPECT_TRUE(listed(list.body, "u1.pgm"));
    EXPECT_TRUE(listed(list.body, "u16.pgm"));
    EXPECT_EQ(lab.stop(), 0);
}

// SIGTERM: no new requests, the one in flight answered in full, one line, status 0.
TEST(LabStop, SigtermFinishesTheRequestInFlight) {
    LabProcess lab({"--port", "0", examples + "/coffee.png"});
    ASSERT_GT(lab.port, 0);
    auto slow = std::async(std::launch::async, [&] {
        return httpExchange(lab.port, request(lab.port, "GET", "/api/sweep?picture=1&colour=444&from=0&to=100&token=" + lab.token));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(lab.stop(SIGTERM), 0);
    const Reply r = slow.get();
    EXPECT_EQ(r.status, 200);
    const Json sweep = Json::parse(r.body, nullptr, false);
    ASSERT_TRUE(sweep.is_array()) << r.body.substr(0, 200);
    EXPECT_EQ(sweep.size(), 101u);
    for (const Json& point : sweep) EXPECT_TRUE(point.contains("file"));
    EXPECT_EQ(lab.rest(), "Laboratoire arrêté.\n");
}

TEST(LabStart, PortInUseAndDefaults) {
    LabProcess first({"--port", "0"});
    ASSERT_GT(first.port, 0);
    // None given: the examples' camera.png.
    const Reply list = httpExchange(first.port, request(first.port, "GET", "/api/pictures?token=" + first.token));
    EXPECT_EQ(list.body, "[{\"id\":1,\"name\":\"camera.png\",\"width\":512,\"height\":512,\"colour\":false,\"jpeg\":false}]\n");
    const ProgramRun second = runProgramArgs(exe, {"--serve", "--port", std::to_string(first.port)});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("--port 0 en prend un libre"), std::string::npos) << second.err;
    const ProgramRun unreadable = runProgramArgs(exe, {"--serve", "--port", "0", "/nonexistent.png"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.err, "dctimage: /nonexistent.png\u00a0: fichier ou dossier introuvable\n");
    const ProgramRun mixed = runProgramArgs(exe, {"--serve", "-q", "3"});
    EXPECT_EQ(mixed.status, 2);
    const ProgramRun portAlone = runProgramArgs(exe, {"--port", "9", "x.png"});
    EXPECT_EQ(portAlone.status, 2);
    EXPECT_EQ(portAlone.err, "dctimage: --port et --bind demandent --serve\n");
    // Elsewhere than the loopback: a warning, and an address that works
    // (one of the machine's own), which Host may name.
    LabProcess any({"--port", "0", "--bind", "0.0.0.0"});
    ASSERT_GT(any.port, 0) << any.firstLine();
    EXPECT_EQ(any.firstLine().find("0.0.0.0"), std::string::npos) << any.firstLine();
    const std::string printed = any.firstLine().substr(7, any.firstLine().find('/', 7) - 7);
    const Reply there = httpExchange(any.port, "GET /api/pictures?token=" + any.token + " HTTP/1.1\r\nHost: " + printed +
                                                   "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(there.status, 200) << printed;
    EXPECT_EQ(any.stop(), 0);
    const ProgramRun foreign = runProgramArgs(exe, {"--serve", "--port", "0", "--bind", "192.0.2.1"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err, "dctimage: --bind 192.0.2.1\u00a0: cette adresse n'est celle d'aucune interface de cette machine\n");
    const ProgramRun badBind = runProgramArgs(exe, {"--serve", "--port", "0", "--bind", "300.1.1.1"});
    EXPECT_EQ(badBind.status, 2);
    EXPECT_EQ(badBind.err, "dctimage: --bind 300.1.1.1\u00a0: ce n'est pas une adresse IP (127.0.0.1, 0.0.0.0, ::1…)\n");
    EXPECT_NE(any.errors().find("quiconque atteint cette adresse et connaît le jeton peut s'en servir"), std::string::npos);
    EXPECT_EQ(first.stop(SIGINT), 0);
}

// A grey PGM of w x h pixels, a pattern that k changes.
std::string pgm(int w, int h, int k = 0) {
    std::string p = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p += static_cast<char>((x * 7 + y * 13 + k * 31 + (x * y) % 17) & 255);
    return p;
}

// A field of /api/status, a whole number.
std::uint64_t statusField(const LabProcess& lab, const std::string& field) {
    const Reply r = httpExchange(lab.port, request(lab.port, "GET", "/api/status?token=" + lab.token));
    const Json j = Json::parse(r.body, nullptr, false);
    return j.contains(field) ? j[field].get<std::uint64_t>() : ~std::uint64_t{0};
}

std::string uploadedId(const Reply& r) { return std::to_string(Json::parse(r.body)["id"].get<int>()); }

Reply uploadTo(const LabProcess& lab, const std::string& name, const std::string& bytes, const char* from = nullptr) {
    return httpExchange(lab.port, request(lab.port, "POST", "/api/pictures?name=" + name + "&token=" + lab.token, "", bytes),
                        from);
}

// A request left running on its own connection: a long sweep, until close().
class Pending {
public:
    Pending(const LabProcess& lab, const std::string& target) : fd_(connectTo(lab.port)) {
        const std::string raw = request(lab.port, "GET", target + "&token=" + lab.token);
        send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL);
    }
    ~Pending() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Waits (up to `limit`) for the lab to have no request at work but the
// one that asks.
bool idleWithin(const LabProcess& lab, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (statusField(lab, "working") == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// At 256 connections, a new one closes the connection that has waited
// longest for its next request, and is served at once.
TEST(LabLimits, TheConnectionCapClosesTheLongestWaiting) {
    LabProcess lab({"--port", "0", examples + "/camera.png"});
    ASSERT_GT(lab.port, 0);
    std::vector<int> silent;
    for (int k = 0; k < 300; ++k) silent.push_back(connectTo(lab.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    const Reply r = httpExchange(lab.port, request(lab.port, "GET", "/api/pictures?token=" + lab.token));
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int closed = 0;
    for (int fd : silent) {
        char byte;
        if (recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++closed;
        close(fd);
    }
    EXPECT_GE(closed, 300 + 1 - 256);
    EXPECT_EQ(lab.stop(), 0);
}

// Everything a client sends until the lab closes: the answers to a head
// that the lab may refuse, its bytes read as anything but one request.
std::string untilClosed(int port, const std::string& raw, bool halfClose = false) {
    const int fd = connectTo(port);
    send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    if (halfClose) shutdown(fd, SHUT_WR);
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return all;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Nothing another user of the machine sends without the token keeps the
// teacher out: 300 slow bodies are answered at once, unread; at the cap,
// connections that never showed the token go before the teacher's idle
// one; a body framed by gzip is one refusal, not two requests.
TEST(LabLimits, NoTokenLocksTheTeacherOut) {
    LabProcess lab({"--port", "0", examples + "/camera.png"});
    ASSERT_GT(lab.port, 0);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(lab.port) + "\r\n";
    // The teacher's connection, kept alive, the token shown once.
    const int teacher = connectTo(lab.port);
    const std::string status = "GET /api/status?token=" + lab.token + " HTTP/1.1\r\n" + host + "\r\n";
    auto ask = [&](int fd) {
        send(fd, status.data(), status.size(), MSG_NOSIGNAL);
        std::string got;
        char buffer[4096];
        for (ssize_t n; got.find("}\n") == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        return got.rfind("HTTP/1.1 200", 0) == 0;
    };
    ASSERT_TRUE(ask(teacher));
    std::vector<int> slow;
    for (int k = 0; k < 300; ++k) {
        slow.push_back(connectTo(lab.port));
        const std::string head = "GET / HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\nx";
        send(slow.back(), head.data(), head.size(), MSG_NOSIGNAL);
    }
    std::vector<int> silent;
    for (int k = 0; k < 300; ++k) silent.push_back(connectTo(lab.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    const Reply fresh = httpExchange(lab.port, request(lab.port, "GET", "/api/status?token=" + lab.token));
    EXPECT_EQ(fresh.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(ask(teacher)) << "the teacher's idle connection was closed before theirs";
    int refused = 0;
    for (int fd : slow) {
        char buffer[64] = {};
        if (recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT) > 0 && std::string(buffer).rfind("HTTP/1.1 413", 0) == 0) ++refused;
        close(fd);
    }
    EXPECT_GE(refused, 256);
    for (int fd : silent) close(fd);
    close(teacher);
    const std::string smuggled = untilClosed(lab.port, "POST /api/pictures?token=" + lab.token + " HTTP/1.1\r\n" + host +
                                                           "Transfer-Encoding: gzip\r\n\r\nGET /api/status?token=" +
                                                           lab.token + " HTTP/1.1\r\n" + host + "\r\n");
    EXPECT_EQ(smuggled.rfind("HTTP/1.1 400", 0), 0u) << smuggled;
    EXPECT_EQ(countOf(smuggled, "HTTP/1.1 "), 1u) << smuggled;
    EXPECT_EQ(lab.stop(), 0);
}

// Out of descriptors, the lab sheds the connections without the token and
// waits before it accepts again: no loop burning a processor, and the
// teacher served.
TEST(LabLimits, OutOfDescriptors) {
    LabProcess lab({"--port", "0", examples + "/camera.png"}, false, 64);
    ASSERT_GT(lab.port, 0);
    std::vector<int> flood;
    for (int k = 0; k < 200; ++k) flood.push_back(connectTo(lab.port));
    const double before = lab.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(lab.cpuSeconds() - before, 0.5);
    const Reply r = httpExchange(lab.port, request(lab.port, "GET", "/api/status?token=" + lab.token));
    EXPECT_EQ(r.status, 200);
    for (int fd : flood) close(fd);
    EXPECT_EQ(lab.stop(), 0);
}

// A client that half-closes once its request is sent (its side shut, its
// answer still awaited) gets its answer: an interim 102, then the work's.
TEST(LabLimits, AHalfClosedClientIsAnswered) {
    LabProcess lab({"--port", "0", examples + "/camera.png"}, true);
    ASSERT_GT(lab.port, 0);
    const std::string all = untilClosed(lab.port, request(lab.port, "GET", "/api/sweep?picture=1&from=0&to=300&token=" + lab.token), true);
    const auto final = all.find("HTTP/1.1 200");
    ASSERT_NE(final, std::string::npos) << all.substr(0, 300);
    EXPECT_TRUE(final == 0 || all.rfind("HTTP/1.1 102 Processing\r\n\r\n", 0) == 0) << all.substr(0, 300);
    EXPECT_EQ(lab.stop(), 0);
}

// Waiting for the memory holds no worker, and the lab's quick answers
// never queue behind heavy work: with more sweeps waiting for the budget
// than there are workers, the status and a small coding are answered.
TEST(LabLimits, WaitingForMemoryHoldsNoWorker) {
    LabProcess lab({"--port", "0", "--memory", "64", examples + "/camera.png"});
    ASSERT_GT(lab.port, 0);
    std::string noise = "P6 1000 1000 255\n";  // 24 MB of work in colour: one sweep at a time in 32 MiB
    std::mt19937 rng(9);
    for (int i = 0; i < 3 * 1000 * 1000; ++i) noise += static_cast<char>(rng() & 255);
    const Reply up = uploadTo(lab, "noise.ppm", noise);
    ASSERT_EQ(up.status, 201) << up.body;
    {
        std::vector<std::unique_ptr<Pending>> sweeps;
        for (int k = 0; k < 40; ++k)
            sweeps.push_back(std::make_unique<Pending>(lab, "/api/sweep?picture=" + uploadedId(up) + "&colour=444&from=0&to=2184"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(httpExchange(lab.port, request(lab.port, "GET", "/api/status?token=" + lab.token)).status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        start = std::chrono::steady_clock::now();
        const Reply small = httpExchange(lab.port, request(lab.port, "GET", "/api/block?picture=1&x=3&y=3&token=" + lab.token));
        EXPECT_EQ(small.status, 200) << small.body;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    EXPECT_TRUE(idleWithin(lab, std::chrono::milliseconds(3000))) << httpExchange(lab.port, request(lab.port, "GET", "/api/status?token=" + lab.token)).body;
    EXPECT_EQ(lab.stop(), 0);
}

// A file of several scans: its scan view stops once its client has gone,
// and its work counts a pass a scan.
TEST(LabLimits, AbandonedScansStop) {
    LabProcess lab({"--port", "0", examples + "/camera.png"}, true);
    ASSERT_GT(lab.port, 0);
    // On one processor: about 1,2 s of coding, then 4 s of scans, each
    // about 0,4 s.
    const Reply textured = uploadTo(lab, "textured.pgm", pgm(4096, 4096, 5));
    ASSERT_EQ(textured.status, 201) << textured.body;
    const std::string id = uploadedId(textured);
    {
        Pending view(lab, "/api/view?picture=" + id + "&colour=444&progressive=1&kind=scan&scan=10&x=0&y=0&w=4096&h=4096&scale=8");
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        EXPECT_EQ(statusField(lab, "working"), 2u);
    }
    EXPECT_TRUE(idleWithin(lab, std::chrono::milliseconds(1500)));
    EXPECT_EQ(lab.stop(), 0);
}

// A request whose client has gone stops; the work of one request is bounded.
TEST(LabLimits, AbandonedWorkStopsAndWorkIsBounded) {
    // On one processor, a sweep of 2185 qualities of a textured megapixel
    // lasts far longer than the half second the client waits.
    LabProcess lab({"--port", "0", examples + "/camera.png"}, true);
    ASSERT_GT(lab.port, 0);
    const Reply textured = uploadTo(lab, "textured.pgm", pgm(1024, 1024, 3));
    ASSERT_EQ(textured.status, 201) << textured.body;
    {
        Pending sweep(lab, "/api/sweep?picture=" + uploadedId(textured) + "&from=0&to=2184");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(statusField(lab, "working"), 2u);  // the sweep, and the question
    }
    EXPECT_TRUE(idleWithin(lab, std::chrono::milliseconds(2000)));
    // 2187 passes of 65 536 blocks: past the bound of a curve of 61 qualities on 48 megapixels.
    const Reply big = uploadTo(lab, "big.pgm", pgm(2048, 2048));
    ASSERT_EQ(big.status, 201) << big.body;
    const Reply refused = httpExchange(lab.port, request(lab.port, "GET", "/api/sweep?picture=" + uploadedId(big) +
                                                                          "&from=0&to=2184&token=" + lab.token));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("trop de calcul pour une requête"), std::string::npos) << refused.body;
    EXPECT_EQ(lab.stop(), 0);
}

// The memory of the work: a request that cannot have its share in 5 s is
// answered 503; an upload that could never fit, 413 before it is read.
TEST(LabLimits, TheMemoryBudget) {
    // 160 MiB: a quarter for the pictures, a quarter for the sums kept,
    // 80 MiB for the work.
    LabProcess lab({"--port", "0", "--memory", "160", examples + "/camera.png"}, true);
    ASSERT_GT(lab.port, 0);
    std::string noise = "P5 1500 1500 255\n";  // noise: every quality has coefficients to code
    std::mt19937 rng(5);
    for (int i = 0; i < 1500 * 1500; ++i) noise += static_cast<char>(rng() & 255);
    const Reply up = uploadTo(lab, "mid.pgm", noise);
    ASSERT_EQ(up.status, 201) << up.body;
    const std::string id = uploadedId(up);
    {
        // A sweep of noise in 4:2:0, long enough to hold its share (35
        // bytes a pixel, 79 MB) past the 5 s the next request may wait.
        Pending sweep(lab, "/api/sweep?picture=" + id + "&colour=420&from=0&to=2184");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A coding in grey, 14 bytes a pixel: it fits alone, not beside the sweep.
        const Reply busy = httpExchange(lab.port, request(lab.port, "GET", "/api/code?picture=" + id + "&token=" + lab.token));
        EXPECT_EQ(busy.status, 503) << busy.body;
        // One in 4:4:4, 46 bytes a pixel, could never fit: refused at once,
        // not run for want of anything else running.
        const auto asked = std::chrono::steady_clock::now();
        const Reply never = httpExchange(lab.port, request(lab.port, "GET", "/api/code?picture=" + id + "&colour=444&token=" + lab.token));
        EXPECT_EQ(never.status, 413) << never.body;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        EXPECT_NE(never.body.find("trop grande pour la mémoire du laboratoire (1\u202f500 × 1\u202f500 pixels)"), std::string::npos);
    }
    EXPECT_TRUE(idleWithin(lab, std::chrono::milliseconds(2000)));
    const Reply alone = httpExchange(lab.port, request(lab.port, "GET", "/api/code?picture=" + id + "&colour=444&token=" + lab.token));
    EXPECT_EQ(alone.status, 413) << alone.body;
    EXPECT_TRUE(idleWithin(lab, std::chrono::milliseconds(2000)));
    const Reply huge = uploadTo(lab, "huge.pgm", "P5 4000 3000 255\n");
    EXPECT_EQ(huge.status, 413) << huge.body;
    EXPECT_NE(huge.body.find("trop grande pour la mémoire du laboratoire (4\u202f000 × 3\u202f000 pixels)"), std::string::npos);
    EXPECT_EQ(lab.stop(), 0);
}

// --serve -j N: the lab's threads obey it (its workers, each request's
// threads); without it, the lab takes the machine's cores.
TEST(LabLimits, ThreadsAsAsked) {
    LabProcess one({"--port", "0", "-j", "1", examples + "/camera.png"});
    ASSERT_GT(one.port, 0) << "--serve -j 1 refused";
    EXPECT_EQ(httpExchange(one.port, request(one.port, "GET", "/api/code?picture=1&token=" + one.token)).status, 200);
    // The main thread, the second I/O thread, a worker, a quick one, a light one.
    EXPECT_LE(one.threads(), 5u);
    EXPECT_EQ(one.stop(), 0);
}

// The sums (and each mode's last coding from them) are kept while all
// they hold is at most a quarter of the lab's memory.
TEST(LabLimits, TheSumsKept) {
    LabProcess lab({"--port", "0", "--memory", "128", examples + "/camera.png"});
    ASSERT_GT(lab.port, 0);
    auto code = [&](const std::string& id) {
        return httpExchange(lab.port, request(lab.port, "GET", "/api/code?picture=" + id + "&q=3&token=" + lab.token)).status;
    };
    // The sums: 8 bytes a pixel (padded to whole blocks), and 12 bytes of
    // moments a block.
    const std::uint64_t camera = 512u * 512u * 8u + 64u * 64u * 12u;
    EXPECT_EQ(statusField(lab, "sums_bytes"), 0u);
    EXPECT_EQ(code("1"), 200);
    EXPECT_EQ(statusField(lab, "sums_bytes"), camera);
    EXPECT_EQ(statusField(lab, "coding_bytes"), 512u * 512u);  // the step's rebuilt picture, which its views share
    EXPECT_EQ(code("1"), 200);
    EXPECT_EQ(statusField(lab, "sums_bytes"), camera);
    const Reply wide = uploadTo(lab, "wide.pgm", pgm(2300, 2000));  // sums of 37 MB: over a quarter of 128 MiB
    ASSERT_EQ(wide.status, 201);
    EXPECT_EQ(code(uploadedId(wide)), 200);
    EXPECT_EQ(statusField(lab, "sums_bytes"), camera);
    const Reply first = uploadTo(lab, "a.pgm", pgm(1550, 1550, 1)), second = uploadTo(lab, "b.pgm", pgm(1550, 1550, 2));
    ASSERT_EQ(first.status, 201);
    ASSERT_EQ(second.status, 201);
    EXPECT_EQ(code(uploadedId(first)), 200);
    const std::uint64_t withFirst = camera + 1552u * 1552u * 8u + 194u * 194u * 12u;
    EXPECT_EQ(statusField(lab, "sums_bytes"), withFirst);
    EXPECT_EQ(code(uploadedId(second)), 200);  // past 32 MiB: made for the request, not kept
    EXPECT_EQ(statusField(lab, "sums_bytes"), withFirst);
    EXPECT_EQ(lab.stop(), 0);
}

// Two clients of one lab (a class on one machine): each sees its own
// uploads, and its uploads push out only its own.
TEST(LabUploads, EachClientsUploadsStayApart) {
    LabProcess lab({"--port", "0", examples + "/camera.png"});
    ASSERT_GT(lab.port, 0);
    const Reply other = uploadTo(lab, "theirs.pgm", pgm(8, 8), "127.0.0.2");
    ASSERT_EQ(other.status, 201) << other.body;
    for (int k = 0; k < 17; ++k) ASSERT_EQ(uploadTo(lab, "u" + std::to_string(k) + ".pgm", pgm(8, 8, k)).status, 201);
    const Reply mine = httpExchange(lab.port, request(lab.port, "GET", "/api/pictures?token=" + lab.token));
    const Reply theirs = httpExchange(lab.port, request(lab.port, "GET", "/api/pictures?token=" + lab.token), "127.0.0.2");
    EXPECT_FALSE(listed(mine.body, "theirs.pgm"));
    EXPECT_FALSE(listed(mine.body, "u0.pgm"));
    EXPECT_TRUE(listed(mine.body, "u16.pgm"));
    EXPECT_TRUE(listed(theirs.body, "theirs.pgm"));
    EXPECT_TRUE(listed(theirs.body, "camera.png"));
    EXPECT_FALSE(listed(theirs.body, "u16.pgm"));
    const Reply peek = httpExchange(lab.port, request(lab.port, "GET", "/api/code?picture=" + uploadedId(other) + "&token=" + lab.token));
    EXPECT_EQ(peek.status, 404);
    EXPECT_EQ(lab.stop(), 0);
}

// A second signal ends the lab at once, its work abandoned; after a first
// one alone, the work in flight has 15 s.
TEST(LabStop, ASecondSignalEndsAtOnce) {
    for (bool twice : {true, false}) {
        LabProcess lab({"--port", "0", examples + "/camera.png"});
        ASSERT_GT(lab.port, 0);
        Pending sweep(lab, "/api/sweep?picture=1&from=0&to=2184");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        if (twice) {
            lab.signal(SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(lab.stop(twice ? SIGINT : SIGTERM), 0);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (twice)
            EXPECT_LT(took, 1.5);
        else
            EXPECT_LT(took, 20.0);
        EXPECT_EQ(lab.rest(), "Laboratoire arrêté.\n");
    }
}

}  // namespace
