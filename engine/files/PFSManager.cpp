#include "engine/files/PFSManager.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "engine/container/ContainerDamage.h"
#include "engine/files/PlainFileSystems.h"
#include "engine/files/QSFSPlainFileSystem.h"
#include "platform/os/Clock.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

constexpr int kWriteAttempts = 3;
// A store holds the file for tens of milliseconds: the first pauses are short so that a queue of
// writers moves on quickly, and they grow so that a long queue does not keep the disk or the
// file server busy. Longer pauses than this leave the file idle between the stores of a queue
// (thirty writers at once then take 1.4 times as long as thirty one after another at 100 ms,
// 1.0 times at this).
constexpr uint32_t kFirstPauseMs = 5;
constexpr uint32_t kLongestPauseMs = 50;
// The waiting caller's hook runs at least this often.
constexpr uint32_t kPauseSliceMs = 15;

// None when the file can be opened for writing with other writers refused at this moment.
os::FileError WritableNow(const std::string& path) {
  os::FileError error = os::FileError::None;
  if (os::File::Open(path, os::Access::ReadWrite, os::Share::DenyWrite, os::Disposition::OpenExisting, &error))
    return os::FileError::None;
  return error == os::FileError::None ? os::FileError::Other : error;
}

// Sleeps about `ms` in short slices with the caller's hook before each.
void Pause(uint32_t ms, const TWriteWait& wait) {
  const uint32_t start = os::GetTickCount();
  // Counted as well as timed, so that a clock that stands still cannot hold us here.
  for (uint32_t slept = 0;; slept += kPauseSliceMs) {
    if (wait.onPause) wait.onPause();
    const uint32_t spent = std::max(os::GetTickCount() - start, slept);
    if (spent >= ms) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kPauseSliceMs, ms - spent)));
  }
}

// Opens the container for writing, waiting while another program writes it.
std::unique_ptr<TAbstractPlainFileSystem> OpenWhenWritable(const std::string& path, const std::string& password,
                                                           bool inMemory, const TWriteWait& wait,
                                                           TWriteRefusal& refusal) {
  const uint32_t start = os::GetTickCount();
  uint32_t paused = 0;
  uint32_t pause = kFirstPauseMs;
  int failedOpens = 0;
  // Writers that started waiting at one moment should not all try again at one moment.
  std::minstd_rand jitter(static_cast<uint32_t>(::getpid()) * 2654435761u ^ start);
  for (;;) {
    const os::FileError trial = WritableNow(path);
    if (trial == os::FileError::None) {
      try {
        return std::make_unique<TQSFSPlainFileSystem>(path, false, inMemory, false, fsmContainer, password);
      } catch (const std::exception&) {
        // Taken by another program since the trial (the next trial finds it busy), or damaged,
        // or the password is wrong (it goes on opening and failing: its reason is the answer).
        if (++failedOpens == kWriteAttempts) throw;
        continue;
      }
    }
    if (trial != os::FileError::SharingViolation) {
      refusal = TWriteRefusal::Denied;
      return nullptr;
    }
    failedOpens = 0;
    const uint32_t waited = std::max(os::GetTickCount() - start, paused);
    if (waited >= wait.boundMs) {
      refusal = TWriteRefusal::Busy;
      return nullptr;
    }
    const uint32_t spread = pause / 2 + 1;
    const uint32_t next = std::min(pause - pause / 4 + static_cast<uint32_t>(jitter() % spread), wait.boundMs - waited);
    Pause(next, wait);
    paused += next;
    pause = std::min(pause + pause / 2 + 1, kLongestPauseMs);
  }
}

}  // namespace

TPFSManager::TPFSManager() = default;

TPFSManager::~TPFSManager() {
  while (!list_.empty()) list_.pop_back();
}

TAbstractPlainFileSystem* TPFSManager::FindPFS(const std::string& path, uint8_t storeMode) const {
  const std::string wanted = LowerCase(path);
  for (auto it = list_.rbegin(); it != list_.rend(); ++it)
    if ((*it)->StoreMode() == storeMode && LowerCase((*it)->Path()) == wanted) return it->get();
  return nullptr;
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& path,
                                                    const std::string& password, bool inMemory,
                                                    bool& readOnly, uint8_t storeMode,
                                                    const TWriteWait* wait, TWriteRefusal* refusal) {
  TWriteRefusal ignored = TWriteRefusal::None;
  if (!refusal) refusal = &ignored;
  *refusal = TWriteRefusal::None;
  if (TAbstractPlainFileSystem* found = FindPFS(path, storeMode)) {
    if (storeMode == fsmContainer) readOnly = static_cast<TQSFSPlainFileSystem*>(found)->ReadOnly();
    return found;
  }
  lastOpenFailure_.clear();
  lastOpenDamaged_ = false;
  try {
    std::unique_ptr<TAbstractPlainFileSystem> pfs;
    switch (storeMode) {
      case fsmDisk:
        pfs = std::make_unique<TDiskPlainFileSystem>(path);
        break;
      case fsmContainer: {
        if (!os::FileExists(path)) return nullptr;
        if (wait && !readOnly) {
          pfs = OpenWhenWritable(path, password, inMemory, *wait, *refusal);
          if (!pfs) return nullptr;
          break;
        }
        // Another program writing the file, or a write-protected file, refuses the trial; the
        // container is then shared read-only. The container's own handle refuses other writers
        // as well, so a program that took the file for a moment since the trial fails our open:
        // try again. A file that stays writable and still does not open is damaged, or the
        // password is wrong.
        for (int attempt = 1; !readOnly && !pfs; ++attempt) {
          if (WritableNow(path) != os::FileError::None) {
            readOnly = true;
            break;
          }
          try {
            pfs = std::make_unique<TQSFSPlainFileSystem>(path, false, inMemory, false,
                                                         fsmContainer, password);
          } catch (const std::exception&) {
            if (attempt == kWriteAttempts) throw;
          }
        }
        if (!pfs)
          pfs = std::make_unique<TQSFSPlainFileSystem>(path, false, inMemory, true, fsmContainer,
                                                       password);
        break;
      }
      case fsmMemory:
        pfs = std::make_unique<TMemoryPlainFileSystem>(path);
        break;
      case fsmTemporary:
        pfs = std::make_unique<TTemporaryPlainFileSystem>(path);
        break;
      default:
        throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
    }
    list_.push_back(std::move(pfs));
    return list_.back().get();
  } catch (const std::exception& e) {
    lastOpenFailure_ = e.what();
    lastOpenDamaged_ = dynamic_cast<const EContainerDamage*>(&e) != nullptr;
    return nullptr;
  }
}

void TPFSManager::ClosePFS(const std::string& path) {
  TAbstractPlainFileSystem* pfs = FindPFS(path, fsmContainer);
  if (!pfs) return;
  auto it = std::find_if(list_.begin(), list_.end(),
                         [pfs](const std::unique_ptr<TAbstractPlainFileSystem>& p) { return p.get() == pfs; });
  std::unique_ptr<TAbstractPlainFileSystem> doomed = std::move(*it);
  list_.erase(it);
}

bool TPFSManager::CreateContainer(const std::string& path, const std::string& password,
                                  bool inMemory) {
  try {
    ClosePFS(path);
    list_.push_back(
        std::make_unique<TQSFSPlainFileSystem>(path, true, inMemory, false, fsmContainer, password));
    if (!inMemory) ClosePFS(path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quor
