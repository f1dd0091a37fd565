/*
 * Maps the plain file system calls onto one container object that lives as long as this one.
 * OpenFile builds file objects that work through a raw pointer to that container and hands them to
 * the base class, which finds and destroys them. Name lookups run inside a read scope. BeginRead
 * and BeginUpdate let a caller bracket several calls, and each needs its matching End.
 */
#include "engine/files/QSFSPlainFileSystem.h"

#include <algorithm>

#include "engine/container/QSingleFileSystem.h"
#include "engine/files/WriteCause.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {
constexpr int kCreate = 0xFFFF;
constexpr int kReadShared = 0x40;
constexpr int kReadWriteDenyWrite = 0x22;
constexpr int kPageSizeKB = 4;
constexpr int kExtentPages = 16;
constexpr uint32_t kFolderAttr = 0x10;
constexpr uint32_t kAnyAttr = 0x3F;
}  // namespace

TQSFSPlainFileSystem::TQSFSPlainFileSystem(const std::string& fileName, bool create, bool inMemory,
                                           bool readOnly, uint8_t storeMode,
                                           const std::string& password)
    : TAbstractPlainFileSystem(fileName, storeMode), readOnly_(readOnly), inMemory_(inMemory) {
  // `create` wins over `readOnly`: with both set the container is still replaced, yet readOnly_
  // stays true and OpenFile asks for read-only files.
  const int mode = create ? kCreate : (readOnly ? kReadShared : kReadWriteDenyWrite);
  container_ = std::make_unique<TQSingleFileSystem>(fileName, mode, inMemory, password, "", "",
                                                    kPageSizeKB, kExtentPages);
}

TQSFSPlainFileSystem::~TQSFSPlainFileSystem() {
  // The file objects keep a raw pointer to the container, so they must go while it still exists.
  DestroyAllFiles();
  container_.reset();
}

void TQSFSPlainFileSystem::SetInMemory(bool value) {
  // The flag follows the container: if this call raises, InMemory() keeps its old answer.
  container_->SetInMemory(value);
  inMemory_ = value;
}

TAbstractFile* TQSFSPlainFileSystem::OpenFile(const std::string& fileName, bool create,
                                              bool readOnly, bool exclusive) {
  if (FindOpenFile(fileName))
    throw Exception("TQSFSPlainFileSystem.OpenFile - File \"" + fileName + "\" is already open.");
  // The container refuses every change when it is read-only; its files say so, as a disk file
  // of a write-protected folder would.
  auto file = std::make_unique<TQSFSFile>(this, container_.get(), fileName, readOnly || readOnly_,
                                          exclusive);
  // Opened before it is registered: if Open raises, the unique_ptr frees the object and the name
  // does not count as open.
  file->Open(create);
  return AddFile(std::move(file));
}

void TQSFSPlainFileSystem::CloseFile(TAbstractFile* file) { DestroyFile(file); }

bool TQSFSPlainFileSystem::DeleteFile(const std::string& fileName) {
  return container_->DeleteFile(fileName);
}

bool TQSFSPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  return container_->RenameFile(oldName, newName);
}

bool TQSFSPlainFileSystem::FileExists(const std::string& fileName) {
  TQSingleFileSystem::TReadScope read(*container_);
  return container_->FileExists(fileName);
}

uint64_t TQSFSPlainFileSystem::BeginRead() {
  container_->BeginRead();
  // Asked after BeginRead, so the number belongs to the view just begun. Without a reader's view
  // the answer is 0, which TQuorDataManager::ReloadIfChanged takes as nothing to reload.
  return container_->Reader() ? container_->ViewGeneration() : 0;
}

void TQSFSPlainFileSystem::EndRead() { container_->EndRead(); }

void TQSFSPlainFileSystem::BeginUpdate() { container_->BeginUpdate(); }

// The change's one flush happens here: a failure is named with what the system said, as a flush
// of one of the files would name it.
void TQSFSPlainFileSystem::EndUpdate() {
  WithWriteCause(*container_, [&] { container_->EndUpdate(); });
}

void TQSFSPlainFileSystem::GetFileNames(const std::string& extension,
                                        std::vector<std::string>& list) {
  list.clear();
  TQSingleFileSystem::TReadScope read(*container_);
  TSearchRec rec;
  int rc = container_->FindFirst("\\*" + extension, kAnyAttr, rec);
  while (rc == 0) {
    // kAnyAttr includes the folder bit (0x3F & 0x10 is 0x10), so folders have to be dropped here.
    if (!(rec.Attr & kFolderAttr)) {
      std::string name = rec.Name;
      // Only the last extension goes: "a.b.dat" is listed as "a.b".
      const size_t dot = name.find_last_of('.');
      if (dot != std::string::npos) name.erase(dot);
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    }
    rc = container_->FindNext(rec);
  }
  container_->FindClose(rec);
}

}  // namespace quor
