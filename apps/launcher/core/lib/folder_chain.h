// A folder is only as private as the folders above it: whoever may rename an
// entry on the way down can put another folder in its place once it has been
// checked, and a path handed to another program is looked up again.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace corvane {

enum class FolderChain {
  Safe,     // every folder that holds the next name follows the rule
  Missing,  // so far as the path exists it does; a name on the way is missing
  Unsafe,   // a folder or link on the way breaks the rule, or could not be examined
};

// What made a walk Unsafe, for a refusal that names it.
struct FolderChainFault {
  enum class Why {
    OpenToOthers,  // a folder that someone else may write into
    OtherOwner,    // a folder or link that belongs to another user
    Unexamined,    // it could not be looked at (`error` says why)
  };
  Why why = Why::Unexamined;
  std::string path;  // as reached, links resolved; empty when no folder was reached
  bool link = false;
  int error = 0;
};

// Whether group `gid` is `user`'s own: `user` is in it (as its primary group or
// a listed member) and nobody else is, neither listed nor by primary group. On
// systems that give each user a group of their own, that group may write the
// user's folders without opening them to anyone.
bool group_is_users_own(gid_t gid, uid_t user);

// Nobody but `user` may write into the folder `st` describes: it is theirs and
// writable by its group only when that group is their own.
bool only_user_may_write(const struct stat& st, uid_t user);

// Walks `path` (a relative one from the working folder) name by name without
// following a link unseen. Every folder that holds the next name must be owned
// by `user` or root and, if others may write it, have the sticky bit; it may be
// writable by its group where that group is the user's own. A link on the way
// must be owned by `user` or root, and the walk goes on through its target.
// The last name is the caller's to judge. An Unsafe walk fills `fault` when given.
FolderChain check_folder_chain(const std::string& path, uid_t user, FolderChainFault* fault = nullptr);

}  // namespace corvane
