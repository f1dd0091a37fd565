// The real tester on a private X server beside a stand-in panel: the panel is hidden while the
// tester runs and is back after every way the tester can end, a crash and kill -9 included; under
// a window manager the kiosk keeps its shortcuts from it and cannot be left unasked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/forms/Taskbar.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& args, const std::string& dir = {},
            const std::string& stdoutFile = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    if (!stdoutFile.empty()) {
      if (!std::freopen(stdoutFile.c_str(), "w", stdout)) ::_exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Reaps `pid` when it has ended (its wait status into `status`); false while it runs.
bool Ended(pid_t pid, int* status = nullptr) {
  int s = 0;
  const bool ended = ::waitpid(pid, &s, WNOHANG) == pid;
  if (ended && status) *status = s;
  return ended;
}

bool Installed(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

void Xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
  std::this_thread::sleep_for(300ms);
}

bool WindowShown(const std::string& title) {
  return std::system(("xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1").c_str()) == 0;
}

// Waits for the window titled `title`, gives it the keyboard and presses Enter (its default
// button).
void EnterIn(const std::string& title) {
  ASSERT_TRUE(WaitFor([&] { return WindowShown(title); })) << "no window " << title;
  Xdotool("search --onlyvisible --name '^" + title + "$' windowfocus --sync");
  Xdotool("key Return");
}

// The output of a shell command, trailing line break removed.
std::string Output(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A property of the root window as xprop prints it after "= ".
std::string RootProperty(const char* name) {
  const std::string line = Output(std::string("xprop -root ") + name + " 2>/dev/null");
  const std::size_t eq = line.find("= ");
  return eq == std::string::npos ? std::string() : line.substr(eq + 2);
}

std::string ActiveWindowName() { return Output("xdotool getactivewindow getwindowname 2>/dev/null"); }

class KioskE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Installed("Xvfb") || !Installed("xdotool")) GTEST_SKIP() << "Xvfb and xdotool are needed";
    work_ = fs::temp_directory_path() / ("kiosk-e2e-" + std::to_string(::getpid()));
    fs::create_directories(work_ / "kit" / "Tests");
    fs::copy_file(TESTER_PATH, work_ / "kit" / "tester");
    // The results database the kit ships, so that a finished test stores its record.
    ASSERT_EQ(std::system((std::string(QDB_PATH) + " init-results " + (work_ / "kit" / "Results.qdb").string() +
                           " >/dev/null").c_str()), 0);
    // A free display, chosen by the server.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server may write the number and its line end separately: read up to the line end, or
    // closing the pipe early makes its second write fail and the server quit.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    while (!display_.empty() && (display_.back() == '\n')) display_.pop_back();
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    dock_ = Spawn({DOCKSTUB_PATH}, {}, (work_ / "dock.txt").string());
    ASSERT_TRUE(WaitFor([&] { return quor::MappedDockWindows(display_).size() == 1; }))
        << "the stand-in panel did not appear";
  }

  void TearDown() override {
    if (tester_ > 0 && !Ended(tester_)) {
      ::kill(tester_, SIGKILL);
      ::waitpid(tester_, nullptr, 0);
    }
    if (dock_ > 0) {
      ::kill(dock_, SIGKILL);
      ::waitpid(dock_, nullptr, 0);
    }
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  bool PanelShown() { return quor::MappedDockWindows(display_).size() == 1; }

  // Starts the tester and waits until it has hidden the panel and shows its window.
  void StartTester() {
    tester_ = Spawn({"./tester"}, (work_ / "kit").string());
    ASSERT_TRUE(WaitFor([&] { return !PanelShown(); })) << "the panel was not hidden";
    ASSERT_TRUE(WaitFor([&] { return WindowShown("Тестер"); }));
    std::this_thread::sleep_for(300ms);
  }

  // The tester has ended and the panel is back; returns the tester's wait status.
  int ExpectEndedAndPanelBack() {
    int status = -1;
    EXPECT_TRUE(WaitFor([&] { return Ended(tester_, &status); })) << "the tester did not end";
    tester_ = -1;
    EXPECT_TRUE(WaitFor([&] { return PanelShown(); })) << "the panel was not shown again";
    return status;
  }

  // A test of `questions` questions made with the authoring tool; false when it is not built.
  bool MakeTest(int questions) {
    if (std::string(TSTTOOL_PATH).empty() || !fs::exists(TSTTOOL_PATH)) return false;
    const std::string key = (work_ / "kit" / "tester.key").string();
    const std::string author = (work_ / "author.key").string();
    if (std::system((std::string(TSTTOOL_PATH) + " keygen --force " + key + " " + author +
                     " >/dev/null").c_str()) != 0) {
      return false;
    }
    std::ofstream src(work_ / "src.ini");
    src << "[Global]\nName=E2E\nClass=1\nQuarter=1\nSubject=S\nTopic=T\nBook=B\nAq=" << questions
        << "\n";
    for (int i = 1; i <= questions; ++i) {
      src << "[Ques" << i << "]\nQ=Question " << i << "  1) a  2) b  3) c\nFN=Arial\nFS=12\nAv=3\nCa=1\n";
    }
    src.close();
    return std::system((std::string(TSTTOOL_PATH) + " encrypt " + author + " " +
                        (work_ / "src.ini").string() + " " +
                        (work_ / "kit" / "Tests" / "e2e.tst").string() + " >/dev/null").c_str()) == 0;
  }

  // Screen positions of the designed controls in the 1024 x 768 kiosk window.
  static constexpr int kP1x = (1024 - 483) / 2, kP1y = (768 - 283) / 2;
  static constexpr int kP2x = (1024 - 439) / 2, kP2y = (768 - 182) / 2;
  static std::string At(int x, int y) { return "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"; }
  void ToQuestionOne() {
    Xdotool(At(kP1x + 40, kP1y + 28));          // the test
    Xdotool(At(kP1x + 404, kP1y + 257));        // "Далее"
    Xdotool("type 7A");
    Xdotool("key Return");
    Xdotool("type Name");
    Xdotool("key Return");
    Xdotool("key Return");                      // the focused "Далее": start prompt
    Xdotool(At(1024 - 12 - 37, 768 - 18));      // "Далее": question 1
  }

  fs::path work_;
  std::string display_;
  pid_t xvfb_ = -1, dock_ = -1, tester_ = -1;
};

// Under a window manager with its usual shortcuts the keyboard stays with the kiosk, and every
// way of closing a window from outside asks first.
class KioskWindowManagerE2E : public KioskE2E {
 protected:
  void SetUp() override {
    if (!Installed("openbox") || !Installed("xprop")) GTEST_SKIP() << "openbox and xprop are needed";
    KioskE2E::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    wm_ = Spawn({"openbox", "--sm-disable"});
    ASSERT_TRUE(WaitFor([] {
      return Output("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
    }))
        << "openbox did not start";
    std::this_thread::sleep_for(300ms);
  }
  void TearDown() override {
    if (other_ > 0) {
      ::kill(other_, SIGKILL);
      ::waitpid(other_, nullptr, 0);
    }
    if (wm_ > 0) {
      ::kill(wm_, SIGKILL);
      ::waitpid(wm_, nullptr, 0);
    }
    KioskE2E::TearDown();
  }
  pid_t wm_ = -1, other_ = -1;
};

TEST_F(KioskWindowManagerE2E, ShortcutsDoNotReachTheDesktopAndClosingAsks) {
  ASSERT_TRUE(MakeTest(1)) << "tsttool is needed to make a test";
  // Another window to switch to; without the kiosk the shortcuts do reach the window manager.
  other_ = Spawn({"xmessage", "-geometry", "+10+10", "other window"});
  ASSERT_TRUE(WaitFor([] { return WindowShown("xmessage"); }));
  // openbox takes its shortcuts a moment after it has announced itself.
  ASSERT_TRUE(WaitFor([] {
    std::system("xdotool key super+d >/dev/null 2>&1");
    std::this_thread::sleep_for(200ms);
    return RootProperty("_NET_SHOWING_DESKTOP") == "1";
  })) << "openbox does not show the desktop on Super+D";
  Xdotool("key super+d");
  ASSERT_EQ(RootProperty("_NET_SHOWING_DESKTOP"), "0");

  StartTester();
  ASSERT_TRUE(WaitFor([] { return ActiveWindowName() == "Тестер"; }));
  // Full screen above all other windows, as asked of the window manager.
  const std::string state = Output("xprop -id $(xdotool getactivewindow) _NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_FULLSCREEN"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  for (const char* keys : {"super+d", "alt+Tab", "ctrl+alt+Right", "super"}) {
    SCOPED_TRACE(keys);
    Xdotool(std::string("key ") + keys);
    EXPECT_EQ(RootProperty("_NET_SHOWING_DESKTOP"), "0");
    EXPECT_EQ(RootProperty("_NET_CURRENT_DESKTOP"), "0");
    EXPECT_EQ(ActiveWindowName(), "Тестер");
  }
  // Alt+F4 on the selection screen and on a question asks; No stays, Yes leaves.
  Xdotool("key alt+F4");
  ASSERT_TRUE(WaitFor([] { return WindowShown("Confirm"); })) << "Alt+F4 did not ask";
  Xdotool("key Escape");
  EXPECT_TRUE(WaitFor([] { return !WindowShown("Confirm"); }));
  EXPECT_FALSE(Ended(tester_));
  ToQuestionOne();
  Xdotool("key alt+F4");
  EnterIn("Confirm");      // Yes
  EnterIn("Information");  // nothing is stored
  ExpectEndedAndPanelBack();

  // The result window's close box and Alt+F4 ask as its "OK" does.
  StartTester();
  ToQuestionOne();
  Xdotool(At(115 + 8, 768 - 35 + 17));  // option 1)
  Xdotool(At(1024 - 12 - 37, 768 - 18));
  EnterIn("Information");  // the test is over
  const std::string result = "Результат тестирования";
  ASSERT_TRUE(WaitFor([&] { return WindowShown(result); }));
  const std::string id = Output("xdotool search --onlyvisible --name '^" + result + "$' | head -1");
  // Client geometry (xwininfo's absolute position); openbox's close box sits at the right end of
  // the title bar above it.
  const std::string info = Output("xwininfo -id " + id);
  auto value = [&](const char* key) {
    const std::size_t at = info.find(key);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(key));
  };
  const int x = value("Absolute upper-left X:"), y = value("Absolute upper-left Y:"), w = value("Width:");
  ASSERT_GT(w, 0) << info;
  Xdotool(At(x + w - 10, y - 10));
  ASSERT_TRUE(WaitFor([] { return WindowShown("Information"); })) << "the close box did not ask";
  Xdotool("key Escape");  // No
  EXPECT_TRUE(WaitFor([] { return !WindowShown("Information"); }));
  EXPECT_TRUE(WindowShown(result));
  Xdotool("search --onlyvisible --name '^" + result + "$' windowfocus --sync");
  Xdotool("key alt+F4");
  EnterIn("Information");  // Yes
  ExpectEndedAndPanelBack();

  // kill -9 under the window manager: the panel comes back all the same.
  StartTester();
  ::kill(tester_, SIGKILL);
  ExpectEndedAndPanelBack();
}

TEST_F(KioskE2E, ExitButtons) {
  ASSERT_TRUE(MakeTest(1)) << "tsttool is needed to make a test";
  StartTester();
  Xdotool(At(kP1x + 275, kP1y + 257));  // selection "Выход"
  EXPECT_EQ(ExpectEndedAndPanelBack(), 0);

  StartTester();
  Xdotool(At(kP1x + 40, kP1y + 28));
  Xdotool(At(kP1x + 404, kP1y + 257));
  Xdotool(At(kP2x + 64, kP2y + 156));   // identification "Выход"
  ExpectEndedAndPanelBack();
}

TEST_F(KioskE2E, FinishAndResultOk) {
  ASSERT_TRUE(MakeTest(2)) << "tsttool is needed to make a test";
  StartTester();
  ToQuestionOne();
  Xdotool(At(1024 - 12 - 45, 5 + 12));  // "Завершить" on question 1 of 2
  EnterIn("Confirm");       // Yes
  EnterIn("Information");
  ExpectEndedAndPanelBack();

  StartTester();
  ToQuestionOne();
  for (int i = 0; i < 2; ++i) {
    Xdotool(At(115 + 8, 768 - 35 + 17));  // option 1)
    Xdotool(At(1024 - 12 - 37, 768 - 18));
  }
  EnterIn("Information");   // the test is over
  ASSERT_TRUE(WaitFor([] { return WindowShown("Результат тестирования"); }));
  Xdotool(At((1024 - 323) / 2 + 161, (768 - 145) / 2 + 121));  // "OK"
  EnterIn("Information");   // Yes, leave
  ExpectEndedAndPanelBack();
}

TEST_F(KioskE2E, SignalsCrashAndKill) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    StartTester();
    ::kill(tester_, sig);
    const int status = ExpectEndedAndPanelBack();
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      // Ended the orderly way, through its own window destruction.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
  }
}

}  // namespace
