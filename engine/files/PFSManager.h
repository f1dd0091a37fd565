// The plain file systems in use, one per path and store mode.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"

namespace quor {

// How a connection that must write waits for another program's writer to let the file go:
// pauses that grow from a few milliseconds, up to `boundMs` in all (0: one try only). `onPause`
// runs many times a second while it waits, so that a window can go on painting and answering.
struct TWriteWait {
  uint32_t boundMs = 0;
  std::function<void()> onPause;
};

// Why a container that must be written did not open.
enum class TWriteRefusal {
  None,     // opened, or failed for another reason (a wrong password, a damaged file)
  Busy,     // another program's writer held it for the whole wait
  Denied,   // the file cannot be written at all (write-protected, unreachable)
};

class TPFSManager {
 public:
  TPFSManager();
  // Destroys every file system it holds, newest first.
  ~TPFSManager();
  TPFSManager(const TPFSManager&) = delete;
  TPFSManager& operator=(const TPFSManager&) = delete;

  // The newest file system of that store mode whose Path equals `path` (ASCII case ignored).
  TAbstractPlainFileSystem* FindPFS(const std::string& path, uint8_t storeMode) const;

  // Finds or opens the file system of `path` and `storeMode`, or gives null. A container is
  // opened only when its file exists; unless `readOnly` is already set it is opened for writing
  // when no other handle writes it, refusing other writers while it stays open, and read-only
  // otherwise, and `readOnly` tells which. An open
  // container hands back its own read-only state. Every failure to open (a wrong password, a
  // damaged file, an unknown store mode) gives null and registers nothing.
  // With `wait`, a container that is not to be opened read-only is never opened read-only: a
  // file another writer holds is waited for as `wait` says, and when it stays held, or cannot
  // be written at all, the answer is null with the reason in `refusal`.
  TAbstractPlainFileSystem* GetPFSHandle(const std::string& path, const std::string& password,
                                         bool inMemory, bool& readOnly, uint8_t storeMode,
                                         const TWriteWait* wait = nullptr,
                                         TWriteRefusal* refusal = nullptr);

  // Closes the container file system of `path`, with all its open files.
  void ClosePFS(const std::string& path);

  // Replaces the file `path` with a new empty container; unless `inMemory`, closes it again at
  // once. False on any failure.
  bool CreateContainer(const std::string& path, const std::string& password, bool inMemory);

  int Count() const { return static_cast<int>(list_.size()); }

  // Why the last GetPFSHandle gave null (empty when it did not fail), and whether that was damage
  // the container met while opening (EContainerDamage).
  const std::string& LastOpenFailure() const { return lastOpenFailure_; }
  bool LastOpenDamaged() const { return lastOpenDamaged_; }

 private:
  std::vector<std::unique_ptr<TAbstractPlainFileSystem>> list_;
  std::string lastOpenFailure_;
  bool lastOpenDamaged_ = false;
};

}  // namespace quor
