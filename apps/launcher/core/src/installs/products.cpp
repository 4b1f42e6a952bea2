/*
 * Builds the product table from the build's reverse-DNS prefix and answers the page's install
 * check. is_installed first passes the rate check, then asks install_state, which filters the
 * identifier by prefix and alphabet before any platform lookup. If an InstallWatch is registered
 * among the app's states, it passes each reading to its listeners, and the text form goes back to
 * the page.
 */
#include "src/installs/products.h"

#include "build_config.h"
#include "platform/app_lookup.h"
#include "src/app/commands.h"
#include "src/app/rate_limit.h"

namespace corvane {
namespace {

ProductEntry product(const char* id, const char* display_name) {
  // For example, product("drume", "Drume") gives the bundle id kReverseDnsPrefix + "drume" and the
  // scheme "corvane-drume".
  return {id, display_name, std::string(build::kReverseDnsPrefix) + id, std::string("corvane-") + id};
}

bool in_bundle_alphabet(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

const std::array<ProductEntry, 4> PRODUCT_TABLE{
    product("brisel", "Brisel"),
    product("drume", "Drume"),
    product("sorrin", "Sorrin"),
    product("kessary", "Kessary"),
};

std::string_view install_state_text(InstallState state) {
  switch (state) {
    case InstallState::Installed: return "installed";
    case InstallState::NotInstalled: return "not-installed";
    case InstallState::Unknown: return "unknown";
  }
  // Reached only for a value outside the three enumerators.
  return "unknown";
}

InstallState install_state(std::string_view bundle_id) {
  // Byte comparison with the configured prefix, letter case significant.
  if (!bundle_id.starts_with(build::kReverseDnsPrefix)) return InstallState::Unknown;
  // The whole identifier is scanned, prefix included, so an id holding "/" or a space gives
  // Unknown with no lookup.
  for (char c : bundle_id) {
    if (!in_bundle_alphabet(c)) return InstallState::Unknown;
  }
  switch (platform::find_desktop_app(std::string(bundle_id))) {
    case platform::AppPresence::Installed: return InstallState::Installed;
    case platform::AppPresence::NotInstalled: return InstallState::NotInstalled;
    case platform::AppPresence::Unknown: return InstallState::Unknown;
  }
  return InstallState::Unknown;
}

void InstallWatch::listen(Listener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

void InstallWatch::seen(shell::App& app, std::string_view bundle_id, InstallState state) const {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mu_);
    // Listeners are copied under the lock and called outside it, so a listener that calls listen
    // does not deadlock on mu_. One added meanwhile misses this reading.
    listeners = listeners_;
  }
  for (const auto& l : listeners) l(app, bundle_id, state);
}

Result<std::string> is_installed(shell::App& app, RateLimitState& rate, const std::string& bundle_id) {
  if (auto refused = check_rate_limit(rate, "is_installed")) return std::unexpected(*refused);
  const InstallState state = install_state(bundle_id);
  // Without a registered InstallWatch, the reading is only returned.
  if (app.states().has<InstallWatch>()) app.state<InstallWatch>().seen(app, bundle_id, state);
  return std::string(install_state_text(state));
}

}  // namespace corvane
