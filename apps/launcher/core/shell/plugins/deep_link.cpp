#include "shell/plugins/deep_link.h"

#include <cctype>

#include "lib/text.h"
#include "shell/plugins/plugins.h"

namespace corvane::shell::plugins {

std::string url_scheme(std::string_view text) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":"
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  std::string out;
  for (char c : text) {
    if (c == ':') return out;
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '+' || c == '-' || c == '.')) return {};
    out += static_cast<char>(std::tolower(u));
  }
  return {};
}

// Lower-cased here so accepts() can compare with url_scheme's lower-cased result by plain
// equality.
DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {
  for (auto& s : schemes_)
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool DeepLinkPlugin::accepts(const std::string& text) const {
  std::string scheme = url_scheme(text);
  if (scheme.empty()) return false;
  // Control characters and spaces never belong to a URL the desktop hands over.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return false;
  // Nor bytes that are not text: the link travels to the page as JSON.
  if (!text::is_valid_utf8(text)) return false;
  for (const auto& s : schemes_)
    if (s == scheme) return true;
  return false;
}

void DeepLinkPlugin::handle_launch_args(App& app, const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (const auto& a : args)
    if (accepts(a)) urls.push_back(a);
  if (urls.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (!subscribed_) {
      // Only a batch that arrives while nothing has subscribed can become current_, and only the
      // first such batch.
      if (!current_) current_ = urls;  // the URLs that started the program
      pending_.push_back(std::move(urls));
      return;
    }
  }
  // Emitted after the lock is released, so listeners never run while mu_ is held.
  app.emit("deep-link://new-url", nlohmann::json(urls));
}

void DeepLinkPlugin::deliver_pending(App& app) {
  std::vector<std::vector<std::string>> pending;
  {
    std::lock_guard lock(mu_);
    // A second call finds subscribed_ set and returns, so each queued batch is emitted once.
    if (subscribed_) return;
    subscribed_ = true;
    pending.swap(pending_);
  }
  for (auto& urls : pending) app.emit("deep-link://new-url", nlohmann::json(urls));
}

std::string DeepLinkPlugin::page_script() const {
  return R"JS((function () {
  var api = window.__CORVANE__, internals = window.__CORVANE_INTERNALS__;
  if (!api || !internals) return;
  Object.defineProperty(api, 'deepLink', {
    value: Object.freeze({
      getCurrent: function () { return internals.invoke('plugin:deep-link|get_current', {}); }
    }),
    enumerable: true
  });
})();
)JS";
}

bool DeepLinkPlugin::handle(App&, PluginCall call) {
  if (call.command != "get_current") return false;
  std::lock_guard lock(mu_);
  call.reply->resolve(current_ ? nlohmann::json(*current_) : nlohmann::json(nullptr));
  return true;
}

std::unique_ptr<DeepLinkPlugin> make_deep_link_plugin(std::vector<std::string> schemes) {
  return std::make_unique<DeepLinkPlugin>(std::move(schemes));
}

}  // namespace corvane::shell::plugins
