// Import of an installer bundle picked from disk: checked against the digest
// the user typed, then handed to the system opener where it lies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::sideload {

inline constexpr const char* kIntegrityFailed = "integrity check failed \u2014 bundle rejected, not installed";
inline constexpr const char* kBadDigest = "expected checksum must be 64 lowercase hex characters";

// Imports running at once (each reads a whole bundle and waits for the
// opener); one more is refused until one ends, so that they cannot take every
// runtime worker.
inline constexpr std::size_t kMaxConcurrentImports = 4;

struct SideloadResult {
  std::string path;  // the argument exactly as passed
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

// {"path", "sha256", "sizeBytes"}
nlohmann::ordered_json to_json(const SideloadResult& r);

}  // namespace corvane::sideload
