// Bench driver: one download_artifact call through a proxy, or one
// verify_checksum call (the command's own body) on a file, with the process's
// peak resident memory at the end. The verify prints the call's own wall-clock
// time, as `openssl speed` times its own loop: the process start-up is no part
// of the check in the running launcher.
//   corvane-download-bench download <url> <proxy port> <expected size> <file name>
//   corvane-download-bench verify <file> <expected sha-256>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace {

// Events are counted and dropped: the bench measures the download, not a page.
class CountingApp : public corvane::shell::App {
 public:
  std::atomic<std::uint64_t> events{0};
  void emit(const std::string&, const nlohmann::ordered_json&) override { ++events; }
  void listen(const std::string&, corvane::shell::NativeListener) override {}
  std::shared_ptr<corvane::shell::Window> window(const std::string&) override { return nullptr; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void run_on_main_and_wait(std::function<void()> fn) override { fn(); }
  void exit(int) override {}
  corvane::shell::TrayHost& tray() override { std::abort(); }
};

std::string peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "download" && argc == 6) {
    CountingApp app;
    corvane::RateLimitState rate;
    corvane::ProxyConfig proxy{"http", "127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[3]))};
    auto r = corvane::download_artifact(app, rate, argv[2], std::stoull(argv[4]), argv[5], proxy);
    if (!r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    std::cout << "path " << *r << "\nevents " << app.events << "\npeak_rss_kib" << peak_rss_kib() << "\n";
    return 0;
  }
  if (mode == "verify" && argc == 4) {
    corvane::RateLimitState rate;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = corvane::verify_checksum(rate, argv[2], argv[3]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (!r) {
      std::cerr << r.error() << "\n";
      return 1;
    }
    std::cout << "verified\nseconds " << took.count() << "\npeak_rss_kib" << peak_rss_kib() << "\n";
    return 0;
  }
  std::cerr << "usage: corvane-download-bench download <url> <proxy port> <expected size> <file name>\n"
               "       corvane-download-bench verify <file> <expected sha-256>\n";
  return 2;
}
