// The kiosk keeps the keyboard to itself: an active keyboard grab on the X server, so that the
// window manager's and the desktop's shortcuts (Super, Alt+Tab, desktop switching, Alt+F4) do
// not reach them while the tester is on screen. Keys still go to the program's own windows
// (message boxes, the result window) as usual. The server drops the grab when the program ends,
// however it ends. Without X11 (offscreen, Wayland) nothing is grabbed.
#pragma once

class QWidget;

namespace quor {

// Grabs the keyboard for the top-level window of `window`; true when the grab is held. Fails
// while the window is not yet viewable or another client (a menu of the window manager) holds
// a grab; calling it again later is harmless.
bool GrabKioskKeyboard(QWidget* window);
void ReleaseKioskKeyboard();

}  // namespace quor
