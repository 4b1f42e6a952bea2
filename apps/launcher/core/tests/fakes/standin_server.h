// Starts one of the scripted loopback stand-ins of tools/standin/ (node) for
// a test, scripts its replies and reads what it received.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/http_client.h"

extern char** environ;

namespace corvane::testing {

class StandinServer {
 public:
  // `script`: a file name under tools/standin/, e.g. "account_site.mjs".
  explicit StandinServer(const std::string& script) {
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-standin-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    const std::string port_file = (dir_ / "port").string();
    const std::string path = std::string(CORVANE_SOURCE_DIR) + "/tools/standin/" + script;
    std::vector<std::string> args = {"node", path, "--port-file", port_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start node");
    // Node starts in well under a second; the limit is generous for loaded machines.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && port > 0) {
        port_ = port;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("stand-in did not start: " + script);
  }
  ~StandinServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues one reply for `route` (see tools/standin/scripted-http.mjs).
  void reply(const std::string& route, nlohmann::json reply) {
    reply["route"] = route;
    control("POST", "/_standin/reply", reply.dump());
  }
  void config(const nlohmann::json& values) { control("POST", "/_standin/config", values.dump()); }
  void reset() { control("POST", "/_standin/reset", "{}"); }
  // [{method, target, headers, body}] of every request so far.
  nlohmann::json requests() { return nlohmann::json::parse(control("GET", "/_standin/requests", "")); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string control(const std::string& method, const std::string& path, const std::string& body) {
    http::Request req;
    req.method = method;
    req.url = base() + path;
    req.body = body;
    req.no_proxy = true;
    req.total_timeout = std::chrono::seconds(30);
    if (!body.empty()) req.headers = {{"content-type", "application/json"}};
    auto r = http::perform(req);
    if (!r || r->status() != 200) throw std::runtime_error("stand-in control call failed: " + path);
    return r->body;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace corvane::testing
