/*
 * Builds the JSON text of the sign-in status and of the session view by hand, so the members
 * always come out in a fixed order, with each string escaped through nlohmann::json. Events and
 * command results parse that text back into ordered_json, which keeps the order. The remaining
 * helpers replace or clear the session and the status, each under its own lock, and send the two
 * change events. set_auth_status replaces the stored status before it emits, so the lock is
 * released before the event goes out.
 */
#include "src/account/auth_state.h"

namespace corvane {
namespace {

// Indent -1 gives one line, and ensure_ascii false leaves non-ASCII characters as they are; for
// example a"b becomes "a\"b".
std::string quoted(const std::string& text) {
  // Texts come from strict readers (valid UTF-8); replace rather than throw if not.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct StatusWriter {
  std::string operator()(const CloudAuthStatus::Disconnected&) const { return R"({"type":"Disconnected"})"; }
  std::string operator()(const CloudAuthStatus::Connecting&) const { return R"({"type":"Connecting"})"; }
  // For example, email "a@b", provider "x" and expires_at 42 give
  // {"type":"Connected","email":"a@b","provider":"x","expires_at":42}.
  std::string operator()(const CloudAuthStatus::Connected& c) const {
    return R"({"type":"Connected","email":)" + quoted(c.email) + R"(,"provider":)" + quoted(c.provider) +
           R"(,"expires_at":)" + std::to_string(c.expires_at) + "}";
  }
  std::string operator()(const CloudAuthStatus::Error& e) const {
    return R"({"type":"Error","message":)" + quoted(e.message) + "}";
  }
};

// Our own compact writers fix the members' order; ordered_json keeps it to the page.
nlohmann::ordered_json parse_own(const std::string& text) { return nlohmann::ordered_json::parse(text); }

}  // namespace

// std::visit chooses the StatusWriter overload for whichever alternative the variant holds.
std::string write_cloud_auth_status(const CloudAuthStatus& status) { return std::visit(StatusWriter{}, status.value); }

std::string write_session_view(const SessionView& v) {
  return R"({"access_token":)" + quoted(v.access_token) + R"(,"expires_at":)" + std::to_string(v.expires_at) +
         R"(,"user":{"id":)" + quoted(v.user.id) + R"(,"email":)" + quoted(v.user.email) +
         R"(,"email_verified":)" + (v.user.email_verified ? "true" : "false") + R"(,"created_at":)" +
         quoted(v.user.created_at) + "}}";
}

nlohmann::ordered_json session_view_json(const SessionView& view) { return parse_own(write_session_view(view)); }

void set_session(SessionState& sess, SessionView view) {
  std::lock_guard lock(sess.mu);
  sess.session = std::move(view);
}

void clear_session(SessionState& sess) {
  std::lock_guard lock(sess.mu);
  sess.session.reset();
}

void set_auth_status(shell::App& app, const CloudAuthStatus& status) {
  // The event is still emitted when no AuthState is managed; only the stored copy is skipped.
  if (app.states().has<AuthState>()) app.state<AuthState>().replace(status);
  emit_cloud_auth_changed(app, status);
}

void emit_cloud_auth_changed(shell::App& app, const CloudAuthStatus& status) {
  app.emit("cloud-auth-changed", parse_own(write_cloud_auth_status(status)));
}

void forget_auth_failure(shell::App& app) {
  if (!app.states().has<AuthState>()) return;
  AuthState& auth = app.state<AuthState>();
  std::lock_guard lock(auth.mu);
  // Only an Error is reset; a Connecting or Connected status stays as it is.
  if (std::holds_alternative<CloudAuthStatus::Error>(auth.status.value)) auth.status = CloudAuthStatus::disconnected();
}

void emit_session_changed(shell::App& app) { app.emit("session-changed", nullptr); }

std::shared_ptr<shell::Window> main_window(shell::App& app) { return app.window("main"); }

}  // namespace corvane
