// Reading a Bridge log: its UTF-8 check and the ring of its last lines, fed
// as the file is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "src/bridges/bridge_log.h"

#include "lib/text.h"

namespace corvane {

void Utf8Check::feed(std::string_view bytes) {
  if (!ok_) return;
  // First the character the last piece left open, a byte at a time (at most three).
  while (!carry_.empty() && !bytes.empty()) {
    carry_ += bytes.front();
    bytes.remove_prefix(1);
    const auto read = text::valid_utf8_prefix(carry_);
    if (read.valid == carry_.size()) {
      carry_.clear();
    } else if (!read.cut_short) {
      ok_ = false;
      return;
    }
  }
  const auto read = text::valid_utf8_prefix(bytes);
  if (read.valid == bytes.size()) return;
  if (read.cut_short) {
    carry_.assign(bytes.substr(read.valid));
  } else {
    ok_ = false;
  }
}

std::size_t json_reply_bytes(std::string_view line) {
  return text::json_string_bytes(line) + 1;  // and a comma
}

void LineRing::push(std::string line) {
  if (capacity_ == 0) return;
  const std::size_t cost = json_reply_bytes(line);
  auto drop_oldest = [&] {
    reply_bytes_ -= json_reply_bytes(lines_.front());
    lines_.pop_front();
  };
  if (lines_.size() == capacity_) drop_oldest();
  while (!lines_.empty() && reply_bytes_ + cost > max_reply_) drop_oldest();
  reply_bytes_ += cost;
  lines_.push_back(std::move(line));
}

// Drops the front of the line gathered so far down to `keep` bytes, and any
// continuation bytes the cut left at its new start.
// (A line of valid text never begins with a continuation byte, so only a cut
// can leave one there.)
void LineRing::bound_partial(std::size_t keep) {
  std::size_t cut = partial_.size() > keep ? partial_.size() - keep : 0;
  while (cut < partial_.size() && (static_cast<unsigned char>(partial_[cut]) & 0xC0) == 0x80) ++cut;
  if (cut > 0) partial_.erase(0, cut);
}

void LineRing::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      // Lines that cannot be kept need not be gathered either.
      if (capacity_ > 0) {
        // Only the end of an over-long line is kept; one byte more than the
        // limit, since a CR there may still be taken off by a line feed.
        if (bytes.size() > max_line_ + 1) bytes = bytes.substr(bytes.size() - max_line_ - 1);
        partial_.append(bytes);
        if (partial_.size() > 2 * (max_line_ + 1)) bound_partial(max_line_ + 1);
      }
      return;
    }
    if (capacity_ > 0) {
      std::string_view piece = bytes.substr(0, lf);
      if (piece.size() > max_line_ + 1) {
        partial_.clear();
        piece = piece.substr(piece.size() - max_line_ - 1);
      }
      partial_.append(piece);
    }
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    bound_partial(max_line_);
    push(std::move(partial_));
    partial_.clear();
    bytes.remove_prefix(lf + 1);
  }
}

std::vector<std::string> LineRing::finish() {
  bound_partial(max_line_);
  if (!partial_.empty()) push(std::move(partial_));
  partial_.clear();
  std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  reply_bytes_ = 2;
  return out;
}

std::expected<std::vector<std::string>, std::string> read_log_tail(const std::filesystem::path& path, std::size_t n) {
  // Non-blocking so that a FIFO in place of a log fails instead of holding the main thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // A device or FIFO behind the name (a link to /dev/zero) would never end.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    return std::unexpected(std::string(dir ? std::strerror(EISDIR) : "not a regular file"));
  }
  Utf8Check utf8;
  LineRing ring(n);
  std::array<char, 64 * 1024> buf;
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    if (got == 0) break;
    const std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
    utf8.feed(chunk);
    if (!utf8.ok()) break;
    ring.feed(chunk);
  }
  ::close(fd);
  if (!utf8.complete()) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return ring.finish();
}

}  // namespace corvane
