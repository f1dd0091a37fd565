/*
 * Keeps the file objects a file system has handed out. The list owns them and callers get plain
 * pointers, which stay valid while the list grows and end when the object is destroyed here. Names
 * are compared in lower case on both sides at each lookup.
 */
#include "engine/files/AbstractPlainFileSystem.h"

#include <algorithm>

#include "platform/rtl/Strings.h"

namespace quor {

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string path, uint8_t storeMode)
    : path_(std::move(path)), storeMode_(storeMode) {}

// The derived part is already gone here, so a closing file must not rely on its owner's overrides.
TAbstractPlainFileSystem::~TAbstractPlainFileSystem() { DestroyAllFiles(); }

TAbstractFile* TAbstractPlainFileSystem::FindOpenFile(const std::string& fileName) const {
  const std::string wanted = AnsiLowerCase(fileName);
  for (const auto& file : files_)
    if (AnsiLowerCase(file->FileName()) == wanted) return file.get();
  return nullptr;
}

TAbstractFile* TAbstractPlainFileSystem::AddFile(std::unique_ptr<TAbstractFile> file) {
  files_.push_back(std::move(file));
  return files_.back().get();
}

void TAbstractPlainFileSystem::DestroyFile(TAbstractFile* file) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [file](const std::unique_ptr<TAbstractFile>& f) { return f.get() == file; });
  if (it == files_.end()) return;
  // Unlist before destroying, so the file's own close sees a consistent list.
  std::unique_ptr<TAbstractFile> doomed = std::move(*it);
  files_.erase(it);
}

// Goes newest first and, as in DestroyFile, unlists an object before its destructor runs.
void TAbstractPlainFileSystem::DestroyAllFiles() {
  while (!files_.empty()) {
    std::unique_ptr<TAbstractFile> doomed = std::move(files_.back());
    files_.pop_back();
  }
}

}  // namespace quor
