/*
 * Represents an open database at run time: it gathers the components and datasets that use one
 * path and routes their file operations to the right store. GetDatabaseManager finds or makes the
 * object, ConnectDatabase lets the first component settle the modes, and AddDataset lists
 * datasets. File calls turn a store mode into a file system through MemoryRule and GetFileSystem.
 * Managers are heap objects held in the global registry and freed by FreeIfIdle when both lists
 * are empty, so a pointer may dangle after DisconnectDatabase or RemoveDataset; IsRegistered
 * tells.
 */
#include "engine/database/QuorDatabaseManager.h"

#include <algorithm>

#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatasetBase.h"
#include "engine/database/Registries.h"
#include "engine/files/PFSManager.h"
#include "engine/files/QSFSPlainFileSystem.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

template <class T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

template <class T>
void Remove(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TQuorDatabaseManager::TQuorDatabaseManager(std::string path, bool isFile, uint8_t storeMode,
                                           bool readOnly, bool inMemory)
    : readOnly_(readOnly),
      inMemory_(inMemory),
      isFile_(isFile),
      path_(std::move(path)),
      storeMode_(storeMode) {
  // Registration is all that happens here; the storage is opened later, by the first GetFileSystem
  // or OpenForWriting.
  EngineRegistries().managers.push_back(this);
}

TQuorDatabaseManager::~TQuorDatabaseManager() {
  // An in-memory container stays with the plain-file-system manager: closing it would lose it.
  if (isFile_ && !inMemory_) PFSManager().ClosePFS(path_);
  Remove(EngineRegistries().managers, this);
}

// Compares addresses without reading through the pointer, so a manager that has already been freed
// may be asked about.
bool TQuorDatabaseManager::IsRegistered(const TQuorDatabaseManager* manager) {
  return manager && Contains(EngineRegistries().managers, manager);
}

// The registry test must come first, because the list tests read the object. Member functions call
// this with `this` as their last statement, since the object may be gone on return.
bool TQuorDatabaseManager::FreeIfIdle(TQuorDatabaseManager* manager) {
  if (!IsRegistered(manager) || !manager->databases_.empty() || !manager->datasets_.empty())
    return false;
  delete manager;
  return true;
}

void TQuorDatabaseManager::ConnectDatabase(TQuorDatabase* database) {
  if (!databases_.empty()) {
    // One direction is refused: a writer may not join a read-only connection, while a read-only
    // component may join a writable one.
    if (!DesignMode() && readOnly_ && !database->ReadOnly())
      throw Exception("TQuorDatabaseManager.ConnectDatabase - database is already open in read-only mode.");
    if (database->InMemory() != inMemory_)
      throw Exception(
          "TQuorDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
  } else {
    // The first component overrides the modes given at construction, which may have come from a
    // dataset's settings.
    readOnly_ = database->ReadOnly();
    inMemory_ = database->InMemory();
    // Opening the container now finds out whether it can be written.
    if (isFile_ && !inMemory_) {
      if (!readOnly_ && database->WriteWaitMs() >= 0)
        OpenForWriting(database);
      else
        GetFileSystem(fsmContainer);
    }
    // The open may have turned readOnly_ on, so the outcome is written back for the component to
    // show. Design mode leaves its property as set.
    if (!DesignMode()) database->SetReadOnly(readOnly_);
  }
  // Listed last, so a throw above leaves the list unchanged. While the container is opened for a
  // first component, GetPassword therefore finds the password through FindDatabase(path_).
  if (!Contains(databases_, database)) databases_.push_back(database);
}

void TQuorDatabaseManager::DisconnectDatabase(TQuorDatabase* database) {
  if (!Contains(databases_, database)) return;
  // Closing a dataset reaches RemoveDataset, which changes the list: walk a copy.
  const std::vector<TQuorDatasetBase*> datasets = datasets_;
  // Closing one dataset may take others off the list, so membership is tested again before the
  // pointer is used. The component is still listed during the loop, which keeps FreeIfIdle in
  // RemoveDataset from deleting this object halfway.
  for (TQuorDatasetBase* dataset : datasets)
    if (Contains(datasets_, dataset) && dataset->Database() == database) dataset->CloseByDatabase();
  Remove(databases_, database);
  FreeIfIdle(this);
}

void TQuorDatabaseManager::AddDataset(TQuorDatasetBase* dataset) {
  if (readOnly_ && !DesignMode()) dataset->MakeReadOnlyByDatabase();
  if (!Contains(datasets_, dataset)) datasets_.push_back(dataset);
}

void TQuorDatabaseManager::RemoveDataset(TQuorDatasetBase* dataset) {
  if (!Contains(datasets_, dataset)) return;
  // Unlisting comes before closing: the dataset's close calls RemoveDataset again, and that nested
  // call then returns at the membership test instead of recursing.
  Remove(datasets_, dataset);
  dataset->CloseByDatabase();
  FreeIfIdle(this);
}

uint8_t TQuorDatabaseManager::MemoryRule(uint8_t storeMode) const {
  // The memory store of an in-memory container is the container itself.
  if (storeMode == fsmMemory && inMemory_ && storeMode_ == fsmContainer) return fsmOwn;
  return storeMode;
}

// Requires readOnly_ to be false and WriteWaitMs to be zero or more; a negative bound would turn
// into a huge unsigned wait.
void TQuorDatabaseManager::OpenForWriting(TQuorDatabase* database) {
  TWriteWait wait;
  wait.boundMs = static_cast<uint32_t>(database->WriteWaitMs());
  wait.onPause = database->OnWriteWait();
  TWriteRefusal refusal = TWriteRefusal::None;
  TAbstractPlainFileSystem* pfs =
      PFSManager().GetPFSHandle(path_, GetPassword(), inMemory_, readOnly_, fsmContainer, &wait, &refusal);
  // This process may hold the file read-only already; the component must not pass for a writer.
  if (pfs && readOnly_) {
    // The open set the flag; it goes back to the requested value because the component has not
    // joined.
    readOnly_ = false;
    throw Exception("TQuorDatabaseManager.ConnectDatabase - database is already open in read-only mode.");
  }
  if (refusal == TWriteRefusal::Busy)
    throw Exception("TQuorDatabaseManager.ConnectDatabase - database is held for writing by another program (waited " +
                    std::to_string(wait.boundMs) + " ms).");
  if (refusal == TWriteRefusal::Denied)
    throw Exception("TQuorDatabaseManager.ConnectDatabase - database file cannot be opened for writing.");
  // Any other failure (a wrong password, a damaged file) is told by the caller.
}

TAbstractPlainFileSystem* TQuorDatabaseManager::GetFileSystem(uint8_t storeMode) {
  storeMode = MemoryRule(storeMode);
  // For an in-memory container, fsmMemory becomes fsmOwn by MemoryRule and then fsmContainer here;
  // for an in-memory folder database it stays fsmMemory.
  if (storeMode == fsmOwn) storeMode = storeMode_;
  return PFSManager().GetPFSHandle(path_, GetPassword(), inMemory_, readOnly_, storeMode);
}

std::string TQuorDatabaseManager::GetPassword() const {
  // The component that joined first decides; passwords of later ones are not consulted.
  if (!databases_.empty()) return databases_.front()->Password();
  if (TQuorDatabase* db = FindDatabase(path_)) return db->Password();
  return std::string();
}

TAbstractFile* TQuorDatabaseManager::OpenFile(const std::string& fileName, uint8_t storeMode,
                                              bool readOnly, bool exclusive, bool create) {
  // Mapped before the memory test below, so a file of an in-memory container is opened directly
  // and not copied onto itself.
  storeMode = MemoryRule(storeMode);
  TAbstractPlainFileSystem* pfs = GetFileSystem(storeMode);
  if (!pfs) return nullptr;
  // A memory database has no other store to load from.
  if (storeMode != fsmMemory || create || storeMode_ == fsmMemory || pfs->FindOpenFile(fileName))
    return pfs->OpenFile(fileName, create, readOnly, exclusive);

  // Load the stored file into memory.
  TAbstractPlainFileSystem* own = GetFileSystem(fsmOwn);
  if (!own) return nullptr;
  TAbstractFile* memory = pfs->OpenFile(fileName, true, readOnly, exclusive);
  try {
    TAbstractFile* stored = own->OpenFile(fileName, false, true, false);
    try {
      memory->CopyFrom(*stored, 0);
    } catch (...) {
      own->CloseFile(stored);
      throw;
    }
    // The copy leaves the position past the data; the caller expects to read from the start.
    memory->SetPosition(0);
    own->CloseFile(stored);
  } catch (...) {
    // No half-loaded copy may pass for the stored file later.
    pfs->DeleteFile(fileName);
    throw;
  }
  return memory;
}

// The file knows its own file system, so no store mode is needed; null is ignored.
void TQuorDatabaseManager::CloseFile(TAbstractFile* file) {
  if (file && file->FileSystem()) file->FileSystem()->CloseFile(file);
}

// Looks in the one store asked for, and also answers false when that store cannot be opened.
bool TQuorDatabaseManager::FileExists(const std::string& fileName, uint8_t storeMode) {
  if (storeMode == fsmOwn) storeMode = storeMode_;
  TAbstractPlainFileSystem* pfs = GetFileSystem(storeMode);
  return pfs && pfs->FileExists(fileName);
}

bool TQuorDatabaseManager::DeleteFile(const std::string& fileName, uint8_t storeMode) {
  storeMode = MemoryRule(storeMode);
  if (storeMode == fsmOwn) storeMode = storeMode_;
  TAbstractPlainFileSystem* pfs = GetFileSystem(storeMode);
  return pfs && pfs->DeleteFile(fileName);
}

void TQuorDatabaseManager::SaveMemoryFile(const std::string& fileName) {
  try {
    TAbstractPlainFileSystem* memory = GetFileSystem(fsmMemory);
    TAbstractPlainFileSystem* own = GetFileSystem(fsmOwn);
    // When both modes lead to the same file system, as in an in-memory container, there is nothing
    // to write back.
    if (!memory || !own || memory == own) return;
    TAbstractFile* source = memory->OpenFile(fileName, false, true, false);
    TAbstractFile* target = own->OpenFile(fileName, true, false, false);
    try {
      target->CopyFrom(*source, 0);
    } catch (...) {
      own->CloseFile(target);
      memory->CloseFile(source);
      throw;
    }
    own->CloseFile(target);
    memory->CloseFile(source);
  } catch (const std::exception&) {
  }
}

// A folder database passes the dataset check and returns; its folder is not created.
void TQuorDatabaseManager::CreateDatabase() {
  if (!datasets_.empty())
    throw Exception("TQuorDatabaseManager.CreateDatabase - Some datasets are connected.");
  if (!isFile_) return;
  const std::string folder = os::ExtractFilePath(path_);
  // A bare file name lives in the current folder, which exists.
  if (!folder.empty() && !os::DirectoryExists(folder))
    throw Exception("TQuorDatabaseManager.CreateDatabase - Cannot create database file \"" + path_ +
                    "\" as the directory \"" + folder + "\" does not exist");
  if (!PFSManager().CreateContainer(path_, GetPassword(), inMemory_))
    throw Exception("TQuorDatabaseManager.CreateDatabase - Cannot create database file \"" + path_ + "\"");
}

// For an in-memory container this asks for its file system, so the question itself may open it.
bool TQuorDatabaseManager::Exists() {
  if (isFile_) return inMemory_ ? GetFileSystem(fsmContainer) != nullptr : os::FileExists(path_);
  return inMemory_ || os::DirectoryExists(path_);
}

void TQuorDatabaseManager::SetInMemory(bool value) {
  if (isFile_) {
    // FindPFS is asked for a container that is already open; when there is none, just the flag
    // changes and later opens use it.
    if (auto* pfs = static_cast<TQSFSPlainFileSystem*>(PFSManager().FindPFS(path_, fsmContainer)))
      pfs->SetInMemory(value);
  }
  inMemory_ = value;
}

// A newly made manager has no members, so the caller must join it or pass it to FreeIfIdle;
// otherwise it stays registered until FinalizeEngine.
TQuorDatabaseManager* GetDatabaseManager(const std::string& name, TQuorDatasetBase* dataset) {
  const auto& managers = EngineRegistries().managers;
  TQuorDatabase* found = FindDatabase(name);
  for (auto it = managers.rbegin(); it != managers.rend(); ++it) {
    TQuorDatabaseManager* m = *it;
    if (SameText(m->Path(), name)) return m;
    for (TQuorDatabase* db : m->Databases())
      if (SameText(db->DatabaseName(), name)) return m;
    // Catches a component that has not joined yet but whose location another manager already
    // serves.
    if (found && (found->DatabaseName() == m->Path() || found->DatabaseFileName() == m->Path()))
      return m;
  }
  if (found) {
    if (!found->DatabaseFileName().empty())
      return new TQuorDatabaseManager(found->DatabaseFileName(), true, fsmContainer,
                                      found->ReadOnly(), found->InMemory());
    return new TQuorDatabaseManager(found->Directory(), false, fsmDisk, found->ReadOnly(),
                                    found->InMemory());
  }
  if (dataset) {
    const bool readOnly = dataset->DatasetReadOnly();
    const bool inMemory = dataset->DatasetInMemory();
    if (!dataset->DatasetDatabaseFileName().empty())
      return new TQuorDatabaseManager(dataset->DatasetDatabaseFileName(), true, fsmContainer,
                                      readOnly, inMemory);
    const std::string path = dataset->DatasetDatabaseName();
    // Tested before the disk, so for an in-memory dataset the path is merely a name and need not
    // exist.
    if (inMemory) return new TQuorDatabaseManager(path, false, fsmMemory, readOnly, inMemory);
    if (os::DirectoryExists(path))
      return new TQuorDatabaseManager(path, false, fsmDisk, readOnly, inMemory);
    // A path that is not an existing folder is taken as a container file, even if no such file
    // exists yet, which lets CreateDatabase make it.
    if (!path.empty()) return new TQuorDatabaseManager(path, true, fsmContainer, readOnly, inMemory);
    return new TQuorDatabaseManager(path, false, 0, readOnly, inMemory);
  }
  if (os::DirectoryExists(name)) return new TQuorDatabaseManager(name, false, fsmDisk, false, false);
  return new TQuorDatabaseManager(name, true, fsmContainer, false, false);
}

}  // namespace quor
