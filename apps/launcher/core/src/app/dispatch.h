// The dispatcher of the program's own commands.
#pragma once
#include "shell/command_call.h"

namespace corvane {

// True when `call.name` is a command of the table (the call is then answered,
// now or later); false when it is not (nothing ran; the shell answers
// "Command {} not found").
bool handle_invoke(shell::CommandCall call);

// Task starters of restart_bridge and sideload_import: move the call into a
// detached task that decodes the arguments, runs the body and answers.
void spawn_restart_bridge_task(shell::CommandCall call);
void spawn_sideload_import_task(shell::CommandCall call);

}  // namespace corvane
