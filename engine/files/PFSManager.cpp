#include "engine/files/PFSManager.h"

#include <algorithm>

#include "engine/container/ContainerDamage.h"
#include "engine/files/PlainFileSystems.h"
#include "engine/files/QSFSPlainFileSystem.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

constexpr int kWriteAttempts = 3;

// True when the file can be opened for writing with other writers refused at this moment.
bool WritableNow(const std::string& path) {
  return os::File::Open(path, os::Access::ReadWrite, os::Share::DenyWrite,
                        os::Disposition::OpenExisting) != nullptr;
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
                                                    bool& readOnly, uint8_t storeMode) {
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
        // Another program writing the file, or a write-protected file, refuses the trial; the
        // container is then shared read-only. The container's own handle refuses other writers
        // as well, so a program that took the file for a moment since the trial fails our open:
        // try again. A file that stays writable and still does not open is damaged, or the
        // password is wrong.
        for (int attempt = 1; !readOnly && !pfs; ++attempt) {
          if (!WritableNow(path)) {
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
