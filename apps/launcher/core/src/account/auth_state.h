// The sign-in status and the session cache, the two records' JSON forms, and
// the two events that tell the pages about a change.
//
// Every path that changes the sign-in state takes its steps in one order:
// stored record, SessionState, AuthState, "cloud-auth-changed",
// "session-changed", window (browser sign-in only), tray. Each lock is held
// only to copy or replace its value, never together with the other one and
// never across an emit or a wait.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/app.h"

namespace corvane {

// Tagged sign-in status, variants in this order.
struct CloudAuthStatus {
  struct Disconnected {
    bool operator==(const Disconnected&) const = default;
  };
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Connected {
    std::string email;
    std::string provider;
    std::int64_t expires_at = 0;
    bool operator==(const Connected&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<Disconnected, Connecting, Connected, Error> value;

  static CloudAuthStatus disconnected() { return {Disconnected{}}; }
  static CloudAuthStatus connected(std::string email, std::string provider, std::int64_t expires_at) {
    return {Connected{std::move(email), std::move(provider), expires_at}};
  }
  static CloudAuthStatus error(std::string message) { return {Error{std::move(message)}}; }
  bool operator==(const CloudAuthStatus&) const = default;
};

// Compact JSON text: `type` first, then the variant's fields in order.
std::string write_cloud_auth_status(const CloudAuthStatus& status);

struct SessionUser {
  std::string id;
  std::string email;
  bool email_verified = false;
  std::string created_at;
  bool operator==(const SessionUser&) const = default;
};

// The session as the pages see it.
struct SessionView {
  std::string access_token;
  std::int64_t expires_at = 0;
  SessionUser user;
  bool operator==(const SessionView&) const = default;
};

// Compact JSON text, members in declared order at both levels.
std::string write_session_view(const SessionView& view);
// The same value as a JSON value, for command results.
nlohmann::ordered_json session_view_json(const SessionView& view);

// Lock around one CloudAuthStatus, replaced whole. Read by get_sign_in_status
// (the last failure); the tray is told its state by its callers.
struct AuthState {
  std::mutex mu;
  CloudAuthStatus status = CloudAuthStatus::disconnected();

  void replace(CloudAuthStatus next) {
    std::lock_guard lock(mu);
    status = std::move(next);
  }
  CloudAuthStatus current() {
    std::lock_guard lock(mu);
    return status;
  }
};

// Lock around the optional cached session.
struct SessionState {
  std::mutex mu;
  std::optional<SessionView> session;

  std::optional<SessionView> copy() {
    std::lock_guard lock(mu);
    return session;
  }
};

void set_session(SessionState& sess, SessionView view);
void clear_session(SessionState& sess);

// Replaces the AuthState of `app` (when managed) with `status` and emits
// "cloud-auth-changed" with it.
void set_auth_status(shell::App& app, const CloudAuthStatus& status);

// A new sign-in attempt: an Error status is replaced by Disconnected, without an
// event (the page that asked clears its own line).
void forget_auth_failure(shell::App& app);

// "cloud-auth-changed" with the status's JSON form; not waited for.
void emit_cloud_auth_changed(shell::App& app, const CloudAuthStatus& status);
// "session-changed" with null; not waited for.
void emit_session_changed(shell::App& app);

// The window labelled "main", or null.
std::shared_ptr<shell::Window> main_window(shell::App& app);

}  // namespace corvane
