// libFuzzer target for percent-encoding and -decoding: the encoded text is
// ASCII without a byte of its set, sets that encode "%" decode back to the
// input, and decoding never lengthens a text nor touches one without "%".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/url.h"
#include "lib/url_detail.h"

using corvane::url::EncodeSet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (EncodeSet set : {EncodeSet::c0_control, EncodeSet::fragment, EncodeSet::query, EncodeSet::special_query,
                        EncodeSet::path, EncodeSet::userinfo, EncodeSet::component, EncodeSet::form_urlencoded}) {
    const std::string encoded = corvane::url::percent_encode(bytes, set);
    for (unsigned char c : encoded) {
      if (c >= 0x80) std::abort();
      if (c != '%' && corvane::url::detail::in_encode_set(c, set)) std::abort();
    }
    const bool encodes_percent = corvane::url::detail::in_encode_set('%', set);
    if (encodes_percent && corvane::url::percent_decode(encoded) != bytes) std::abort();
  }
  const std::string decoded = corvane::url::percent_decode(bytes);
  if (decoded.size() > size) std::abort();
  if (bytes.find('%') == std::string_view::npos && decoded != bytes) std::abort();
  return 0;
}
