// The expected contents of the inner files of a container while faults or crashes strike: what
// every operation that reported success must have left, and what one that failed may have left.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/container/QSingleFileSystem.h"

namespace quor::sfstest {

// What a file is known to hold: bytes whose `known` flag is set must read back exactly; the size
// lies in [minSize, maxSize] (an operation that failed part-way leaves it open between the two).
struct FileModel {
  std::vector<uint8_t> data;
  std::vector<uint8_t> known;
  int64_t minSize = 0;
  int64_t maxSize = 0;
  bool mayBeMissing = false;
  std::string otherName;  // a failed rename leaves the file under either name
};

class Model {
 public:
  std::map<std::string, FileModel> files;

  void Created(const std::string& name, bool ok) {
    FileModel m;
    m.mayBeMissing = !ok;
    files[name] = m;
  }
  void Wrote(const std::string& name, int64_t pos, const std::vector<uint8_t>& bytes, bool ok) {
    FileModel& m = files.at(name);
    const int64_t end = pos + int64_t(bytes.size());
    Grow(m, end);
    if (!ok) {
      for (int64_t i = pos; i < end; ++i) m.known[size_t(i)] = 0;
      m.maxSize = std::max(m.maxSize, end);
      return;
    }
    // The gap before the write reads as zero only when the old size was certain.
    const bool certain = m.minSize == m.maxSize;
    for (int64_t i = m.minSize; i < pos; ++i) {
      m.data[size_t(i)] = 0;
      m.known[size_t(i)] = certain ? 1 : 0;
    }
    for (int64_t i = pos; i < end; ++i) {
      m.data[size_t(i)] = bytes[size_t(i - pos)];
      m.known[size_t(i)] = 1;
    }
    m.minSize = std::max(m.minSize, end);
    m.maxSize = std::max(m.maxSize, end);
  }
  void Resized(const std::string& name, int64_t size, bool ok) {
    FileModel& m = files.at(name);
    Grow(m, std::max(size, m.maxSize));
    if (!ok) {
      for (size_t i = size_t(size); i < m.known.size(); ++i) m.known[i] = 0;
      m.minSize = std::min(m.minSize, size);
      m.maxSize = std::max(m.maxSize, size);
      return;
    }
    const bool certain = m.minSize == m.maxSize;
    for (int64_t i = std::min(m.minSize, size); i < int64_t(m.known.size()); ++i) {
      m.data[size_t(i)] = 0;
      m.known[size_t(i)] = (certain && i < size) ? 1 : 0;
    }
    m.minSize = m.maxSize = size;
  }
  void Renamed(const std::string& from, const std::string& to, bool ok) {
    FileModel m = files.at(from);
    files.erase(from);
    if (!ok) m.otherName = from;
    files[to] = m;
  }
  void Deleted(const std::string& name, bool ok) {
    if (ok)
      files.erase(name);
    else
      files.at(name).mayBeMissing = true;
  }

 private:
  static void Grow(FileModel& m, int64_t size) {
    if (int64_t(m.data.size()) < size) {
      m.data.resize(size_t(size), 0);
      m.known.resize(size_t(size), 0);
    }
  }
};

inline std::string FindName(TQSingleFileSystem& fs, const std::string& name, const FileModel& m) {
  if (fs.FileExists(name)) return name;
  if (!m.otherName.empty() && fs.FileExists(m.otherName)) return m.otherName;
  return std::string();
}

inline void VerifyFiles(TQSingleFileSystem& fs, const Model& model) {
  for (const auto& [name, m] : model.files) {
    const std::string found = FindName(fs, name, m);
    if (found.empty()) {
      EXPECT_TRUE(m.mayBeMissing) << name << " is gone";
      continue;
    }
    const int32_t h = fs.FileOpen(found, kModeRead);
    ASSERT_GE(h, 0) << found;
    const int64_t size = fs.FileSize(h);
    EXPECT_GE(size, m.minSize) << found;
    EXPECT_LE(size, m.maxSize) << found;
    std::vector<uint8_t> got(size_t(std::max<int64_t>(size, 0)));
    EXPECT_EQ(fs.FileRead(h, got.data(), int32_t(got.size())), int32_t(got.size())) << found;
    fs.FileClose(h);
    int64_t wrong = 0, first = -1;
    for (size_t i = 0; i < m.known.size() && i < got.size(); ++i)
      if (m.known[i] && got[i] != m.data[i] && wrong++ == 0) first = int64_t(i);
    EXPECT_EQ(wrong, 0) << found << ": " << wrong << " stored bytes differ, the first at " << first;
  }
}


// The model of what the container holds now, read back.
inline Model ReadModel(TQSingleFileSystem& fs, const std::vector<std::string>& names) {
  Model m;
  for (const std::string& name : names) {
    if (!fs.FileExists(name)) continue;
    const int32_t h = fs.FileOpen(name, kModeRead);
    if (h < 0) continue;
    FileModel& f = m.files[name];
    const int64_t size = fs.FileSize(h);
    f.data.resize(size_t(size));
    f.known.assign(size_t(size), 1);
    f.minSize = f.maxSize = size;
    fs.FileRead(h, f.data.data(), int32_t(size));
    fs.FileClose(h);
  }
  return m;
}

}  // namespace quor::sfstest
