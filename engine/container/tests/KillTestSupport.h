// The kill of the crash tests: a writer in a child process reports each step it has made durable
// through a pipe and is killed with SIGKILL at a random moment after its first report.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

namespace quor::killtest {

// How many kills a crash test makes: QUOR_CRASH_KILLS, 30 (the CI form) where it is unset or not a
// positive number.
inline int Kills() {
  const char* s = std::getenv("QUOR_CRASH_KILLS");
  const int n = s ? std::atoi(s) : 30;
  return n > 0 ? n : 30;
}

// Forks `child(fd)`, which writes a T to fd after each durable step and never returns; waits for
// its first report, lets it go on for a random time below maxDelayUs, kills it and gives the last
// value it reported. Fails the test and gives nothing where the writer did not start or stopped
// by itself.
template <class T, class Child>
std::optional<T> KillWhileWriting(Child&& child, std::mt19937& timing, uint32_t maxDelayUs) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "no fork";
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1]);
    ::_exit(5);
  }
  ::close(fds[1]);
  T last{};
  const bool started = ::read(fds[0], &last, sizeof last) == ssize_t(sizeof last);
  if (started) ::usleep(useconds_t(timing() % maxDelayUs));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!started) {
    ::close(fds[0]);
    ADD_FAILURE() << "the writer did not start: " << status;
    return std::nullopt;
  }
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    ::close(fds[0]);
    ADD_FAILURE() << "the writer stopped by itself: " << status;
    return std::nullopt;
  }
  T v{};
  while (::read(fds[0], &v, sizeof v) == ssize_t(sizeof v)) last = v;
  ::close(fds[0]);
  return last;
}

}  // namespace quor::killtest
