// Two processes connecting to one file at one moment, for the tests that no two of them ever get
// it for writing.
#pragma once

#include <gtest/gtest.h>

#include <array>

#include <sys/wait.h>
#include <unistd.h>

namespace quor::racetest {

// Forks two children that start `child(connected)` at one moment. A child calls connected() once
// it has connected; that waits until both have, so neither can finish before the other begins
// (and then rightly get the file after it). What `child` returns is the child's exit code; a child
// that throws exits with 125. Gives the two exit codes, -1 for a child that did not exit normally
// or could not be started.
template <class Child>
std::array<int, 2> ConnectTwoAtOnce(Child&& child) {
  std::array<int, 2> codes{-1, -1};
  int gate[2], connected[2], hold[2];
  if (::pipe(gate) != 0 || ::pipe(connected) != 0 || ::pipe(hold) != 0) {
    ADD_FAILURE() << "no pipe";
    return codes;
  }
  pid_t children[2] = {-1, -1};
  for (pid_t& pid : children) {
    pid = ::fork();
    if (pid < 0) ADD_FAILURE() << "no fork";
    if (pid != 0) continue;
    ::close(gate[1]);
    ::close(connected[0]);
    ::close(hold[1]);
    char c;
    (void)!::read(gate[0], &c, 1);  // both go when the gate closes
    const auto reached = [&] {
      (void)!::write(connected[1], "c", 1);
      ::close(connected[1]);  // so that the parent sees the end once both have reported or stopped
      (void)!::read(hold[0], &c, 1);
    };
    int code = 125;
    try {
      code = child(reached);
    } catch (...) {
    }
    ::_exit(code);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  ::close(connected[1]);
  ::close(hold[0]);
  // Two bytes, or end of file when a child stopped before connecting.
  char c;
  for (int n = 0; n < 2 && ::read(connected[0], &c, 1) == 1; ++n) {
  }
  ::close(connected[0]);
  ::close(hold[1]);
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    if (children[k] > 0 && ::waitpid(children[k], &status, 0) == children[k] && WIFEXITED(status))
      codes[size_t(k)] = WEXITSTATUS(status);
  }
  return codes;
}

}  // namespace quor::racetest
