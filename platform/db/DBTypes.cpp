/*
 * Turns field type codes into names for messages, tells BLOB types from others and raises the
 * database error.
 */
#include "platform/db/DBTypes.h"

namespace quor {

std::string FieldTypeName(TFieldType type) {
  switch (type) {
    case ftString: return "String";
    case ftSmallint: return "Smallint";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftBCD: return "BCD";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftBytes: return "Bytes";
    case ftVarBytes: return "VarBytes";
    case ftAutoInc: return "AutoInc";
    case ftBlob: return "Blob";
    case ftMemo: return "Memo";
    case ftGraphic: return "Graphic";
    case ftFmtMemo: return "FmtMemo";
    case ftWideString: return "WideString";
    case ftLargeint: return "Largeint";
    // Reached by types without a case, such as ftFixedChar and ftTypedBinary.
    default: return "Unknown";
  }
}

// A range test over the fixed ordinals 15 to 21, so ftParadoxOle and ftDBaseOle count as BLOBs
// too.
bool IsBlobFieldType(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

}  // namespace quor
