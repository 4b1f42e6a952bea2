// libFuzzer target for the argument decoder: any payload text decodes to a
// value or to the argument-error form of the key asked for, without a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/app/args.h"

namespace {

void expect_form(const std::string& error, std::string_view key) {
  const std::string head = "invalid args `" + std::string(key) + "` for command `fuzz`: ";
  if (error.compare(0, head.size(), head) != 0 || error.size() == head.size()) std::abort();
}

template <class D>
void check(const D& decoded, std::string_view key) {
  if (!decoded) expect_form(decoded.error(), key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses a bytes payload, so both paths are explored.
  const bool bytes = size > 0 && data[0] == 0xff;
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  corvane::args::Args a("fuzz", payload, bytes);
  check(a.text("url"), "url");
  check(a.optional_text("redirectAfter"), "redirectAfter");
  check(a.u16("port"), "port");
  check(a.u64("expectedSize"), "expectedSize");
  check(a.optional_usize("lines"), "lines");
  check(a.proxy("proxy"), "proxy");
  // Decoding is a pure function of the payload.
  corvane::args::Args again("fuzz", payload, bytes);
  auto p1 = a.proxy("proxy");
  auto p2 = again.proxy("proxy");
  if (static_cast<bool>(p1) != static_cast<bool>(p2)) std::abort();
  if (p1 ? !(*p1 == *p2) : p1.error() != p2.error()) std::abort();
  return 0;
}
