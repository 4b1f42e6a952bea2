// Bodies of the program's commands, called by the dispatcher with decoded
// arguments, and the hooks that several concerns share. Each body that is
// rate-checked begins with check_rate_limit under its own command name.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "src/installs/proxy_config.h"

namespace corvane {

struct RateLimitState;  // src/app/rate_limit.h
struct SessionState;    // src/account/auth_state.h
struct BridgeOpsState;  // src/bridges/bridge_ops.h
namespace install {
class DownloadCancel;  // src/installs/download_cancel.h
}

template <class T>
using Result = std::expected<T, std::string>;
using VoidResult = std::expected<void, std::string>;

// Install detection (src/installs/products.cpp); the tray's menu follows what it reads.
Result<std::string> is_installed(shell::App& app, RateLimitState& rate, const std::string& bundle_id);

// Downloads and installers (src/installs/install.cpp, src/installs/sideload.cpp).
// A download whose `cancel` is asked to stop ends with "network: the download
// was cancelled" and leaves no file.
Result<std::string> download_artifact(shell::App& app, RateLimitState& rate, const std::string& url,
                                      std::uint64_t expected_size, const std::string& filename,
                                      const std::optional<ProxyConfig>& proxy,
                                      const install::DownloadCancel* cancel = nullptr);
// Asks the downloads of `url` now running to stop (src/installs/download_cancel.cpp); null whether or not
// one was running.
VoidResult cancel_download(const std::string& url);
VoidResult verify_checksum(RateLimitState& rate, const std::string& path, const std::string& expected_sha256);
VoidResult run_installer(RateLimitState& rate, const std::string& path, const std::string& expected_sha256);
VoidResult run_uninstaller(RateLimitState& rate, const std::string& bundle_id);
// SideloadResult as its JSON object.
Result<nlohmann::ordered_json> sideload_import(RateLimitState& rate, const std::string& bundle_path,
                                       const std::string& expected_sha256);

// Network (src/installs/net.cpp) and external URLs (src/app/external_urls.cpp)
Result<std::string> fetch_text(RateLimitState& rate, const std::string& url, const std::optional<ProxyConfig>& proxy);
VoidResult open_external_url(const std::string& url);
VoidResult open_product_url(RateLimitState& rate, const std::string& url);

// Bridges (src/bridges/bridge_ops.cpp, src/bridges/bridge_log.cpp, src/bridges/health_probe.cpp)
// BridgeRestartResult / HealthProbeResult as their JSON objects.
Result<nlohmann::ordered_json> restart_bridge(shell::App& app, RateLimitState& rate, BridgeOpsState& state, std::uint16_t port);
Result<std::vector<std::string>> tail_bridge_log(RateLimitState& rate, std::uint16_t port,
                                                 std::optional<std::uint64_t> lines);
Result<nlohmann::ordered_json> corvane_health_probe(RateLimitState& rate, std::uint16_t port);

// Notifications (src/app/notify.cpp) and diagnostics (src/app/diagnostics.cpp)
VoidResult notify_update_available(shell::App& app, const std::string& product, const std::string& version);
Result<std::string> export_diagnostics(RateLimitState& rate, const std::string& payload_json, const std::string& path);

// Session (src/account/session.cpp, src/account/relay.cpp). get_session: SessionView JSON or null.
Result<nlohmann::ordered_json> get_session(RateLimitState& rate, SessionState& sess);
// get_session in its two halves. The main loop never waits on the keychain (an
// unlock prompt can hold it for as long as it stays open): it runs the rate
// check and answers from the cached session while that is valid (nullopt when
// it is not); the stored record is then read off the main loop.
std::optional<Result<nlohmann::ordered_json>> get_session_from_cache(RateLimitState& rate, SessionState& sess);
// The answer from the stored record, given to `done` once. Calls made while a
// keychain read is under way share that read; a read that a sign-out or a new
// sign-in overtook neither caches nor answers the record it read.
using SessionDone = std::function<void(const Result<nlohmann::ordered_json>&)>;
// Reads the keychain on this thread, or joins the read under way.
void get_session_from_store(SessionState& sess, SessionDone done);
// Joins the read under way (true) without waiting; false when there is none.
bool join_session_read(SessionState& sess, const SessionDone& done);
VoidResult sign_out(shell::App& app, RateLimitState& rate, SessionState& sess);
// What a sign-out that is not final, or a sign-in that could not end an earlier
// sign-out's marker, leaves to be said: null, or {"state": "not-final" or
// "stale-marker", "reason": text naming the marker and the system's words}.
Result<nlohmann::ordered_json> get_sign_out_status(RateLimitState& rate);
VoidResult start_relay(RateLimitState& rate, const std::optional<std::string>& redirect_after);
// What the sign-in screen says before and after a press: {"accountHost": the host (and port) of the account
// site start_relay opens, or null when that is not a URL; "failure": the reason the last sign-in failed
// (a refused callback, an expired session), or null}. A new start_relay forgets the failure.
Result<nlohmann::ordered_json> get_sign_in_status(shell::App& app, RateLimitState& rate);
Result<nlohmann::ordered_json> complete_relay(shell::App& app, RateLimitState& rate, SessionState& sess,
                                      const std::string& token);

// Shared hooks
// Brings the tray item to the signed-in or signed-out form; waits for the main
// thread; never fails (src/app/tray.cpp).
void refresh_tray(shell::App& app, bool signed_in);
// Sign-out shared by the command and the tray item; never fails (src/account/session.cpp).
void perform_sign_out(shell::App& app, SessionState& sess);

// Start-up hooks, called by setup_app in this order (src/app/setup.cpp).
// Creates the tray item in its signed-out form with the menu handler; every
// failure is dropped (src/app/tray.cpp).
void create_startup_tray(shell::App& app);
// Handler of "deep-link://new-url"; the payload is the JSON text of an array
// of URL strings (src/account/relay.cpp).
void on_deep_link_urls(shell::App& app, const std::string& payload_json);
// Detached task bodies started by setup_app (src/account/session_restore.cpp, src/account/refresh_loop.cpp).
void restore_session_at_startup(shell::App& app);
void token_refresh_loop(shell::App& app);
// The start-up restore met a locked keyring (its prompt dismissed) and waits
// for the keyring to be unlocked by other means.
bool restore_waits_for_unlock();
// The keyring may have been unlocked: the waiting restore is done, and a
// standing sign-out's record deleted, if the keyring allows now. Never
// prompts; blocks on the keychain, so never on the main thread.
void resume_after_unlock(shell::App& app);
// No restore waits any more (tests start afresh with it).
void forget_restore_wait();

}  // namespace corvane
