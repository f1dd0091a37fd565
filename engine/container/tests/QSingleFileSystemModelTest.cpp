// A long random sequence of file operations on a container, checked after every step against a
// plain in-memory model of the files, with reopenings of the container along the way.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "engine/container/QSingleFileSystem.h"
#include "engine/container/tests/SfsTestSupport.h"
#include "platform/rtl/Strings.h"

namespace quor {
namespace {

using namespace sfstest;

constexpr int64_t kU = 4064;

// Ten names for thousands of steps, so creates and renames keep hitting existing files. The names
// stay distinct after lower-casing, and the last one has bytes above 0x7F, which takes case
// folding beyond ASCII.
const char* const kNames[] = {"a.dat",        "B.dat",        "c.idx",         "long name with spaces.blb",
                              "d1\\e.dat",    "d1\\F.blb",    "d1\\d3\\g.dat", "d2\\h.dat",
                              "d2\\i.idx",    "\xD4\xE0\xE9\xEB.dat"};
// Parents stand before their children. A name in kNames under a new folder needs that folder here
// and in the list in CheckListing, or its file is missing from the listing.
const char* const kFolders[] = {"d1", "d1\\d3", "d2"};

// Holds the expected bytes of the files beside the real container and applies each random step to
// both. files_ and names_ keep the same set of keys; handles_ maps container handles to those
// keys.
class Model {
 public:
  explicit Model(uint32_t seed, std::string password = std::string())
      : rng_(seed), password_(std::move(password)) {}

  void Run(const std::string& path, int steps) {
    fs_ = Open(path, kModeCreate);
    for (const char* f : kFolders) ASSERT_TRUE(fs_->ForceFolders(f));
    for (step_ = 0; step_ < steps; ++step_) {
      Step(path);
      // An ASSERT leaves only the helper it fires in, so the loop asks gtest after each step and
      // stops at the first mismatch, with last_ naming the operation.
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
        ADD_FAILURE() << "at step " << step_ << " (" << last_ << ")";
        return;
      }
      CheckListing();
      if (step_ % 250 == 0) CheckAll();
    }
    CloseAll();
    fs_.reset();
    const TContainerCheck check = TQSingleFileSystem::CheckContainer(path, password_);
    EXPECT_TRUE(check.Ok) << check.DamageClass << ": " << (check.Problems.empty() ? "" : check.Problems[0]);
    // The three folders are still in the container, so this also requires that Files leaves
    // folders out.
    EXPECT_EQ(check.Files, int32_t(files_.size()));
    fs_ = Open(path, kModeReadWrite);
    CheckAll();
  }

 private:
  struct OpenFile {
    std::string key;
    int64_t position = 0;
  };

  std::unique_ptr<TQSingleFileSystem> Open(const std::string& path, uint16_t mode) const {
    return std::make_unique<TQSingleFileSystem>(path, mode, false, password_, "", "", 4, 16);
  }
  // Folds case only. Separators stay as they are, so callers pass names with backslashes.
  static std::string Key(const std::string& name) { return AnsiLowerCase(name); }
  // n must be at least 1. A seed repeats the same run only with the same standard library, as the
  // standard does not fix the algorithm of the distribution.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // The name as the caller spells it: random letter case, either separator.
  std::string Spell(const std::string& name) {
    std::string s = name;
    for (char& ch : s) {
      if (ch == '\\' && Pick(2)) ch = '/';
      else if (Pick(3) == 0) ch = char(AnsiUpperChar(uint8_t(ch)));
    }
    return s;
  }
  bool IsOpen(const std::string& key) const {
    for (const auto& [h, f] : handles_)
      if (f.key == key) return true;
    return false;
  }
  // Needs a non-empty files_, which Step ensures. Returns a copy, so Rename and Delete can erase
  // the entry and still use the key.
  std::string AnyFile() {
    auto it = files_.begin();
    std::advance(it, Pick(int(files_.size())));
    return it->first;
  }
  int32_t AnyHandle() {
    auto it = handles_.begin();
    std::advance(it, Pick(int(handles_.size())));
    return it->first;
  }
  // The result is at least 1. Case 1 gives 4062 to 4066, around the edge of a page, and case 3
  // starts at 81280. Picks 4 and 5 share the default, so a third of the draws give 1 to 600.
  int64_t SomeLength() {
    switch (Pick(6)) {
      case 0: return 1 + Pick(16);
      case 1: return kU - 2 + Pick(5);
      case 2: return 1 + Pick(int(3 * kU));
      case 3: return 20 * kU + Pick(int(kU));  // beyond one extent
      default: return 1 + Pick(600);
    }
  }

  // The thresholds set the odds: ops 28 to 54 write, 27 in 100. With no handle open, ops 20 to 72
  // fall through to Rename, since the operations that need a handle are guarded by handles_.
  void Step(const std::string& path) {
    const int op = Pick(100);
    if (op < 8) return Create();
    if (files_.empty()) return Create();
    if (op < 20) return OpenHandle();
    if (op < 28 && !handles_.empty()) return CloseHandle();
    if (op < 55 && !handles_.empty()) return Write();
    if (op < 65 && !handles_.empty()) return Read();
    if (op < 73 && !handles_.empty()) return SetSize();
    if (op < 81) return Rename();
    if (op < 89) return Delete();
    // Opening an encrypted container takes two timed password checks: reopen it more rarely.
    if (op < 91 && (password_.empty() || Pick(10) == 0)) return Reopen(path);
    return OpenHandle();
  }

  void Create() {
    const std::string name = kNames[Pick(int(std::size(kNames)))];
    const std::string key = Key(name);
    last_ = "create " + name;
    const bool open = IsOpen(key);
    if (Pick(2)) {
      // Opening with the create mode replaces a closed file and opens an open one as it is.
      const int32_t h = fs_->FileOpen(Spell(name), kModeCreate);
      ASSERT_GE(h, 0);
      if (!open) files_[key] = {};
      handles_[h] = OpenFile{key, 0};
    } else {
      const int32_t r = fs_->FileCreate(Spell(name));
      if (open) {
        ASSERT_EQ(r, kSfsErrFileOpen);
        return;
      }
      ASSERT_GE(r, 0);
      files_[key] = {};
    }
    if (!names_.count(key)) names_[key] = name;
  }

  void OpenHandle() {
    const std::string key = AnyFile();
    last_ = "open " + key;
    const int32_t h = fs_->FileOpen(Spell(names_[key]), kModeReadWrite);
    ASSERT_GE(h, 0);
    handles_[h] = OpenFile{key, 0};
  }

  void CloseHandle() {
    const int32_t h = AnyHandle();
    last_ = "close " + std::to_string(h);
    fs_->FileClose(h);
    handles_.erase(h);
  }

  void Write() {
    const int32_t h = AnyHandle();
    OpenFile& f = handles_[h];
    auto& content = files_[f.key];
    const int64_t pos = Pick(5) == 0 ? int64_t(content.size()) + Pick(int(2 * kU)) : Pick(int(content.size()) + 1);
    const auto data = Bytes(size_t(SomeLength()), uint32_t(step_));
    last_ = "write " + f.key + " at " + std::to_string(pos) + " len " + std::to_string(data.size());
    ASSERT_EQ(fs_->FileSeek(h, 0, pos), pos);
    ASSERT_EQ(fs_->FileWrite(h, data.data(), int32_t(data.size())), int32_t(data.size()));
    // Zeros stand for the gap before a write past the end. With 100 bytes, a write of 10 at 150
    // gives size 160 and zeros in 100 to 149.
    if (content.size() < pos + data.size()) content.resize(size_t(pos) + data.size(), 0);
    std::copy(data.begin(), data.end(), content.begin() + pos);
    f.position = pos + int64_t(data.size());
    ASSERT_EQ(fs_->FileSeek(h, 1, 0), f.position);
    CheckFile(f.key);
  }

  void Read() {
    const int32_t h = AnyHandle();
    OpenFile& f = handles_[h];
    const auto& content = files_[f.key];
    const int64_t pos = Pick(int(content.size()) + 10);
    const int64_t count = SomeLength();
    last_ = "read " + f.key + " at " + std::to_string(pos);
    fs_->FileSeek(h, 0, pos);
    std::vector<uint8_t> buf(static_cast<size_t>(count));
    const int32_t got = fs_->FileRead(h, buf.data(), int32_t(count));
    // Size 100, position 95 and count 16 give 5; position 105 gives min(16, -5), raised to 0.
    const int64_t expected = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(content.size()) - pos));
    ASSERT_EQ(got, expected);
    // Capping pos at the size keeps the iterator inside the vector when the read began past the
    // end.
    ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + got, content.begin() + std::min<int64_t>(pos, content.size())));
    ASSERT_EQ(fs_->FileSeek(h, 1, 0), pos + got);
  }

  void SetSize() {
    const int32_t h = AnyHandle();
    OpenFile& f = handles_[h];
    auto& content = files_[f.key];
    const int64_t size = Pick(4) == 0 ? 0 : Pick(int(content.size() + 3 * kU));
    last_ = "set size " + f.key + " " + std::to_string(size);
    ASSERT_EQ(fs_->FileSetSize(h, size), size);
    content.resize(size_t(size), 0);
    f.position = size;
    CheckFile(f.key);
  }

  void Rename() {
    const std::string from = AnyFile();
    std::string to = kNames[Pick(int(std::size(kNames)))];
    // A quarter of the renames change only the letter case. The key stays the same, so they are
    // allowed as long as the file is closed.
    if (Pick(4) == 0) to = AnsiUpperCase(names_[from]);
    const std::string toKey = Key(to);
    last_ = "rename " + from + " to " + to;
    const bool allowed = !IsOpen(from) && (files_.count(toKey) == 0 || toKey == from);
    ASSERT_EQ(fs_->RenameFile(Spell(names_[from]), to), allowed);
    if (!allowed) return;
    // The content is moved out and the old entries erased before the new ones are written. When
    // toKey equals from, erasing last would drop the file from the model.
    auto content = std::move(files_[from]);
    files_.erase(from);
    names_.erase(from);
    files_[toKey] = std::move(content);
    names_[toKey] = to;
  }

  void Delete() {
    const std::string key = AnyFile();
    last_ = "delete " + key;
    const bool allowed = !IsOpen(key);
    ASSERT_EQ(fs_->DeleteFile(Spell(names_[key])), allowed);
    if (allowed) {
      files_.erase(key);
      names_.erase(key);
    }
  }

  void Reopen(const std::string& path) {
    last_ = "reopen";
    // Handles belong to the old object, so they are closed and forgotten before it is destroyed.
    CloseAll();
    fs_.reset();
    fs_ = Open(path, kModeReadWrite);
    CheckAll();
  }

  void CloseAll() {
    for (const auto& [h, f] : handles_) fs_->FileClose(h);
    handles_.clear();
  }

  // Reads through a handle of its own, so the positions of the handles in handles_ do not move. It
  // is closed again, since a leftover handle would make later renames and deletes of the file be
  // refused.
  void CheckFile(const std::string& key) {
    const int32_t h = fs_->FileOpen(Spell(names_[key]), kModeRead);
    ASSERT_GE(h, 0) << key;
    const auto& content = files_[key];
    ASSERT_EQ(fs_->FileSize(h), int64_t(content.size())) << key;
    std::vector<uint8_t> buf(content.size());
    ASSERT_EQ(fs_->FileRead(h, buf.data(), int32_t(buf.size())), int32_t(buf.size())) << key;
    fs_->FileClose(h);
    ASSERT_TRUE(buf == content) << key;
  }

  void CheckAll() {
    for (const auto& [key, content] : files_) CheckFile(key);
  }

  // The listing of every folder names exactly the model's files there.
  void CheckListing() {
    std::map<std::string, std::string> listed;
    // Mask 0 must yield files and no folders, as expected holds files only. The names found come
    // without their folder, so it is put back in front: "d1\\" and "e.dat" give the key
    // "d1\\e.dat".
    for (const std::string folder : {"", "d1\\", "d1\\d3\\", "d2\\"}) {
      TSearchRec rec;
      for (int r = fs_->FindFirst(folder + "*", 0, rec); r == kFindOk; r = fs_->FindNext(rec))
        listed[Key(folder + rec.Name)] = std::to_string(rec.Size64);
      fs_->FindClose(rec);
    }
    std::map<std::string, std::string> expected;
    for (const auto& [key, content] : files_) expected[key] = std::to_string(content.size());
    ASSERT_EQ(listed, expected);
  }

  std::mt19937 rng_;
  std::string password_;
  std::unique_ptr<TQSingleFileSystem> fs_;
  std::map<std::string, std::vector<uint8_t>> files_;  // by lower-case path
  std::map<std::string, std::string> names_;           // spelling used at creation
  std::map<int32_t, OpenFile> handles_;
  int step_ = 0;
  std::string last_;
};

TEST(QSingleFileSystemModel, RandomOperationsMatchAPlainModel) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    ScratchDir dir;
    Model model(seed);
    model.Run(dir.File("model" + std::to_string(seed) + ".qdb"), 5000);
    if (HasFailure()) FAIL() << "seed " << seed;
  }
}

// Reopen comes up in 2 steps of 100 and is then taken once in ten, so 1500 steps give about 3
// reopenings, besides the one at the end of Run.
TEST(QSingleFileSystemModel, EncryptedContainerMatchesThePlainModel) {
  ScratchDir dir;
  Model model(7, "model password");
  model.Run(dir.File("encrypted.qdb"), 1500);
}

}  // namespace
}  // namespace quor
