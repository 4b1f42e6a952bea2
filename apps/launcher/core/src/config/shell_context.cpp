/*
 * Converts the assembled AppContext into the shell's ShellContext. It copies the window, icon and
 * identity fields, and it wraps the asset store in a page source that serves each page with the
 * production policy and the package version. It moves the permission table into the closure the
 * shell calls to check plug-in commands.
 */
#include "src/config/shell_context.h"

#include <memory>
#include <utility>

#include "src/config/assets.h"
#include "src/config/permissions.h"

namespace corvane::config {
namespace {

// The embedded pages, each served under the production policy and carrying the program's version.
class EmbeddedPages final : public shell::PageSource {
 public:
  EmbeddedPages(std::shared_ptr<const assets::AssetStore> store, std::string policy, std::string version)
      : store_(std::move(store)), policy_(std::move(policy)), version_(std::move(version)) {}
  shell::PageResponse serve(std::string_view url) const override {
    return assets::serve_asset(*store_, url, policy_, assets::system_nonce, version_);
  }

 private:
  std::shared_ptr<const assets::AssetStore> store_;
  std::string policy_;
  std::string version_;
};

}  // namespace

shell::ShellContext shell_context(AppContext context) {
  shell::ShellContext out;
  // A context with no windows falls back to the WindowConfig defaults instead of failing.
  const WindowConfig window = context.config.windows.empty() ? WindowConfig{} : context.config.windows.front();
  // This initialisation is positional, so the order must match the shell's window record field by
  // field. Only these ten fields reach the shell.
  out.window = {window.url,         window.title,          window.width,     window.height,
                window.min_width,   window.min_height,     window.decorations, window.resizable,
                window.visible,     window.focus};
  // Only the span is copied; the pixels stay in their own storage.
  out.icon = {context.default_window_icon.width, context.default_window_icon.height, context.default_window_icon.rgba};
  out.identity = {context.config.product_name, context.package.name, context.package.version_text,
                  context.package.version.major, context.package.version.minor, context.package.version.patch};
  out.with_global_page_api = context.config.with_global_page_api;
  // Without a store, pages keeps its default value and nothing is served from here.
  if (context.assets)
    out.pages = std::make_shared<EmbeddedPages>(std::move(context.assets), context.config.security.production_csp,
                                                context.package.version_text);
  // The closure owns the table from here on. Because context is taken by value, this move and the
  // move of assets leave the caller's copy untouched.
  out.check_plugin_command = [table = std::move(context.permissions)](std::string_view name,
                                                                     const shell::CallOrigin& origin) {
    return permissions::check_plugin_command(table, name, origin);
  };
  return out;
}

}  // namespace corvane::config
