// Loopback stand-ins for the network tests: a downloads site over TLS with a
// certificate authority made for the run, the same site in plain HTTP, and a
// forward proxy that sends every connection to them. Started by the test,
// stopped with it; nothing leaves 127.0.0.1.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace corvane::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The stand-in's artifact bytes: byte i is i % 251.
inline std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-net.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Waits for a condition with a generous limit (never an assertion on time).
template <class F>
bool wait_until(F&& ok, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

inline int run_command(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A node stand-in that reports its port through a port file.
class StandinProcess {
 public:
  StandinProcess(const std::string& script, std::vector<std::string> args, const std::filesystem::path& port_file) {
    std::vector<std::string> argv{"node", std::string(CORVANE_SOURCE_DIR) + "/tools/standin/" + script,
                                  "--port-file", port_file.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", nullptr, nullptr, cargs.data(), environ) != 0)
      throw std::runtime_error("cannot start node " + script);
    if (!wait_until([&] { return std::filesystem::exists(port_file); }))
      throw std::runtime_error(script + " did not start");
    port_ = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
  }
  ~StandinProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The downloads site (TLS and plain) behind a forward proxy. Host names under
// the test root domain reach it only through the proxy.
class StandinSites {
 public:
  explicit StandinSites(const std::vector<std::string>& host_names) {
    std::vector<std::string> cmd{std::string(CORVANE_SOURCE_DIR) + "/tools/standin/make-test-certs.sh",
                                 (dir_ / "certs").string()};
    cmd.insert(cmd.end(), host_names.begin(), host_names.end());
    if (run_command(cmd) != 0) throw std::runtime_error("make-test-certs.sh failed");
    std::filesystem::create_directories(dir_ / "root");
    tls_ = std::make_unique<StandinProcess>(
        "downloads-site.mjs",
        std::vector<std::string>{"--cert", ca_dir("server.pem"), "--key", ca_dir("server-key.pem"), "--root",
                                 root().string(), "--log", (dir_ / "site.log").string()},
        dir_ / "site.port");
    plain_ = std::make_unique<StandinProcess>(
        "downloads-site.mjs",
        std::vector<std::string>{"--plain", "--root", root().string(), "--log", (dir_ / "site.log").string()},
        dir_ / "plain.port");
    proxy_ = std::make_unique<StandinProcess>(
        "connect-proxy.mjs",
        std::vector<std::string>{"--https-target", std::to_string(tls_->port()), "--http-target",
                                 std::to_string(plain_->port()), "--log", (dir_ / "proxy.log").string()},
        dir_ / "proxy.port");
  }

  std::string ca_file() const { return ca_dir("ca.pem"); }
  std::uint16_t proxy_port() const { return proxy_->port(); }
  std::uint16_t tls_port() const { return tls_->port(); }
  std::uint16_t plain_port() const { return plain_->port(); }
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port()); }
  // Static files served by both sites.
  std::filesystem::path root() const { return dir_ / "root"; }

  // Requests the sites answered / the proxy saw, as JSON records.
  std::vector<nlohmann::json> site_requests() const { return lines(dir_ / "site.log"); }
  std::vector<nlohmann::json> proxy_requests() const { return lines(dir_ / "proxy.log"); }
  void clear_logs() const {
    std::error_code ec;
    std::filesystem::remove(dir_ / "site.log", ec);
    std::filesystem::remove(dir_ / "proxy.log", ec);
  }

 private:
  std::string ca_dir(const char* f) const { return (dir_ / "certs" / f).string(); }
  static std::vector<nlohmann::json> lines(const std::filesystem::path& p) {
    std::vector<nlohmann::json> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) out.push_back(nlohmann::json::parse(l));
    return out;
  }

  TempDir dir_;
  std::unique_ptr<StandinProcess> tls_, plain_, proxy_;
};

// A test suite sharing one set of sites: the suite's SetUpTestSuite calls
// start_sites; each test starts with empty logs and trusts the test authority.
class StandinSitesTest : public ::testing::Test {
 protected:
  static void start_sites(const std::vector<std::string>& host_names) {
    sites_ = std::make_unique<StandinSites>(host_names);
  }
  static void TearDownTestSuite() { sites_.reset(); }
  void SetUp() override { sites_->clear_logs(); }

  static inline std::unique_ptr<StandinSites> sites_;
  ScopedEnv ca_{"SSL_CERT_FILE", sites_->ca_file()};
};

}  // namespace corvane::testing
