/*
 * Provides files with Windows-like sharing rules on top of POSIX calls, along with folder listing,
 * renaming and path helpers. File::Open checks the path, opens a descriptor and then takes
 * advisory locks on reserved bytes far past the data; those locks express the share modes and last
 * until the descriptor closes. Reads, writes, resizes and flushes first pass through Allowed,
 * where a fault hook can shorten or fail them. Failed changes are noted in one process-wide
 * record, which RaiseWriteFailure later turns into an exception naming the file. Paths arrive as
 * ANSI and go through Sys to become UTF-8 before they reach the system.
 */
#include "platform/os/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor::os {

namespace {

// Reserved lock bytes, far beyond any file this system writes (OFD locks need no data there).
constexpr off_t kLockBase = off_t{1} << 62;
constexpr off_t kOpenByte = kLockBase;           // every handle: read; exclusive: write
constexpr off_t kDenyWriteByte = kLockBase + 1;  // deny-write holders: read; exclusive: write
constexpr off_t kWriterByte = kLockBase + 2;     // handles with write access: read
constexpr off_t kMarkerByte = kLockBase + 3;     // exclusive handle on a read-only descriptor: read
// Taken by LockReaders only; it plays no part in deciding whether a handle may open.
constexpr off_t kReadersByte = kLockBase + 4;    // a read in progress: read; an in-place update: write

FaultHook& Hook() {
  static FaultHook hook;
  return hook;
}
// Kept beside the hook so that transfers without a hook cost a single test.
bool g_hook_set = false;

// One record for the whole process: a later failure overwrites an earlier one, whichever file it
// came from.
WriteFailure& Failure() {
  static WriteFailure failure;
  return failure;
}

void NoteFailure(FaultOp op, const std::string& path, int error) {
  WriteFailure& f = Failure();
  // Zero means that nothing was noted, so a failure without a code is stored as EIO.
  f.error = error != 0 ? error : EIO;
  f.path = path;
  f.op = op;
}

// Lets a hook shorten or fail a transfer; a negative answer fails it and leaves its error in
// errno.
int64_t Allowed(FaultOp op, const std::string& path, size_t count) {
  // For a count of 10, a hook answer of 4 allows 4 bytes and 25 is cut back to 10. An answer of -1
  // fails with EIO, and any lower one fails with its absolute value as errno.
  if (!g_hook_set) return static_cast<int64_t>(count);
  int64_t n = Hook()(op, path, count);
  if (n < 0) {
    errno = n < -1 ? static_cast<int>(-n) : EIO;
    return -1;
  }
  return std::min<int64_t>(n, static_cast<int64_t>(count));
}

std::string Sys(const std::string& ansi) { return AnsiToUtf8(ansi); }

// Never waits: a conflicting lock makes it return false with errno set. These locks belong to the
// open file description, so two handles within one process also conflict, and closing one handle
// leaves the other's locks in place.
bool Lock(int fd, short type, off_t start, off_t len = 1) {
  // Must start zeroed, since the open-file-description lock commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// True when some other open file description holds a lock that a write lock would meet.
bool Held(int fd, off_t start) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  // A failed query counts as held, so doubt leads to a refusal rather than to a clash.
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Takes the share-mode locks of a new handle; false on a clash with a handle already open.
// Probes are write locks taken before the lasting read locks, so two openers racing for
// clashing modes can never both succeed.
bool TakeShareLocks(int fd, bool fdWritable, Access access, Share share) {
  const bool writes = access == Access::ReadWrite;
  // A read-only descriptor cannot take write locks, so this branch asks with Held instead of
  // probing. An exclusive handle leaves its mark on kMarkerByte, which the writable branches below
  // check.
  if (!fdWritable) {
    // Nobody else can hold a write handle of a file whose descriptor could not be opened for
    // writing (it carries no write permission), so only the exclusive rules remain.
    if (Held(fd, kMarkerByte)) return false;
    if (share == Share::Exclusive) {
      if (Held(fd, kOpenByte)) return false;
      if (!Lock(fd, F_RDLCK, kMarkerByte)) return false;
    }
    if (!Lock(fd, F_RDLCK, kOpenByte)) return false;
    if (share != Share::Shared && !Lock(fd, F_RDLCK, kDenyWriteByte)) return false;
    return true;
  }
  if (share == Share::Exclusive) {
    // The length of 2 covers kOpenByte and kDenyWriteByte together. Every open handle has a lock
    // on the first, so any other handle makes this fail.
    if (!Lock(fd, F_WRLCK, kOpenByte, 2)) return false;
    if (Held(fd, kMarkerByte)) return false;
    return !writes || Lock(fd, F_RDLCK, kWriterByte);
  }
  if (!Lock(fd, F_RDLCK, kOpenByte)) return false;
  if (Held(fd, kMarkerByte)) return false;
  const bool denies = share == Share::DenyWrite;
  // Example: a DenyWrite reader keeps a read lock on kDenyWriteByte, so a later ReadWrite opener
  // fails here. In the opposite order the writer keeps a read lock on kWriterByte, and the
  // DenyWrite opener fails on the next line.
  if (writes && !Lock(fd, F_WRLCK, kDenyWriteByte)) return false;  // a deny-write holder refuses us
  if (denies && !Lock(fd, F_WRLCK, kWriterByte)) return false;     // we refuse a current writer
  // Turns the probes into their lasting form: a read lock where this handle has the role, none
  // where it does not. Leaving a write lock behind would shut out openers whose modes are
  // compatible.
  if (!Lock(fd, writes ? F_RDLCK : F_UNLCK, kWriterByte)) return false;
  if (!Lock(fd, denies ? F_RDLCK : F_UNLCK, kDenyWriteByte)) return false;
  return true;
}

// A path through something that is not a folder, or one that is too long, is reported like a
// missing file.
FileError ErrorOf(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return FileError::NotFound;
    case EEXIST:
      return FileError::AlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileError::AccessDenied;
    case EISDIR:
      return FileError::IsDirectory;
    default:
      return FileError::Other;
  }
}

// Read-only means that no write bit is set for anyone: 0444 qualifies, 0644 does not. The mode
// alone decides, whatever rights the running user has.
bool ReadOnlyMode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

// Returns null on failure, with the reason in `error` if the caller passed one. The order matters:
// the cheap refusals come first, then the descriptor, then the share locks, and only then may
// existing content be cut.
std::unique_ptr<File> File::Open(const std::string& path, Access access, Share share,
                                 Disposition disposition, FileError* error) {
  FileError dummy;
  FileError& err = error ? *error : dummy;
  err = FileError::None;
  const std::string sys = Sys(path);

  struct stat st {};
  const bool existed = stat(sys.c_str(), &st) == 0;
  if (existed) {
    if (S_ISDIR(st.st_mode)) {
      err = FileError::IsDirectory;
      return nullptr;
    }
    if (disposition == Disposition::CreateNew) {
      err = FileError::AlreadyExists;
      return nullptr;
    }
    // CreateAlways counts as a change even with read access, because it empties the file.
    const bool modifies = access == Access::ReadWrite || disposition == Disposition::CreateAlways;
    if (modifies && ReadOnlyMode(st.st_mode)) {
      err = FileError::AccessDenied;
      return nullptr;
    }
  } else if (disposition == Disposition::OpenExisting) {
    // errno still comes from the stat above; a call added in between could spoil it.
    err = errno == ENOENT ? FileError::NotFound : ErrorOf(errno);
    return nullptr;
  }

  // Never O_TRUNC: a replacement truncates only after the sharing rules have let it in.
  int flags = O_RDWR | O_CLOEXEC;
  // With O_EXCL, a file that appeared after the stat makes the open fail as AlreadyExists instead
  // of being taken over.
  if (disposition == Disposition::CreateNew) flags |= O_CREAT | O_EXCL;
  if (disposition == Disposition::CreateAlways || disposition == Disposition::OpenAlways) flags |= O_CREAT;
  int fd;
  do {
    // Opened for reading and writing even when the caller only reads, because the share probes
    // need write locks. WriteAt and SetSize enforce the requested access themselves.
    fd = ::open(sys.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  bool fdWritable = true;
  // A pure reader may fall back to a read-only descriptor. CreateAlways may not, since it has to
  // truncate.
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY) && access == Access::Read &&
      disposition != Disposition::CreateAlways) {
    fdWritable = false;
    do {
      fd = ::open(sys.c_str(), (flags & ~O_RDWR) | O_RDONLY, 0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    err = ErrorOf(errno);
    return nullptr;
  }
  // Looks at the object really opened, as the path may have changed since the first stat. It also
  // refreshes the size used for the truncation below.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? FileError::IsDirectory : ErrorOf(errno);
    ::close(fd);
    return nullptr;
  }
  if (!TakeShareLocks(fd, fdWritable, access, share)) {
    ::close(fd);  // closing the description drops every lock it took
    err = FileError::SharingViolation;
    return nullptr;
  }
  if (disposition == Disposition::CreateAlways && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    err = ErrorOf(errno);
    ::close(fd);
    return nullptr;
  }
#ifdef POSIX_FADV_RANDOM
  // Only a hint that access will jump about, so its result is ignored.
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
#endif
  return std::unique_ptr<File>(new File(fd, path, access, share));
}

// The descriptor closes first, which also releases the locks; a delete-on-close file then loses
// its name.
File::~File() {
  if (fd_ >= 0) ::close(fd_);
  if (delete_on_close_) ::unlink(Sys(path_).c_str());
}

int64_t File::Size() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

// Origins 0, 1 and 2 count from the start, the position and the end. From position 10, origin 1
// with offset -4 gives 6, while -11 returns -1 and leaves the position at 10. Going past the end
// is allowed.
int64_t File::Seek(int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = position_;
      break;
    case 2:
      base = Size();
      if (base < 0) return -1;
      break;
    default:
      return -1;
  }
  // The subtraction form tests for overflow without causing it.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

int64_t File::Read(void* buffer, size_t count) {
  int64_t n = ReadAt(position_, buffer, count);
  // Moves by the bytes really transferred, so a short read continues where it stopped.
  if (n > 0) position_ += n;
  return n;
}

int64_t File::Write(const void* buffer, size_t count) {
  int64_t n = WriteAt(position_, buffer, count);
  if (n > 0) position_ += n;
  return n;
}

// Leaves position_ alone. A count below the request means the end of file, a hook's limit, or an
// error after some bytes had arrived; -1 means that nothing was read. At offset 40 of a 100-byte
// file, a request for 100 returns 60.
int64_t File::ReadAt(int64_t offset, void* buffer, size_t count) {
  if (offset < 0) return -1;
  int64_t allowed = Allowed(FaultOp::Read, path_, count);
  if (allowed < 0) return -1;
  auto* p = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < allowed) {
    ssize_t r = ::pread(fd_, p + done, static_cast<size_t>(allowed - done), offset + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? done : -1;
    }
    if (r == 0) break;  // end of file
    done += r;
  }
  return done;
}

int64_t File::WriteAt(int64_t offset, const void* buffer, size_t count) {
  if (offset < 0) return -1;
  // Needed because the descriptor itself may be writable under a handle opened for reading.
  if (access_ != Access::ReadWrite) {
    errno = EBADF;
    return -1;
  }
  int64_t allowed = Allowed(FaultOp::Write, path_, count);
  if (allowed < 0) {
    NoteFailure(FaultOp::Write, path_, errno);
    return -1;
  }
  const auto* p = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < allowed) {
    ssize_t w = ::pwrite(fd_, p + done, static_cast<size_t>(allowed - done), offset + done);
    if (w < 0) {
      if (errno == EINTR) continue;
      NoteFailure(FaultOp::Write, path_, errno);
      // A partly completed write returns its byte count, so callers must compare it with the
      // request; the error is already noted.
      return done > 0 ? done : -1;
    }
    done += w;
  }
  // A hook that lets 4 of 10 bytes through lands here: the call returns 4 and the shortfall is
  // noted as a full disk.
  if (done < static_cast<int64_t>(count)) NoteFailure(FaultOp::Write, path_, ENOSPC);
  return done;
}

// The position stays where it was, even beyond a new, smaller end. Growth reads back as zeros.
bool File::SetSize(int64_t size) {
  if (size < 0 || access_ != Access::ReadWrite) {
    errno = size < 0 ? EINVAL : EBADF;
    return false;
  }
  // Only a negative hook answer matters here; a smaller positive one does not change the size.
  if (Allowed(FaultOp::SetSize, path_, static_cast<size_t>(size)) < 0) {
    NoteFailure(FaultOp::SetSize, path_, errno);
    return false;
  }
  while (::ftruncate(fd_, size) != 0) {
    if (errno != EINTR) {
      NoteFailure(FaultOp::SetSize, path_, errno);
      return false;
    }
  }
  return true;
}

// Shared for a read, exclusive for an in-place update. The first try comes before any clock is
// read, so a timeout of 0 means a single attempt. Calling it again on the same handle converts the
// lock it has instead of waiting for it.
bool File::LockReaders(bool exclusive, int timeoutMs) {
  const short type = exclusive ? F_WRLCK : F_RDLCK;
  if (Lock(fd_, type, kReadersByte)) return true;
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pauseUs = 200;
  for (;;) {
    // Only a conflicting lock is worth waiting for; other errors end the wait at once.
    if (errno != EAGAIN && errno != EACCES) return false;
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s is 1000 - 800 =
    // 200 ms.
    const int64_t elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsedMs >= timeoutMs) return false;
    // Short pauses first: a read or a checkpoint takes milliseconds.
    ::usleep(static_cast<useconds_t>(std::min<int64_t>(pauseUs, (timeoutMs - elapsedMs) * 1000)));
    // The pauses double from 200 microseconds up to 12800, then stay at 20000.
    pauseUs = std::min(pauseUs * 2, 20000L);
    if (Lock(fd_, type, kReadersByte)) return true;
  }
}

// Locks are not counted: one call releases the byte however often this handle locked it.
void File::UnlockReaders() { Lock(fd_, F_UNLCK, kReadersByte); }

bool File::Flush(bool dataOnly) {
  if (Allowed(FaultOp::Flush, path_, 0) < 0) {
    NoteFailure(FaultOp::Flush, path_, errno);
    return false;
  }
  if (access_ != Access::ReadWrite) return true;  // nothing of ours to write back
  if ((dataOnly ? ::fdatasync(fd_) : ::fsync(fd_)) == 0) return true;
  NoteFailure(FaultOp::Flush, path_, errno);
  return false;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(Sys(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(Sys(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat makes a symbolic link stand for itself, so the link is removed and not its target. The
// mode is tested by hand because unlink depends on the folder's permissions, not on the file's.
bool DeleteFile(const std::string& path) {
  const std::string sys = Sys(path);
  struct stat st {};
  if (lstat(sys.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode) && ReadOnlyMode(st.st_mode)) {
    errno = EACCES;
    return false;
  }
  return ::unlink(sys.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  const std::string a = Sys(from), b = Sys(to);
  // Refuses an existing target in one atomic step. Only EINVAL and ENOSYS, the signs of missing
  // support, lead to the fallbacks.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without no-replace renames: a hard link refuses an existing target too.
  struct stat st {};
  if (lstat(a.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) && ::link(a.c_str(), b.c_str()) == 0) return ::unlink(a.c_str()) == 0;
  // Reached for folders and where hard links fail. A plain rename would silently replace an
  // existing file, so the target is looked up first.
  if (lstat(b.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(a.c_str(), b.c_str()) == 0;
}

// Flushes the folder's own entries, which syncing a file does not guarantee for a newly created or
// renamed name. An empty name means the current folder.
bool SyncFolder(const std::string& folder) {
  if (Allowed(FaultOp::Flush, folder, 0) < 0) {
    NoteFailure(FaultOp::Flush, folder, errno);
    return false;
  }
  const std::string sys = Sys(folder.empty() ? std::string(".") : folder);
  const int dir = ::open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool synced = ::fsync(dir) == 0;
  // Saved because close may change errno.
  const int saved = errno;
  ::close(dir);
  // Some file systems cannot sync a folder; that counts as done, since retrying would not help.
  if (!synced && (saved == EINVAL || saved == ENOTSUP || saved == EROFS)) synced = true;
  errno = saved;
  return synced;
}

// Creates missing parents first, and succeeds if the folder already exists. For "/a/b" it calls
// itself with "/a", where the slash at index 0 ends the recursion.
bool CreateDirectory(const std::string& path) {
  std::string sys = Sys(path);
  while (sys.size() > 1 && sys.back() == '/') sys.pop_back();
  if (sys.empty()) return false;
  struct stat st {};
  if (stat(sys.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = sys.find_last_of('/');
  // The parent is converted back because this function expects an ANSI path.
  if (slash != std::string::npos && slash > 0 && !CreateDirectory(Utf8ToAnsi(sys.substr(0, slash))))
    return false;
  // Another process may create the folder after the stat, so EEXIST is fine as long as a folder is
  // there.
  return ::mkdir(sys.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(path));
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (stat(Sys(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

namespace {

// Matches bytes without regard to ANSI letter case. For "abcbd" against "a*bd", the star first
// takes nothing and "b" matches, but "c" fails against "d"; the star then grows until the last
// "bd" fits.
bool MatchFrom(const unsigned char* n, const unsigned char* ne, const unsigned char* m,
               const unsigned char* me) {
  // Greedy match with one backtrack point for the latest '*': linear for real masks.
  const unsigned char* starM = nullptr;
  const unsigned char* starN = nullptr;
  while (n < ne) {
    if (m < me && *m == '*') {
      starM = ++m;
      starN = n;
    } else if (m < me && (*m == '?' || AnsiUpperChar(*m) == AnsiUpperChar(*n))) {
      ++m;
      ++n;
    } else if (starM) {
      // Gives the latest star one more byte of the name and retries the mask right after it.
      m = starM;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < me && *m == '*') ++m;
  // Leftover stars match nothing, so "ab" fits "ab*"; any other leftover in the mask is a
  // mismatch.
  return m == me;
}

}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
  if (mask == "*.*" || mask == "*") return true;  // the platform lists dot-less names for "*.*"
  const auto* n = reinterpret_cast<const unsigned char*>(name.data());
  const auto* m = reinterpret_cast<const unsigned char*>(mask.data());
  return MatchFrom(n, n + name.size(), m, m + mask.size());
}

// An empty result can mean either no match or a folder that could not be opened. Names come back
// in ANSI and without the folder.
std::vector<SearchRec> FindFiles(const std::string& folder, const std::string& mask, uint32_t attrMask) {
  std::vector<SearchRec> out;
  std::string dir = Sys(IncludeTrailingPathDelimiter(folder.empty() ? std::string(".") : folder));
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat st {};
    // stat follows links, so a link is listed with its target's type, size and time.
    if (stat((dir + raw).c_str(), &st) != 0) continue;  // dangling links and races
    uint32_t attr = 0;
    if (S_ISDIR(st.st_mode))
      attr |= faDirectory;
    else if (S_ISREG(st.st_mode))
      attr |= faArchive;
    else
      continue;  // devices, sockets and pipes have no counterpart
    if (raw[0] == '.') attr |= faHidden;
    if (ReadOnlyMode(st.st_mode)) attr |= faReadOnly;
    // Folders and hidden names appear only when asked for, and a hidden folder needs both bits.
    // The archive and read-only bits never exclude an entry.
    if ((attr & (faDirectory | faHidden)) & ~attrMask) continue;
    std::string name = Utf8ToAnsi(raw);
    if (!MatchesMask(name, mask)) continue;
    SearchRec r;
    r.name = std::move(name);
    r.size = S_ISREG(st.st_mode) ? st.st_size : 0;
    r.attr = attr;
    r.modified_unix_ms = int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
    out.push_back(std::move(r));
  }
  ::closedir(d);
  // readdir promises no order, so the names are sorted by byte value to give a stable one: "B"
  // comes before "a".
  std::sort(out.begin(), out.end(), [](const SearchRec& a, const SearchRec& b) {
    return static_cast<std::string_view>(a.name).compare(b.name) < 0;
  });
  return out;
}

const WriteFailure& LastWriteFailure() { return Failure(); }

void ClearWriteFailure() { Failure() = WriteFailure(); }

std::string DescribeWriteFailure() {
  const WriteFailure& f = Failure();
  if (f.error == 0) return std::string();
  char buf[256];
  // strerror_r (GNU form) may return a static string instead of filling buf.
  const char* text = strerror_r(f.error, buf, sizeof buf);
  return std::string(text) + " (file \"" + f.path + "\")";
}

// The current errno comes first, then the noted error, then EIO. The file is named only if the
// noted error has the same code; otherwise the note may belong to another operation.
void RaiseWriteFailure() {
  const WriteFailure& f = Failure();
  // A short transfer leaves errno alone; the failure noted for it tells.
  const int code = errno ? errno : f.error ? f.error : EIO;
  if (f.error == 0 || f.error != code) RaiseLastOSError(code);
  throw EOSError(code, "System Error.  Code: " + std::to_string(code) + ".\n" + DescribeWriteFailure());
}

void SetFaultHook(FaultHook hook) {
  // Read before the move, which leaves the argument in an unspecified state. An empty hook
  // switches the faults off.
  g_hook_set = static_cast<bool>(hook);
  Hook() = std::move(hook);
}

std::string ExtractFilePath(const std::string& path) {
  size_t p = path.find_last_of('/');
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Searching for a dot or a slash keeps a dot in a folder name from counting: "/a.b/c" has no
// extension. The result includes the dot, and ".profile" is all extension.
std::string ExtractFileExt(const std::string& path) {
  size_t p = path.find_last_of("./");
  if (p == std::string::npos || path[p] != '.') return std::string();
  return path.substr(p);
}

// `ext` brings its own dot: "a.txt" with ".bak" gives "a.bak", and an empty one strips the
// extension.
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t p = path.find_last_of("./");
  if (p == std::string::npos || path[p] != '.') return path + ext;
  return path.substr(0, p) + ext;
}

// An empty path becomes "/", the root, so callers that mean the current folder must pass "."
// instead.
std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + '/';
}

// Works on the text alone, without resolving links or requiring the path to exist. "/a/./b/../c/"
// becomes "/a/c/", and a ".." above the root is dropped.
std::string ExpandFileName(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char buf[PATH_MAX];
    std::string cwd = ::getcwd(buf, sizeof buf) ? Utf8ToAnsi(buf) : std::string("/");
    full = IncludeTrailingPathDelimiter(cwd) + full;
  }
  const bool trailing = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += '/' + p;
  if (out.empty()) return "/";
  if (trailing) out += '/';
  return out;
}

std::string ExeDirectory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so its length is used below. If it fails, the current folder
  // stands in.
  if (n <= 0) return IncludeTrailingPathDelimiter(ExpandFileName("."));
  return ExtractFilePath(Utf8ToAnsi(std::string(buf, static_cast<size_t>(n))));
}

std::string TempDirectory() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  std::string dir = t && *t ? Utf8ToAnsi(t) : std::string("/tmp");
  return IncludeTrailingPathDelimiter(dir);
}

}  // namespace quor::os
