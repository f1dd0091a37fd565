// The change indicator of a container file, for readers that keep what they read.
//
// Every writer's checkpoint advances it, after the checkpoint's pages are in place and while it
// still keeps readers out. It lives beside the container, in "<container>-lock": a random
// generation id (made when the file is made) and a counter, little-endian, 16 bytes. Only writers
// make or change the file; readers never create it.
#pragma once

#include <cstdint>
#include <string>

namespace quor {

inline constexpr int kChangeStampSize = 16;

inline std::string ChangeStampPath(const std::string& containerFileName) { return containerFileName + "-lock"; }

// A value that differs after every writer checkpoint; cheap and writes nothing. 0 when the
// container is missing. The name is ANSI text, as every engine path. Without a lock file (an
// older writer, or a folder copied without it) the value follows the container's and its page
// log's size and modification time, which any checkpoint changes too.
//
// A lock file a writer left (nothing is deleted at its close) holds the id of whoever made it;
// a writer made afresh after a deletion starts a new id, so the value never repeats.
uint64_t ReadChangeStamp(const std::string& containerFileName);

// The writer's side, from the writer's open to its close.
class TChangeStampWriter {
 public:
  // Opens or makes the lock file; a file that does not hold a valid indicator gets a new id.
  // Never raises: without a lock file readers fall back on the container's times.
  explicit TChangeStampWriter(const std::string& containerFileName);
  ~TChangeStampWriter();
  TChangeStampWriter(const TChangeStampWriter&) = delete;
  TChangeStampWriter& operator=(const TChangeStampWriter&) = delete;
  // Advances the counter; called with readers kept out.
  void Advance();

 private:
  std::string path_;
  uint64_t id_ = 0;  // 0: no lock file could be made
  uint64_t counter_ = 0;
};

}  // namespace quor
