/*
 * Builds the launcher's fixed configuration from built-in constants and build settings. It covers
 * version parsing, the Content-Security-Policy texts, the plugin settings, the window, package and
 * application descriptions, and a window icon whose pixels are computed at compile time.
 * build_app_context checks the version, the development URL and the asset store before it
 * assembles anything, so a bad constant comes back as an error message instead of stopping the
 * process.
 */
#include "src/config/config.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "build_config.h"

namespace corvane::config {
namespace {

constexpr std::string_view kProductName = "Corvane";
constexpr std::string_view kVersion = kAppVersion;
constexpr std::string_view kDevUrl = "http://localhost:3104/";
constexpr std::string_view kPackageName = "corvane-launcher";

// scheme://authority of an absolute URL (path, query and fragment cut off).
std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

std::string policy(std::string_view script_src) {
  // connect-src allows the app itself, the account site's origin, and https on subdomains of the
  // root and auth domains. Only script-src differs between the production and development
  // policies.
  std::string connect = "connect-src 'self' " + origin_of(build::kAccountSite) + " https://*." +
                        std::string(build::kRootDomain) + " https://*." + std::string(build::kAuthDomain);
  return "default-src 'self'; " + connect + "; " + std::string(script_src) +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:";
}

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}
bool is_identifier_text(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string_view::npos;
}
std::expected<std::uint64_t, std::string> numeric(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return std::unexpected("invalid " + std::string(what) + " `" + std::string(s) + "`");
  // "0" is accepted, but "01" is rejected for its leading zero.
  if (s.size() > 1 && s[0] == '0')
    return std::unexpected(std::string(what) + " has a leading zero: `" + std::string(s) + "`");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value above the uint64 range makes from_chars fail, and this is reported as out of range.
  if (ec != std::errc()) return std::unexpected(std::string(what) + " out of range: `" + std::string(s) + "`");
  return v;
}
// Empty pieces are kept: "1..2" gives "1", "", "2", and "" gives one empty piece, which the
// numeric and identifier checks then reject.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// A plain check that a built-in URL has the form scheme://host[:port]/...
std::expected<void, std::string> check_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::unexpected("relative URL without a base");
  for (char c : url.substr(0, sep))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return std::unexpected("invalid scheme");
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last colon splits host from port, so "localhost:3104" gives host localhost and port 3104.
  // A colon with nothing after it passes.
  auto colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  if (host.empty()) return std::unexpected("empty host");
  if (colon != std::string_view::npos) {
    auto port = authority.substr(colon + 1);
    // The port must be digits only, at most five of them, and no more than 65535; after the
    // five-digit check atoi cannot overflow.
    if (!port.empty() && (!is_digits(port) || port.size() > 5 || std::atoi(std::string(port).c_str()) > 65535))
      return std::unexpected("invalid port number");
  }
  return {};
}

// A round mark in the brand colours: computed once, stored for the process.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Pixel centres lie at 15.5 from the edge, and doubling keeps the offsets whole: dx runs
      // from -31 to 31, and d2 is four times the squared distance.
      int dx = 2 * x - 31, dy = 2 * y - 31;  // twice the distance from the centre
      int d2 = dx * dx + dy * dy;
      std::uint8_t* p = &px[(y * 32 + x) * 4];
      // d2 above 900 means a distance of more than 15 pixels, so the disc has a radius of 15.
      if (d2 > 30 * 30) continue;  // transparent outside the disc
      // The band from radius 10 to 15, plus an arc between radius 5 and 7 on the side where dx is
      // below 6, takes the ring colour; the rest of the disc takes the other.
      bool ring = d2 > 20 * 20 || (d2 > 10 * 10 && d2 < 14 * 14 && dx < 6);
      p[0] = ring ? 0x5b : 0x14;
      p[1] = ring ? 0x8d : 0x1c;
      p[2] = ring ? 0xef : 0x2e;
      // Pixels inside the disc are fully opaque; those outside keep all four bytes zero.
      p[3] = 0xff;
    }
  }
  return px;
}
constexpr auto kIconPixels = make_icon();

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  std::string_view pre, build_part;
  bool has_pre = false, has_build = false;
  // '+' is looked for first, so a '-' inside build metadata is never taken for a pre-release.
  // Example: "1.2.3-rc.1+b.7" gives 1, 2, 3, pre-release "rc" and 1, and build "b" and "7".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build_part = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // The first '-' of what remains starts the pre-release, so "1.0.0-a-b" has the single identifier
  // "a-b".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return std::unexpected("expected major.minor.patch in `" + std::string(text) + "`");
  auto major = numeric(parts[0], "major version");
  if (!major) return std::unexpected(major.error());
  auto minor = numeric(parts[1], "minor version");
  if (!minor) return std::unexpected(minor.error());
  auto patch = numeric(parts[2], "patch version");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    for (auto id : split_dots(pre)) {
      if (!is_identifier_text(id)) return std::unexpected("invalid pre-release identifier `" + std::string(id) + "`");
      // All-digit pre-release identifiers are stored as numbers and must avoid leading zeros;
      // build identifiers stay text, so "+007" passes.
      if (is_digits(id)) {
        auto n = numeric(id, "pre-release number");
        if (!n) return std::unexpected(n.error());
        v.pre_release.emplace_back(*n);
      } else {
        v.pre_release.emplace_back(std::string(id));
      }
    }
  }
  if (has_build) {
    for (auto id : split_dots(build_part)) {
      if (!is_identifier_text(id)) return std::unexpected("invalid build identifier `" + std::string(id) + "`");
      v.build.emplace_back(id);
    }
  }
  return v;
}

std::string production_policy() { return policy("script-src 'self'"); }
std::string development_policy() { return policy("script-src 'self' 'unsafe-inline'"); }

nlohmann::json plugin_settings() {
  return {
      {"deep-link", {{"desktop", {{"schemes", {"corvane"}}}}}},
      {"updater",
       {{"active", false},
        {"endpoints", {"https://" + std::string(build::kUpdateHost) + "/launcher/{{target}}/{{current_version}}"}},
        {"pubkey", ""}}},
  };
}

std::vector<std::string> deep_link_schemes() {
  // Read back from plugin_settings, so the scheme list has a single definition.
  return plugin_settings()["deep-link"]["desktop"]["schemes"].get<std::vector<std::string>>();
}

WindowConfig main_window_config() { return WindowConfig{}; }

PackageMetadata package_metadata() {
  auto version = parse_semantic_version(kVersion);
  if (!version) {
    // A built-in constant: only a broken build gets here.
    std::fprintf(stderr, "built-in version does not parse: %s\n", version.error().c_str());
    // build_app_context parses the same version before it calls here, so on that path this abort
    // is never reached.
    std::abort();
  }
  return PackageMetadata{std::string(kProductName), std::string(kVersion), *version, "Corvane",
                         "Corvane launcher app", std::string(kPackageName)};
}

ApplicationConfig application_config() {
  ApplicationConfig c;
  c.product_name = kProductName;
  c.main_binary_name = kProductName;
  c.version = kVersion;
  c.identifier = build::kApplicationId;
  c.windows = {main_window_config()};
  c.security.production_csp = production_policy();
  c.security.development_csp = development_policy();
  c.frontend_dist = "../out";
  c.dev_url = kDevUrl;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins = plugin_settings();
  return c;
}

WindowIcon default_window_icon() { return WindowIcon{32, 32, std::span<const std::uint8_t>(kIconPixels)}; }

// The checks run before anything is built, and each failure message names the constant or the
// missing store.
std::expected<AppContext, std::string> build_app_context(std::shared_ptr<const assets::AssetStore> store) {
  auto version = parse_semantic_version(kVersion);
  if (!version) return std::unexpected("version `" + std::string(kVersion) + "`: " + version.error());
  if (auto url = check_url(kDevUrl); !url)
    return std::unexpected("development URL `" + std::string(kDevUrl) + "`: " + url.error());
  if (!store) return std::unexpected(std::string("no asset store"));
  AppContext ctx;
  ctx.config = application_config();
  ctx.package = package_metadata();
  ctx.default_window_icon = default_window_icon();
  ctx.permissions = permissions::build_permission_table();
  ctx.assets = std::move(store);
  return ctx;
}

}  // namespace corvane::config
