/*
 * Serves the web pages and files built into the launcher. serve_asset turns a request URL into a
 * relative path, and resolve_asset_key tries that path and its fallbacks against the store.
 * EmbeddedAssetStore finds an entry through a perfect hash table and brotli-decodes it. For HTML,
 * each script and style nonce placeholder gets a fresh number and the version placeholder is
 * filled. page_policy then extends the base Content-Security-Policy with those nonces and the
 * page's hashes. Other files go out as decoded bytes, typed by extension.
 */
#include "src/config/assets.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <brotli/decode.h>

#include "lib/text.h"

namespace corvane::assets {
namespace {

constexpr std::uint64_t mix64(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z;
}

// -1 marks a non-hex character, which makes percent_decode leave the escape untouched.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Example: "a%2Fb" gives "a/b"; "%zz", and a "%4" at the very end, are copied as they are.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Occurrence i is replaced with the decimal text of nonces[i]; serve_asset sizes nonces with
// count_of on the same text, so each occurrence has a value. The search resumes after the inserted
// text, so inserted digits are never searched again.
std::size_t replace_all(std::string& text, std::string_view needle, const std::vector<std::uint64_t>& nonces) {
  std::size_t count = 0, pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    std::string n = std::to_string(nonces[count]);
    text.replace(pos, needle.size(), n);
    pos += n.size();
    ++count;
  }
  return count;
}

void replace_all_with(std::string& text, std::string_view needle, std::string_view with) {
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    text.replace(pos, needle.size(), with);
    pos += with.size();
  }
}

// The characters of a Semantic Versioning text; none needs escaping in markup.
bool is_version_text(std::string_view s) {
  // An empty text passes as well.
  return s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.+-") == std::string_view::npos;
}

// Counts non-overlapping occurrences, walking the text the same way replace_all does, so both
// agree on the number of placeholders.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0, pos = 0;
  while ((pos = text.find(needle, pos)) != std::string_view::npos) {
    ++count;
    pos += needle.size();
  }
  return count;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Only the characters of s are lowered, so suffix must be given in lower case; every suffix in
// content_type_for is.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

}  // namespace

// The path bytes are folded into a 64-bit state seeded with key, then mixed twice. The three
// 32-bit results are the high and low halves of the first mix and the low half of the second.
// Because the key seeds the state, the asset table and the page table can each use their own key
// with the same function.
PathHash hash_path(std::string_view path, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  std::uint64_t h1 = mix64(h);
  std::uint64_t h2 = mix64(h1 ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(h2)};
}

std::optional<std::size_t> perfect_hash_slot(std::string_view path, std::uint64_t key,
                                             std::span<const Displacement> displacements,
                                             std::size_t entry_count) {
  // An empty table or displacement list has no slot at all, which also keeps both modulos below
  // off zero.
  if (entry_count == 0 || displacements.empty()) return std::nullopt;
  PathHash h = hash_path(path, key);
  const Displacement& d = displacements[h.g % displacements.size()];
  // Example: d1 3, d2 5, f1 2 and f2 7 give 5 + 6 + 7 = 18, which is slot 8 of a ten-entry table.
  std::uint32_t slot = d.d2 + h.f1 * d.d1 + h.f2;  // wrapping 32-bit arithmetic
  return slot % entry_count;
}

const AssetEntry* EmbeddedAssetStore::find(std::string_view path) const {
  auto slot = perfect_hash_slot(path, table_.key, table_.displacements, table_.entries.size());
  if (!slot) return nullptr;
  const AssetEntry& e = table_.entries[*slot];
  // Any string hashes to some slot, so the stored path is compared to turn away names not in the
  // table.
  return e.path == path ? &e : nullptr;
}

std::expected<std::string, AssetError> brotli_decode(std::span<const std::uint8_t> data, std::size_t size_hint) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected(AssetError::Decode);
  // One byte over the hint, so a stream that decodes to exactly the hint ends
  // without asking for more room.
  std::string out(size_hint ? size_hint + 1 : (data.size() < 64 ? 64 : data.size()), '\0');
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::size_t produced = 0;
  BrotliDecoderResult r;
  while (true) {
    std::size_t avail_out = out.size() - produced;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // produced counts every byte written so far, so after a resize the next call continues writing
    // where the last one stopped.
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // A stream must end exactly at its last byte.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::unexpected(AssetError::Decode);
  out.resize(produced);
  return out;
}

std::expected<std::string, AssetError> EmbeddedAssetStore::get(std::string_view path) const {
  const AssetEntry* e = find(path);
  // A missing entry gives NotFound; a present entry that fails to decode gives Decode.
  if (!e) return std::unexpected(AssetError::NotFound);
  return brotli_decode({e->data, e->size}, e->decoded_size);
}

void EmbeddedAssetStore::iterate(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const {
  for (const auto& e : table_.entries) fn(e.path, {e.data, e.size});
}

std::vector<ScriptHash> EmbeddedAssetStore::hashes_for_page(std::string_view path) const {
  // Store-wide hashes come first, then, if the page table holds this exact path, that page's own
  // hashes.
  std::vector<ScriptHash> out(table_.script_hashes.begin(), table_.script_hashes.end());
  auto slot = perfect_hash_slot(path, table_.page_key, table_.page_displacements, table_.pages.size());
  if (slot) {
    const PageHashEntry& p = table_.pages[*slot];
    if (p.path == path) out.insert(out.end(), p.hashes, p.hashes + p.count);
  }
  return out;
}

std::uint64_t system_nonce() {
  std::uint64_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked, so the loop continues from where it stopped and
  // retries on EINTR.
  while (got < sizeof v) {
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no entropy source: nothing safe to serve a nonce with
    }
    got += static_cast<std::size_t>(n);
  }
  return v;
}

std::string request_asset_path(std::string_view url) {
  std::string_view rest = url;
  if (auto sep = rest.find("://"); sep != std::string_view::npos && rest.find_first_of("/?#") > sep) {
    rest.remove_prefix(sep + 3);
    auto path_start = rest.find_first_of("/?#");
    rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Only one trailing slash is taken off, and before decoding, so an encoded %2F at the end
  // survives as a slash.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = percent_decode(rest);
  if (path.starts_with('/')) path.erase(0, 1);
  // The root, with or without scheme and host, asks for index.html.
  if (path.empty()) path = "index.html";
  return path;
}

std::optional<std::string> resolve_asset_key(const AssetStore& store, std::string_view asked) {
  // An embedded store is probed with find alone, without decoding. Other stores are asked for the
  // bytes, and any error other than NotFound counts as present, so such a key is chosen and its
  // get fails later in serve_asset.
  const auto* embedded = dynamic_cast<const EmbeddedAssetStore*>(&store);
  auto has = [&](const std::string& key) {
    if (embedded) return embedded->find(key) != nullptr;
    auto got = store.get(key);
    return got.has_value() || got.error() != AssetError::NotFound;
  };
  const std::string base = "/" + std::string(asked);
  // Example: "docs" tries /docs, /docs.html, /docs/index.html and then /index.html, so an unknown
  // path falls back to the root page whenever the store has one.
  for (const std::string& key : {base, base + ".html", base + "/index.html", std::string("/index.html")})
    if (has(key)) return key;
  return std::nullopt;
}

std::string page_policy(std::string_view base, const std::vector<std::uint64_t>& script_nonces,
                        const std::vector<std::uint64_t>& style_nonces, const std::vector<ScriptHash>& hashes) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // Splits on ';', trims each part and drops empty ones, so "a; ;b;" yields the two directives a
  // and b.
  while (start <= base.size()) {
    auto semi = base.find(';', start);
    auto part = trim(base.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (!part.empty()) directives.emplace_back(part);
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  auto extend = [&](std::string_view name, const std::vector<std::uint64_t>& nonces, HashKind kind) {
    std::vector<std::string_view> own;
    for (const auto& h : hashes)
      if (h.kind == kind) own.push_back(h.text);
    // The directive is left as it is when the page has no nonce and no hash of this kind.
    if (nonces.empty() && own.empty()) return;
    std::string* d = nullptr;
    for (auto& dir : directives) {
      std::string_view v = dir;
      // The name must end the directive or be followed by a space, so script-src does not match
      // script-src-elem.
      if (v.starts_with(name) && (v.size() == name.size() || v[name.size()] == ' ')) {
        d = &dir;
        break;
      }
    }
    if (!d) {
      directives.emplace_back(name);
      d = &directives.back();
    }
    // 'self' present as a source of its own?
    bool has_self = false;
    std::string_view rest = std::string_view(*d).substr(name.size());
    std::size_t p = 0;
    while (p < rest.size()) {
      auto q = rest.find(' ', p);
      if (rest.substr(p, q - p) == "'self'") has_self = true;
      if (q == std::string_view::npos) break;
      p = q + 1;
    }
    // 'self' is appended when absent, then one 'nonce-N' per nonce and each hash of this kind.
    // Example: "script-src 'self'" with nonce 42 becomes "script-src 'self' 'nonce-42'".
    if (!has_self) *d += " 'self'";
    for (auto n : nonces) *d += " 'nonce-" + std::to_string(n) + "'";
    for (auto t : own) {
      *d += ' ';
      *d += t;
    }
  };
  extend("script-src", script_nonces, HashKind::Script);
  extend("style-src", style_nonces, HashKind::Style);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row rows[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},   {".json", "application/json"},
      {".map", "application/json"},            {".woff2", "font/woff2"},
      {".woff", "font/woff"},                  {".ttf", "font/ttf"},
      {".otf", "font/otf"},                    {".png", "image/png"},
      {".svg", "image/svg+xml"},               {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},                  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                   {".webp", "image/webp"},
      {".wasm", "application/wasm"},
  };
  // The match ignores case, so PAGE.HTML is served as HTML; an unknown extension falls to
  // application/octet-stream.
  for (const auto& r : rows)
    if (ends_with_ci(key, r.ext)) return std::string(r.type);
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetStore& store, std::string_view url, std::string_view base_policy,
                          const NonceSource& nonce, std::string_view app_version) {
  const std::string asked = request_asset_path(url);
  auto key = resolve_asset_key(store, asked);
  AssetResponse r;
  std::expected<std::string, AssetError> bytes = std::unexpected(AssetError::NotFound);
  if (key) bytes = store.get(*key);
  // A path that resolves to nothing, or whose bytes fail to decode, is answered with status 500
  // and the asked path as plain text.
  if (!key || !bytes) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "asset not found: " + asked;
    return r;
  }
  r.content_type = content_type_for(*key);
  // Only HTML gets placeholder filling and a policy; other types are sent exactly as decoded.
  if (!ends_with_ci(*key, ".html")) {
    r.body = std::move(*bytes);
    return r;
  }
  std::string text = corvane::text::lossy_utf8(*bytes);
  // One nonce is drawn per placeholder before replacing, so placeholder i and the i-th nonce
  // source in the policy carry the same number. Script placeholders are all replaced before style
  // placeholders are counted.
  std::vector<std::uint64_t> script_nonces(count_of(text, kScriptNoncePlaceholder));
  for (auto& n : script_nonces) n = nonce();
  replace_all(text, kScriptNoncePlaceholder, script_nonces);
  std::vector<std::uint64_t> style_nonces(count_of(text, kStyleNoncePlaceholder));
  for (auto& n : style_nonces) n = nonce();
  replace_all(text, kStyleNoncePlaceholder, style_nonces);
  // A version containing any character outside the allowed set is left out, and its placeholder is
  // removed instead of filled.
  replace_all_with(text, kAppVersionPlaceholder, is_version_text(app_version) ? app_version : std::string_view{});
  r.content_security_policy = page_policy(base_policy, script_nonces, style_nonces, store.hashes_for_page(*key));
  r.body = std::move(text);
  return r;
}

}  // namespace corvane::assets
