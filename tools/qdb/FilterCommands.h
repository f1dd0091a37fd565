// The filter language on the command line: the filter options of dump (applied to the table the
// dataset dump reads) and the locate command.
#pragma once

#include "tools/qdb/Command.h"

namespace quor {
class TQuorTable;
}

namespace quor::qdb {

// Adds --filter, --case-insensitive and --no-partial to the dump command's spec.
void AddDumpFilterOptions(CommandSpec& spec);
// Whether the command line asks for a filter; a filter option without --filter is a usage error.
bool DumpFilterAsked(const Args& args);
// Applies the command line's filter to an open table the way the viewer does (options, text,
// Filtered on). A text the engine refuses is bad input: QdbError with the engine's message and
// the usage exit code.
void ApplyDumpFilter(TQuorTable& table, const Args& args);

}  // namespace quor::qdb
