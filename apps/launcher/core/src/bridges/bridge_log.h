// The tail of a Bridge's log for the page's log viewer. The file is read as a
// stream and only the last lines asked for are kept, so memory follows the
// number of lines, not the size of a log that nothing ever trims.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::uint64_t kDefaultBridgeLogLines = 200;
inline constexpr std::uint64_t kMaxBridgeLogLines = 2000;

// A line longer than this keeps only its last kMaxBridgeLogLineBytes bytes
// (cut at a character boundary), so a log without line feeds cannot take the
// memory with it.
inline constexpr std::size_t kMaxBridgeLogLineBytes = 64 * 1024;

// The whole reply, as the JSON text the page receives, stays under this: the
// newest lines that fit are kept. The reply crosses the main loop, and a few
// hundred KiB cross it well within its budget; the largest line (every byte
// escaped as \u00XX) still fits alone.
inline constexpr std::size_t kMaxBridgeLogReplyBytes = 512 * 1024;
static_assert(6 * kMaxBridgeLogLineBytes + 4 <= kMaxBridgeLogReplyBytes);

// The bytes `line` takes as a JSON string in the reply, quotes and the separating comma included.
std::size_t json_reply_bytes(std::string_view line);

// "bridge.log" in the log folder: read when a port has no log of its own.
inline constexpr std::string_view kSharedBridgeLogName = "bridge.log";

// UTF-8 checked piece by piece by the program's one rule (lib/text): a
// character split between two pieces is carried over to the next.
class Utf8Check {
 public:
  void feed(std::string_view bytes);
  // True when everything fed so far is well-formed and no character is left open.
  bool complete() const { return ok_ && carry_.empty(); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
  std::string carry_;  // the start of a character cut off by the end of the last piece
};

// Splits a byte stream into lines and keeps the last `capacity` of them, and
// of those only the newest whose reply (json_reply_bytes each, plus the two
// brackets) fits in `max_reply` bytes; the newest line is always kept. A line
// ends at LF (removed, with a CR just before it); text after the last LF is a
// line when not empty; any other CR stays in the text. A longer line than
// `max_line` bytes keeps its end only.
class LineRing {
 public:
  explicit LineRing(std::size_t capacity, std::size_t max_line = kMaxBridgeLogLineBytes,
                    std::size_t max_reply = kMaxBridgeLogReplyBytes)
      : capacity_(capacity), max_line_(max_line), max_reply_(max_reply) {}
  void feed(std::string_view bytes);
  // Ends the stream and gives the kept lines, oldest first.
  std::vector<std::string> finish();

 private:
  void push(std::string line);
  void bound_partial(std::size_t keep);

  std::size_t capacity_;
  std::size_t max_line_;
  std::size_t max_reply_;
  std::size_t reply_bytes_ = 2;  // "[]"
  std::string partial_;
  std::deque<std::string> lines_;
};

// The last `n` lines of the file at `path` (which must exist), or the cause of
// the failure ("stream did not contain valid UTF-8" for bad text).
std::expected<std::vector<std::string>, std::string> read_log_tail(const std::filesystem::path& path, std::size_t n);

}  // namespace corvane
