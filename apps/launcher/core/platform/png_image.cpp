/*
 * Decodes PNG bytes into a tightly packed RGBA buffer through a gdk-pixbuf loader limited to PNG.
 * The loader gets all the bytes in one write and is then closed. Its pixbuf is given an alpha
 * channel when it lacks one, then copied row by row so the rowstride padding is dropped.
 */
#include "platform/png_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace corvane::platform {

std::optional<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes, std::string& error) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (loader == nullptr) {
    error = err != nullptr ? err->message : "no PNG decoder";
    if (err != nullptr) g_error_free(err);
    return std::nullopt;
  }
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err);
  // close() must run even after a failed write; its own error is then dropped.
  GError* close_err = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader, ok ? &err : &close_err);
  if (close_err != nullptr) g_error_free(close_err);
  // The loader owns this pixbuf, so it is not unreferenced separately; it stays valid until the
  // loader is released.
  GdkPixbuf* pixbuf = ok && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    error = err != nullptr ? err->message : "not a PNG image";
    if (err != nullptr) g_error_free(err);
    g_object_unref(loader);
    return std::nullopt;
  }

  // Both branches leave rgba holding one reference of its own, so the single unref below balances
  // either case. add_alpha with false makes no colour transparent.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, false, 0, 0, 0);
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* data = gdk_pixbuf_read_pixels(rgba);
  image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    // The stride may exceed width * 4. For width 3, each row copies 12 bytes and skips any padding
    // after them.
    const guint8* row = data + static_cast<std::size_t>(y) * stride;
    image.pixels.insert(image.pixels.end(), row, row + static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

}  // namespace corvane::platform
