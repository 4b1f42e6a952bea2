/*
 * Decodes a command call's JSON payload into a small tree of Nodes via a SAX parser, then serves
 * typed lookups of the top-level members, each failure worded as one fixed error text. The tree
 * keeps object members in order with their duplicates, and depth is capped so that deep payloads
 * cost little. Lookups go through precheck, which fails every argument of a bytes payload and
 * every absent required one, then through a converter such as as_text or as_port. Reasons name the
 * found value via describe, with strings quoted and stripped of URL user info.
 */
#include "src/app/args.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "lib/text.h"
#include "lib/url.h"

namespace corvane::args {

// Only the field matching `kind` is meaningful. For objects, keys and items are parallel vectors;
// arrays leave keys empty.
struct Node {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string s;
  // Arrays: elements. Objects: member values, with keys[n] naming items[n].
  std::vector<Node> items;
  std::vector<std::string> keys;
};

namespace {

// The decoders look at most three levels deep (the argument object, an
// argument, a proxy field); deeper values are kept as their kind only, which
// also bounds the tree whatever the nesting of the payload.
constexpr std::size_t kKeptDepth = 3;

// depth_ counts every open container, dropped ones included; stack_ holds only containers opened
// at depth 0 to 2. Pointers on stack_ stay valid because a container's items grow only while it is
// the innermost kept container, so a parent's vector never reallocates under an open child.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  bool failed = false;

  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Bool;
    n.b = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::Int;
    n.i = v;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::UInt;
    n.u = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.f = v;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.s = std::move(v);
    return put(std::move(n));
  }
  // Binary values cannot occur in JSON text; any that arrived would be kept as null.
  bool binary(binary_t&) override { return put(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& k) override {
    // A key is kept exactly when its value will be added to the same object, keeping keys and
    // items aligned. For example, in {"a":{"b":{"c":{"d":1}}}} the object under "c" is kept as its
    // kind only, and "d" is dropped.
    if (depth_ <= kKeptDepth) stack_.back()->keys.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  // Returning false stops the parse at the first syntax error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed = true;
    return false;
  }

 private:
  // Adds a finished value to the open container (or makes it the root).
  Node* put(Node n) {
    if (depth_ == 0) {
      root = std::move(n);
      return &root;
    }
    // The returned pointer is ignored here; only open() uses it, and open() calls put this way
    // only below depth 3.
    if (depth_ > kKeptDepth) return &root;  // inside a dropped container
    auto& parent = *stack_.back();
    parent.items.push_back(std::move(n));
    return &parent.items.back();
  }
  bool open(Node::Kind kind) {
    // Containers opened at depth 0 to 2 keep their contents; one opened at depth 3 is recorded as
    // its kind only; deeper ones are not recorded at all.
    if (depth_ < kKeptDepth) {
      Node n;
      n.kind = kind;
      stack_.push_back(put(std::move(n)));
    } else if (depth_ == kKeptDepth) {
      Node n;
      n.kind = kind;
      put(std::move(n));  // kind only; its contents are dropped
    }
    ++depth_;
    return true;
  }
  bool close() {
    // Only containers pushed by open() are popped: a container opened below depth 3 closes with
    // depth_ at most 3.
    if (depth_ <= kKeptDepth) stack_.pop_back();
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<Node*> stack_;  // open containers that keep their contents
};

Node parse_payload(std::string_view text) {
  TreeBuilder builder;
  // In strict mode, text after the first value is also a parse error.
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  // Not JSON at all: treated like a payload that is not an object (no members).
  if (!ok || builder.failed) return Node{};
  return std::move(builder.root);
}

// Produces the found-value part of a reason, for example "invalid type: integer `5`, expected a
// string".
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return std::string("boolean `") + (n.b ? "true" : "false") + "`";
    case Node::Kind::Int: return "integer `" + std::to_string(n.i) + "`";
    case Node::Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Node::Kind::Float: return "floating point `" + float_text(n.f) + "`";
    // A string may be an address with a password in it: never quoted.
    case Node::Kind::String: return "string " + quote_text(url::quoted_without_userinfo(n.s));
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  // Reached only for a kind outside the enumeration.
  return "null";
}

std::string invalid_type(const Node& found, std::string_view wanted) {
  return "invalid type: " + describe(found) + ", expected " + std::string(wanted);
}

std::string invalid_value(const Node& found, std::string_view wanted) {
  return "invalid value: " + describe(found) + ", expected " + std::string(wanted);
}

// Reason on failure, nullopt on success.
std::optional<std::string> as_text(const Node& n, std::string& out) {
  if (n.kind != Node::Kind::String) return invalid_type(n, "a string");
  out = n.s;
  return std::nullopt;
}

// A non-negative integer arrives as UInt and a negative one as Int. So -1 gives "invalid value:
// integer `-1`, expected u16", while 8080.0 is a Float and gives "invalid type: floating point
// `8080.0`, expected u16".
std::optional<std::string> as_unsigned(const Node& n, std::uint64_t max, std::string_view wanted, std::uint64_t& out) {
  if (n.kind == Node::Kind::UInt) {
    if (n.u > max) return invalid_value(n, wanted);
    out = n.u;
    return std::nullopt;
  }
  if (n.kind == Node::Kind::Int) {
    if (n.i < 0 || static_cast<std::uint64_t>(n.i) > max) return invalid_value(n, wanted);
    out = static_cast<std::uint64_t>(n.i);
    return std::nullopt;
  }
  return invalid_type(n, wanted);
}

std::optional<std::string> as_port(const Node& n, std::uint16_t& out) {
  std::uint64_t v = 0;
  // Ports above 65535 fail as invalid values; for example, 65536 is outside the u16 range.
  if (auto e = as_unsigned(n, std::numeric_limits<std::uint16_t>::max(), "u16", v)) return e;
  out = static_cast<std::uint16_t>(v);
  return std::nullopt;
}

constexpr std::string_view kProxyWanted = "struct ProxyConfig";

// Members are checked in payload order and unknown keys are ignored. A repeated known key fails at
// its second occurrence, and type errors are reported before missing fields.
std::optional<std::string> proxy_from_object(const Node& n, ProxyConfig& out) {
  bool has_scheme = false, has_host = false, has_port = false;
  for (std::size_t k = 0; k < n.keys.size(); ++k) {
    const std::string& key = n.keys[k];
    const Node& value = n.items[k];
    if (key == "scheme") {
      if (has_scheme) return "duplicate field `scheme`";
      if (auto e = as_text(value, out.scheme)) return e;
      has_scheme = true;
    } else if (key == "host") {
      if (has_host) return "duplicate field `host`";
      if (auto e = as_text(value, out.host)) return e;
      has_host = true;
    } else if (key == "port") {
      if (has_port) return "duplicate field `port`";
      if (auto e = as_port(value, out.port)) return e;
      has_port = true;
    }
  }
  if (!has_scheme) return "missing field `scheme`";
  if (!has_host) return "missing field `host`";
  if (!has_port) return "missing field `port`";
  return std::nullopt;
}

// Elements are read as scheme, host, port, and each one is type-checked before the next length
// check. So ["http"] reports invalid length 1, but [1] reports an invalid type. Extra elements are
// reported only after the first three are valid.
std::optional<std::string> proxy_from_array(const Node& n, ProxyConfig& out) {
  const auto count = n.items.size();
  auto short_of = [&] {
    return "invalid length " + std::to_string(count) + ", expected struct ProxyConfig with 3 elements";
  };
  if (count < 1) return short_of();
  if (auto e = as_text(n.items[0], out.scheme)) return e;
  if (count < 2) return short_of();
  if (auto e = as_text(n.items[1], out.host)) return e;
  if (count < 3) return short_of();
  if (auto e = as_port(n.items[2], out.port)) return e;
  if (count > 3) return "invalid length " + std::to_string(count) + ", expected fewer elements in array";
  return std::nullopt;
}

}  // namespace

// to_chars gives the shortest round-trip form; 3.0 prints as "3", and ".0" is appended to give
// "3.0". A result holding "e", "inf" or "nan" is left as is.
std::string float_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, ec == std::errc() ? end : buf);
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";  // 'n': inf / nan
  return out;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// root_ is always allocated, so member() can read it; a bytes payload is never parsed and leaves a
// Null root.
Args::Args(std::string command, std::string_view args_json, bool bytes_payload)
    : command_(std::move(command)), bytes_payload_(bytes_payload), root_(std::make_unique<Node>()) {
  if (!bytes_payload_) *root_ = parse_payload(args_json);
}
// Defined here, where Node is complete, as unique_ptr<Node> requires for destruction.
Args::~Args() = default;
Args::Args(Args&&) noexcept = default;
Args& Args::operator=(Args&&) noexcept = default;

// Only top-level members of an object payload are found; any other payload has none.
const Node* Args::member(std::string_view key) const {
  if (root_->kind != Node::Kind::Object) return nullptr;
  // A key given twice: the last one counts, as in any JSON object map.
  for (std::size_t k = root_->keys.size(); k-- > 0;) {
    if (root_->keys[k] == key) return &root_->items[k];
  }
  return nullptr;
}

std::string Args::error(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason;
}

// Shared first steps: a bytes payload fails every argument; an absent member
// fails a required argument. `out` is the member, or null when absent.
std::optional<std::string> Args::precheck(std::string_view key, bool required, const Node*& out) const {
  // This fails optional arguments too, not just required ones.
  if (bytes_payload_) {
    return error(key, "command " + command_ + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
  }
  out = member(key);
  if (out == nullptr && required) {
    return error(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return std::nullopt;
}

Decoded<std::string> Args::text(std::string_view key) const {
  const Node* n = nullptr;
  if (auto e = precheck(key, true, n)) return Decoded<std::string>::fail(*e);
  std::string out;
  if (auto e = as_text(*n, out)) return Decoded<std::string>::fail(error(key, *e));
  return Decoded<std::string>::ok(std::move(out));
}

Decoded<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  using D = Decoded<std::optional<std::string>>;
  const Node* n = nullptr;
  if (auto e = precheck(key, false, n)) return D::fail(*e);
  // An explicit null means the same as an absent member.
  if (n == nullptr || n->kind == Node::Kind::Null) return D::ok(std::nullopt);
  std::string out;
  if (auto e = as_text(*n, out)) return D::fail(error(key, *e));
  return D::ok(std::move(out));
}

Decoded<std::uint16_t> Args::u16(std::string_view key) const {
  const Node* n = nullptr;
  if (auto e = precheck(key, true, n)) return Decoded<std::uint16_t>::fail(*e);
  std::uint16_t out = 0;
  if (auto e = as_port(*n, out)) return Decoded<std::uint16_t>::fail(error(key, *e));
  return Decoded<std::uint16_t>::ok(out);
}

Decoded<std::uint64_t> Args::u64(std::string_view key) const {
  const Node* n = nullptr;
  if (auto e = precheck(key, true, n)) return Decoded<std::uint64_t>::fail(*e);
  std::uint64_t out = 0;
  if (auto e = as_unsigned(*n, std::numeric_limits<std::uint64_t>::max(), "u64", out)) {
    return Decoded<std::uint64_t>::fail(error(key, *e));
  }
  return Decoded<std::uint64_t>::ok(out);
}

Decoded<std::optional<std::uint64_t>> Args::optional_usize(std::string_view key) const {
  using D = Decoded<std::optional<std::uint64_t>>;
  const Node* n = nullptr;
  if (auto e = precheck(key, false, n)) return D::fail(*e);
  if (n == nullptr || n->kind == Node::Kind::Null) return D::ok(std::nullopt);
  std::uint64_t out = 0;
  // The limit is size_t's maximum, which matches u64 on a 64-bit build.
  if (auto e = as_unsigned(*n, std::numeric_limits<std::size_t>::max(), "usize", out)) return D::fail(error(key, *e));
  return D::ok(out);
}

Decoded<std::optional<ProxyConfig>> Args::proxy(std::string_view key) const {
  using D = Decoded<std::optional<ProxyConfig>>;
  const Node* n = nullptr;
  if (auto e = precheck(key, false, n)) return D::fail(*e);
  if (n == nullptr || n->kind == Node::Kind::Null) return D::ok(std::nullopt);
  ProxyConfig out;
  std::optional<std::string> reason;
  if (n->kind == Node::Kind::Object) {
    reason = proxy_from_object(*n, out);
  } else if (n->kind == Node::Kind::Array) {
    reason = proxy_from_array(*n, out);
  } else {
    // Strings, numbers and booleans are rejected as invalid types against "struct ProxyConfig".
    reason = invalid_type(*n, kProxyWanted);
  }
  if (reason) return D::fail(error(key, *reason));
  return D::ok(std::move(out));
}

Decoded<std::optional<ProxyConfig>> read_proxy_arg(const shell::CommandCall& call) {
  // Always reads the member under the fixed key "proxy".
  return Args(call).proxy("proxy");
}

}  // namespace corvane::args
