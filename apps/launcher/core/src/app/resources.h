// Where the program's resources are: <prefix>/bin/ holds the program,
// <prefix>/share/corvane-launcher/ its resources, in the build tree as installed.
#pragma once
#include <filesystem>
#include <optional>

namespace corvane {

// The resource folder of the running program, or nullopt when it has none.
std::optional<std::filesystem::path> resource_folder();

// Tests only: answer `folder` instead of looking beside the program
// (nullopt: no resource folder at all). reset_resource_folder() undoes it.
void override_resource_folder(std::optional<std::filesystem::path> folder);
void reset_resource_folder();

}  // namespace corvane
