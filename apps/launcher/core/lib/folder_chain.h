// A folder is only as private as the folders above it: whoever may rename an
// entry on the way down can put another folder in its place once it has been
// checked, and a path handed to another program is looked up again.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What the rule reads of the user and group databases: the system's, or a
// fixture's in tests.
struct UserRecord {
  uid_t uid = 0;
  gid_t gid = 0;  // primary group
  std::string name;
};
struct GroupRecord {
  gid_t gid = 0;
  std::string name;
  std::vector<std::string> members;  // as listed; users whose primary group it is are not
};
class UserDatabase {
 public:
  virtual ~UserDatabase() = default;
  // The entry, nullopt when the database has none, or the error number of a
  // database that could not be read.
  virtual std::expected<std::optional<UserRecord>, int> user(uid_t uid) const = 0;
  virtual std::expected<std::optional<GroupRecord>, int> group(gid_t gid) const = 0;
  // Calls `each` with the user id and primary group of every user the database
  // lists (a directory service may list only some, or none), until it answers
  // false. 0, or the error number that ended the walk.
  virtual int each_user(const std::function<bool(uid_t uid, gid_t gid)>& each) const = 0;
};
// The system's, through the name service; a files source it cannot read is an
// error, not an empty one.
const UserDatabase& system_user_database();

// Whether group `gid` is `user`'s own, as far as the databases can show it:
// it is the user's primary group, named as the user (the per-user group of
// systems that give each user one), with no other member listed; or the user
// is its only listed member. Either way no other user that the database lists
// has it as primary group. A user database that is not listed whole (a
// directory service) cannot show that nobody else has it: only the name or the
// listing says it is the user's, so a shared group with no listed member is
// never taken for one. Unknown when the databases could not be read.
struct GroupOwnership {
  enum class Verdict { Own, NotOwn, Unknown };
  Verdict verdict = Verdict::Unknown;
  int error = 0;  // for Unknown
};
GroupOwnership group_is_users_own(gid_t gid, uid_t user, const UserDatabase& db = system_user_database());

// Nobody but `user` may write into the folder `st` describes: it is theirs and
// writable by its group only when that group is their own.
bool only_user_may_write(const struct stat& st, uid_t user, const UserDatabase& db = system_user_database());

// Walks `path` (a relative one from the working folder) name by name without
// following a link unseen. Every folder that holds the next name must be owned
// by `user` or root and, if others may write it, have the sticky bit; it may be
// writable by its group where that group is the user's own. A link on the way
// must be owned by `user` or root, and the walk goes on through its target.
// The last name is the caller's to judge. An Unsafe walk fills `fault` when given.
// A group-writable folder whose group cannot be judged, the databases being
// unreadable, is Unsafe as Unexamined. Each group is judged once per walk.
FolderChain check_folder_chain(const std::string& path, uid_t user, FolderChainFault* fault = nullptr,
                               const UserDatabase& db = system_user_database());

}  // namespace corvane
