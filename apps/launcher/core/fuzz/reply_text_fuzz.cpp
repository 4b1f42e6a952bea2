// libFuzzer target for the texts that reach a page call's answer, fed with any
// bytes a peer or a page could put in them: the HTTP client's error texts
// quoting an address (a redirect's Location), the text helpers, and the reply
// serialiser. Every text is valid UTF-8, the JSON size is counted exactly, a
// long value is quoted by a short valid prefix, and every answer is delivered
// once, as JSON that reads back or as an error text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/http_client.h"
#include "lib/strict_json.h"
#include "lib/text.h"
#include "shell/reply.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

class Recorder final : public corvane::shell::Reply {
 public:
  int deliveries = 0;
  bool ok = false;
  std::string payload;

 protected:
  void deliver(bool answered_ok, std::string text) override {
    ++deliveries;
    ok = answered_ok;
    payload = std::move(text);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace text = corvane::text;
  using text::is_valid_utf8;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = is_valid_utf8(bytes);

  // An error text quoting the bytes as its address.
  for (auto kind : {corvane::http::Error::Kind::Request, corvane::http::Error::Kind::Redirect}) {
    corvane::http::Error e;
    e.kind = kind;
    e.url = bytes;
    const std::string shown = e.text();
    require(is_valid_utf8(shown));
    (void)nlohmann::json(shown).dump();  // strict: throws on a byte that is not UTF-8
  }

  const std::string lossy = text::lossy_utf8(bytes);
  require(is_valid_utf8(lossy));
  require(!valid || lossy == bytes);
  const std::string encoded = text::percent_encode_invalid_utf8(bytes);
  require(is_valid_utf8(encoded));
  require(!valid || encoded == bytes);
  require(text::json_string_bytes(lossy) == nlohmann::json(lossy).dump().size());
  const std::string prefix = text::quoted_prefix(lossy, size % 64);
  require(is_valid_utf8(prefix));
  require(prefix == lossy || (prefix.size() <= size % 64 + 3 && lossy.starts_with(prefix.substr(0, prefix.size() - 3))));

  // The serialiser: a value that cannot be written becomes the error answer; exactly one answer either way.
  Recorder resolved;
  resolved.resolve(nlohmann::ordered_json{{"value", bytes}});
  resolved.resolve(nullptr);
  require(resolved.deliveries == 1);
  if (valid) {
    require(resolved.ok && nlohmann::json::parse(resolved.payload)["value"] == bytes);
  } else {
    require(!resolved.ok && resolved.payload == corvane::shell::kUnsendableAnswer);
  }
  Recorder rejected;
  rejected.reject(bytes);
  rejected.reject("again");
  require(rejected.deliveries == 1 && !rejected.ok && rejected.payload == lossy);
  return 0;
}
