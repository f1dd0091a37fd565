// The one file interface the table engine reads and writes through, whatever the store.
//
// Positions, sizes and counts are signed 32-bit at this interface. Read and Write report short
// transfers by their result; ReadBuffer and WriteBuffer turn those into exceptions. A read that
// meets a damaged page of a container raises EContainerDamage instead of coming back short.
#pragma once

#include <cstdint>
#include <string>

namespace quor {

class TAbstractPlainFileSystem;

// Seek origins.
inline constexpr int soFromBeginning = 0;
inline constexpr int soFromCurrent = 1;
inline constexpr int soFromEnd = 2;

class TAbstractFile {
 public:
  // `owner` may be null for a file object used on its own.
  TAbstractFile(TAbstractPlainFileSystem* owner, std::string fileName, bool readOnly = false,
                bool exclusive = false, bool temporary = false);
  virtual ~TAbstractFile();
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string name) { fileName_ = std::move(name); }
  TAbstractPlainFileSystem* FileSystem() const { return owner_; }

  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool Temporary() const { return temporary_; }

  // Virtual operations, in slot order.
  virtual void SetExclusive(bool value);
  virtual void SetPosition(int32_t position);
  virtual int32_t Position();
  virtual void SetReadOnly(bool value);
  virtual void SetSize(int32_t size) = 0;
  virtual int32_t Size();
  virtual void SetTemporary(bool value);
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual void Open(bool create) = 0;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Seek(int32_t offset, int origin) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;

  // Whole transfers: a short one raises "TAbstractFile.ReadBuffer - Stream read error" or
  // "TAbstractFile.WriteBuffer - Stream write error".
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Why the last write came back short: the system's error with its file ("No space left on
  // device (file ...)"), or empty when unknown.
  virtual std::string WriteFailureText() const;
  // Whether a Flush stores every write since the last one together, so that the order of
  // writes between two flushes does not matter to a crash.
  virtual bool FlushIsAtomic() const { return false; }
  // Between the two, writes to the file's store are not committed on the store's own account
  // (a container's page log), only by a Flush; they nest. Nothing for plain files.
  virtual void BeginWriteBatch() {}
  virtual void EndWriteBatch() {}
  // Damage of the store under the file that a reader should hear of (a container that lost its
  // end); empty when none is known.
  virtual std::string StoreFault() const { return std::string(); }
  // Replaces the whole content, leaving the position at the end; raises as WriteBuffer does.
  // Stores that can put the new content beside the old one (a container) do, which costs the
  // bytes once instead of twice when the file is rewritten at every flush.
  virtual void ReplaceContent(const void* buffer, int32_t count);
  // Copies `count` bytes from `source`'s position to this file's position; 0 copies the whole
  // of `source` from its beginning. Returns the count copied.
  int32_t CopyFrom(TAbstractFile& source, int32_t count);
  // Close and open again (without creation), keeping the position: how a changed access or
  // sharing wish takes effect.
  void Reopen();

 protected:
  // Setters of the concrete classes store the flags through these without side effects.
  void StoreExclusive(bool value) { exclusive_ = value; }
  void StoreReadOnly(bool value) { readOnly_ = value; }

 private:
  TAbstractPlainFileSystem* owner_;
  std::string fileName_;
  bool exclusive_;
  bool readOnly_;
  bool temporary_;
};

}  // namespace quor
