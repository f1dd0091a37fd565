// Registration of table storage objects (one per table and database manager) with the engine,
// so that the engine finds a shared one again and frees what is left at program end. The table
// storage object derives from this.
#pragma once

#include <string>

namespace quor {

class TQuorDatabaseManager;

class TQuorDataManagerBase {
 public:
  // Registers the object; the newest is found first.
  TQuorDataManagerBase(std::string tableName, TQuorDatabaseManager* manager);
  // Unregisters it.
  virtual ~TQuorDataManagerBase();
  TQuorDataManagerBase(const TQuorDataManagerBase&) = delete;
  TQuorDataManagerBase& operator=(const TQuorDataManagerBase&) = delete;

  const std::string& TableName() const { return tableName_; }
  TQuorDatabaseManager* DatabaseManager() const { return manager_; }

 private:
  std::string tableName_;
  TQuorDatabaseManager* manager_;
};

}  // namespace quor
