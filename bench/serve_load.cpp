// Load on the lab, as a class of learners moving sliders: CLIENTS clients,
// each asking /api/code and then /api/image?kind=rebuilt of one picture at
// a random quality 0..60, one request after the other, for SECONDS seconds.
// Prints requests per second, the 50th and 99th percentile latency, and the
// errors (any answer but 200, or no answer).
//   usage: bench_serve PORT TOKEN PICTURE_ID CLIENTS SECONDS
// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// One keep-alive client (Boost.Beast, synchronous): a GET's status, 0 when
// there was no answer (the connection is then made again).
class Client {
public:
    Client(int port, std::string token) : port_(port), token_(std::move(token)), stream_(io_) {}
    int get(const std::string& target) {
        try {
            if (!stream_.socket().is_open()) stream_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                                          static_cast<unsigned short>(port_)));
            http::request<http::empty_body> req(http::verb::get, target, 11);
            req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
            req.set(http::field::authorization, "Bearer " + token_);
            stream_.expires_after(std::chrono::seconds(30));
            http::write(stream_, req);
            http::response<http::string_body> res;
            http::read(stream_, buffer_, res);
            if (!res.keep_alive()) stream_.close();
            return res.result_int();
        } catch (const std::exception&) {
            beast::error_code ignored;
            stream_.socket().close(ignored);
            return 0;
        }
    }

private:
    int port_;
    std::string token_;
    boost::asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
};

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_serve PORT TOKEN PICTURE_ID CLIENTS SECONDS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]), clients = std::atoi(argv[4]);
    const std::string token = argv[2], picture = argv[3];
    const auto length = std::chrono::seconds(std::atoi(argv[5]));
    std::mutex lock;
    std::vector<double> latencies;  // milliseconds
    std::atomic<long> errors{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            Client client(port, token);
            std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1);
            std::vector<double> mine;
            while (std::chrono::steady_clock::now() - start < length) {
                const std::string q = std::to_string(random() % 61);
                for (const std::string& path : {"/api/code?picture=" + picture + "&q=" + q,
                                               "/api/image?kind=rebuilt&picture=" + picture + "&q=" + q}) {
                    const auto t0 = std::chrono::steady_clock::now();
                    const int status = client.get(path);
                    const auto t1 = std::chrono::steady_clock::now();
                    if (status != 200) ++errors;
                    mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
    };
    std::printf("requests                 %zu\n", latencies.size());
    std::printf("requests per second      %.0f\n", static_cast<double>(latencies.size()) / seconds);
    std::printf("latency p50              %.1f ms\n", percentile(0.50));
    std::printf("latency p99              %.1f ms (target: under 100)\n", percentile(0.99));
    std::printf("errors                   %ld (target: 0)\n", errors.load());
    return errors == 0 ? 0 : 1;
}
