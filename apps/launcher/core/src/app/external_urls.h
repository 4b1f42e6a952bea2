// Opening targets outside the program: the maker's web pages in the browser,
// the products through their URL schemes, and the one opener behind both.
// open_external_url and open_product_url are declared in src/app/commands.h.
#pragma once
#include <array>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "platform/opener.h"

namespace corvane {

// Hosts that open_external_url opens: the maker's fixed sites, plus the hosts
// of CORVANE_CONTROL_PLANE_URL, CORVANE_AUTH_URL, CORVANE_DOCS_URL and
// CORVANE_ACCOUNT_URL when they hold URLs with a host. Built per call.
std::set<std::string> external_host_allowlist();

// The schemes that open_product_url accepts.
inline constexpr std::array<std::string_view, 4> kProductSchemes{"corvane-brisel", "corvane-drume", "corvane-sorrin",
                                                                 "corvane-kessary"};

// The one way the core opens a URL, a file or a bundle: the system opener,
// waited for. The target must be a serialised URL or an absolute path.
std::expected<void, platform::OpenFailure> open_with_system(const std::string& target);

}  // namespace corvane
