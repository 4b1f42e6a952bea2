// Bench driver: one download_artifact call through a proxy, or the streaming
// SHA-256 of a file, with the process's peak resident memory at the end.
//   corvane-download-bench download <url> <proxy port> <expected size> <file name>
//   corvane-download-bench sha256 <file>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "lib/sha256.h"
#include "src/commands.h"
#include "src/rate_limit.h"

namespace {

// Events are counted and dropped: the bench measures the download, not a page.
class CountingApp : public corvane::shell::App {
 public:
  std::atomic<std::uint64_t> events{0};
  void emit(const std::string&, const nlohmann::json&) override { ++events; }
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
  if (mode == "sha256" && argc == 3) {
    int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    auto d = corvane::sha256::hash_fd(fd, 8192);
    ::close(fd);
    if (!d) return 1;
    std::cout << d->hex << "  " << argv[2] << "\npeak_rss_kib" << peak_rss_kib() << "\n";
    return 0;
  }
  std::cerr << "usage: corvane-download-bench download <url> <proxy port> <expected size> <file name>\n"
               "       corvane-download-bench sha256 <file>\n";
  return 2;
}
