// A write refused for want of room: the disk is full, or the user's share of it
// (a quota) is used up. To the user both are a full disk.
#pragma once
#include <cerrno>

namespace corvane {

inline bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

}  // namespace corvane
