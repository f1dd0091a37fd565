#include "engine/dataset/QuorTable.h"

#include "engine/database/EngineRoutines.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

TQuorTable::~TQuorTable() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the table object flushes what it holds when it is freed.
  }
}

void TQuorTable::SetMasterFields(const std::string& value) {
  masterFields_ = value;
  if (IsCursorOpen()) {
    RebuildCursor();
    if (Active()) First();
  }
}

void TQuorTable::SetMasterSource(TDataSource* value) {
  if (value && value->DataSet() == this)
    throw Exception("TQuorTable.SetMasterSource - a dataset cannot be its own master.");
  masterSource_ = value;
  if (IsCursorOpen()) {
    RebuildCursor();
    if (Active()) First();
  }
}

bool TQuorTable::MasterLinkActive() const {
  if (!masterSource_ || !masterSource_->DataSet() || !masterSource_->DataSet()->Active()) return false;
  std::vector<std::string> names;
  return SplitNameList(masterFields_, names) > 0;
}

void TQuorTable::SetInMemory(bool value) {
  if (!Active()) {
    StoreInMemory(value);
    return;
  }
  const bool leavingMemory = InMemory() && !value;
  if (leavingMemory) InternalSaveTable();
  Close();
  if (leavingMemory) InternalDeleteTable();
  StoreInMemory(value);
  Open();
}

}  // namespace quor
