/*
 * Builds the browser sign-in address, answers the sign-in status query, and turns deep-link
 * payloads into a token redeem. start_relay arms a process-wide pending deadline before it opens
 * the browser. on_deep_link_urls takes the token from the first callback URL and spawns the redeem
 * task only if take() finds that deadline unexpired. take clears the deadline whether or not it
 * was live, so each arming admits at most one callback. The deadline and the test clock share one
 * mutex.
 */
#include "src/account/relay.h"

#include <cstdlib>
#include <mutex>

#include "build_config.h"
#include "lib/strict_json.h"
#include "lib/text.h"
#include "lib/url.h"
#include "platform/opener.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"
#include "src/account/auth_state.h"
#include "src/account/redeem.h"
#include "lib/runtime.h"

namespace corvane {
namespace {

namespace sj = strict_json;

// Guards g_pending_deadline and g_pending_clock; every pending_sign_in function holds it.
std::mutex g_pending_mu;
// Empty means no sign-in is pending; a set value is the instant the pending sign-in lapses.
std::optional<std::chrono::steady_clock::time_point> g_pending_deadline;
std::function<std::chrono::steady_clock::time_point()> g_pending_clock;

// Called only with g_pending_mu held, since g_pending_clock can be replaced by set_clock.
std::chrono::steady_clock::time_point pending_now() {
  return g_pending_clock ? g_pending_clock() : std::chrono::steady_clock::now();
}

bool callback_scheme(const std::string& scheme) {
  return scheme == kLauncherScheme || (scheme.size() >= 8 && scheme.starts_with("corvane-"));
}

// The payload's URL strings, or nothing when any part of it is unusable.
std::optional<std::vector<url::Url>> payload_urls(std::string_view payload_json) {
  // The payload must be a JSON array of strings, each a parsable URL, with nothing after it. One
  // bad item rejects the whole payload. An empty array yields an empty list.
  sj::Cursor c(payload_json);
  if (!c.begin_array()) return std::nullopt;
  std::vector<url::Url> urls;
  for (;;) {
    auto more = c.next_item();
    if (!more) return std::nullopt;
    if (!*more) break;
    auto text = c.read_string();
    if (!text) return std::nullopt;
    auto parsed = url::parse(*text);
    if (!parsed) return std::nullopt;
    urls.push_back(std::move(*parsed));
  }
  if (!c.finish()) return std::nullopt;
  return urls;
}

}  // namespace

std::string account_base_url() {
  const char* env = std::getenv("CORVANE_ACCOUNT_URL");
  // A value that is not valid UTF-8 falls back to the built-in site.
  if (env != nullptr && text::is_valid_utf8(env)) return env;
  return std::string(build::kAccountSite);
}

std::expected<std::string, std::string> relay_start_address(std::string_view base, std::string_view next) {
  std::string text = std::string(base) + std::string(kRelayStartPath);
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected("Invalid account URL: " + parsed.error());

  std::string head = parsed->serialize_without_fragment();
  auto fragment_text = parsed->fragment();
  std::string fragment = fragment_text ? "#" + *fragment_text : "";
  // No query gives a '?'. A bare '?' (an empty query) needs no separator. A non-empty query gets
  // '&'. The fragment was split off above and is re-added last, so the pairs land in the query.
  auto query = parsed->query();
  if (!query) head += '?';
  else if (!query->empty()) head += '&';
  head += url::form_urlencode({{"scheme", std::string(kLauncherScheme)},
                               {"redirect", std::string(kLauncherScheme) + "://auth/callback"},
                               {"next", std::string(next)}});
  return head + fragment;
}

// The address is built before arming, so a bad account URL leaves no sign-in pending.
VoidResult start_relay(RateLimitState& rate, const std::optional<std::string>& redirect_after) {
  if (auto refused = check_rate_limit(rate, "start_relay")) return std::unexpected(*refused);
  auto address = relay_start_address(account_base_url(), redirect_after.value_or("/"));
  if (!address) return std::unexpected(address.error());
  // Armed before the browser opens: its callback can arrive before the opener returns.
  pending_sign_in::arm();
  // A failed opener disarms, so no callback can be redeemed for a browser that never opened.
  if (auto failure = platform::run_system_opener(*address)) {
    pending_sign_in::cancel();
    return std::unexpected("Failed to open browser: " + failure->text);
  }
  return {};
}

// accountHost is null when the account URL has no host. The port is added only when the parsed URL
// reports one. failure is set only while the status is an error.
Result<nlohmann::ordered_json> get_sign_in_status(shell::App& app, RateLimitState& rate) {
  if (auto refused = check_rate_limit(rate, "get_sign_in_status")) return std::unexpected(*refused);
  nlohmann::ordered_json answer;
  answer["accountHost"] = nullptr;
  if (auto parsed = url::parse(account_base_url()); parsed && parsed->host()) {
    std::string host = *parsed->host();
    if (auto port = parsed->port()) host += ":" + std::to_string(*port);
    answer["accountHost"] = host;
  }
  answer["failure"] = nullptr;
  if (app.states().has<AuthState>()) {
    const CloudAuthStatus status = app.state<AuthState>().current();
    if (const auto* error = std::get_if<CloudAuthStatus::Error>(&status.value)) {
      answer["failure"] = text::lossy_utf8(error->message);
    }
  }
  return answer;
}

// URLs with another scheme, host or path are skipped. Any path that starts with "/callback"
// counts. Only the first "token" pair is read: "?token=&token=abc" gives nothing.
std::optional<std::string> callback_token(std::string_view payload_json) {
  auto urls = payload_urls(payload_json);
  if (!urls) return std::nullopt;
  for (const url::Url& u : *urls) {
    if (!callback_scheme(u.scheme())) continue;
    auto host = u.host();
    if (!host || *host != "auth") continue;
    std::string path = u.pathname();
    if (path.size() < 9 || !path.starts_with("/callback")) continue;

    // The first callback URL ends the walk, whatever its query holds.
    auto query = u.query();
    if (!query) return std::nullopt;
    for (auto& [name, value] : url::form_urldecode(*query)) {
      if (name != "token") continue;
      if (value.empty()) return std::nullopt;
      return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void spawn_relay_redeem(shell::App& app, std::string token) {
  // The task holds app by reference, so the app must outlive it. The token is moved into the task.
  runtime::spawn([&app, token = std::move(token)] { redeem_relay_token(app, token); });
}

void on_deep_link_urls(shell::App& app, const std::string& payload_json) {
  auto token = callback_token(payload_json);
  if (!token) return;
  // The token is checked first, so a payload without one does not use up the pending sign-in.
  if (!pending_sign_in::take()) return;
  spawn_relay_redeem(app, std::move(*token));
}

namespace pending_sign_in {

void arm() {
  std::lock_guard lock(g_pending_mu);
  // Arming again replaces the deadline, restarting the full lifetime from now.
  g_pending_deadline = pending_now() + kPendingSignInLifetime;
}

void cancel() {
  std::lock_guard lock(g_pending_mu);
  g_pending_deadline.reset();
}

// The deadline is cleared even when it has already passed, so a late callback also disarms.
bool take() {
  std::lock_guard lock(g_pending_mu);
  bool live = g_pending_deadline && pending_now() < *g_pending_deadline;
  g_pending_deadline.reset();
  return live;
}

// Same test as take, without clearing.
bool armed() {
  std::lock_guard lock(g_pending_mu);
  return g_pending_deadline && pending_now() < *g_pending_deadline;
}

// Replacing the clock also affects deadlines armed earlier, since every check reads it anew.
void set_clock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(g_pending_mu);
  g_pending_clock = std::move(clock);
}

}  // namespace pending_sign_in

}  // namespace corvane
