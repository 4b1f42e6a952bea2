// The shell's built-in "window" and "app" command plug-ins (factories in
// shell/plugins/plugins.h). Not registered like the eight plug-ins: the shell
// owns them and routes "plugin:window|…" and "plugin:app|…" to them.
#pragma once
