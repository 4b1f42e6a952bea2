/*
 * Tests for the launcher's fixed configuration. They cover the content-security-policy text built
 * from build settings, application, window, plugin and package metadata, semantic-version parsing
 * and the default window icon. They also check how an asset store is turned first into an app
 * context and then into a shell context that serves pages. Two small AssetStore subclasses supply
 * either no assets or one page, so context building runs without a packaged store.
 */
#include "src/config/config.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "src/config/shell_context.h"

namespace corvane::config {
namespace {

using V = SemanticVersion;

TEST(SecurityPolicy, ProductionTextFromTheBuildSettings) {
  // The connect-src list is rebuilt from the build constants, so this test holds for any domain
  // values. The two policies differ only in script-src, where development also allows
  // 'unsafe-inline'.
  const std::string connect = "connect-src 'self' " + std::string(build::kAccountSite) + " https://*." +
                              std::string(build::kRootDomain) + " https://*." + std::string(build::kAuthDomain);
  EXPECT_EQ(production_policy(), "default-src 'self'; " + connect +
                                     "; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                                     "img-src 'self' data: blob:; font-src 'self' data:");
  EXPECT_EQ(development_policy(), "default-src 'self'; " + connect +
                                      "; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                                      "img-src 'self' data: blob:; font-src 'self' data:");
}

TEST(SecurityPolicy, ShippedValues) {
  // The literal expected text only matches the shipped domains, so builds with other domain values
  // skip this test instead of failing it.
  if (build::kRootDomain != "corvane.ai" || build::kAccountSite != "https://account.corvane.ai" ||
      build::kAuthDomain != "supabase.co")
    GTEST_SKIP() << "built with test maker-domain values";
  EXPECT_EQ(production_policy(),
            "default-src 'self'; connect-src 'self' https://account.corvane.ai https://*.corvane.ai "
            "https://*.supabase.co; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:");
}

TEST(SecurityPolicy, NoLoopbackOriginAndNoTrailingSemicolon) {
  // Neither policy may name a loopback origin, even though dev_url points at localhost. Each
  // policy must also end without a trailing semicolon.
  for (const std::string& p : {production_policy(), development_policy()}) {
    EXPECT_EQ(p.find("localhost"), std::string::npos);
    EXPECT_EQ(p.find("127.0.0.1"), std::string::npos);
    EXPECT_NE(p.back(), ';');
  }
}

TEST(ApplicationConfig, IdentityWindowAndSettings) {
  ApplicationConfig c = application_config();
  EXPECT_EQ(c.product_name, "Corvane");
  EXPECT_EQ(c.main_binary_name, "Corvane");
  EXPECT_EQ(c.version, "0.2.0-beta.1");
  // The build prefix and "launcher" are joined with no separator added here.
  EXPECT_EQ(c.identifier, std::string(build::kReverseDnsPrefix) + "launcher");
  EXPECT_TRUE(c.with_global_page_api);
  EXPECT_EQ(c.frontend_dist, "../out");
  EXPECT_EQ(c.dev_url, "http://localhost:3104/");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());

  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvane");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(1024, 700));
  // Each of these is tested for truthiness, so the maximum sizes and the position must all be
  // unset or zero.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  // The window has no native decorations and uses the "Overlay" title-bar style instead.
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(w.title_bar_style, "Overlay");
  EXPECT_TRUE(w.visible && w.focus && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
}

TEST(ApplicationConfig, PluginSettings) {
  // The updater is inactive with an empty pubkey. Its endpoint keeps the {{target}} and
  // {{current_version}} placeholders as literal text.
  const nlohmann::json expected = {
      {"deep-link", {{"desktop", {{"schemes", {"corvane"}}}}}},
      {"updater",
       {{"active", false},
        {"endpoints", {"https://" + std::string(build::kUpdateHost) + "/launcher/{{target}}/{{current_version}}"}},
        {"pubkey", ""}}}};
  EXPECT_EQ(plugin_settings(), expected);
  EXPECT_EQ(deep_link_schemes(), std::vector<std::string>{"corvane"});
}

TEST(PackageMetadata, VersionAndNames) {
  PackageMetadata m = package_metadata();
  EXPECT_EQ(m.name, "Corvane");
  EXPECT_EQ(m.version_text, "0.2.0-beta.1");
  // "beta.1" splits into the string identifier "beta" and the numeric identifier 1, and the build
  // metadata list is empty.
  EXPECT_EQ(m.version, (V{0, 2, 0, {std::string("beta"), std::uint64_t{1}}, {}}));
  EXPECT_EQ(m.authors, "Corvane");
  EXPECT_EQ(m.description, "Corvane launcher app");
  EXPECT_FALSE(m.package_name.empty());
}

TEST(SemanticVersion, ParseTable) {
  struct Case {
    const char* text;
    std::optional<V> want;
  };
  // The rejected cases are a missing patch, a leading zero in a core number, a leading zero in a
  // numeric pre-release identifier, an empty pre-release, an empty identifier between dots, a
  // non-digit component and a "v" prefix. The last case has a major of 99999999999999999999, which
  // exceeds the 64-bit maximum of about 1.8e19.
  const Case cases[] = {
      {"0.2.0-beta.1", V{0, 2, 0, {std::string("beta"), std::uint64_t{1}}, {}}},
      {"1.0.0", V{1, 0, 0, {}, {}}},
      {"1.2.3-rc.1+build.5", V{1, 2, 3, {std::string("rc"), std::uint64_t{1}}, {"build", "5"}}},
      {"1.2.3+007", V{1, 2, 3, {}, {"007"}}},  // build identifiers may lead with zeros
      {"1.2", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.x", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_semantic_version(c.text);
    if (c.want) {
      // gtest streams the message only when the assertion fails, so error() is read only when got
      // holds no value.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}

TEST(DefaultWindowIcon, ThirtyTwoSquareRgba) {
  WindowIcon icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 × 32 pixels × 4 bytes per RGBA pixel gives 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba[3], 0) << "corner is transparent";
  // Pixel (16,16) starts at (16*32+16)*4 = 2112, and its alpha byte is at 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255) << "centre is opaque";
}

// Every lookup reports NotFound, iteration visits nothing and no page has script hashes.
class NoAssets : public assets::AssetStore {
 public:
  std::expected<std::string, assets::AssetError> get(std::string_view) const override {
    return std::unexpected(assets::AssetError::NotFound);
  }
  void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<assets::ScriptHash> hashes_for_page(std::string_view) const override { return {}; }
};

TEST(BuildAppContext, OwnsEveryPart) {
  auto store = std::make_shared<NoAssets>();
  auto ctx = build_app_context(store);
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  // The context holds the same store object that was passed in, not a copy.
  EXPECT_EQ(ctx->assets.get(), store.get());
  EXPECT_EQ(ctx->config.windows.at(0).label, "main");
  EXPECT_EQ(ctx->package.version_text, ctx->config.version);
  // The permission set must contain exactly 142 grants.
  EXPECT_EQ(ctx->permissions.grants.size(), 142u);
  EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx->config.security.production_csp, production_policy());
}

// A null store makes building fail with an error instead of producing a context.
TEST(BuildAppContext, WithoutStoreFails) { EXPECT_FALSE(build_app_context(nullptr).has_value()); }

// A single page that names the version where the program writes it.
class OnePage : public NoAssets {
 public:
  // Only "/index.html" resolves, and its meta tag carries the placeholder token that serving must
  // replace.
  std::expected<std::string, assets::AssetError> get(std::string_view path) const override {
    if (path != "/index.html") return std::unexpected(assets::AssetError::NotFound);
    return R"(<meta name="corvane-app-version" content="__CORVANE_APP_VERSION__">)";
  }
};

TEST(ShellContext, PagesCarryTheVersionTheAppCommandsAnswer) {
  auto ctx = build_app_context(std::make_shared<OnePage>());
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  const shell::ShellContext shell = shell_context(std::move(*ctx));
  ASSERT_TRUE(shell.pages);
  EXPECT_EQ(shell.identity.version_text, "0.2.0-beta.1");
  // Both the root and "/settings" must come back as the index page, with the placeholder replaced
  // by the package version text.
  for (const char* url : {"app://localhost/", "app://localhost/settings"})
    EXPECT_EQ(shell.pages->serve(url).body, R"(<meta name="corvane-app-version" content="0.2.0-beta.1">)") << url;
}

}  // namespace
}  // namespace corvane::config
