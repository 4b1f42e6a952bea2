#include "lib/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace corvane::sha256 {

Hasher::Hasher() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Hasher::~Hasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Hasher::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

std::string Hasher::finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xF]);
  }
  return out;
}

std::string hex_digest(std::string_view bytes) {
  Hasher h;
  h.update(bytes);
  return h.finish();
}

namespace {

// The read's count, 0 at the end, or -1 with errno set; an interrupted read is repeated.
ssize_t read_piece(const ReadFn& read_some, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = read_some(buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The pieces handed from the reading thread to the hashing one. Piece i lives in buffer i % depth;
// `filled` counts the pieces read (the last one the end or the error), `hashed` those digested, so
// the reader only reuses a buffer the digest is done with.
class Ring {
  static constexpr std::uint64_t kWakeEvery = kPiecesInFlight / 2;
  static_assert(kWakeEvery >= 1);

 public:
  // Not value-initialised: every byte is written by a read before it is hashed.
  explicit Ring(std::size_t piece) : piece_(piece), memory_(new char[piece * kPiecesInFlight]) {}

  char* buffer(std::uint64_t i) { return memory_.get() + (i % kPiecesInFlight) * piece_; }
  std::size_t piece() const { return piece_; }

  // The slot of piece i: its byte count, 0 at the end, -1 after a failed read with its errno.
  struct Slot {
    ssize_t count = 0;
    int error = 0;
  };
  Slot& slot(std::uint64_t i) { return slots_[i % kPiecesInFlight]; }

  void publish(std::uint64_t count) {
    filled_.store(count, std::memory_order_release);
    filled_.notify_one();
  }
  void wait_filled_past(std::uint64_t i) {
    for (std::uint64_t f; (f = filled_.load(std::memory_order_acquire)) <= i;) filled_.wait(f);
  }
  // The reader, waiting on a full ring, is woken once per half ring rather than per piece: fewer
  // cross-core wake-ups, and it then reads the freed half in one go. It cannot miss the wake-up: a
  // full ring leaves kPiecesInFlight pieces to hash, and their counts pass a multiple of the half.
  void release(std::uint64_t count) {
    hashed_.store(count, std::memory_order_release);
    if (count % kWakeEvery == 0) hashed_.notify_one();
  }
  void wait_free_for(std::uint64_t i) {
    for (std::uint64_t h; i - (h = hashed_.load(std::memory_order_acquire)) >= kPiecesInFlight;) hashed_.wait(h);
  }

 private:
  std::size_t piece_;
  std::unique_ptr<char[]> memory_;
  std::array<Slot, kPiecesInFlight> slots_{};
  std::atomic<std::uint64_t> filled_{0};
  std::atomic<std::uint64_t> hashed_{0};
};

// Reads pieces from `first` on until the end or an error, which is the last slot it publishes.
void read_ahead(const ReadFn& read_some, Ring& ring, std::uint64_t first) {
  for (std::uint64_t i = first;; ++i) {
    ring.wait_free_for(i);
    Ring::Slot& s = ring.slot(i);
    s.count = read_piece(read_some, ring.buffer(i), ring.piece());
    s.error = s.count < 0 ? errno : 0;
    ring.publish(i + 1);
    if (s.count <= 0) return;
  }
}

// With one processor to run on, a second thread only adds switches between the two.
bool can_read_ahead() {
  cpu_set_t cpus;
  return ::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) > 1;
}

}  // namespace

std::expected<FileDigest, std::string> hash_reads(const ReadFn& read_some, std::size_t piece) {
  Hasher h;
  FileDigest d;
  Ring ring(piece == 0 ? kFilePiece : piece);
  ssize_t n = read_piece(read_some, ring.buffer(0), ring.piece());
  std::optional<std::thread> reader;
  if (n == static_cast<ssize_t>(ring.piece()) && can_read_ahead()) {
    ring.slot(0).count = n;
    ring.publish(1);
    try {
      reader.emplace(read_ahead, std::cref(read_some), std::ref(ring), 1);
    } catch (const std::system_error&) {
      // No thread to be had: the rest is read here, between the digests.
    }
  }
  if (reader) {
    // The digest never fails, so this loop always reaches the reader's last slot and the reader ends.
    Ring::Slot last;
    for (std::uint64_t i = 0;; ++i) {
      ring.wait_filled_past(i);
      const Ring::Slot s = ring.slot(i);
      if (s.count <= 0) {
        last = s;
        break;
      }
      h.update(std::string_view(ring.buffer(i), static_cast<std::size_t>(s.count)));
      d.size += static_cast<std::uint64_t>(s.count);
      ring.release(i + 1);
    }
    reader->join();
    if (last.count < 0) return std::unexpected(std::string(std::strerror(last.error)));
  } else {
    for (; n > 0; n = read_piece(read_some, ring.buffer(0), ring.piece())) {
      h.update(std::string_view(ring.buffer(0), static_cast<std::size_t>(n)));
      d.size += static_cast<std::uint64_t>(n);
    }
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
  }
  d.hex = h.finish();
  return d;
}

std::expected<FileDigest, std::string> hash_fd(int fd, std::size_t piece) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only; ignored where it does not apply
  return hash_reads([fd](char* buf, std::size_t size) { return ::read(fd, buf, size); }, piece);
}

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != kDigestHexLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace corvane::sha256
