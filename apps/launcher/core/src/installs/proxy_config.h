// The page's saved proxy, as the commands receive it.
#pragma once
#include <cstdint>
#include <string>

namespace corvane {

struct ProxyConfig {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const ProxyConfig&) const = default;
};

}  // namespace corvane
