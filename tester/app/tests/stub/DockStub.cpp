// A stand-in desktop panel for the kiosk tests: one mapped window of type
// _NET_WM_WINDOW_TYPE_DOCK along the bottom of the screen, living until it is killed.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : 0;
  std::free(r);
  return a;
}

int main() {
  // A server that has just started may refuse the first connections for a moment.
  xcb_connection_t* c = nullptr;
  for (int attempt = 0; attempt < 50; ++attempt) {
    c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) break;
    xcb_disconnect(c);
    c = nullptr;
    usleep(100 * 1000);
  }
  if (!c) {
    std::fprintf(stderr, "dockstub: no display\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {screen->black_pixel};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0,
                    static_cast<int16_t>(screen->height_in_pixels - 30), screen->width_in_pixels, 30,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
  const xcb_atom_t dock = Atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                      32, 1, &dock);
  xcb_map_window(c, w);
  xcb_flush(c);
  std::printf("%u\n", w);
  std::fflush(stdout);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) std::free(e);
  xcb_disconnect(c);
  return 0;
}
