#include "tester/app/KioskKeyboard.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef QUOR_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace quor {

#ifdef QUOR_HAVE_XCB
namespace {

// Qt's own connection: a grab made on another connection would send every key to that one.
xcb_connection_t* Connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

bool GrabKioskKeyboard(QWidget* window) {
  xcb_connection_t* c = Connection();
  if (c == nullptr || window == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window->window()->winId());
  // owner_events: keys meant for any window of ours reach it; everything else comes to `id`.
  xcb_grab_keyboard_cookie_t cookie = xcb_grab_keyboard(
      c, 1, id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(c, cookie, nullptr);
  const bool held = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(reply);
  return held;
}

void ReleaseKioskKeyboard() {
  if (xcb_connection_t* c = Connection()) {
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
  }
}

#else

bool GrabKioskKeyboard(QWidget*) { return false; }
void ReleaseKioskKeyboard() {}

#endif

}  // namespace quor
