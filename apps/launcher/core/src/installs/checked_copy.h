// The copy an installer or a side-loaded bundle is started from. A file that
// is checked by its path and then started by its path can be swapped in
// between; so the bytes are read once, from one open descriptor, hashed and
// written as they are read into a folder only this user can write, and that
// copy is what the opener gets.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "lib/sha256.h"

namespace corvane::install {

// Under the download folder: .corvane-verified/<random>/<name>, folders 0700.
inline constexpr const char* kVerifiedFolderName = ".corvane-verified";

struct CheckedCopy {
  std::filesystem::path path;  // the copy, with the file name it was given
  sha256::FileDigest digest;   // of the bytes read, which are the copy's bytes
};

struct CopyFailure {
  enum class Kind {
    Read,   // the source could not be read to its end
    Write,  // the copy could not be made (no folder, a full disk)
  };
  Kind kind;
  std::string text;  // the system's text of the failure
  int error = 0;     // its error number (ENOSPC for a full disk), when the system gave one
};

// Reads `source` (an open regular file) from its current position to its end
// into a new copy named `name` in a fresh private folder, hashing what it
// reads. The copy is owner read-write, and owner-executable when `executable`.
// A new copy replaces the earlier copies of the same name, and copies older
// than a day are removed on the way; a failure leaves no copy.
std::expected<CheckedCopy, CopyFailure> make_checked_copy(int source, const std::string& name, bool executable);

// Removes a copy and its folder (after a digest that did not match).
void discard_checked_copy(const CheckedCopy& copy);

// Removes the copies still being made (when the program quits), with their folders.
void discard_partial_copies();

}  // namespace corvane::install
