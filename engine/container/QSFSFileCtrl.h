// Raw files and the multi-part stream under the page file.
//
// TQSFSHugeFile presents one seekable byte stream with 64-bit positions over one or more part
// files. Each part starts with a 280-byte part header naming the next part; the stream is the
// concatenation of the parts' data. The first part may sit after foreign bytes (a prefix) in a
// host file. Parts are raw files: disk files, or memory files when the container is held in
// memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quor {

namespace os {
class File;
}

// Seek origins.
inline constexpr int soBeginning = 0;
inline constexpr int soCurrent = 1;
inline constexpr int soEnd = 2;

// A raw file. Positions and counts are signed 32-bit. A file that is not exclusive shares reading
// and writing with other handles, or only reading when it denies writers (DenyWrite).
class TQSFSAbstractFile {
 public:
  TQSFSAbstractFile(std::string fileName, bool exclusive, bool readOnly,
                    bool denyWrite = false);
  virtual ~TQSFSAbstractFile();
  TQSFSAbstractFile(const TQSFSAbstractFile&) = delete;
  TQSFSAbstractFile& operator=(const TQSFSAbstractFile&) = delete;

  virtual void SetExclusive(bool value);
  virtual void SetPosition(int32_t value);
  virtual int32_t Position();
  virtual void SetReadOnly(bool value);
  virtual void SetSize(int32_t value) = 0;
  virtual int32_t Size();
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // Opens the file (Create: make a new, empty one); reports failure instead of raising.
  virtual bool Open(bool create) = 0;
  // Bytes moved; 0 when nothing could be moved.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Seek(int32_t offset, int origin) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Positioned transfers; the position ends after the bytes moved, as with Seek + Read/Write.
  virtual int32_t ReadAt(int32_t offset, void* buffer, int32_t count);
  virtual int32_t WriteAt(int32_t offset, const void* buffer, int32_t count);
  virtual bool IsOpen() const = 0;
  // The operating system's handle of a disk file; null for memory files and closed files.
  virtual os::File* OsFile() const { return nullptr; }

  // Raise "TQSFSAbstractFile.ReadBuffer - Stream read error" / "...WriteBuffer - Stream write
  // error" on a short transfer.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Copies Count bytes from Source's position (Count 0: all of Source from its beginning).
  int32_t CopyFrom(TQSFSAbstractFile& source, int32_t count);
  // Close and open again, keeping the position.
  bool Reopen();

  const std::string& FileName() const { return fileName_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool DenyWrite() const { return denyWrite_; }

 protected:
  std::string fileName_;
  bool exclusive_;
  bool readOnly_;
  bool denyWrite_;
};

// A file on disk, through the operating system's file service.
class TQSFSDiskFile : public TQSFSAbstractFile {
 public:
  TQSFSDiskFile(std::string fileName, bool exclusive, bool readOnly, bool denyWrite = false);
  ~TQSFSDiskFile() override;

  void SetExclusive(bool value) override;  // reopens when changed
  void SetReadOnly(bool value) override;   // reopens when changed
  // Sets the end of file; an operating-system failure raises EOSError.
  void SetSize(int32_t value) override;
  void Close() override;
  void Flush() override;
  bool Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  // A Write of 0 bytes marks the end of file at the position.
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t ReadAt(int32_t offset, void* buffer, int32_t count) override;
  int32_t WriteAt(int32_t offset, const void* buffer, int32_t count) override;
  bool IsOpen() const override { return file_ != nullptr; }
  os::File* OsFile() const override { return file_.get(); }

 private:
  std::unique_ptr<os::File> file_;
  bool unsynced_ = true;  // written (or just opened) since the last successful flush
};

// A file held in memory; it can only be created, never opened from anywhere.
class TQSFSMemoryFile : public TQSFSAbstractFile {
 public:
  TQSFSMemoryFile(std::string fileName, bool exclusive, bool readOnly);
  ~TQSFSMemoryFile() override;

  void SetSize(int32_t value) override;
  int32_t Size() override;
  void Close() override;
  void Flush() override {}
  // Open(false) raises "TQSFSMemoryFile.Open - File cannot be open, only creation is available.".
  bool Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool IsOpen() const override { return open_; }

 private:
  std::vector<uint8_t> data_;
  int32_t position_ = 0;
  bool open_ = false;
};

// The multi-part stream.
class TQSFSHugeFile {
 public:
  static constexpr int kPartHeaderSize = 280;
  static constexpr int kNextNameOffset = 16;
  static constexpr int kNextNameSize = 261;
  static constexpr int64_t kUnlimitedPartSize = 2147483647;
  static constexpr char kPartMagic[] = "ZRMVHFSS";  // 8 bytes on disk

  // MaximumPartSize -1 means kUnlimitedPartSize. Nothing is opened yet. DenyWrite: the disk parts
  // refuse other writers for as long as they are open (a writer's lasting hold on the file).
  TQSFSHugeFile(std::string fileName, int64_t maximumPartSize, bool inMemory, bool exclusive,
                bool readOnly, bool denyWrite = false);
  ~TQSFSHugeFile();
  TQSFSHugeFile(const TQSFSHugeFile&) = delete;
  TQSFSHugeFile& operator=(const TQSFSHugeFile&) = delete;

  // Create: replace the chain by one empty part. Otherwise open the existing parts; Tolerant
  // accepts a missing or damaged later part when at least the first one opened.
  bool InternalOpen(bool create, bool tolerant);
  // Disk parts are closed; memory parts are kept so that a reopen finds their content.
  void Close();
  bool IsOpen() const { return open_; }

  int64_t Seek(int64_t offset, int origin);
  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t value) { Seek(value, soBeginning); }
  int32_t Read(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  // Raise "TQSFSHugeFile.ReadBuffer - Stream read error" / "TQSFSHugeFile.WriteBuffer - Stream
  // write error" on a short transfer.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Positioned transfers: Seek(offset, beginning) followed by Read/Write, in one call per part.
  int32_t ReadAt(int64_t offset, void* buffer, int32_t count);
  int32_t WriteAt(int64_t offset, const void* buffer, int32_t count);

  int64_t Size() const { return size_; }
  void SetSize(int64_t newSize);
  void Flush();

  bool InMemory() const { return inMemory_; }
  // Replaces every part by one of the other kind with the same content; switching to disk
  // writes the parts to their files.
  void SetInMemory(bool value);

  bool AddPart();
  void DeleteLastPart();

  // The readers' lock (see os::File::LockReaders), held on the first part; a stream without a
  // disk part has no other readers and always gets it.
  bool LockReaders(bool exclusive, int timeoutMs);
  void UnlockReaders();

  const std::string& FileName() const { return fileName_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool DenyWrite() const { return denyWrite_; }
  int64_t MaximumPartSize() const { return maxPartSize_; }
  int64_t MaximumDataPerPart() const { return maxData_; }
  int64_t Prefix() const { return prefix_; }
  int PartCount() const { return int(parts_.size()); }
  const std::string& PartFileName(int i) const { return parts_[size_t(i)]->FileName(); }

 private:
  std::unique_ptr<TQSFSAbstractFile> MakePart(const std::string& name, bool memory) const;
  bool OpenParts();
  int64_t FindPrefix(TQSFSAbstractFile& part);
  void DeleteChain();
  bool WritePartHeader(size_t index, const std::string& nextName);
  std::string NewPartName() const;
  // Part index and offset within the part's data of stream position p (before subtracting X).
  void Locate(int64_t p, size_t& part, int64_t& offset) const;
  int64_t PhysicalOffset(size_t part, int64_t offset) const;
  int64_t PartCapacity(size_t part) const;
  bool IsValidPartName(const std::string& name) const;

  std::string fileName_;
  std::string folder_;
  bool exclusive_;
  bool readOnly_;
  bool denyWrite_;
  bool inMemory_;
  int64_t maxPartSize_;
  int64_t maxData_;
  std::vector<std::unique_ptr<TQSFSAbstractFile>> parts_;
  int64_t prefix_ = 0;
  int64_t position_ = 0;
  int64_t size_ = 0;
  bool open_ = false;
};

}  // namespace quor
