/*
 * Turns signals into a callback on the Qt event loop: the handler writes one byte to a socket
 * pair, and a notifier on the other end reads it and calls back.
 */
#include "platform/forms/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quor {

namespace {

int g_fds[2] = {-1, -1};
volatile std::sig_atomic_t g_pending = 0;

void OnSignal(int sig) {
  // Nothing clears g_pending, so a second signal exits here, with 143 for SIGTERM (15).
  if (g_pending) ::_exit(128 + sig);
  g_pending = 1;
  const char c = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_fds[1], &c, 1);
}

}  // namespace

void InstallQuitSignals(std::function<void()> onQuit) {
  if (g_fds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) return;
  auto* notifier = new QSocketNotifier(g_fds[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onQuit = std::move(onQuit)] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(g_fds[0], &c, 1);
    onQuit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Installed last, so the handler finds the socket open.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

}  // namespace quor
