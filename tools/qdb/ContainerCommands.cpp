// Container commands of qdb: create, ls, put, get, rm, mv, check.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/container/ContainerDamage.h"
#include "engine/container/QSingleFileSystem.h"
#include "platform/os/Clock.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/Command.h"
#include "tools/qdb/TableCommands.h"
#include "tools/qdb/OwnSource.h"

namespace quor::qdb {
namespace {

// Carries out the commands that work on a container and its inner files. The Run functions take
// parsed arguments, and failures travel up as QdbError with a message and exit code. Apart from
// create and check, they open the container through OpenContainer, which first lets PrepareOpen
// name the plain obstacles. Those that change an existing container open it exclusively and flush
// before printing success. Command-line names and passwords are UTF-8, the engine's are ANSI, so
// texts are converted on the way in and out. The registrars fill the command table during static
// initialization.
constexpr int32_t kBlock = 1 << 20;

// The option specs hold strings and are built at run time, in order of definition within this
// source file. They must stay above the registrars that copy them, or those would copy objects not
// yet constructed.
const OptionSpec kPasswordOption{"password", true,
                                 "password of an encrypted container (default: the QDB_PASSWORD variable)"};
const OptionSpec kFilePasswordOption{"file-password", true, "the inner file's own password"};

// Engine names and messages are ANSI; they pass through here before they are printed or put into a
// QdbError.
std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

// An inner name as the container stores it; names with characters Windows-1251 lacks are refused
// rather than stored with question marks.
std::string InnerName(const std::string& utf8) {
  // The test is a round trip: a character without a place in the code page does not come back as
  // itself, so the texts differ. Cyrillic and Latin letters survive it.
  const std::string ansi = Utf8ToAnsi(utf8);
  if (AnsiToUtf8(ansi) != utf8) throw QdbError(utf8 + ": the name has characters that Windows-1251 cannot hold");
  return ansi;
}

std::string ContainerPassword(const Args& args) {
  // The option wins as soon as it is present, even with an empty value; the environment is asked
  // only when --password is absent.
  if (args.Has("password")) return Utf8ToAnsi(args.Get("password"));
  const char* env = std::getenv("QDB_PASSWORD");
  return env ? Utf8ToAnsi(env) : std::string();
}

// Turns an engine failure while opening a container into a message about the file.
[[noreturn]] void RaiseOpenError(const std::string& shown, const Exception& e) {
  // The cases are told apart by the wording of the engine's message, so these phrases must stay in
  // step with the engine. A message matching neither phrase falls through to the damage case and
  // changes the exit code from 1 to 3.
  const std::string m = e.Message();
  if (m.find("invalid password specified") != std::string::npos) throw QdbError("wrong password for " + shown);
  if (m.find("corrupted header") != std::string::npos)
    throw QdbError(shown + " is not a container file (" + U(m) + ")");
  throw QdbError(shown + " is damaged: " + U(m) + " (qdb check " + shown + " names the damaged pages)", kExitDamage);
}

// Checks what can be told before the engine opens the file: that it exists, is not in use and
// whether it needs a password.
std::string PrepareOpen(const std::string& utf8Path, const std::string& password, bool write) {
  // The tests run from the plainest cause to the least obvious one, so the user gets the first
  // reason that applies. The result is the ANSI path, ready for the engine.
  const std::string path = Utf8ToAnsi(utf8Path);
  if (os::DirectoryExists(path)) throw QdbError(utf8Path + " is a folder, not a container file");
  if (!os::FileExists(path)) throw QdbError(utf8Path + ": no such file");
  os::FileError err = os::FileError::None;
  // The probe asks for what the real open will ask for, so that a refusal is named as such and
  // not taken for a damaged file.
  auto probe = os::File::Open(path, write ? os::Access::ReadWrite : os::Access::Read,
                              write ? os::Share::Exclusive : os::Share::Shared, os::Disposition::OpenExisting, &err);
  if (!probe) {
    // Only these two refusals have a wording of their own; any other reason ends in the general
    // message below.
    if (err == os::FileError::SharingViolation) throw QdbError(utf8Path + " is in use by another program");
    if (err == os::FileError::AccessDenied)
      throw QdbError(utf8Path + (write ? " cannot be written (access denied)" : " cannot be read (access denied)"));
    throw QdbError(utf8Path + " cannot be opened");
  }
  // With write the probe holds the file exclusively, so it has to be given up before
  // IsFileEncrypted and the real open use the same path.
  probe.reset();
  bool encrypted = false;
  try {
    // Asking here separates a password that was not given from one that is wrong. The first is
    // reported below, the second shows only when the engine opens the container.
    encrypted = TQSingleFileSystem::IsFileEncrypted(path);
  } catch (const Exception& e) {
    RaiseOpenError(utf8Path, e);
  }
  // A password given for a container that is not encrypted is not refused here; it is simply
  // passed on to the engine.
  if (encrypted && password.empty())
    throw QdbError(utf8Path + " is encrypted: give its password with --password");
  return path;
}

std::unique_ptr<TQSingleFileSystem> OpenContainer(const std::string& utf8Path, const Args& args, bool write) {
  const std::string password = ContainerPassword(args);
  // Runs before the engine's constructor, so what reaches the catch below is a failure of the
  // container's content or password rather than a missing or busy file.
  const std::string path = PrepareOpen(utf8Path, password, write);
  // Writers keep everyone else out: two writers would damage the container.
  const uint16_t mode = write ? uint16_t(kModeReadWrite | kModeExclusive) : kModeRead;
  try {
    return std::make_unique<TQSingleFileSystem>(path, mode, false, password, "", "", 4, 16);
  } catch (const Exception& e) {
    // RaiseOpenError is marked noreturn, which is why no return statement follows the catch.
    RaiseOpenError(utf8Path, e);
  }
}

std::string ErrorText(int code) {
  switch (code) {
    // One code stands for several causes, so the text lists them all; callers that can tell them
    // apart test the item first, as OpenInner does.
    case kSfsErrNoFile: return "no such file, a folder, or a wrong file password";
    case kSfsErrBadHandle: return "unknown handle";
    case kSfsErrFileOpen: return "the file is open";
    case kSfsErrNoSpace: return "no space left for the container";
    case kSfsErrReadOnly: return "the container is read-only";
    case kPageErrReadHeader: return "a page header cannot be read (the file is shorter than its pages)";
    case kPageErrWriteHeader: return "a page header cannot be written";
    case kPageErrReadData: return "page data cannot be read (the file is shorter than its pages)";
    case kPageErrWriteData: return "page data cannot be written";
    case kPageErrChecksum: return "a damaged page (checksum mismatch)";
    case kPageErrDecrypt: return "a page cannot be decrypted";
    case kPageErrEncrypt: return "a page cannot be encrypted";
    // An unlisted code still shows its number, so the message stays useful when the engine gains
    // new codes.
    default: return "error " + std::to_string(code);
  }
}

std::string FormatTime(uint64_t fileTime) {
  // Zero means no time was recorded. The dash is padded to the 19 characters of a formatted time,
  // because ListFolder prints the three times without a width and the columns would shift
  // otherwise.
  if (fileTime == 0) return "-                  ";
  // Whole seconds are enough for the listing: 1500 ms becomes 1, the rest is dropped. localtime_r
  // then gives the user's local time.
  const time_t t = time_t(os::FileTimeToUnixMs(fileTime) / 1000);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Closes an inner file however the command ends.
struct InnerFile {
  // Held by reference, so the file system must outlive this object; callers declare it after the
  // container. The handle must be a valid one, which they check before building the guard.
  TQSingleFileSystem& fs;
  int32_t handle;
  ~InnerFile() { fs.FileClose(handle); }
};

// Checks the inner file's own password before opening it, so that a wrong one is named as such.
int32_t OpenInner(TQSingleFileSystem& fs, const std::string& inner, const std::string& shown, const Args& args,
                  uint32_t mode) {
  // Any negative result counts as missing here; only a real item number may go to ReadItem.
  const int32_t n = fs.Directory().FindItem(inner);
  if (n < 0) throw QdbError(shown + ": no such inner file");
  const TDirItem item = fs.Directory().ReadItem(n);
  if (item.IsFolder) throw QdbError(shown + " is a folder");
  const std::string password = Utf8ToAnsi(args.Get("file-password"));
  // Catching the missing password first means that a failed open of a protected file, further
  // down, can be put down to a wrong password.
  if (item.HasPassword && password.empty())
    throw QdbError(shown + " has its own password: give it with --file-password");
  const int32_t h = fs.FileOpen(inner, mode, password);
  // The item's own flag chooses the message: with HasPassword set a non-empty password was given
  // and did not work, without it the cause lies elsewhere.
  if (h < 0) throw QdbError(item.HasPassword ? "wrong password for " + shown : shown + " cannot be opened");
  return h;
}

// ---- create -----------------------------------------------------------------------------------

int RunCreate(const Args& args) {
  const std::string shown = args.Positional()[0];
  const std::string path = Utf8ToAnsi(shown);
  if (os::DirectoryExists(path)) throw QdbError(shown + " is a folder");
  // The only guard against overwriting: past this line an existing file may be replaced, since
  // kModeCreate is used for new and existing paths alike.
  if (os::FileExists(path) && !args.Has("force"))
    throw QdbError(shown + " already exists (use --force to replace it)");
  // Read from the option alone; unlike the commands that open a container, create does not look at
  // QDB_PASSWORD.
  const std::string password = Utf8ToAnsi(args.Get("password"));
  try {
    // The last two arguments are the page size in KB and the pages per extent that the help text
    // promises. The object lives only within the try block, so the container is closed again
    // before the check below.
    TQSingleFileSystem fs(path, kModeCreate, false, password, "", "", 4, 16);
  } catch (const Exception& e) {
    throw QdbError("cannot create " + shown + ": " + U(e.Message()));
  }
  // Success is judged by the file being there, not merely by the constructor returning without an
  // exception.
  if (!os::FileExists(path)) throw QdbError("cannot create " + shown);
  std::printf("created %s%s\n", shown.c_str(), password.empty() ? "" : " (encrypted)");
  return kExitOk;
}

// Values follow the field order of CommandSpec. The two numbers are the least and greatest count
// of positional arguments; because ParseArgs enforces them, the Run functions index Positional()
// without testing its size.
const QdbCommandRegistrar kCreate({
    "create", "FILE [--password P] [--force]", "create a new empty container",
    "Makes FILE a container with 4 KB pages and 16-page extents. With a password the container's\n"
    "directory and data pages are encrypted. An existing FILE is kept unless --force is given.",
    {{"password", true, "encrypt the new container with this password"},
     {"force", false, "replace an existing file"}},
    1, 1, RunCreate});

// ---- ls ---------------------------------------------------------------------------------------

void ListFolder(TQSingleFileSystem& fs, const std::string& folder, int depth, int64_t& files, int64_t& folders,
                int64_t& bytes) {
  // Guards against a damaged directory whose folders form a loop.
  if (depth > 256) throw QdbError("folders nest deeper than 256 levels: the directory is damaged");
  // The container's top level is searched with "*", a folder such as A\B with "A\B\*".
  const std::string pattern = (folder.empty() ? std::string() : folder + "\\") + "*";
  // Entries are gathered and the search is closed before anything is printed or descended into, so
  // no search stays open across the recursive calls.
  std::vector<TSearchRec> entries;
  TSearchRec rec;
  int r = fs.FindFirst(pattern, 0x1E, rec);
  for (; r == kFindOk; r = fs.FindNext(rec)) entries.push_back(rec);
  fs.FindClose(rec);
  for (const TSearchRec& e : entries) {
    const TDirItem item = fs.Directory().ReadItem(e.ItemNo);
    // The path keeps backslashes for the recursion and the next pattern; only the copy made for
    // display gets slashes.
    const std::string path = folder.empty() ? e.Name : folder + "\\" + e.Name;
    std::string shown = U(path);
    for (char& c : shown)
      if (c == '\\') c = '/';
    char attr[16];
    // A folder without a password whose attributes are 0x10 shows as "d- 0x10". The longest
    // possible text is 13 characters, when all eight hex digits are needed, so the buffer holds
    // it.
    std::snprintf(attr, sizeof attr, "%c%c 0x%02X", item.IsFolder ? 'd' : '-', item.HasPassword ? 'p' : '-',
                  unsigned(item.Attributes));
    std::printf("%-8s %14lld  %s  %s  %s  %s%s\n", attr, static_cast<long long>(item.Size),
                FormatTime(item.CreationTime).c_str(), FormatTime(item.LastWriteTime).c_str(),
                FormatTime(item.LastAccessTime).c_str(), shown.c_str(), item.IsFolder ? "/" : "");
    if (item.IsFolder) {
      // The totals are references shared by the whole recursion. A folder's own line comes before
      // its content, and the folder the listing starts from is not counted.
      ++folders;
      ListFolder(fs, path, depth + 1, files, folders, bytes);
    } else {
      ++files;
      bytes += item.Size;
    }
  }
}

int RunLs(const Args& args) {
  auto fs = OpenContainer(args.Positional()[0], args, false);
  std::string folder;
  if (args.Positional().size() > 1) {
    // Trailing separators are cut off next, so "A/B//" is looked up as "A/B", and "/" alone
    // becomes empty, which lists the whole container.
    folder = InnerName(args.Positional()[1]);
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (!folder.empty()) {
      // Looked up beforehand because a search in a folder that does not exist would just find
      // nothing and look like an empty listing.
      const int32_t n = fs->Directory().FindItem(folder);
      if (n < 0 || !fs->Directory().ReadItem(n).IsFolder)
        throw QdbError(args.Positional()[1] + ": no such folder in " + args.Positional()[0]);
    }
  }
  std::printf("%-8s %14s  %-19s  %-19s  %-19s  %s\n", "attr", "size", "created", "modified", "accessed", "name");
  int64_t files = 0, folders = 0, bytes = 0;
  ListFolder(*fs, folder, 0, files, folders, bytes);
  std::printf("%lld files, %lld folders, %lld bytes\n", static_cast<long long>(files),
              static_cast<long long>(folders), static_cast<long long>(bytes));
  return kExitOk;
}

const QdbCommandRegistrar kLs({
    "ls", "FILE [FOLDER] [--password P]", "list inner files and folders with size, times and attributes",
    "Lists FOLDER (default: the whole container) with every folder below it. Columns: flags\n"
    "(d folder, p own password) and attribute bits, size in bytes, creation, last write and last\n"
    "access time (local time), and the path with '/' between folders.",
    {kPasswordOption}, 1, 2, RunLs});

// ---- put --------------------------------------------------------------------------------------

int RunPut(const Args& args) {
  const auto& pos = args.Positional();
  const std::string& source = pos[2];
  RefuseOwnFile("put", pos[0], source, "source");
  std::FILE* in = stdin;
  // Starts out empty and takes over only a stream opened here, so standard input is never closed
  // by it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(nullptr, std::fclose);
  if (source != "-") {
    if (os::DirectoryExists(Utf8ToAnsi(source))) throw QdbError(source + " is a folder");
    in = std::fopen(source.c_str(), "rb");
    // The source is opened before the container, so a missing source ends the command without the
    // container having been touched.
    if (!in) throw QdbError(source + ": " + std::strerror(errno));
    closer.reset(in);
  }
  auto fs = OpenContainer(pos[0], args, true);
  const std::string inner = InnerName(pos[1]);
  const int32_t existing = fs->Directory().FindItem(inner);
  if (existing >= 0 && fs->Directory().ReadItem(existing).IsFolder) throw QdbError(pos[1] + " is a folder");
  // FindItem answers either an item number or one of several special values. The root and a
  // malformed path are refused; kDirNotFound is the normal case of a new file and goes on below.
  if (existing == kRootItem || existing == kDirInvalidPath) throw QdbError(pos[1] + " is not a valid inner file name");
  // Only a new name needs its last part checked and its folders made; for an existing file both
  // were settled when it was stored.
  if (existing == kDirNotFound) {
    std::string folder, name;
    bool hasFolder = false;
    TDIRManager::SplitPath(inner, folder, name, hasFolder);
    if (name.empty() || name == "." || name == "..") throw QdbError(pos[1] + " is not a valid inner file name");
    if (hasFolder && !folder.empty() && !fs->ForceFolders(folder))
      throw QdbError("cannot make the folder of " + pos[1]);
  }
  const std::string password = Utf8ToAnsi(args.Get("file-password"));
  // The old content is replaced whole or not at all: a kill at any moment leaves one of the two.
  TQSingleFileSystem::TWriteBatch batch(*fs);
  // A put that stops half-way stores nothing: the close must not flush the half.
  struct DiscardUnlessDone {
    // Declared after the batch and before the handle guard. Locals are destroyed in reverse, so on
    // a failure the handle is closed first, then the changes are discarded, then the batch ends,
    // and the container goes last. Reordering these declarations would change what gets stored.
    TQSingleFileSystem& fs;
    bool done = false;
    ~DiscardUnlessDone() {
      if (!done) fs.DiscardChanges();
    }
  } discard{*fs};
  // The same mode serves a new file and a replacement; an existing file's old content gives way to
  // what the loop writes.
  const int32_t h = fs->FileOpen(inner, kModeCreate, password);
  if (h < 0) throw QdbError("cannot create " + pos[1] + ": " + ErrorText(fs->LastError()));
  InnerFile guard{*fs, h};
  std::vector<char> buf(static_cast<size_t>(kBlock));
  int64_t total = 0;
  // A source of 2,500,000 bytes arrives as 1,048,576, 1,048,576 and 402,848; the short third read
  // ends the loop. A source of exactly 2,097,152 needs a third read that returns 0 and writes
  // nothing. An empty source leaves an empty inner file.
  while (true) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n > 0) {
      const int32_t put = fs->FileWrite(h, buf.data(), int32_t(n));
      // Added before the comparison so that the message counts the part of the last block that was
      // still accepted.
      total += put;
      if (put != int32_t(n))
        throw QdbError("writing " + pos[1] + " stopped after " + std::to_string(total) +
                       " bytes: " + ErrorText(fs->LastError()) +
                       (fs->FailureText().empty() ? "" : " (" + U(fs->FailureText()) + ")") +
                       "; the container keeps its content as before");
    }
    // fread comes back short only at the end of the input or on an error, and ferror tells the two
    // apart. Without that test a read error would be stored as a shorter file.
    if (n < buf.size()) {
      if (std::ferror(in)) throw QdbError("reading " + source + ": " + std::strerror(errno));
      break;
    }
  }
  fs->Flush();
  // Set only once Flush has returned; if Flush throws, the flag is still false and the changes are
  // discarded.
  discard.done = true;
  std::printf("stored %lld bytes in %s\n", static_cast<long long>(total), pos[1].c_str());
  return kExitOk;
}

const QdbCommandRegistrar kPut({
    "put", "FILE INNER SOURCE [--password P] [--file-password P]", "copy bytes into an inner file",
    "Replaces INNER (or creates it, with the folders of its path) by the bytes of SOURCE; '-' reads\n"
    "standard input. With --file-password a new inner file gets its own password and encryption.",
    {kPasswordOption, kFilePasswordOption}, 3, 3, RunPut});

// ---- get --------------------------------------------------------------------------------------

int RunGet(const Args& args) {
  const auto& pos = args.Positional();
  // Has to stay ahead of the fopen below, whose "wb" mode empties an existing DEST at once.
  RefuseOwnFile("get", pos[0], pos[2]);
  auto fs = OpenContainer(pos[0], args, false);
  const std::string inner = InnerName(pos[1]);
  // Done before DEST is opened, so a wrong name or password does not create or empty the
  // destination.
  const int32_t h = OpenInner(*fs, inner, pos[1], args, kModeRead);
  InnerFile guard{*fs, h};
  const std::string& dest = pos[2];
  std::FILE* out = stdout;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(nullptr, std::fclose);
  if (dest != "-") {
    if (os::DirectoryExists(Utf8ToAnsi(dest))) throw QdbError(dest + " is a folder");
    out = std::fopen(dest.c_str(), "wb");
    if (!out) throw QdbError(dest + ": " + std::strerror(errno));
    closer.reset(out);
  }
  // A partial copy is not left behind under the destination's name.
  auto fail = [&](const std::string& message, int code = kExitError) {
    // The stream is closed before its file is removed. Standard output is neither closed nor
    // removed, and as writing starts only after the complete read, a failed read sends it no
    // bytes.
    if (dest != "-") {
      closer.reset();
      std::remove(dest.c_str());
    }
    throw QdbError(message, code);
  };
  // The whole file comes in one read, so a program writing the container meanwhile cannot mix
  // two of its states into the copy; the destination is written after the read.
  std::vector<char> content;
  {
    // The scope covers the size query as well as the reads, so the length and the bytes belong to
    // the same state of the container.
    TQSingleFileSystem::TReadScope read(*fs);
    const int64_t size = fs->FileSize(h);
    content.resize(static_cast<size_t>(size));
    int64_t done = 0;
    while (done < size) {
      // The remainder may exceed 32 bits, so the minimum is taken in 64 bits and narrowed
      // afterwards; it never exceeds kBlock.
      const int32_t want = int32_t(std::min<int64_t>(kBlock, size - done));
      int32_t got = 0;
      try {
        got = fs->FileRead(h, content.data() + done, want);
      } catch (const Exception& e) {
        // The exception's type decides the exit code: container damage gives 3, other engine
        // failures give 1. The call throws, so the loop does not go on with got at zero.
        fail("reading " + pos[1] + ": " + U(e.Message()),
             dynamic_cast<const EContainerDamage*>(&e) ? kExitDamage : kExitError);
      }
      done += std::max(got, 0);
      // A read can also fail without an exception, by returning too little. A failed page number
      // of 0 or more marks damage and brings its own text; otherwise the last error code is put
      // into words.
      if (got < want)
        fail("reading " + pos[1] + " stopped after " + std::to_string(done) + " of " + std::to_string(size) +
                 " bytes: " + (fs->FailedPage() >= 0 ? fs->ReadFailure() : ErrorText(fs->LastError())),
             fs->FailedPage() >= 0 ? kExitDamage : kExitError);
    }
  }
  // An empty inner file skips the write but still leaves an empty DEST, which the fopen above has
  // made.
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), out) != content.size())
    fail("writing " + dest + ": " + std::strerror(errno));
  // Bytes may sit in the stream's buffer after fwrite, so a full disk can show up only here.
  if (std::fflush(out) != 0) fail("writing " + dest + ": " + std::strerror(errno));
  return kExitOk;
}

const QdbCommandRegistrar kGet({
    "get", "FILE INNER DEST [--password P] [--file-password P]", "copy an inner file out",
    "Writes the bytes of INNER to DEST; '-' writes to standard output. A damaged page stops the\n"
    "copy with an error and leaves no DEST behind.",
    {kPasswordOption, kFilePasswordOption}, 3, 3, RunGet});

// ---- rm ---------------------------------------------------------------------------------------

int RunRm(const Args& args) {
  const auto& pos = args.Positional();
  auto fs = OpenContainer(pos[0], args, true);
  const std::string inner = InnerName(pos[1]);
  const int32_t n = fs->Directory().FindItem(inner);
  if (n < 0) throw QdbError(pos[1] + ": no such inner file or folder");
  const TDirItem item = fs->Directory().ReadItem(n);
  // Children are asked for only when the item is a folder; one with content is refused, so rm
  // never deletes a tree.
  if (item.IsFolder && !fs->Directory().Items().Children(n).empty())
    throw QdbError("folder " + pos[1] + " is not empty");
  if (!fs->DeleteFile(inner)) throw QdbError("cannot delete " + pos[1]);
  // The deletion is flushed before success is printed, so the message does not run ahead of the
  // file.
  fs->Flush();
  std::printf("deleted %s\n", pos[1].c_str());
  return kExitOk;
}

const QdbCommandRegistrar kRm({"rm", "FILE INNER [--password P]", "delete an inner file or an empty folder",
                               "Frees the pages of INNER; its directory slot is reused by the next new item.",
                               {kPasswordOption}, 2, 2, RunRm});

// ---- mv ---------------------------------------------------------------------------------------

int RunMv(const Args& args) {
  const auto& pos = args.Positional();
  auto fs = OpenContainer(pos[0], args, true);
  // Both names are converted before any lookup, so a new name that cannot be stored is refused
  // with the container unchanged.
  const std::string from = InnerName(pos[1]), to = InnerName(pos[2]);
  const int32_t n = fs->Directory().FindItem(from);
  if (n < 0) throw QdbError(pos[1] + ": no such inner file or folder");
  const int32_t target = fs->Directory().FindItem(to);
  // A target that is the item itself is allowed: renaming Notes.txt to notes.txt finds the same
  // item number under both names, and that must not count as a collision.
  if (target >= 0 && target != n) throw QdbError(pos[2] + " already exists");
  if (!fs->RenameFile(from, to)) throw QdbError("cannot rename " + pos[1] + " to " + pos[2]);
  fs->Flush();
  std::printf("renamed %s to %s\n", pos[1].c_str(), pos[2].c_str());
  return kExitOk;
}

const QdbCommandRegistrar kMv({"mv", "FILE OLD NEW [--password P]", "rename or move an inner file or folder",
                               "Missing folders of NEW are made. NEW may differ from OLD in letter case only.",
                               {kPasswordOption}, 3, 3, RunMv});

// ---- check ------------------------------------------------------------------------------------

// What tells that a writer changed the container: the file and its page log as stat sees them.
std::vector<int64_t> Fingerprint(const std::string& path) {
  std::vector<int64_t> v;
  for (const std::string& f : {path, TPageLog::PathFor(path)}) {
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0) {
      // A missing file adds a single -1 instead of four values. With no page log the result has
      // five entries, and eight once a log appears, so its coming or going shows as a change.
      v.push_back(-1);
      continue;
    }
    v.insert(v.end(), {int64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)});
  }
  return v;
}

int CheckOnce(const Args& args, const std::string& shown, const std::string& password, const std::string& path);

// A reader beside an active writer can see the table files of two different moments, and file
// times are too coarse to show every change: damage is checked again after a pause, more often
// while the file is seen changing, and only damage that stays is reported. The output of an
// attempt that is not kept goes nowhere.
// What a stream (standard output or error) receives while the object lives.
class Captured {
 public:
  Captured(std::FILE* stream, int fd) : stream_(stream), fd_(fd), file_(std::tmpfile()) {
    // Text buffered before the capture must leave through the real stream, or it would end up in
    // the temporary file.
    std::fflush(stream_);
    // Without a temporary file or a spare descriptor saved_ stays -1, nothing is redirected, and
    // the output goes straight to the real stream while Take finds nothing captured.
    saved_ = file_ ? ::dup(fd_) : -1;
    if (saved_ >= 0) ::dup2(::fileno(file_), fd_);
  }
  ~Captured() {
    Restore();
    if (file_) std::fclose(file_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  // Gives the stream back and answers what it received.
  std::string Take() {
    Restore();
    std::string text;
    if (file_) {
      std::rewind(file_);
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    }
    return text;
  }

 private:
  void Restore() {
    // Flushing comes before the descriptor is switched back, so the last buffered text still
    // reaches the temporary file.
    std::fflush(stream_);
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    // Marks the stream as given back; the destructor calls Restore again after Take, and that
    // second call must not reuse the closed descriptor.
    saved_ = -1;
  }
  std::FILE* stream_;
  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

int RunCheck(const Args& args) {
  const std::string shown = args.Positional()[0];
  const std::string password = ContainerPassword(args);
  // Missing, busy or encrypted files are reported once, before the capturing and the retries
  // begin.
  const std::string path = PrepareOpen(shown, password, false);
  constexpr int kAttempts = 6, kSteadyAttempts = 3;
  std::string previous;
  for (int attempt = 1;; ++attempt) {
    const std::vector<int64_t> before = Fingerprint(path);
    int code = kExitError;
    // An exception is kept until both streams are restored and the captured text is written; it is
    // rethrown at the end of the attempt that is kept.
    std::exception_ptr failure;
    std::string out, err;
    {
      Captured capturedOut(stdout, STDOUT_FILENO), capturedErr(stderr, STDERR_FILENO);
      try {
        code = CheckOnce(args, shown, password, path);
      } catch (...) {
        failure = std::current_exception();
      }
      out = capturedOut.Take();
      err = capturedErr.Take();
    }
    // Damage a writer passes through differs from one look to the next; damage that stays does not.
    const bool changed = Fingerprint(path) != before || out != previous;
    previous = out;
    // A result without damage is kept at once. Damage reported identically each time is kept at
    // attempt 3, after two pauses of 100 ms; damage that keeps changing is kept at attempt 6, with
    // the note below.
    const bool keep = code != kExitDamage || attempt == kAttempts || (!changed && attempt >= kSteadyAttempts);
    if (!keep) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    if (code == kExitDamage && changed)
      std::printf("note: %s changed during the last of %d checks (a program is writing to it); run check again "
                  "when it is idle\n",
                  shown.c_str(), attempt);
    if (failure) std::rethrow_exception(failure);
    return code;
  }
}

int CheckOnce(const Args& args, const std::string& shown, const std::string& password, const std::string& path) {
  TContainerCheck c;
  try {
    c = TQSingleFileSystem::CheckContainer(path, password);
  } catch (const Exception& e) {
    RaiseOpenError(shown, e);
  }
  std::printf("%s: %d pages of %d bytes in extents of %d pages%s\n", shown.c_str(), c.PageCount, c.PageSize,
              c.ExtentPageCount, c.Encrypted ? ", encrypted" : "");
  // Flushed batches still in the log are part of the container's state, so the user is told that
  // the check covered them although the file itself does not hold them yet.
  if (c.PageLog.batches > 0)
    std::printf("  page log: %d flushed batch(es), %lld writes, not yet in place; checked as the next open for "
                "writing will leave the file\n",
                c.PageLog.batches, static_cast<long long>(c.PageLog.writes));
  if (c.PageLog.tail)
    std::printf("  page log: changes after the last flush, never in the file; the next open for writing discards "
                "them\n");
  if (!c.Ok) {
    std::printf("damage found: %s\n", c.DamageClass.c_str());
    // At most 50 problems are printed: with 73, fifty lines appear and then "... and 23 more".
    const size_t shownLines = std::min<size_t>(c.Problems.size(), 50);
    for (size_t i = 0; i < shownLines; ++i) std::printf("  %s\n", U(c.Problems[i]).c_str());
    if (c.Problems.size() > shownLines) std::printf("  ... and %zu more\n", c.Problems.size() - shownLines);
    // The table checks are skipped on structural damage, as they would read through pages already
    // known to be wrong.
    return kExitDamage;
  }
  std::printf("  map pages %d, directory pages %d, page-map pages %d, data pages %d, free pages %d\n", c.MapPages,
              c.DirPages, c.PageMapPages, c.DataPages, c.FreePages);
  std::printf("  %d files (%lld bytes), %d folders\n", c.Files, static_cast<long long>(c.FileBytes), c.Folders);
  std::printf("ok\n");
  // Reached only with a sound structure; from here the table check decides the exit code.
  return CheckTables(shown, path, password, Utf8ToAnsi(args.Get("table-password")));
}

const QdbCommandRegistrar kCheck({
    "check", "FILE [--password P]", "verify the structure of a container",
    "Reads every page and verifies the header, every page checksum, the places of the map pages,\n"
    "that every page in use has exactly one owner (header, map, directory, page map or data page\n"
    "of one live file), that no owned page is marked free, and that each file's page and map\n"
    "counts match its size. Stops at the first class of damage and names the pages (exit 3).\n"
    "Then checks every table: file lengths against the table header, record ids against the\n"
    "AutoInc counter, and that each stored index is a permutation of the records in key order.",
    {kPasswordOption, {"table-password", true, "password of encrypted tables, to check their records"}}, 1, 1,
    RunCheck});

}  // namespace
}  // namespace quor::qdb
