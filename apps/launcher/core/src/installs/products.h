// The product table and the install check.
#pragma once
#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {
class App;
}

namespace corvane {

struct ProductEntry {
  std::string id;
  std::string display_name;
  std::string bundle_id;  // the maker's reverse-DNS prefix followed by id
  std::string scheme;     // "corvane-" followed by id
};

// The four released products, in the order every user walks them.
extern const std::array<ProductEntry, 4> PRODUCT_TABLE;

enum class InstallState { Installed, NotInstalled, Unknown };

// "installed", "not-installed" or "unknown".
std::string_view install_state_text(InstallState state);

// Never fails: every problem gives Unknown. Identifiers without the configured
// prefix, or with a character outside letters, digits, "." and "-", give
// Unknown without any lookup.
InstallState install_state(std::string_view bundle_id);

// What the launcher's install check reads, for whoever shows install states
// beside the page (the tray's menu). A managed state object; the check tells
// it each reading, on the thread it ran on.
class InstallWatch {
 public:
  using Listener = std::function<void(shell::App& app, std::string_view bundle_id, InstallState state)>;
  void listen(Listener listener);
  void seen(shell::App& app, std::string_view bundle_id, InstallState state) const;

 private:
  mutable std::mutex mu_;
  std::vector<Listener> listeners_;
};

}  // namespace corvane
