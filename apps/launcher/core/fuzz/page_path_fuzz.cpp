// libFuzzer target: the page protocol's request handling over the embedded
// store. Any URL must give a held file (status 200) or, only when the entry
// page is missing, the "asset not found" answer; pages carry a policy, other
// files never do.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/config/assets.h"

using namespace corvane::assets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const EmbeddedAssetStore store(embedded_asset_table());
  static const bool has_index = store.find("/index.html") != nullptr;
  const std::string_view url(reinterpret_cast<const char*>(data), size);

  const std::string asked = request_asset_path(url);
  if (asked.empty()) std::abort();
  auto key = resolve_asset_key(store, asked);
  if (has_index && !key) std::abort();
  if (key && store.find(*key) == nullptr) std::abort();

  std::uint64_t n = 0;
  AssetResponse r = serve_asset(store, url, "default-src 'self'; script-src 'self'", [&] { return ++n; });
  if (r.status == 200) {
    if (!key) std::abort();
    const bool page = key->size() >= 5 && key->compare(key->size() - 5, 5, ".html") == 0;
    if (page != r.content_security_policy.has_value()) std::abort();
  } else if (r.status == 500) {
    if (has_index || r.body != "asset not found: " + asked || r.content_security_policy) std::abort();
  } else {
    std::abort();
  }
  return 0;
}
