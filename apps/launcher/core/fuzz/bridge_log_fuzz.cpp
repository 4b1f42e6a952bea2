// libFuzzer target for the Bridge log reader: the UTF-8 check and the ring of
// last lines. The check read in pieces agrees with the whole text checked at
// once; the lines do not depend on how the bytes were cut into reads, hold no
// line feed, are no longer than the line bound, no more than asked for, and
// their reply keeps within its bound (only the newest line may stand alone
// above it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/text.h"
#include "src/bridges/bridge_log.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t capacity = data[0] % 8;
  const std::size_t max_line = 1 + data[1] % 32;
  const std::size_t max_reply = 2 + data[2] * 2;
  const std::size_t chunk = 1 + data[3] % 16;
  const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);

  Utf8Check check;
  for (std::size_t i = 0; i < text.size(); i += chunk) check.feed(text.substr(i, chunk));
  if (check.complete() != text::is_valid_utf8(text)) std::abort();

  LineRing whole(capacity, max_line, max_reply), pieces(capacity, max_line, max_reply);
  whole.feed(text);
  for (std::size_t i = 0; i < text.size(); i += chunk) pieces.feed(text.substr(i, chunk));
  const std::vector<std::string> lines = whole.finish();
  if (pieces.finish() != lines) std::abort();
  if (lines.size() > capacity) std::abort();
  std::size_t reply = 2;
  for (const auto& line : lines) {
    if (line.find('\n') != std::string::npos || line.size() > max_line) std::abort();
    reply += json_reply_bytes(line);
  }
  if (lines.size() > 1 && reply > max_reply) std::abort();
  return 0;
}
