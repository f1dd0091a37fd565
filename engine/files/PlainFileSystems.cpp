/*
 * Provides three places for files: a disk folder, a folder whose files are deleted on close, and
 * memory. The main difference is CloseFile. The plain folder destroys the object there and refuses
 * to open a listed name again. The other two would lose the content with the object, so they keep
 * it listed, and a later OpenFile of that name returns the same object. Their callers can
 * therefore close and open a file freely, but share one position and one set of flags for it.
 */
#include "engine/files/PlainFileSystems.h"

#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

// ---- disk ----

TDiskPlainFileSystem::TDiskPlainFileSystem(std::string path, uint8_t storeMode)
    : TAbstractPlainFileSystem(std::move(path), storeMode),
      folder_(Path().empty() ? std::string() : os::IncludeTrailingPathDelimiter(Path())) {}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const std::string& fileName, bool create,
                                              bool readOnly, bool exclusive) {
  // The lookup ignores case, so "A.dat" and "a.dat" count as one open file even on a disk that
  // tells them apart.
  if (FindOpenFile(fileName))
    throw Exception("TDiskPlainFileSystem.OpenFile - File \"" + folder_ + fileName +
                    "\" is already open.");
  auto file = std::make_unique<TDiskFile>(this, folder_, fileName, readOnly, exclusive);
  // Throws on failure while the local pointer still owns the object, so a file that did not open
  // is never listed.
  file->Open(create);
  return AddFile(std::move(file));
}

void TDiskPlainFileSystem::CloseFile(TAbstractFile* file) { DestroyFile(file); }

bool TDiskPlainFileSystem::DeleteFile(const std::string& fileName) {
  return os::DeleteFile(folder_ + fileName);
}

bool TDiskPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  return os::RenameFile(folder_ + oldName, folder_ + newName);
}

bool TDiskPlainFileSystem::FileExists(const std::string& fileName) {
  return os::FileExists(folder_ + fileName);
}

void TDiskPlainFileSystem::GetFileNames(const std::string& extension,
                                        std::vector<std::string>& list) {
  list.clear();
  // With an empty folder the other methods use bare names, which resolve against the current
  // directory; "./" makes the search look there too.
  const std::string folder = folder_.empty() ? std::string("./") : folder_;
  for (const os::SearchRec& rec :
       os::FindFiles(folder, "*" + extension, os::faAnyFile & ~uint32_t{os::faDirectory})) {
    if (rec.attr & os::faDirectory) continue;
    // Names are listed without their extension: ".dat" finds "orders.dat" and adds "orders".
    list.push_back(os::ChangeFileExt(rec.name, ""));
  }
}

// ---- temporary ----

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(std::string path)
    : TDiskPlainFileSystem(std::move(path), fsmTemporary) {}

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const std::string& fileName, bool create,
                                                   bool readOnly, bool exclusive) {
  if (TAbstractFile* open = FindOpenFile(fileName)) {
    // Creation empties the object in place, so pointers handed out earlier stay valid. The
    // read-only and exclusive arguments are not applied to an object found here.
    if (create) open->SetSize(0);
    open->SetPosition(0);
    return open;
  }
  auto file = std::make_unique<TDiskFile>(this, Folder(), fileName, readOnly, exclusive, true);
  file->Open(create);
  return AddFile(std::move(file));
}

// Does nothing, because destroying the object would close its handle and so delete the file before
// it could be opened again.
void TTemporaryPlainFileSystem::CloseFile(TAbstractFile*) {}

bool TTemporaryPlainFileSystem::DeleteFile(const std::string& fileName) {
  if (TAbstractFile* open = FindOpenFile(fileName)) {
    DestroyFile(open);
    // Destroying the object removed the file already: that is the deletion asked for.
    if (!TDiskPlainFileSystem::FileExists(fileName)) return true;
  }
  // Reached when the name was not open, or when the file is still there after its object went.
  return TDiskPlainFileSystem::DeleteFile(fileName);
}

bool TTemporaryPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  if (TAbstractFile* open = FindOpenFile(oldName)) DestroyFile(open);
  return TDiskPlainFileSystem::RenameFile(oldName, newName);
}

// ---- memory ----

TMemoryPlainFileSystem::TMemoryPlainFileSystem(std::string path)
    : TAbstractPlainFileSystem(std::move(path), fsmMemory) {}

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const std::string& fileName, bool create,
                                                bool readOnly, bool exclusive) {
  if (TAbstractFile* open = FindOpenFile(fileName)) {
    if (create) open->SetSize(0);
    open->SetPosition(0);
    // A reused object takes this call's read-only wish. For a memory file that just stores the
    // flag, so the content stays.
    open->SetReadOnly(readOnly);
    return open;
  }
  auto file = std::make_unique<TMemoryFile>(this, fileName, readOnly, exclusive);
  // With `create` false this raises: a memory file that is not listed does not exist and cannot be
  // opened.
  file->Open(create);
  return AddFile(std::move(file));
}

// The object is the only holder of the content, so it stays until it is deleted or the file system
// goes.
void TMemoryPlainFileSystem::CloseFile(TAbstractFile*) {}

bool TMemoryPlainFileSystem::DeleteFile(const std::string& fileName) {
  TAbstractFile* open = FindOpenFile(fileName);
  if (!open) return false;
  DestroyFile(open);
  return true;
}

bool TMemoryPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName) {
  TAbstractFile* open = FindOpenFile(oldName);
  if (!open) return false;
  // Two files of one name would hide one of them; refuse as a disk folder would.
  TAbstractFile* target = FindOpenFile(newName);
  // Finding the same object is allowed, so "a.dat" can become "A.dat".
  if (target && target != open) return false;
  // Lookups read the name from the object each time, so there is no index to update.
  open->SetFileName(newName);
  return true;
}

bool TMemoryPlainFileSystem::FileExists(const std::string& fileName) {
  return FindOpenFile(fileName) != nullptr;
}

void TMemoryPlainFileSystem::GetFileNames(const std::string& extension,
                                          std::vector<std::string>& list) {
  list.clear();
  for (int i = 0; i < OpenFileCount(); ++i) {
    const std::string& name = OpenFileAt(i)->FileName();
    // The name is added whole, extension included.
    if (AnsiSameText(os::ExtractFileExt(name), extension)) list.push_back(name);
  }
}

}  // namespace quor
