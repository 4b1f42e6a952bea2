// The real Corvane.Bridge program over real sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// posix_spawn is given a copy of this environment, with each test's additions appended.
extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::uint16_t free_port() {
  // Binds port 0 on loopback so the system picks a free port, reads that port back, then closes
  // the socket so the Bridge can take the port.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Returns -1 when nothing accepts. wait_listening polls on this, and the SIGTERM test uses it to
  // show that nothing listens any more.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // A 20-second receive timeout ends send_raw's read loop if a reply never comes, instead of
  // blocking the test.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

struct Reply {
  // status stays 0 and body stays null when no connection or no complete head came back.
  int status = 0;
  std::string head;
  json body;
};

// Sends `raw` as is and reads until the server closes.
Reply send_raw(std::uint16_t port, const std::string& raw) {
  Reply r;
  int fd = connect_loopback(port);
  if (fd < 0) return r;
  ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[4096];
  // The Bridge shuts down its send side after one reply, so reading to end of stream collects
  // exactly that reply.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos || in.size() < 12) return r;
  r.head = in.substr(0, end);
  // Bytes 9 to 11 of a status line such as "HTTP/1.1 200 OK" hold the code; the size check of 12
  // ensures those bytes exist.
  r.status = std::stoi(in.substr(9, 3));
  // Parsed without exceptions: a body that is not JSON becomes a discarded value, which
  // is_envelope then rejects.
  r.body = json::parse(in.substr(end + 4), nullptr, false);
  return r;
}

Reply request(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = "",
              const std::vector<std::string>& headers = {}, bool with_host = true) {
  // Example: request(5000, "GET", "/api/health") sends the request line, "Host: localhost:5000"
  // and a blank line. Content-Type and Content-Length are added only when a body is given.
  std::string raw = method + " " + target + " HTTP/1.1\r\n";
  if (with_host) raw += "Host: localhost:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) raw += h + "\r\n";
  if (!body.empty()) raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  return send_raw(port, raw);
}

// The reply envelope: success boolean; error, when present, an object with a text message.
::testing::AssertionResult is_envelope(const json& b) {
  // Checks the shape every answer must have, whatever the route: success is a boolean, a non-null
  // error carries a string code and message, and a failure always has an error.
  if (!b.is_object()) return ::testing::AssertionFailure() << "not an object: " << b.dump();
  if (!b.contains("success") || !b["success"].is_boolean()) return ::testing::AssertionFailure() << b.dump();
  if (b.contains("error") && !b["error"].is_null()) {
    const json& e = b["error"];
    if (!e.is_object() || !e.contains("message") || !e["message"].is_string() || !e.contains("code") ||
        !e["code"].is_string()) {
      return ::testing::AssertionFailure() << "bad error: " << b.dump();
    }
  }
  if (!b["success"].get<bool>() && !b.contains("error")) return ::testing::AssertionFailure() << "no error: " << b.dump();
  return ::testing::AssertionSuccess();
}

class BridgeProcess {
 public:
  explicit BridgeProcess(std::vector<std::string> extra_env, const char* exe = CORVANE_BRIDGE_EXE) {
    // The test process id and a counter keep log names apart, both across fixtures and across test
    // binaries running at the same time.
    log_ = std::filesystem::temp_directory_path() /
           ("bridge-service-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".log");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // Extra settings are appended after the inherited environment.
    for (auto& e : extra_env) env.push_back(std::move(e));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output goes to the log file and standard error is duplicated onto it, so output()
    // sees both streams.
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string program = exe;
    char* argv[] = {program.data(), nullptr};
    // A failed spawn leaves pid_ at -1, and the destructor then skips the kill.
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~BridgeProcess() {
    // Only a process that has not been reaped is killed. SIGKILL also ends a Bridge that ignores
    // SIGTERM, and waitpid then reaps it.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove(log_);
  }

  // Waits until the port accepts connections or the process has ended.
  bool wait_listening(std::uint16_t port) {
    // Polls every 10 ms for up to 30 s. If the process has already exited, for example because its
    // port was refused, the wait ends at once so its output can be shown.
    for (auto limit = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < limit;) {
      if (int fd = connect_loopback(port); fd >= 0) {
        ::close(fd);
        return true;
      }
      if (wait_exit(0ms)) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The wait status once the process has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    // The status is cached because a process can be reaped only once.
    if (status_) return status_;
    const auto until = std::chrono::steady_clock::now() + limit;
    // With a zero limit, this do-while makes exactly one non-blocking check.
    do {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) return status_ = st;
      if (limit.count() > 0) std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  std::string output() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  pid_t pid() const { return pid_; }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

class BridgeService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh Bridge on its own port, so settings changed by one test never reach
    // another.
    port = free_port();
    bridge = std::make_unique<BridgeProcess>(std::vector<std::string>{
        "CORVANE_BRIDGE_PORT=" + std::to_string(port), "CORVANE_BRIDGE_REGISTRY_MODE=sidecar",
        "ASPNETCORE_ENVIRONMENT=Staging"});
    ASSERT_TRUE(bridge->wait_listening(port)) << bridge->output();
  }
  // Returns the data of the current effective settings. revision() reads the token that a change
  // must send back as expectedRevision.
  json effective() {
    Reply r = request(port, "GET", "/api/ai/settings/effective");
    EXPECT_EQ(r.status, 200);
    return r.body["data"];
  }
  std::string revision() { return effective()["revision"].get<std::string>(); }

  std::uint16_t port = 0;
  std::unique_ptr<BridgeProcess> bridge;
};

TEST_F(BridgeService, HealthAnswersWithItsStartSettings) {
  Reply r = request(port, "GET", "/api/health");
  ASSERT_EQ(r.status, 200) << r.head;
  ASSERT_TRUE(is_envelope(r.body));
  EXPECT_TRUE(r.body["success"].get<bool>());
  EXPECT_EQ(r.body["data"]["status"], "healthy");
  // The port was set through CORVANE_BRIDGE_PORT and comes back as the number the Bridge parsed.
  EXPECT_EQ(r.body["data"]["port"], port);
  EXPECT_EQ(r.body["data"]["registryMode"], "sidecar");
  EXPECT_EQ(r.body["data"]["environment"], "Staging");
  EXPECT_NE(r.head.find("Content-Type: application/json"), std::string::npos);
  // Plain text lines on its standard output: the start line and one per request.
  const std::string out = bridge->output();
  EXPECT_NE(out.find("listening on http://127.0.0.1:" + std::to_string(port)), std::string::npos) << out;
  // respond() writes one "method path -> status" line per request.
  EXPECT_NE(out.find("GET /api/health -> 200\n"), std::string::npos) << out;
}

// Every route answers with the envelope; the payload checks are the shapes the pages read.
TEST_F(BridgeService, EveryRouteAnswersWithTheEnvelope) {
  // Read once here; the hosted-inference case sends it.
  const std::string rev = revision();
  const std::string bearer = "Authorization: Bearer test-access-token";
  auto is_text = [](const json& v) { return v.is_string() && !v.get<std::string>().empty(); };
  struct Case {
    std::string method, target, body;
    std::vector<std::string> headers;
    int status;
    std::function<void(const json& data, const json& error)> check;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/ai/agent-runs", "", {}, 200,
       [](const json& d, const json&) {
         EXPECT_TRUE(d["runs"].is_array());
         EXPECT_TRUE(d["retentionLimit"].is_number_unsigned());
       }},
      {"POST", "/api/ai/agent-runs/run%2F1/stop", "", {}, 404,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "RUN_NOT_FOUND"); }},
      {"GET", "/api/ai/journeys", "", {}, 200, [](const json& d, const json&) { EXPECT_TRUE(d["journeys"].is_array()); }},
      {"GET", "/api/ai/settings/effective", "", {}, 200,
       [&](const json& d, const json&) {
         EXPECT_TRUE(d["contractVersion"].is_number());
         EXPECT_TRUE(d["revision"].is_string());
         EXPECT_TRUE(d["resolvedAt"].is_string());
         ASSERT_TRUE(d["settings"].is_array());
         for (const json& s : d["settings"]) {
           EXPECT_TRUE(is_text(s["key"]) && s["valueType"].is_string() && s["effectiveScope"].is_string()) << s;
           EXPECT_TRUE(s["provenance"]["kind"].is_string() && s["provenance"]["sourceReference"].is_string()) << s;
           EXPECT_TRUE(s["authority"]["writable"].is_boolean() && s["authority"]["writer"].is_string() &&
                       s["authority"]["persistence"].is_string())
               << s;
           EXPECT_TRUE(s["redaction"]["class"].is_string() && s["redaction"]["masked"].is_boolean() &&
                       s["redaction"]["revealAllowed"].is_boolean())
               << s;
           EXPECT_TRUE(s["enforcement"]["state"].is_string() && s["enforcement"]["owner"].is_string()) << s;
         }
         for (const json& p : d["providers"]) EXPECT_TRUE(is_text(p["id"]) && p["active"].is_boolean()) << p;
         for (const json& a : d["actions"]) {
           EXPECT_TRUE(is_text(a["id"]) && a["label"].is_string() && a["available"].is_boolean()) << a;
         }
         EXPECT_TRUE(d["policy"]["present"].is_boolean() && d["policy"]["invalid"].is_boolean());
       }},
      {"GET", "/api/ai/capabilities", "", {}, 200,
       [&](const json& d, const json&) {
         EXPECT_TRUE(is_text(d["schemaVersion"]));
         EXPECT_TRUE(d["capabilities"].is_array());
       }},
      {"POST", "/api/ai/topology/verdict", R"({"capabilityId":"brisel.summarise"})", {}, 200,
       [&](const json& d, const json&) {
         // A closed record: exactly these keys.
         std::vector<std::string> keys;
         // nlohmann::json keeps object keys sorted by default, so iteration is alphabetical and
         // the expected list is written in that order.
         for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
         EXPECT_EQ(keys, (std::vector<std::string>{"admitted", "band", "capabilityId", "evidence", "reasons",
                                                   "schemaVersion", "topology"}));
         EXPECT_EQ(d["schemaVersion"], "1.0");
         EXPECT_EQ(d["capabilityId"], "brisel.summarise");
         EXPECT_TRUE(d["admitted"].is_boolean());
         EXPECT_TRUE(is_text(d["evidence"]["provider"]["providerId"]));
         EXPECT_GE(d["evidence"]["provider"]["multiStepCanaryRequired"].get<int>(), 1);
         EXPECT_TRUE(is_text(d["evidence"]["resources"]["evidenceSource"]));
       }},
      {"POST", "/api/ai/topology/verdict", "{}", {}, 400,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "INVALID_REQUEST"); }},
      {"POST", "/api/ai/config/providers/local/test-connection", "", {}, 200,
       [](const json& d, const json&) { EXPECT_EQ(d["ready"], true); }},
      {"POST", "/api/ai/config/providers/openai/test-connection", "", {}, 409,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "PROVIDER_NOT_CONFIGURED"); }},
      {"POST", "/api/ai/config/providers/a%20b%2Fc/test-connection", "", {}, 404,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "UNKNOWN_PROVIDER"); }},
      {"POST", "/api/ai/config/providers/azure/target/reveal", R"({"acknowledgePrivateTarget":true})", {}, 404,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "TARGET_NOT_FOUND"); }},
      {"POST", "/api/ai/config/providers/azure/target/reveal", "{}", {}, 400,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "ACKNOWLEDGEMENT_REQUIRED"); }},
      {"PUT", "/api/ai/settings/hosted-inference", R"({"expectedRevision":")" + rev + R"("})", {}, 409,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "HOSTED_INFERENCE_UNAVAILABLE"); }},
      {"POST", "/api/ai/agent-runs/stop-all", "", {}, 200,
       [](const json& d, const json&) { EXPECT_EQ(d["stoppedRuns"], 0); }},
      {"POST", "/api/ai/settings/support-bundle", "", {}, 200,
       [](const json& d, const json&) {
         EXPECT_EQ(d["redacted"], true);
         EXPECT_TRUE(d["effectiveSettings"]["settings"].is_array());
       }},
      {"GET", "/api/ai/admin/status", "", {}, 200,
       [](const json& d, const json&) {
         EXPECT_EQ(d["featureEnabled"], false);
         EXPECT_TRUE(d["managementMode"].is_string());
         EXPECT_EQ(d["enrolled"], false);
       }},
      {"GET", "/api/ai/admin/organizations", "", {}, 401,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "UNAUTHORIZED"); }},
      {"GET", "/api/ai/admin/organizations", "", {bearer}, 409,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "ADMIN_SYNC_DISABLED"); }},
      {"POST", "/api/ai/admin/enrollment/start", R"({"tenantId":"t1","displayName":"Corvane on this device"})", {bearer},
       409, [](const json&, const json& e) { EXPECT_EQ(e["code"], "ADMIN_SYNC_DISABLED"); }},
      {"POST", "/api/ai/admin/sync", "", {}, 409,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "ADMIN_SYNC_DISABLED"); }},
      {"DELETE", "/api/ai/admin/enrollment", "", {}, 200,
       [](const json& d, const json&) { EXPECT_EQ(d["enrolled"], false); }},
      {"GET", "/api/ai/nothing-here", "", {}, 404, [](const json&, const json& e) { EXPECT_EQ(e["code"], "NOT_FOUND"); }},
      {"DELETE", "/api/health", "", {}, 405,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "METHOD_NOT_ALLOWED"); }},
      {"PUT", "/api/ai/config", "not json", {}, 400,
       [](const json&, const json& e) { EXPECT_EQ(e["code"], "INVALID_JSON"); }},
  };
  // Each case opens its own connection, because the Bridge answers one request per connection and
  // then closes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    Reply r = request(port, c.method, c.target, c.body, c.headers);
    EXPECT_EQ(r.status, c.status);
    ASSERT_TRUE(is_envelope(r.body));
    // A 2xx status must come with success true, and any other status with success false.
    EXPECT_EQ(r.body["success"].get<bool>(), c.status / 100 == 2);
    // value() gives null when data or error is absent, so each check receives null for the field
    // it does not use.
    c.check(r.body.value("data", json()), r.body.value("error", json()));
  }
}

// Every change names the revision it was read at; a stale one is a conflict the pages act on.
TEST_F(BridgeService, ChangesFollowTheRevisionAndKeepNoCredential) {
  const std::string r1 = revision();
  struct Change {
    std::string method, target, body;
  };
  // '%' marks where with() puts a revision: in the body, or in the query for the DELETE.
  const std::vector<Change> changes = {
      {"PUT", "/api/ai/config/autonomy", R"({"maxAutonomy":"read-only","expectedRevision":"%"})"},
      {"PUT", "/api/ai/config/agent-override", R"({"enabled":true,"expectedRevision":"%"})"},
      {"PUT", "/api/ai/config/operations", R"({"maxSteps":10,"retentionDays":7,"expectedRevision":"%"})"},
      {"PUT", "/api/ai/config", R"({"provider":"openai","apiKey":"sk-test-secret-123","model":"m1","expectedRevision":"%"})"},
      {"POST", "/api/ai/config/probe", R"({"provider":"openai","expectedRevision":"%"})"},
      {"DELETE", "/api/ai/config/providers/openai/credential?expectedRevision=%", ""},
  };
  auto with = [](std::string s, const std::string& rev) {
    // Replaces every '%' in the string, so a body with one placeholder gets the revision once.
    for (auto at = s.find('%'); at != std::string::npos; at = s.find('%')) s.replace(at, 1, rev);
    return s;
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.method + " " + c.target);
    // rev-0 is a made-up revision, so every change must answer 409 with
    // SETTINGS_REVISION_CONFLICT.
    Reply stale = request(port, c.method, with(c.target, "rev-0"), with(c.body, "rev-0"));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body["error"]["code"], "SETTINGS_REVISION_CONFLICT");
  }
  // An empty revision (settings never read) is stale too, except for the provider configure that omits it.
  EXPECT_EQ(request(port, "PUT", "/api/ai/config/autonomy", R"({"maxAutonomy":"advisory","expectedRevision":""})").status,
            409);
  // An unchanged revision shows that none of the refused changes took effect.
  EXPECT_EQ(revision(), r1) << "refused changes change nothing";

  // Each accepted change needs the revision current at that moment, so the chain reads or takes a
  // new one before every step.
  Reply a = request(port, "PUT", "/api/ai/config/autonomy", with(changes[0].body, r1));
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string r2 = revision();
  EXPECT_NE(r2, r1);
  Reply ops = request(port, "PUT", "/api/ai/config/operations", with(changes[2].body, r2));
  ASSERT_EQ(ops.status, 200) << ops.body;
  // The answer to a change carries the new effective settings, including the new revision.
  EXPECT_NE(ops.body["data"]["revision"], r2) << "answers with the new effective settings";
  // This change uses the revision from the operations answer, without reading the settings again.
  Reply cfg = request(port, "PUT", "/api/ai/config",
                      with(changes[3].body, ops.body["data"]["revision"].get<std::string>()));
  ASSERT_EQ(cfg.status, 200) << cfg.body;

  const json d = effective();
  // value() reads from the snapshot d taken here, not from the Bridge; the "old snapshot" check
  // further down relies on this.
  auto value = [&](const std::string& key) {
    for (const json& s : d["settings"]) {
      if (s["key"] == key) return s["value"];
    }
    return json("<missing>");
  };
  EXPECT_EQ(value("agent.maxAutonomy"), "read-only");
  EXPECT_EQ(value("agent.run.maxSteps"), 10);
  EXPECT_EQ(value("history.retentionDays"), 7);
  EXPECT_EQ(value("provider.active"), "openai");
  EXPECT_EQ(value("provider.openai.credential"), "present");
  // The key is never given back, in any answer.
  for (const std::string target : {"/api/ai/settings/effective"}) {
    EXPECT_EQ(request(port, "GET", target).body.dump().find("sk-test-secret"), std::string::npos);
  }
  EXPECT_EQ(request(port, "POST", "/api/ai/settings/support-bundle").body.dump().find("sk-test-secret"),
            std::string::npos);
  // The log holds only method, path and status, so the key must not reach it either.
  EXPECT_EQ(bridge->output().find("sk-test-secret"), std::string::npos);

  Reply removed = request(port, "DELETE",
                          "/api/ai/config/providers/openai/credential?expectedRevision=" + revision());
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(value("provider.openai.credential"), "present") << "old snapshot";
  // Only a new read shows the credential as absent.
  const json after = effective();
  for (const json& s : after["settings"]) {
    if (s["key"] == "provider.openai.credential") {
      EXPECT_EQ(s["value"], "absent");
    }
  }
}

TEST_F(BridgeService, PrivateTargetsAreSummarisedUntilRevealed) {
  // Sent without expectedRevision, which the provider configure may omit.
  Reply cfg = request(port, "PUT", "/api/ai/config",
                      R"({"provider":"openai-compatible","endpoint":"https://gpu.internal.example:8443/v1","model":"m",)"
                      R"("locus":"in-network"})");
  ASSERT_EQ(cfg.status, 200) << cfg.body;
  // The host of an in-network endpoint must not appear in the effective settings.
  EXPECT_EQ(request(port, "GET", "/api/ai/settings/effective").body.dump().find("gpu.internal"), std::string::npos);
  Reply reveal = request(port, "POST", "/api/ai/config/providers/openai-compatible/target/reveal",
                         R"({"acknowledgePrivateTarget":true})");
  // Reveal answers with the full endpoint only when the request acknowledges the private target.
  ASSERT_EQ(reveal.status, 200) << reveal.body;
  EXPECT_EQ(reveal.body["data"]["endpoint"], "https://gpu.internal.example:8443/v1");
}

TEST_F(BridgeService, RefusesForeignHostsAndStateChangesFromForeignOrigins) {
  // Raw heads are sent so that missing and repeated headers can be built.
  const std::string p = std::to_string(port);
  struct Case {
    std::string raw_headers;  // after the request line
    std::string method;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"Host: evil.example\r\n", "GET", 403, "FORBIDDEN_HOST"},
      {"Host: localhost.evil.example:" + p + "\r\n", "GET", 403, "FORBIDDEN_HOST"},
      {"Host: 127.0.0.1.nip.io\r\n", "GET", 403, "FORBIDDEN_HOST"},
      {"Host: localhost:" + p + "\r\nHost: evil.example\r\n", "GET", 403, "FORBIDDEN_HOST"},
      {"", "GET", 403, "FORBIDDEN_HOST"},
      {"Host: LOCALHOST:" + p + "\r\n", "GET", 200, ""},
      {"Host: 127.0.0.1:" + p + "\r\n", "GET", 200, ""},
      {"Host: [::1]:" + p + "\r\n", "GET", 200, ""},
      {"Host: localhost\r\n", "GET", 200, ""},
      // Reads from any origin are answered (the browser keeps a foreign page from reading them).
      {"Host: localhost\r\nOrigin: https://evil.example\r\n", "GET", 200, ""},
      {"Host: localhost\r\nOrigin: https://evil.example\r\n", "POST", 403, "FORBIDDEN_ORIGIN"},
      {"Host: localhost\r\nOrigin: null\r\n", "POST", 403, "FORBIDDEN_ORIGIN"},
      {"Host: localhost\r\nOrigin: http://localhost.evil.example\r\n", "POST", 403, "FORBIDDEN_ORIGIN"},
      {"Host: localhost\r\nOrigin: app://localhost\r\n", "POST", 403, "FORBIDDEN_ORIGIN"},
      {"Host: localhost\r\nOrigin: http://localhost:3000\r\nOrigin: https://evil.example\r\n", "POST", 403,
       "FORBIDDEN_ORIGIN"},
      {"Host: localhost\r\nOrigin: http://localhost:3000\r\n", "POST", 200, ""},
      {"Host: localhost\r\nOrigin: http://127.0.0.1:" + p + "\r\n", "POST", 200, ""},
      {"Host: localhost\r\n", "POST", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " with " + c.raw_headers);
    // Both targets exist: GET reads the run list, and POST stop-all is a state-changing call that
    // succeeds. Only the header checks can therefore turn an answer into 403.
    const std::string target = c.method == "GET" ? "/api/ai/agent-runs" : "/api/ai/agent-runs/stop-all";
    Reply r = send_raw(port, c.method + " " + target + " HTTP/1.1\r\n" + c.raw_headers + "\r\n");
    EXPECT_EQ(r.status, c.status);
    ASSERT_TRUE(is_envelope(r.body));
    if (!c.code.empty()) {
      EXPECT_EQ(r.body["error"]["code"], c.code);
    }
  }
}

TEST_F(BridgeService, RefusesMalformedAndOversizedRequests) {
  struct Case {
    std::string raw;
    int status;
  };
  const std::vector<Case> cases = {
      {"NONSENSE\r\n\r\n", 400},
      {"GET /api/health HTTP/2.0\r\nHost: localhost\r\n\r\n", 400},
      {"GET http://localhost/api/health HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"POST /api/ai/config HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"PUT /api/ai/config HTTP/1.1\r\nHost: localhost\r\nContent-Length: 99999999\r\n\r\n", 400},
      {"GET /api/health HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"GET /api/%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
  };
  // Each malformed request gets an envelope reply, not a dropped connection.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 60));
    Reply r = send_raw(port, c.raw);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(is_envelope(r.body));
  }
  // Still serving afterwards.
  EXPECT_EQ(request(port, "GET", "/api/health").status, 200);
}

TEST_F(BridgeService, EndsPromptlyOnSigterm) {
  // main's signal set handles SIGTERM: it stops the server and the io_context, io.run returns, and
  // main returns 0.
  ASSERT_EQ(::kill(bridge->pid(), SIGTERM), 0);
  auto status = bridge->wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(bridge->output().find("stopping (SIGTERM)"), std::string::npos) << bridge->output();
  // Once the acceptor is closed and the process has ended, nothing accepts on the port.
  EXPECT_LT(connect_loopback(port), 0) << "nothing listens any more";
}

TEST(BridgeStart, FailuresEndTheProcessWithAMessage) {
  const std::uint16_t busy = free_port();
  // holder keeps busy taken, so the first case's Bridge cannot bind and exits with 1. The other
  // cases fail port parsing and exit with 2.
  BridgeProcess holder({"CORVANE_BRIDGE_PORT=" + std::to_string(busy)});
  ASSERT_TRUE(holder.wait_listening(busy));
  struct Case {
    std::string env;
    int exit_code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"CORVANE_BRIDGE_PORT=" + std::to_string(busy), 1, "cannot listen on 127.0.0.1:" + std::to_string(busy)},
      {"CORVANE_BRIDGE_PORT=70000", 2, "CORVANE_BRIDGE_PORT must be a port number"},
      {"CORVANE_BRIDGE_PORT=0", 2, "CORVANE_BRIDGE_PORT must be a port number"},
      {"CORVANE_BRIDGE_PORT=51a", 2, "CORVANE_BRIDGE_PORT must be a port number"},
      {"CORVANE_BRIDGE_PORT=", 2, "CORVANE_BRIDGE_PORT must be a port number"},
  };
  // from_chars reports 70000 as out of range for a 16-bit port, 0 is refused by value, "51a"
  // leaves characters unparsed, and the empty value fails the emptiness check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    BridgeProcess p({c.env});
    // This uses wait_exit rather than wait_listening, because each of these processes is expected
    // to end by itself.
    auto status = p.wait_exit(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.exit_code);
    EXPECT_NE(p.output().find(c.text), std::string::npos) << p.output();
  }
}

}  // namespace
