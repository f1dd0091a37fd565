// SIGTERM, SIGINT and SIGHUP end the program the orderly way: `onQuit` runs on the UI thread
// from the event loop (so windows are destroyed and the panels restored). A second such signal
// before that happened ends the process at once; the taskbar watchdog then restores the panels.
#pragma once

#include <functional>

namespace quor {

void InstallQuitSignals(std::function<void()> onQuit);

}  // namespace quor
