// SHA-256 as lower-case hexadecimal text, over bytes or a file read as a stream.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::sha256 {

inline constexpr std::size_t kDigestHexLength = 64;

// Incremental digest over successive pieces.
class Hasher {
 public:
  Hasher();
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal characters; the hasher is spent afterwards.
  std::string finish();

 private:
  void* ctx_;  // EVP_MD_CTX
};

std::string hex_digest(std::string_view bytes);

struct FileDigest {
  std::string hex;
  std::uint64_t size = 0;
};

// Reads of a file to hash. The copy out of the page cache happens on another core than the digest, so
// the pieces cannot stay in one core's cache anyway; what counts is the hand-over per piece (a wake-up
// between the threads), which larger pieces make rarer.
inline constexpr std::size_t kFilePiece = 512 << 10;

// Pieces read ahead of the digest (2 MiB of buffers with kFilePiece): enough that the reader, woken
// once per half ring, refills it long before the digest runs dry.
inline constexpr std::size_t kPiecesInFlight = 4;

// One read of at most `size` bytes into `buf`, as read(2) answers: the count, 0 at the end, or -1 with
// errno set.
using ReadFn = std::function<ssize_t(char* buf, std::size_t size)>;

// Hashes what `read_some` yields until it answers 0, in pieces of at most `piece` bytes; a read
// interrupted by a signal (EINTR) is repeated. Once a first read fills a whole piece, and where the
// process may run on more than one processor, a second thread reads the following pieces while this
// one hashes the earlier ones, so the copy out of the page cache overlaps the digest; `read_some` is
// then called from that thread, one call at a time. The error is the system's text of the failed read.
std::expected<FileDigest, std::string> hash_reads(const ReadFn& read_some, std::size_t piece = kFilePiece);

// hash_reads over an already open descriptor, from its current position to its end. A file that
// shrinks or grows meanwhile is hashed as read.
std::expected<FileDigest, std::string> hash_fd(int fd, std::size_t piece = kFilePiece);

// True for exactly 64 characters from "0"-"9" and "a"-"f".
bool is_lower_hex_digest(std::string_view text);

}  // namespace corvane::sha256
