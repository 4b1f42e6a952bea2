// What the launcher hands its shell: the window, icon and identity from the
// configuration, the pages from the asset store under the production policy,
// and the permission table's check of plug-in commands.
#pragma once
#include "shell/context.h"
#include "src/config/config.h"

namespace corvane::config {

shell::ShellContext shell_context(AppContext context);

}  // namespace corvane::config
