// A command never writes over the file it reads: its output is refused when it is the container
// itself or one of the files that belong to it (its page log, its further parts).
#pragma once

#include <string>

namespace quor::qdb {

// Raises a QdbError naming `command` when the file `output` (as typed; "-" is the standard
// stream and passes) is the container `container` or one of its own files: the same file by
// device and inode, or the same path once the folders and links are resolved. `role` names the
// output in the message ("output", "source").
void RefuseOwnFile(const std::string& command, const std::string& container, const std::string& output,
                   const std::string& role = "output");

}  // namespace quor::qdb
