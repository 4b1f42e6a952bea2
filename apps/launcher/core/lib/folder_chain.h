// A folder is only as private as the folders above it: whoever may rename an
// entry on the way down can put another folder in its place once it has been
// checked, and a path handed to another program is looked up again.
#pragma once
#include <sys/types.h>

#include <string>

namespace corvane {

enum class FolderChain {
  Safe,     // every folder that holds the next name follows the rule
  Missing,  // so far as the path exists it does; a name on the way is missing
  Unsafe,   // a folder or link on the way breaks the rule, or could not be examined
};

// Walks `path` (a relative one from the working folder) name by name without
// following a link unseen. Every folder that holds the next name must be owned
// by `user` or root and, if others may write it, have the sticky bit; a link
// on the way must be owned by `user` or root, and the walk goes on through its
// target. The last name is the caller's to judge.
FolderChain check_folder_chain(const std::string& path, uid_t user);

}  // namespace corvane
