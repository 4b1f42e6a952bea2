// SHA-256 as lower-case hexadecimal text, over bytes or a file read as a stream.
#pragma once
#include <cstdint>
#include <expected>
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

// Reads of a file to hash: large enough that the system calls cost little beside the digest, small
// enough to stay in the processor's cache between the read's copy and the digest.
inline constexpr std::size_t kFilePiece = 1 << 20;

// Hashes an already open descriptor from its current position to its end in
// pieces of at most `piece` bytes; a read interrupted by a signal is repeated.
// The error is the system's text of the failed read.
std::expected<FileDigest, std::string> hash_fd(int fd, std::size_t piece = kFilePiece);

// True for exactly 64 characters from "0"-"9" and "a"-"f".
bool is_lower_hex_digest(std::string_view text);

}  // namespace corvane::sha256
