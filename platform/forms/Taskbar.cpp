/*
 * Finds dock windows over XCB, unmaps them and maps them again, while a forked process keeps its
 * own copy of the list. Hide sends the display and window ids through a socket before it unmaps
 * anything; Show maps the windows first and then sends a reset. When the socket reaches end of
 * file, the forked process maps whatever is still on its list. The parent's socket end is a global
 * of this process, so StartTaskbarWatchdog has to run before the first Hide for that panel list to
 * be guarded.
 */
#include "platform/forms/Taskbar.h"

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef QUOR_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace quor {

namespace {

#ifdef QUOR_HAVE_XCB
// Owns one X connection for a scope. After a failed connect c is null, so callers test it before
// use; copying is deleted because two owners would disconnect twice.
struct Connection {
  explicit Connection(const std::string& display) {
    c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      // xcb_connect returns an object even on failure, and that object still has to be released.
      xcb_disconnect(c);
      c = nullptr;
    }
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  xcb_connection_t* c = nullptr;
};

// Creates the atom if the server does not know it yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

// Reads up to 4096 window ids from a property; a missing property or one of another format gives
// an empty list.
std::vector<xcb_window_t> WindowListProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
  std::vector<xcb_window_t> out;
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, prop, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  if (r && r->format == 32) {
    auto* v = static_cast<xcb_window_t*>(xcb_get_property_value(r));
    // The length is in bytes and an id takes 4, so 12 bytes are 3 windows.
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

bool IsDock(xcb_connection_t* c, xcb_window_t w, xcb_atom_t type, xcb_atom_t dock) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, type, XCB_ATOM_ATOM, 0, 64), nullptr);
  bool found = false;
  if (r && r->format == 32) {
    auto* v = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
    const int n = xcb_get_property_value_length(r) / 4;
    // The type property may list several atoms, so the dock atom counts at any position among
    // those read.
    found = std::find(v, v + n, dock) != v + n;
  }
  std::free(r);
  return found;
}

bool IsViewable(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_window_attributes_reply_t* r =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  // Viewable means that the window and all its ancestors are mapped, so a panel inside an unmapped
  // frame does not count.
  const bool v = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return v;
}

// Top-level candidates: the root's children and the window manager's client list (a managing
// window manager may have put the panel into a frame).
std::vector<xcb_window_t> DockWindows(xcb_connection_t* c, bool mappedOnly) {
  const xcb_atom_t type = Atom(c, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t dock = Atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
  const xcb_atom_t clients = Atom(c, "_NET_CLIENT_LIST");
  // A set, because the same window can be both a child of the root and in the client list.
  std::set<xcb_window_t> candidates;
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
       xcb_screen_next(&it)) {
    const xcb_window_t root = it.data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree) {
      xcb_window_t* kids = xcb_query_tree_children(tree);
      candidates.insert(kids, kids + xcb_query_tree_children_length(tree));
      std::free(tree);
    }
    for (xcb_window_t w : WindowListProperty(c, root, clients)) candidates.insert(w);
  }
  std::vector<xcb_window_t> out;
  for (xcb_window_t w : candidates) {
    if (IsDock(c, w, type, dock) && (!mappedOnly || IsViewable(c, w))) out.push_back(w);
  }
  return out;
}
#endif

// The parent's end of the watchdog socket; -1 when no watchdog runs.
int g_watchdog_fd = -1;

// Sends the whole message, going on after partial sends. Any error other than an interruption
// closes the socket and sets the descriptor to -1, which turns later calls into no-ops.
void SendToWatchdog(const std::string& msg) {
  if (g_watchdog_fd < 0) return;
  const char* p = msg.data();
  std::size_t left = msg.size();
  while (left > 0) {
    // MSG_NOSIGNAL makes a vanished watchdog an error return here instead of a SIGPIPE that would
    // end the program.
    const ssize_t n = ::send(g_watchdog_fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(g_watchdog_fd);
      g_watchdog_fd = -1;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Reads lines of three kinds: "D " with a display, "H " with a decimal window id, and "R", which
// empties the list. It ends through _exit, so the forked copy never runs the program's exit
// handlers or returns into main.
[[noreturn]] void WatchdogMain(int fd) {
  // Survive the signals that end the program (and its terminal's process group), so the panels
  // can still be restored after it; leave when the program's end of the socket closes.
  ::setpgid(0, 0);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
    std::signal(s, SIG_IGN);
  }
  ::prctl(PR_SET_NAME, "panel-watchdog", 0, 0, 0);
  std::string display;
  std::vector<std::uint32_t> hidden;
  std::string pending;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    // A read can stop in the middle of a line, so the rest waits in pending: "H 12" followed by
    // "34\n" is window 1234.
    while ((eol = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      // A length of 2 is enough, since an empty display name arrives as "D " and stands for the
      // default display.
      if (line.size() >= 2 && line[0] == 'D') {
        display = line.substr(2);
      } else if (line.size() >= 2 && line[0] == 'H') {
        hidden.push_back(static_cast<std::uint32_t>(std::strtoul(line.c_str() + 2, nullptr, 10)));
      } else if (line == "R") {
        hidden.clear();
      }
    }
  }
  // Still listed here means hidden without a later reset.
  if (!hidden.empty()) detail::MapWindows(display, hidden);
  ::_exit(0);
}

}  // namespace

TX11DockPanels::TX11DockPanels(std::string display) : display_(std::move(display)) {}

TX11DockPanels::~TX11DockPanels() {
  if (!hidden_.empty()) Show();
}

void TX11DockPanels::Hide() {
#ifdef QUOR_HAVE_XCB
  Connection conn(display_);
  if (!conn.c) return;
  std::vector<std::uint32_t> now;
  for (xcb_window_t w : DockWindows(conn.c, true)) {
    // Skipping known windows keeps the ids in hidden_ unique when Hide is called again.
    if (std::find(hidden_.begin(), hidden_.end(), w) != hidden_.end()) continue;
    // The watchdog hears of a panel before it disappears, so it never misses one.
    now.push_back(w);
  }
  if (now.empty()) return;
  detail::WatchdogHidden(display_, now);
  for (std::uint32_t w : now) xcb_unmap_window(conn.c, w);
  // Waiting for this reply is a round trip: the server has handled the unmap requests before the
  // connection closes.
  xcb_get_input_focus_reply_t* sync =
      xcb_get_input_focus_reply(conn.c, xcb_get_input_focus(conn.c), nullptr);
  std::free(sync);
  hidden_.insert(hidden_.end(), now.begin(), now.end());
#endif
}

void TX11DockPanels::Show() {
  if (hidden_.empty()) return;
  // Mapping comes before the reset. If the process ends between the two, the watchdog maps the
  // windows once more, which has no effect on windows already mapped.
  detail::MapWindows(display_, hidden_);
  hidden_.clear();
  detail::WatchdogRestored();
}

std::unique_ptr<ITaskbar> CreateSystemTaskbar() {
  // Only under the X11 platform: a DISPLAY alone (offscreen tests on a developer's desktop,
  // Wayland with an X server beside it) must not touch that desktop's panels.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    return std::make_unique<TX11DockPanels>();
  }
  return std::make_unique<TNullTaskbar>();
}

bool StartTaskbarWatchdog() {
  if (g_watchdog_fd >= 0) return true;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;  // no X server: no panels to guard
  int sv[2];
  // Close-on-exec keeps programs started later from holding the parent's end open, which would
  // delay the end of file the watchdog waits for.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return false;
  }
  // The child drops its copy of sv[0]; while it held one, its own read would never reach end of
  // file.
  if (pid == 0) {
    ::close(sv[0]);
    WatchdogMain(sv[1]);
  }
  ::close(sv[1]);
  g_watchdog_fd = sv[0];
  return true;
}

std::vector<std::uint32_t> MappedDockWindows(const std::string& display) {
  std::vector<std::uint32_t> out;
#ifdef QUOR_HAVE_XCB
  Connection conn(display);
  if (conn.c) {
    for (xcb_window_t w : DockWindows(conn.c, true)) out.push_back(w);
  }
#endif
  return out;
}

namespace detail {

void MapWindows(const std::string& display, const std::vector<std::uint32_t>& windows) {
#ifdef QUOR_HAVE_XCB
  Connection conn(display);
  if (!conn.c) return;
  std::vector<xcb_void_cookie_t> cookies;
  // All requests go out before the first wait. Checking each one collects its error, for instance
  // for a destroyed window, and lets the server finish before the connection closes.
  for (std::uint32_t w : windows) cookies.push_back(xcb_map_window_checked(conn.c, w));
  for (xcb_void_cookie_t ck : cookies) std::free(xcb_request_check(conn.c, ck));
  xcb_flush(conn.c);
#endif
}

void WatchdogHidden(const std::string& display, const std::vector<std::uint32_t>& windows) {
  // The display goes first, so it is known by the time the ids are. Ids add to those sent earlier
  // until a reset.
  std::string msg = "D " + display + "\n";
  for (std::uint32_t w : windows) msg += "H " + std::to_string(w) + "\n";
  SendToWatchdog(msg);
}

void WatchdogRestored() { SendToWatchdog("R\n"); }

}  // namespace detail

}  // namespace quor
