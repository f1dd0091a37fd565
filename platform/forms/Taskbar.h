// The desktop's panels (taskbar) that the kiosk hides while it runs.
//
// On X11 the panels are the top-level windows of type _NET_WM_WINDOW_TYPE_DOCK. Hide() unmaps
// every one that is mapped and remembers them; Show() maps those again. A watchdog process
// (StartTaskbarWatchdog) learns which panels are hidden and maps them again when the program's
// process ends however it ends (crash, kill -9), so that no panel outlives the program hidden.
// Without X11 (offscreen, Wayland, no display) everything here is a no-op.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quor {

class ITaskbar {
 public:
  virtual ~ITaskbar() = default;
  virtual void Hide() = 0;
  virtual void Show() = 0;
};

class TNullTaskbar : public ITaskbar {
 public:
  void Hide() override {}
  void Show() override {}
};

class TX11DockPanels : public ITaskbar {
 public:
  // `display` as for XOpenDisplay; empty means $DISPLAY.
  explicit TX11DockPanels(std::string display = {});
  ~TX11DockPanels() override;  // shows what is still hidden

  void Hide() override;
  void Show() override;
  const std::vector<std::uint32_t>& Hidden() const { return hidden_; }

 private:
  std::string display_;
  std::vector<std::uint32_t> hidden_;
};

// The panels of the desktop the application runs on: X11 docks under the xcb platform, else a
// no-op. Call after the application object exists.
std::unique_ptr<ITaskbar> CreateSystemTaskbar();

// Forks the watchdog. Call at the very start of main, before any thread or window exists.
// Returns false when it could not be started (the program still runs; panels are then restored
// only on the ways out the program itself sees).
bool StartTaskbarWatchdog();

// The dock windows currently mapped on `display` (empty: $DISPLAY); for tests and tools.
std::vector<std::uint32_t> MappedDockWindows(const std::string& display = {});

namespace detail {
// Maps the given windows of `display` again; errors for windows that are gone are ignored.
void MapWindows(const std::string& display, const std::vector<std::uint32_t>& windows);
// Messages to the watchdog (no-ops when none runs).
void WatchdogHidden(const std::string& display, const std::vector<std::uint32_t>& windows);
void WatchdogRestored();
}  // namespace detail

}  // namespace quor
