// qdb recover: salvages what can be read from a damaged container (Salvage.h) into a new, clean
// one. The target is built through the engine: tables are created from the salvaged field headers
// (with their automatic indexes, built afresh from the saved records), records keep their record
// ids, other inner files are copied as far as they could be read.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/container/DirManager.h"
#include "engine/container/QSingleFileSystem.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/files/AbstractFile.h"
#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/PFSManager.h"
#include "engine/tables/QTblBlobs.h"
#include "engine/tables/QTblBytes.h"
#include "engine/tables/QTblCompress.h"
#include "engine/tables/QTblDataManager.h"
#include "engine/tables/QTblTypes.h"
#include "platform/db/BlobStream.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/Command.h"
#include "tools/qdb/ResultsSchema.h"
#include "tools/qdb/Salvage.h"
#include "tools/qdb/TableSession.h"

namespace quor::qdb {
namespace {

using enum TFieldCode;

std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }
std::string Str(int64_t v) { return std::to_string(v); }

// Turns the width a field takes in the record back into the size it is declared with: an ftString
// of width 21 gives 20, an ftWideString of width 22 also gives 20, and an ftBytes field keeps its
// width. Other types pass 0.
TTableFieldDef DefOf(const TFieldHeader& f) {
  TTableFieldDef d;
  d.name = f.name;
  d.type = f.type;
  d.required = f.required;
  d.size = f.type == FieldCode(ftString) ? f.width - 1 : f.type == FieldCode(ftWideString) ? f.width - 2
           : f.type == FieldCode(ftBytes)  ? f.width : 0;
  return d;
}

// A BLOB info file with one empty BLOB record for each of the table's records, as the engine
// keeps it, so that the engine opens the table and takes its values.
void WriteEmptyBlobRecords(TQuorDatabaseManager* mgr, const std::string& name, const TableSalvage& t) {
  TzrBlobStore store;
  store.SetBlockSize(t.blockSize);
  store.SetFieldCount(int32_t(t.blobFields.size()));
  for (size_t i = 0; i < t.records.size(); ++i) store.AddRecord();
  const std::vector<uint8_t> image = store.BuildImage();
  std::unique_ptr<uint8_t[]> packed;
  size_t packedSize = 0;
  if (!zrCompressBuffer(image.data(), image.size(), packed, clFastest, packedSize))
    throw QdbError("the BLOB info of the new table " + U(name) + " cannot be compressed");
  // The file is the length of the unpacked image in 4 bytes, then the packed bytes: 100 packed
  // bytes make a file of 104.
  std::vector<uint8_t> file(packedSize + 4);
  PutI32(file.data(), int32_t(image.size()));
  std::memcpy(file.data() + 4, packed.get(), packedSize);
  TAbstractFile* f = mgr->OpenFile(name + ".bif", fsmOwn, false, false, false);
  if (!f) throw QdbError("cannot open " + U(name) + ".bif in the target");
  // The size is set to the exact length first, so no bytes of a longer earlier file stay behind
  // the new ones.
  f->SetSize(int32_t(file.size()));
  f->SetPosition(0);
  f->WriteBuffer(file.data(), int32_t(file.size()));
  mgr->CloseFile(f);
}

// Creates the table in the target and stores the records raw, with their own ids; the indexes
// are built from them when the table is first opened, and saved when it closes.
void WriteTable(TQuorDatabaseManager* mgr, const std::string& name, const TableSalvage& t,
                const std::vector<TTableIndexDef>& indexDefs, bool autoIndexes) {
  // The order of the steps matters. The engine makes the empty table and its manager is freed;
  // then the records and the header are written straight into the .dat file, and the empty BLOB
  // records into the .bif file; only then is the table opened again through the engine to take the
  // BLOB values.
  TQuorDataManager* dm = zrGetDataManager(name, mgr);
  dm->SetEncrypted(t.encrypted);
  dm->SetPassword(t.tablePassword);
  dm->SetBLOBCompression(static_cast<TCompressionLevel>(t.compression));
  dm->SetBLOBBlockSize(t.blockSize);
  std::vector<TTableFieldDef> defs;
  // The automatic key is a definition of its own, put before those of t.fields. The field count
  // checked further down is compared with t.fields alone, without this key.
  defs.push_back({t.primaryKey, FieldCode(ftAutoInc), 0, false});
  for (const TFieldHeader& f : t.fields) defs.push_back(DefOf(f));
  try {
    dm->CreateTable(defs, indexDefs, 1000, autoIndexes);
  } catch (...) {
    TQuorDataManager::Free(dm);
    throw;
  }
  TQuorDataManager::Free(dm);

  const std::vector<TFieldHeader>& srcFields = t.fields;  // offsets filled in by the salvage
  // The same fields in two layouts: dstFields has the offsets of a table of kTableVersion,
  // srcFields those of the damaged table, whose version may differ. srcLayout serves only to find
  // the check text in a source record.
  std::vector<TFieldHeader> dstFields = t.fields;
  const TRecordLayout dst = TRecordLayout::Compute(dstFields, kTableVersion);
  std::vector<TFieldHeader> srcCopy = t.fields;
  const TRecordLayout srcLayout = TRecordLayout::Compute(srcCopy, t.version);
  TAbstractFile* f = mgr->OpenFile(name + ".dat", fsmOwn, false, false, false);
  if (!f) throw QdbError("cannot open " + U(name) + ".dat in the target");
  // The records begin behind the table header and one field header for each field.
  const int32_t h = kTableHeaderSize + int32_t(dstFields.size()) * kFieldHeaderSize;
  uint8_t head[kTableHeaderSize];
  f->SetPosition(0);
  f->ReadBuffer(head, kTableHeaderSize);
  // The records are copied by the offsets in dstFields, so a table made with another number of
  // fields would have its values read from the wrong places.
  if (GetI32(head + 28) != int32_t(dstFields.size())) {
    mgr->CloseFile(f);
    throw QdbError("the new table " + U(name) + " does not have the fields it was made with");
  }
  // One zeroed buffer takes all records. With a record size of 50, the record with index 3 starts
  // at byte 150 of the buffer, which is h + 150 in the file.
  std::vector<uint8_t> all(t.records.size() * size_t(dst.recordSize), 0);
  for (size_t i = 0; i < t.records.size(); ++i) {
    const SavedRecord& s = t.records[i];
    uint8_t* out = all.data() + i * size_t(dst.recordSize);
    dst.InitRecord(out, s.id);
    // The check text of an encrypted record goes with its values, which stay encrypted.
    if (t.encrypted)
      std::memcpy(out + dst.CheckTextOffset(), s.bytes.data() + srcLayout.CheckTextOffset(), kCheckTextSize);
    for (size_t k = 0; k < dstFields.size(); ++k) {
      // In a plain table a null field keeps what InitRecord left there. In an encrypted table its
      // stored bytes are copied as well, so that the record keeps the bytes its check text came
      // with, and the null flag is set after the copy.
      if (s.fieldNull[k] && !t.encrypted) continue;
      std::memcpy(out + dstFields[k].offset, s.bytes.data() + srcFields[k].offset, size_t(dstFields[k].width));
      dst.SetNull(out, dstFields[k], s.fieldNull[k]);
    }
  }
  f->SetPosition(h);
  if (!all.empty()) f->WriteBuffer(all.data(), int32_t(all.size()));
  // The header read above is changed in a few places only and written back whole, so that
  // everything else CreateTable stored in it stays.
  PutI32(head + 0, t.autoInc);
  PutI32(head + 32, int32_t(t.records.size()));
  // A change counter the new index file does not carry, so the indexes are built from the records.
  PutI32(head + 52, 1);
  head[51] = 1;
  f->SetPosition(0);
  f->WriteBuffer(head, kTableHeaderSize);
  mgr->CloseFile(f);
  // This has to come before the engine opens the table: WriteBLOBValue below is called with the
  // index i of the data record, and the BLOB record of that index must already be there.
  if (!t.blobFields.empty()) WriteEmptyBlobRecords(mgr, name, t);

  // The password goes only to an encrypted table, because one --table-password is given for the
  // whole run and the container can hold plain tables beside encrypted ones.
  TPlainTableDataset ds(name, t.encrypted ? t.tablePassword : std::string());
  dm = zrGetDataManager(name, mgr);
  const int code = dm->ConnectDataset(&ds);
  if (code != kOpenOk) {
    // The text is copied before Free, since the manager that supplied it is gone afterwards.
    const std::string why = dm->LastOpenError();
    TQuorDataManager::Free(dm);
    throw QdbError("the new table " + U(name) + " cannot be opened: " + U(why));
  }
  // The values go in through the engine, which compresses, encrypts and places them anew.
  try {
    for (size_t i = 0; i < t.records.size(); ++i)
      for (size_t j = 0; j < t.blobFields.size(); ++j) {
        const std::vector<uint8_t>& v = t.records[i].blobs[j];
        // An empty value needs no write, because its empty BLOB record was made above.
        if (v.empty()) continue;
        TBlobMemoryStream stream;
        stream.Bytes() = v;
        dm->WriteBLOBValue(&stream, t.blobFields[j], int32_t(i));
      }
  } catch (...) {
    // The dataset is a local object, so it must be disconnected before the exception leaves this
    // function and destroys it.
    dm->DisconnectDataset(&ds);
    throw;
  }
  dm->DisconnectDataset(&ds);
}

// Gives false when either path cannot be read by stat. A hard link or a symbolic link to the same
// file gives true.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Works in stages. The paths are checked and the source is opened; the directory and the bytes of
// the inner files are read into memory and the source is closed; the tables are salvaged from
// those bytes; the target is built; the listing is printed. The target is not touched before
// everything has been read, so a source that cannot be read leaves an existing target as it was.
int RunRecover(const Args& args) {
  const std::string shownSource = args.Positional()[0], shownTarget = args.Positional()[1];
  const std::string source = Utf8ToAnsi(shownSource), target = Utf8ToAnsi(shownTarget);
  const std::string password = FromOptionOrEnv(args, "password", "QDB_PASSWORD");
  const std::string tablePassword = FromOptionOrEnv(args, "table-password", "QDB_TABLE_PASSWORD");
  if (os::DirectoryExists(source)) throw QdbError(shownSource + " is a folder, not a container file");
  if (!os::FileExists(source)) throw QdbError(shownSource + ": no such file");
  if (os::DirectoryExists(target)) throw QdbError(shownTarget + " is a folder");
  // Nor over a part or the page log of the source, which are the source as much as its first file.
  const std::string tail = target.size() > source.size() && target.compare(0, source.size(), source) == 0
                               ? target.substr(source.size())
                               : std::string();
  // With the source a.qdb, the targets a.qdb-journal and a.qdb2 are refused, while a.qdb2x passes.
  // The names are compared as typed; a target that exists is also compared with the source by
  // device and inode below.
  if (tail == "-journal" || (!tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos))
    throw QdbError("recover never writes over its source: " + shownTarget + " belongs to " + shownSource);
  if (os::FileExists(target)) {
    if (SameFile(source, target)) throw QdbError("recover never writes over its source: give another TARGET");
    if (!args.Has("force")) throw QdbError(shownTarget + " already exists (use --force to replace it)");
  }
  // Only the part files of the source: the salvage must not see a target made beside it.
  std::unique_ptr<Source> src;
  try {
    if (!TQSingleFileSystem::PasswordIsValid(source, password))
      throw QdbError(password.empty() ? shownSource + " is encrypted: give its password with --password"
                                      : "wrong password for " + shownSource);
    src = std::make_unique<Source>(source, password);
  } catch (const Exception& e) {
    throw QdbError(shownSource + ": the container header is unreadable, nothing can be recovered (" + U(e.Message()) + ")",
                   kExitDamage);
  }
  std::vector<std::string> containerProblems;
  // Runs parallel to items: the flag at index n belongs to the directory item n.
  std::vector<bool> itemOnDamagedPage;
  std::vector<TDirItem> items = ReadDirectory(*src, containerProblems, itemOnDamagedPage);
  const int32_t usable = src->Usable();
  // No inner file can be larger than the usable bytes of all pages together: 100 pages with 4000
  // usable bytes each give 400000. A directory item with a larger or a negative size is treated as
  // damaged. The product is formed in 64 bits so that a large container does not overflow it.
  const int64_t maxSize = int64_t(src->PageCount()) * usable;
  std::vector<SalvagedFile> files;
  for (size_t n = 0; n < items.size(); ++n) {
    const TDirItem& it = items[n];
    if (it.Deleted) continue;
    const bool nameSound = SoundItemName(it.Name, itemOnDamagedPage[n]);
    const bool sizeSound = it.Size >= 0 && it.Size <= maxSize;
    // A folder has no bytes to save, but its item is still used below to build the paths of the
    // files in it. An item with a damaged name goes on even when its folder flag is set.
    if (it.IsFolder && nameSound) continue;
    // Without a first map page there are no bytes to find, so the item is worth keeping only when
    // its name and size are both sound, as those of an empty file are.
    if (it.FirstMapPageNo == -1 && (!nameSound || !sizeSound)) {
      containerProblems.push_back("directory item " + Str(int64_t(n)) + " is damaged and owns no page: skipped");
      continue;
    }
    // An item whose name is damaged keeps its bytes under a name of its own; a table among them
    // is told by its content.
    std::string path = nameSound ? it.Name : "damaged-item-" + Str(int64_t(n));
    if (!nameSound) containerProblems.push_back("directory item " + Str(int64_t(n)) + " has a damaged name: saved as " + path);
    int32_t parent = it.ParentID;
    // The parent of an item with a damaged name is not followed. The item lands at the root, where
    // its path begins with damaged-item-, the mark by which the table search below finds it.
    if (!nameSound) parent = kRootItem;
    // Climbs from the item to the root and puts each folder name in front: a file x in B, which
    // lies in A, becomes A\B\x. A parent out of range or one that is no folder clears the path.
    // The limit of 256 steps ends the climb when damaged folders name each other as parents;
    // parent is then not the root, and the file is skipped below.
    for (int depth = 0; parent != kRootItem && depth < 256; ++depth) {
      if (parent < 0 || size_t(parent) >= items.size() || !items[size_t(parent)].IsFolder) {
        parent = kRootItem;
        path.clear();
        break;
      }
      path = items[size_t(parent)].Name + "\\" + path;
      parent = items[size_t(parent)].ParentID;
    }
    if (path.empty() || parent != kRootItem) {
      containerProblems.push_back("file \"" + it.Name + "\" lies in a damaged folder: skipped");
      continue;
    }
    if (it.HasPassword) {
      containerProblems.push_back("file \"" + path + "\" has its own password: not recovered");
      continue;
    }
    SalvagedFile f;
    f.item = it;
    f.path = path;
    // A size that cannot be true does not keep the page map from being read. A sound size of 0
    // reads no map, and the file stays empty.
    if (!sizeSound) ReadPageMap(*src, f, false);
    else if (it.Size > 0) ReadPageMap(*src, f);
    files.push_back(std::move(f));
  }
  // The pages of every file are entered before the first gap is filled, so FillMapGaps is told of
  // pages owned by files that come later in the list. The pages a file holds afterwards are added
  // before the next file has its turn.
  std::set<int32_t> claimed;
  for (const SalvagedFile& f : files) claimed.insert(f.pageNos.begin(), f.pageNos.end());
  for (SalvagedFile& f : files) {
    FillMapGaps(*src, f, claimed);
    claimed.insert(f.pageNos.begin(), f.pageNos.end());
    if (f.item.Size > 0) ReadFileBytes(*src, f);
  }
  // From here on the work uses only the bytes in memory, and the source is closed before the
  // target is made.
  src.reset();

  // Which files make tables: a data file at the root; the others are copied as they are.
  std::vector<TableReport> tables;
  // tables, salvages, indexDefs and autoIndexes each grow by one entry for a table, even one that
  // cannot be recovered, so the same index addresses all four when the target is written. An early
  // continue must stay before the first of these additions.
  std::vector<std::unique_ptr<TableSalvage>> salvages;
  std::vector<std::vector<TTableIndexDef>> indexDefs;  // the user's indexes of each table
  std::vector<bool> autoIndexes;
  std::set<std::string> tableFiles;
  // Settled before the loop, so that a damaged item does not take the name of the results table
  // when an intact data file of that name comes later in the list.
  bool haveResults = false;
  for (const SalvagedFile& f : files)
    haveResults = haveResults || AnsiSameText(f.path, std::string(kResultsTable) + ".dat");
  int recoveredNames = 0;
  for (SalvagedFile& f : files) {
    std::string name;
    if (f.path.rfind("damaged-item-", 0) == 0) {
      // Its content tells whether it was a table, and the results table by its fields.
      const int kind = TableKind(f.bytes);
      if (kind == 0) continue;
      // The first item of kind 2 gets the name of the results table if no file has it; others are
      // numbered Recovered1, Recovered2 and so on. An item of kind 0 was left above under its
      // damaged-item- name and is copied as a plain file.
      name = kind == 2 && !haveResults ? std::string(kResultsTable) : "Recovered" + Str(++recoveredNames);
      if (kind == 2) haveResults = true;
      f.path = name + ".dat";
    } else {
      // A data file inside a folder is not taken for a table but copied as it is. More than 4
      // characters means that a name is left once the extension is cut off.
      if (f.path.find('\\') != std::string::npos || f.path.size() <= 4) continue;
      const std::string ext = AnsiUpperCase(f.path.substr(f.path.size() - 4));
      if (ext != ".DAT") continue;
      name = f.path.substr(0, f.path.size() - 4);
    }
    TableReport rep;
    rep.name = name;
    for (const std::string& p : f.problems) rep.lines.push_back(rep.name + ".dat: " + p);
    auto t = std::make_unique<TableSalvage>(f, usable);
    t->tablePassword = tablePassword;
    for (const SalvagedFile& other : files) {
      // These pointers lead into files, so the vector must not grow or be reordered while the
      // salvage uses them.
      if (AnsiSameText(other.path, name + ".bif")) t->bif = &other;
      if (AnsiSameText(other.path, name + ".bdf")) t->bdf = &other;
    }
    for (const SalvagedFile* blobFile : {t->bif, t->bdf})
      if (blobFile)
        for (const std::string& p : blobFile->problems) rep.lines.push_back(blobFile->path + ": " + p);
    rep.written = t->Run(rep);
    std::vector<TTableIndexDef> defs;
    bool automatic = true;  // what a table without a readable index file gets
    for (const SalvagedFile& idx : files)
      if (rep.written && AnsiSameText(idx.path, rep.name + ".idx")) {
        std::vector<std::string> notes;
        defs = SalvageIndexDefs(idx, *t, usable, automatic, notes);
        for (const std::string& n : notes) rep.lines.push_back(rep.name + ".idx: " + n);
      }
    indexDefs.push_back(std::move(defs));
    autoIndexes.push_back(automatic);
    // Entered for a table that could not be recovered too: its files are then neither rebuilt nor
    // copied as plain files, and the listing says that it was not recovered. Names are stored in
    // upper case and looked up the same way.
    for (const char* e : {".idx", ".bif", ".bdf"}) tableFiles.insert(AnsiUpperCase(rep.name + e));
    tableFiles.insert(AnsiUpperCase(f.path));
    tables.push_back(std::move(rep));
    salvages.push_back(std::move(t));
  }

  // A failed recover leaves no half database under TARGET. The container is made in place: its
  // part files are named after it, so it cannot be renamed afterwards.
  if (os::FileExists(target) && !os::DeleteFile(target)) throw QdbError(shownTarget + " cannot be replaced");
  int copiedFiles = 0;
  std::vector<std::string> fileLines;
  // Any failure from here on deletes the target. A file replaced with --force is already gone at
  // this point.
  try {
    if (!PFSManager().CreateContainer(target, password, false)) throw QdbError("cannot create " + shownTarget);
    {
      // The block ends the life of the database object before FinalizeEngine runs, and both come
      // before the container is opened again below in exclusive mode.
      TQuorDatabase db;
      db.SetDatabaseFileName(target);
      db.SetPassword(password);
      db.SetConnected(true);
      TQuorDatabaseManager* mgr = GetDatabaseManager(target);
      for (size_t i = 0; i < tables.size(); ++i)
        if (tables[i].written) WriteTable(mgr, tables[i].name, *salvages[i], indexDefs[i], autoIndexes[i]);
      db.SetConnected(false);
    }
    FinalizeEngine();
    TQSingleFileSystem fs(target, uint16_t(kModeReadWrite | kModeExclusive), false, password, "", "", 4, 16);
    for (const SalvagedFile& f : files) {
      if (tableFiles.count(AnsiUpperCase(f.path))) continue;
      std::string folder, name;
      bool hasFolder = false;
      TDIRManager::SplitPath(f.path, folder, name, hasFolder);
      // Folders are made only for the files in them, so an intact folder that holds no file does
      // not appear in the target.
      if (hasFolder && !folder.empty()) fs.ForceFolders(folder);
      const int32_t h = fs.FileOpen(f.path, kModeCreate);
      if (h < 0) throw QdbError("cannot create " + U(f.path) + " in " + shownTarget);
      // An empty file is still created, only without a write. A write that stores fewer bytes than
      // asked counts as a failure and ends the whole run.
      if (!f.bytes.empty() && fs.FileWrite(h, f.bytes.data(), int32_t(f.bytes.size())) != int32_t(f.bytes.size()))
        throw QdbError("cannot write " + U(f.path) + " in " + shownTarget);
      fs.FileClose(h);
      ++copiedFiles;
      for (const std::string& p : f.problems) fileLines.push_back(f.path + ": " + p);
      // Page k holds the bytes from k * usable on: with 4000 usable bytes, a damaged page at index
      // 3 is listed as bytes 12000.
      for (size_t k = 0; k < f.pages.size(); ++k)
        if (f.pages[k].state != PageState::Sound)
          fileLines.push_back(f.path + ": bytes " + Str(int64_t(k) * usable) + " on " + f.pages[k].why +
                              (f.pages[k].state == PageState::Missing ? "; copied as zeros" : "; copied as found"));
    }
    // Flushed inside the try block, so that an exception raised here also removes the target.
    fs.Flush();
  } catch (...) {
    // The engine is shut down before the deletion, since the failure can come from the middle of
    // writing a table.
    FinalizeEngine();
    os::DeleteFile(target);
    throw;
  }

  bool allSound = containerProblems.empty() && fileLines.empty();
  std::printf("recovered %s into %s\n", shownSource.c_str(), shownTarget.c_str());
  for (const std::string& p : containerProblems) std::printf("  container: %s\n", U(p).c_str());
  for (const TableReport& t : tables) {
    if (t.written) {
      // The three counts of saved records are added up: 90 sound, 5 emptied and 2 unverified print
      // as 97 records saved. Lost records are outside the sum and are named separately.
      std::printf("table %s: %d records saved", U(t.name).c_str(), t.sound + t.emptied + t.unverified);
      if (t.emptied) std::printf(", %d of them with damaged values left empty", t.emptied);
      if (t.unverified) std::printf(", %d to check by hand", t.unverified);
      if (t.lost) std::printf("; %d records lost", t.lost);
      std::printf("\n");
    } else {
      std::printf("table %s: not recovered\n", U(t.name).c_str());
    }
    for (const std::string& l : t.lines) std::printf("  %s\n", U(l).c_str());
    if (!t.lines.empty() || !t.written) allSound = false;
  }
  if (copiedFiles) std::printf("%d other files copied\n", copiedFiles);
  for (const std::string& l : fileLines) std::printf("  %s\n", U(l).c_str());
  if (allSound) std::printf("no damage found: everything was saved as stored\n");
  // Damage is not an error at this point: the target stays in place and the exit code tells the
  // caller to read the listing.
  return allSound ? kExitOk : kExitDamage;
}

// RunRecover takes both positional arguments without checking their count and relies on the 2, 2
// given here.
const QdbCommandRegistrar kRecover({
    "recover", "SOURCE TARGET [--password P] [--table-password P] [--force]",
    "salvage the readable records of a damaged database into a new one",
    "Reads SOURCE without trusting what is damaged in it (page checksums, the directory, the page\n"
    "maps, table and field headers, index files) and writes every record it can read into a new\n"
    "database TARGET: each table is made again from its field headers (table Test, whose fields\n"
    "are known, even when its headers are damaged), its records keep their record ids, and its\n"
    "indexes (the definitions its index file still holds, else the automatic ones) are built\n"
    "afresh from the saved records. Other inner files are copied as far as they can be read.\n"
    "A value on a damaged page that its type cannot hold is left empty; every record that was not\n"
    "saved as stored is listed with its record number and the page. SOURCE is only read.\n"
    "An encrypted table needs its password (--table-password): each record's check text then\n"
    "tells whether it is sound, and it is saved encrypted as it was. BLOB values come back when\n"
    "their check texts vouch for them; one that cannot be read is left empty and listed with its\n"
    "record. Exit 0 when nothing was damaged, 3 when the listing names what could not be saved as\n"
    "stored.",
    {kPasswordOption, kTablePasswordOption, {"force", false, "replace an existing TARGET"}}, 2, 2, RunRecover});

}  // namespace
}  // namespace quor::qdb
