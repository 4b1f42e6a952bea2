// PNG decoding for the tray icons.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

// Decodes PNG bytes; on failure `error` holds the decoder's reason.
std::optional<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace corvane::platform
