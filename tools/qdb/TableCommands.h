// Table commands of qdb (tables, schema, dump) and the table part of check.
#pragma once

#include <string>

namespace quor::qdb {

// Checks every table of the container at `ansiPath` (opened read-only): file lengths against the
// table header, the AutoInc counter against the record ids, and each stored index array (a
// permutation of the records in key order). Prints one line per table and one per problem;
// answers kExitOk or kExitDamage. `tablePassword` opens encrypted tables; without it their
// records are not checked.
int CheckTables(const std::string& shown, const std::string& ansiPath, const std::string& password,
                const std::string& tablePassword);

}  // namespace quor::qdb
