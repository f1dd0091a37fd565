// BLOB values in qdb: how dump shows them, the get-blob command, and the BLOB part of check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quor {
class TQuorDataManager;
}

namespace quor::qdb {

// How dump shows a BLOB value: its size and check text, "[1000 bytes, crc q3Ab9w==]"; empty for
// an empty value. Taken from the BLOB header, so the value is not read.
std::string BlobValueText(const TQuorDataManager& dm, int field, int32_t recNo);
// The same for bytes in hand (dump through the dataset).
std::string BlobBytesText(const std::string& bytes);

// Problems of the BLOB storage of an open table, one sentence each (ANSI): parts outside T.bdf,
// blocks used twice, free parts over used blocks, BLOB records that do not match the records,
// and values that cannot be read back (damaged blocks). Nothing for a table without BLOB fields.
std::vector<std::string> CheckBlobs(TQuorDataManager& dm);

}  // namespace quor::qdb
