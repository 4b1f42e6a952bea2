// libFuzzer target for Base64: the strict URL-safe decoder (the middle of an
// access token) accepts exactly the canonical encodings, and encoding then
// decoding gives the bytes back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/base64.h"

using namespace corvane::base64;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto decoded = decode_url_nopad(bytes)) {
    if (encode_url_nopad(*decoded) != bytes) std::abort();  // only the one encoding of these bytes
  }
  const std::string url = encode_url_nopad(bytes);
  auto back = decode_url_nopad(url);
  if (!back || *back != bytes) std::abort();
  const std::string standard = encode(bytes);
  if (standard.size() != (size + 2) / 3 * 4) std::abort();
  if (standard.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos)
    std::abort();
  return 0;
}
