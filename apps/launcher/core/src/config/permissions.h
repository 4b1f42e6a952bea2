// The compiled-in permission table for the shell's plug-in commands
// ("plugin:<plugin>|<command>") and the check applied to every page call of one.
// The program's own commands never pass through here.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"

namespace corvane::permissions {

struct Permission {
  std::string identifier;             // "allow-is-enabled"
  std::vector<std::string> allow;     // command names
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier = "default";
  std::string description;            // empty
  std::vector<std::string> permissions;  // local ids, or "<prefix>:default" of another manifest
};

struct PermissionManifest {
  std::string prefix;                 // "autostart", "core:window", ...
  std::map<std::string, Permission> permissions;  // ordered by identifier
  PermissionSet default_set;
};

enum class ExecutionContext { Local, Remote };

struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows{"main"};  // glob patterns
  std::vector<std::string> webviews;         // none
};

// Command key -> non-empty list of grants, ordered by key.
using CommandGrantTable = std::map<std::string, std::vector<Grant>>;

struct PermissionTable {
  std::vector<PermissionManifest> manifests;  // the seventeen, in their order
  CommandGrantTable grants;
};

// The seventeen manifests.
std::vector<PermissionManifest> permission_manifests();
// The permissions the program grants its pages, as "<prefix>:<id>" references.
std::vector<std::string> granted_permissions();
// Resolves `granted` against `manifests`: one grant per (permission, allowed command).
CommandGrantTable resolve_grants(const std::vector<PermissionManifest>& manifests,
                                 const std::vector<std::string>& granted);
PermissionTable build_permission_table();

// Who makes a plug-in call (the shell's record).
using CallOrigin = shell::CallOrigin;

bool is_plugin_command(std::string_view name);  // begins with "plugin:"

// Glob match of a window pattern ('*' any run, '?' one character).
bool glob_match(std::string_view pattern, std::string_view text);

// nullopt: allowed. Otherwise the refusal text the page's promise is rejected with.
std::optional<std::string> check_plugin_command(const PermissionTable& table, std::string_view name,
                                                const CallOrigin& origin);

}  // namespace corvane::permissions
