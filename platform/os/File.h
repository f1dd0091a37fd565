// Raw files with Windows-like access and sharing rules.
//
// Sharing is enforced between every pair of handles, in one process or in two, through
// open-file-description locks on reserved byte ranges far beyond any real data:
//   - every handle holds a read lock on the "open" byte; a handle that denies writers also
//     holds a read lock on the "deny-write" byte; an exclusive handle holds a write lock on both;
//   - a handle with write access holds a read lock on the "writer" byte.
// Opening fails with SharingViolation when the new handle's wishes clash with a handle already
// open (exclusive either way; write access against a deny-write holder; deny-write against a
// current writer).
//
// The locks need a descriptor open for writing, so every handle's descriptor is opened read-write
// when the file permits it and the access rule is enforced here; a read-only handle of a file
// nobody may write falls back to a read-only descriptor and checks the exclusive marker instead.
//
// A file without any write permission bit plays the platform's read-only attribute: opening it
// for writing, replacing it or deleting it fails with AccessDenied, also for the superuser.
//
// A fifth reserved byte orders readers against a writer's in-place updates: a reader holds it
// shared for the moment of one read, a writer putting a checkpoint in place holds it exclusively.
// These are byte-range locks the system drops when the holder dies, and Linux's NFS and SMB
// clients carry them to the server, so a killed program never leaves the file locked.
//
// Paths are ANSI (Windows-1251) text with '/' separators; they are converted to UTF-8 for the
// system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quor::os {

enum class Access { Read, ReadWrite };
enum class Share { Exclusive, DenyWrite, Shared };
enum class Disposition {
  OpenExisting,  // the file must exist
  CreateAlways,  // create or truncate (replace)
  CreateNew,     // fail when it exists
  OpenAlways,    // open, creating it when missing
};

enum class FileError { None, NotFound, AlreadyExists, AccessDenied, SharingViolation, IsDirectory, Other };

class File {
 public:
  // Opens a file; returns nullptr and sets `error` (when given) on failure.
  static std::unique_ptr<File> Open(const std::string& path, Access access, Share share,
                                    Disposition disposition, FileError* error = nullptr);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Path() const { return path_; }
  Access GetAccess() const { return access_; }
  Share GetShare() const { return share_; }

  // Sequential position (64-bit); Seek origins as the platform: 0 begin, 1 current, 2 end.
  int64_t Seek(int64_t offset, int origin);
  int64_t Position() const { return position_; }
  int64_t Size() const;  // -1 on failure

  // Transfers at the current position; return the bytes moved, -1 on failure.
  int64_t Read(void* buffer, size_t count);
  int64_t Write(const void* buffer, size_t count);
  // Positioned transfers that leave the position alone; -1 on failure.
  int64_t ReadAt(int64_t offset, void* buffer, size_t count);
  int64_t WriteAt(int64_t offset, const void* buffer, size_t count);

  bool SetSize(int64_t size);  // truncate or extend (zero-filled); position unchanged
  bool SetEndOfFile() { return SetSize(position_); }
  // Data and metadata to the device (fsync). dataOnly leaves out what reading the data back does
  // not need, such as the modification time (fdatasync); a changed size is still written.
  bool Flush(bool dataOnly = false);
  int Handle() const { return fd_; }
  // Takes the readers' byte, shared or exclusive, waiting with growing pauses up to timeoutMs
  // (0: one try); false when it stays held against us. A shared hold needs read access only.
  bool LockReaders(bool exclusive, int timeoutMs);
  void UnlockReaders();
  // Temporary files: the file is removed when this handle is destroyed.
  void SetDeleteOnClose(bool value) { delete_on_close_ = value; }

 private:
  File(int fd, std::string path, Access access, Share share)
      : fd_(fd), path_(std::move(path)), access_(access), share_(share) {}
  int fd_;
  std::string path_;
  Access access_;
  Share share_;
  int64_t position_ = 0;
  bool delete_on_close_ = false;
};

// Whole-file helpers.
bool FileExists(const std::string& path);       // a regular file
bool DirectoryExists(const std::string& path);
bool DeleteFile(const std::string& path);       // a file; false for folders and read-only files
bool RenameFile(const std::string& from, const std::string& to);  // fails when `to` exists
bool CreateDirectory(const std::string& path);  // parents included; true when it exists
int64_t FileSize(const std::string& path);      // -1 when missing
// Makes a file created in, renamed into or removed from `folder` last on the device (fsync of the
// folder). File systems that cannot sync a folder count as done. Seen by the fault hook as a Flush
// of the folder's path.
bool SyncFolder(const std::string& folder);

// Folder listing with wildcards ('*', '?', matched without regard to letter case, Cyrillic
// included, as on the platform; "*.*" matches every name) and an attribute mask.
enum Attr : uint32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,  // names starting with '.'
  faDirectory = 0x10,
  faArchive = 0x20,  // regular files
  faAnyFile = 0x3F,
};
struct SearchRec {
  std::string name;  // without folder, ANSI
  int64_t size = 0;
  uint32_t attr = 0;
  int64_t modified_unix_ms = 0;
};
// Entries of `folder` whose name matches `mask` and whose attributes fit `attrMask`: regular
// files always (as on the platform), directories only when faDirectory is in the mask, hidden
// entries only when faHidden is. "." and ".." are never listed. Sorted by name bytes. A missing
// folder lists nothing.
std::vector<SearchRec> FindFiles(const std::string& folder, const std::string& mask, uint32_t attrMask);
bool MatchesMask(const std::string& name, const std::string& mask);

// Folder and name parts of a path ('/' separators).
std::string ExtractFilePath(const std::string& path);  // with the trailing '/'
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);   // with the '.', empty when none
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExpandFileName(const std::string& path);   // absolute, '.' and '..' resolved
std::string ExeDirectory();                            // folder of the running program, with '/'
std::string TempDirectory();                           // with '/'

// Fault injection for tests: when set, the hook is asked before every Read/Write/Flush/SetSize
// of any File; it returns the number of bytes to let through (count for all, fewer for a short
// transfer), -1 to fail the operation with EIO, or -errno (below -1) to fail it with that error
// (-ENOSPC: a full disk).
enum class FaultOp { Read, Write, Flush, SetSize };
using FaultHook = std::function<int64_t(FaultOp op, const std::string& path, size_t count)>;
void SetFaultHook(FaultHook hook);

// The last write, size change or sync of any File that failed or came back short, so that the
// layers above, which see only a short count or a false, can name the cause and the file. A
// short write without an error from the system (the device took less) counts as a full disk,
// which is what it means for a regular file.
struct WriteFailure {
  int error = 0;  // errno; 0: none since the last clear
  std::string path;
  FaultOp op = FaultOp::Write;
};
const WriteFailure& LastWriteFailure();
void ClearWriteFailure();
// "No space left on device (file "…")", or empty when nothing failed since the last clear.
std::string DescribeWriteFailure();
// Raises the platform's system error for a write, size change or sync that just failed, naming
// the file when the failure noted is the one errno tells of (errno 0: the one noted, else EIO).
[[noreturn]] void RaiseWriteFailure();

}  // namespace quor::os
