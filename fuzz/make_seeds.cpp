// Writes the seed corpora of the fuzz targets with the project's own writers:
//   fuzz_make_seeds <corpus folder>   (normally fuzz/corpus)
// Every seed is small (a few KB) so that the corpora can live in the source tree.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/container/QSFSFileCtrl.h"
#include "engine/container/QSingleFileSystem.h"
#include "fuzz/FuzzSupport.h"
#include "platform/rtl/Exceptions.h"
#include "tester/core/TestCrypt.h"
#include "tools/tsttool/TstAuthoring.h"
#if QUOR_FUZZ_HAVE_COMPRESS
#include "engine/tables/QTblCompress.h"
#endif
#if QUOR_FUZZ_HAVE_TABLES
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/tables/QTblDataManager.h"
#include "fuzz/TableFuzzSupport.h"
#include "platform/db/BlobStream.h"
#endif

using namespace quor;
namespace fs = std::filesystem;

namespace {

// Root of the corpora. main sets it before the first generator runs, and Seed puts each target's
// seeds in a subfolder of it.
fs::path gOut;

// Binary mode keeps every byte as it stands on disk. A path that cannot be opened gives an empty
// string rather than an error.
std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Truncation makes a second run replace a seed of the same name. Seeds that were renamed or
// dropped stay in the folder until someone deletes them.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(gOut / target);
  std::ofstream f(gOut / target / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  std::cout << target << "/" << name << " " << bytes.size() << " bytes\n";
}

// A negative handle means the file could not be created. It is raised as an Exception, which main
// reports before it ends the run.
void PutFile(TQSingleFileSystem& sfs, const std::string& path, const std::string& bytes,
             const std::string& password = std::string()) {
  const int32_t h = sfs.FileOpen(path, kModeCreate, password);
  if (h < 0) throw Exception("seed: cannot create " + path);
  sfs.FileWrite(h, bytes.data(), int32_t(bytes.size()));
  sfs.FileClose(h);
}

// Containers of 1 KB pages: an empty one, one with folders, files of one and several pages and
// a file with its own password, an encrypted one, and one behind foreign bytes.
void ContainerSeeds(const fuzz::ScratchDir& dir) {
  const std::string name = dir.File("seed.qdb");
  // Each call rebuilds the same file from nothing. The inner block ends the container object's
  // life before ReadText runs, so the seed is taken from a closed container.
  auto make = [&](const std::string& password, bool fill) {
    fs::remove(name);
    {
      TQSingleFileSystem sfs(name, kModeCreate, false, password, "", "", 1, 4);
      if (fill) {
        sfs.ForceFolders("\\docs\\old");
        PutFile(sfs, "\\a.txt", "short file");
        PutFile(sfs, "\\docs\\b.bin", std::string(2500, 'b'));
        PutFile(sfs, "\\docs\\old\\c.txt", "third");
        PutFile(sfs, "\\secret.txt", "with its own password", "fuzz");
        // The delete has to come before the next PutFile, as it provides the free item that the
        // new file is meant to take over.
        sfs.DeleteFile("\\docs\\old\\c.txt");
        PutFile(sfs, "\\d.txt", "reuses a deleted item");
      }
      sfs.Flush();
    }
    return ReadText(name);
  };
  Seed("fuzz_container", "empty.qdb", make("", false));
  const std::string full = make("", true);
  Seed("fuzz_container", "files.qdb", full);
  Seed("fuzz_container", "encrypted.qdb", make("fuzz", true));
  // The foreign bytes come to 300 + 4 = 304, so the container starts at an offset that is no
  // multiple of its 1024-byte page.
  Seed("fuzz_container", "prefixed.qdb", std::string(300, 'M') + "ZRMV" + full);
}

// Multi-part streams in the target's layout: flags, part lengths, part bytes.
void HugeFileSeeds(const fuzz::ScratchDir& dir) {
  const std::string base = dir.File("h.qdb");
  // Packs the part files that write has just left on disk. The flag byte mirrors the target's
  // decoding: three tolerant parts give 1 | (2 << 1) = 5, and the target reads back 1 + ((5 >> 1)
  // & 3) = 3 parts.
  auto pack = [&](int parts, bool tolerant, const std::string& prefix) {
    std::string out(1, char((tolerant ? 1 : 0) | ((parts - 1) << 1)));
    std::vector<std::string> bytes;
    for (int i = 0; i < parts; ++i) bytes.push_back(ReadText(i == 0 ? base : base + std::to_string(i)));
    // The prefix joins part 0 before any length is taken, so the length stored for that part
    // covers it too.
    bytes[0] = prefix + bytes[0];
    // The last part gets no length, because the target gives it all the bytes that remain. The
    // others are stored low byte first: 600 is 0x0258 and becomes 58 02. Two bytes hold at most
    // 65535, so parts have to stay below 64 KB.
    for (int i = 0; i + 1 < parts; ++i) {
      out += char(bytes[size_t(i)].size() & 0xFF);
      out += char(bytes[size_t(i)].size() >> 8);
    }
    for (auto& b : bytes) out += b;
    return out;
  };
  // Writes a fresh stream and returns the number of parts it took, for pack to read back. All
  // three possible names are removed first, or a part left by an earlier stream could be mistaken
  // for one of this stream.
  auto write = [&](int64_t maxPart, size_t bytes) {
    for (int i = 0; i < 3; ++i) fs::remove(i == 0 ? base : base + std::to_string(i));
    TQSFSHugeFile hf(base, maxPart, false, false, false);
    if (!hf.InternalOpen(true, false)) throw Exception("seed: cannot create the stream");
    // A container header at the start, as the prefix search expects behind a host file.
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) data[i] = char('a' + i % 26);
    // Overwrites eight bytes with eight, so the data keeps its length. That holds only while
    // `bytes` is at least 8.
    data.replace(0, 8, "ZRSFSSGN");
    hf.WriteBuffer(data.data(), int32_t(data.size()));
    const int parts = hf.PartCount();
    hf.Close();
    return parts;
  };
  // Both one-part seeds come from this single stream. They pass 1 to pack directly, so they count
  // on a limit of -1 keeping the stream in one file.
  write(-1, 200);
  Seed("fuzz_hugefile", "one_part", pack(1, false, ""));
  Seed("fuzz_hugefile", "prefixed", pack(1, false, std::string(100, 'x') + "ZRMV"));
  // The count comes from the stream itself, so the flag byte and the lengths agree with the files
  // on disk. It has to stay within 1 to 3: write clears only three names, and the target caps the
  // count at 3.
  const int n = write(600, 1000);
  Seed("fuzz_hugefile", "three_parts", pack(n, false, ""));
  Seed("fuzz_hugefile", "three_parts_tolerant", pack(n, true, ""));
}

tsttool::TAuthorKey DemoAuthorKey(const fs::path& source) {
  return tsttool::LoadAuthorKey((source / "demo" / "author.key").string());
}

// Test files: the demo sources as authors write them and as the tester reads them.
void IniSeeds(const fs::path& source) {
  const auto author = DemoAuthorKey(source);
  int n = 0;
  // The standard leaves the order of directory entries open, so the number in a seed's name is not
  // tied to a particular demo source.
  for (auto& e : fs::directory_iterator(source / "demo" / "tests")) {
    const std::string raw = ReadText(e.path());
    tsttool::TProblems problems;
    // Each source goes through the authoring steps in order: its bytes to ANSI text, the text to a
    // parsed document, and the document to a test file made with the author key.
    const std::string ansi = tsttool::SourceToAnsi(raw, tsttool::TSourceEncoding::Auto, problems);
    const auto doc = tsttool::ParsePlainSource(ansi, problems);
    const std::string tst = tsttool::MakeTestFile(doc, author, problems);
    ++n;
    // The first 4 KB of each keeps the seeds small; later questions add nothing new.
    Seed("fuzz_inifile", "demo" + std::to_string(n) + ".tst", tst.substr(0, 4096));
    // One source is also kept as plain ANSI text, so the corpus holds the form before MakeTestFile
    // as well as after it.
    if (n == 1) Seed("fuzz_inifile", "plain1.ini", ansi.substr(0, 4096));
  }
  // Gathers the odd cases of the format in one file: a section repeated in other letter case, $
  // and 0x numbers, both kinds of quotes, padded values and section names, mixed line ends, an
  // empty key and a line without "=".
  Seed("fuzz_inifile", "edges.ini",
       "; comment\r\n[Global]\r\nAq=$2\r\n[global]\r\nAq=9\r\n[Ques1]\r\nQ=\"quoted\"\r\nCa='1'\r\n"
       "Av=0x3\r\n[Ques2]\nQ=  spaced  \nFS=-12\n[ empty ]\n=novalue\nnokey\n");
}

void FieldSeeds(const fs::path& source) {
  const auto author = DemoAuthorKey(source);
  // A fixed start value makes the generator give the same draws on every run. The lambda below
  // holds it by reference, so each text continues the sequence instead of restarting it.
  std::mt19937_64 rng(7);
  tsttool::TRandom random = [&] { return rng(); };
  int n = 0;
  for (const std::string& plain : {std::string("1"), std::string("5"), std::string("Вопрос\r\n1) да\r\n2) нет"),
                                  std::string(300, 'q')}) {
    // Each text is encrypted twice, without and then with the random source. Four texts give
    // field1 to field8, odd numbers without it and even numbers with it.
    Seed("fuzz_testfield", "field" + std::to_string(++n), tsttool::EncryptTestField(plain, author));
    Seed("fuzz_testfield", "field" + std::to_string(++n), tsttool::EncryptTestField(plain, author, &random));
  }
  Seed("fuzz_testerkey", "demo.key", ReadText(source / "demo" / "tester.key"));
  // Loading the demo key and saving it again adds the form SaveTesterKey writes, next to the file
  // as it stands in the source tree. The saver takes a file name, hence the detour through a
  // temporary file.
  const fs::path tmp = fs::temp_directory_path() / "quor_seed_tester.key";
  SaveTesterKey(tmp.string(), LoadTesterKey((source / "demo" / "tester.key").string()));
  Seed("fuzz_testerkey", "saved.key", ReadText(tmp));
  fs::remove(tmp);
}

#if QUOR_FUZZ_HAVE_COMPRESS
void CompressSeeds() {
  std::string text;
  // The repeated words give the compressor long matches, while the changing number, 0 to 413 in
  // steps of 7, keeps the lines from being identical.
  for (int i = 0; i < 60; ++i) text += "Результат теста " + std::to_string(i * 7) + "; ";
  for (int mode = 0; mode <= 3; ++mode) {
    std::unique_ptr<uint8_t[]> out;
    size_t outSize = 0;
    // A mode that the compressor turns down simply yields no seed, and the other modes are still
    // tried.
    if (!zrCompressBuffer(text.data(), text.size(), out, mode, outSize)) continue;
    // Layout of a seed: the mode in one byte, the uncompressed size in three bytes, low byte
    // first, then the compressed data. A size of 1000 is stored as E8 03 00.
    std::string seed(1, char(mode));
    seed += char(text.size() & 0xFF);
    seed += char((text.size() >> 8) & 0xFF);
    seed += char((text.size() >> 16) & 0xFF);
    seed.append(reinterpret_cast<const char*>(out.get()), outSize);
    Seed("fuzz_decompress", "mode" + std::to_string(mode), seed);
  }
}
#endif

#if QUOR_FUZZ_HAVE_TABLES
using enum TFieldCode;

// Table T of `manager` with `records` records (strings, integers, dates left null, BLOB values
// in two records of three), closed again.
void MakeTable(TQuorDatabaseManager* manager, const std::vector<TTableFieldDef>& fields,
               const std::vector<TTableIndexDef>& indexes, bool autoIndexes, int records,
               TCompressionLevel compression = clNone) {
  // The first data manager only creates the table and is then freed. A second one opens it through
  // ConnectDataset, so the records go in by the same route the table targets use.
  TQuorDataManager* dm = zrGetDataManager("T", manager);
  // Both BLOB settings have to come before CreateTable, since this manager is freed straight after
  // it.
  dm->SetBLOBCompression(compression);
  dm->SetBLOBBlockSize(64);
  dm->CreateTable(fields, indexes, 1000, autoIndexes);
  TQuorDataManager::Free(dm);
  fuzz::TFuzzDataset ds;
  dm = zrGetDataManager("T", manager);
  if (dm->ConnectDataset(&ds) != kOpenOk) throw Exception("seed: cannot open the new table");
  for (int r = 0; r < records; ++r) {
    std::vector<uint8_t> rec(size_t(dm->Layout().BufferSize()), 0);
    dm->Layout().InitRecord(rec.data(), dm->AutoIncCounter() + 1);
    for (const TFieldHeader& f : dm->FieldHeaders()) {
      if (IsStringFieldCode(f.type)) {
        // Six records give v0, v2, v4, v1, v3, v0: out of order and with one duplicate, so an
        // index on the field has to sort and to hold equal keys. The integers below fall from 100
        // to 95.
        const std::string v = "v" + std::to_string(r * 7 % 5);
        // At most width - 1 bytes are copied, so a longer value is cut and the field's last byte
        // is left alone.
        std::memcpy(FieldData(rec.data(), f), v.data(), std::min<size_t>(v.size(), size_t(f.width - 1)));
      } else if (f.type == FieldCode(ftInteger)) {
        const int32_t v = 100 - r;
        std::memcpy(FieldData(rec.data(), f), &v, 4);
      } else {
        continue;  // left null
      }
      // Reached only by fields that were given a value. The `continue` above skips it, which
      // leaves the other types null.
      dm->Layout().SetNull(rec.data(), f, false);
    }
    // The order matters: the BLOB record is added before the table record, and the values are
    // written only once both exist. WriteBLOBValue is given r as the record number, which holds
    // because the table starts empty and records are appended one by one.
    if (dm->HasBlobs()) dm->zrAddBLOBRecord();
    dm->zrAppendRecord(rec.data(), 0);
    for (int f = 0; f < dm->FieldCount(); ++f) {
      // Records 2, 5 and so on keep their BLOB fields unwritten. For five records the sizes
      // written are 20, 60, 140 and 180 bytes, on both sides of the 64-byte block size set above.
      if (!IsBlobFieldCode(dm->FieldHeaders()[size_t(f)].type) || r % 3 == 2) continue;
      TBlobMemoryStream value;
      value.WriteAll(std::string(size_t(20 + r * 40), char('a' + r)));
      dm->WriteBLOBValue(&value, f, r);
    }
  }
  dm->DisconnectDataset(&ds);
}

const std::vector<TTableFieldDef> kTableFields = {{"NAME", FieldCode(ftString), 20, false},
                                                  {"COUNT", FieldCode(ftInteger), 0, false},
                                                  {"WHEN", FieldCode(ftDate), 0, false}};
// One index covers a single field and the other two fields, so both simple and compound keys get
// into the seeds.
const std::vector<TTableIndexDef> kTableIndexes = {{"BYNAME", "NAME", "NAME", "", 0},
                                                   {"BYCOUNT", "COUNT;NAME", "", "COUNT", 0}};
// Two BLOB fields of different types; MakeTable gives both the same value within a record.
const std::vector<TTableFieldDef> kBlobFields = {{"NAME", FieldCode(ftString), 10, false},
                                                 {"NOTE", FieldCode(ftMemo), 0, false},
                                                 {"DATA", FieldCode(ftBlob), 0, false}};

// One field of every type a table stores.
const std::vector<TTableFieldDef> kEveryTypeFields = {
    {"S", FieldCode(ftString), 12, false},      {"SI", FieldCode(ftSmallint), 0, false},
    {"I", FieldCode(ftInteger), 0, false},      {"W", FieldCode(ftWord), 0, false},
    {"B", FieldCode(ftBoolean), 0, false},      {"F", FieldCode(ftFloat), 0, false},
    {"C", FieldCode(ftCurrency), 0, false},     {"BC", FieldCode(ftBCD), 0, false},
    {"D", FieldCode(ftDate), 0, false},         {"T", FieldCode(ftTime), 0, false},
    {"DT", FieldCode(ftDateTime), 0, false},    {"BY", FieldCode(ftBytes), 5, false},
    {"WS", FieldCode(ftWideString), 10, false}, {"L", FieldCode(ftLargeint), 0, false},
    {"M", FieldCode(ftMemo), 0, false}};

// Tables of a folder database in the target's layout: lengths of T.dat, T.idx and T.bif, the
// files, then T.bdf.
void TableSeeds(const fuzz::ScratchDir& dir) {
  const std::string folder = dir.File("tables");
  auto make = [&](const std::string& name, const std::vector<TTableFieldDef>& fields,
                  const std::vector<TTableIndexDef>& indexes, bool autoIndexes, int records,
                  TCompressionLevel compression = clNone) {
    // The folder is emptied for each table. A T.idx or BLOB file left by the previous one would
    // otherwise be packed into a seed whose table has none.
    fs::remove_all(folder);
    fs::create_directories(folder);
    MakeTable(GetDatabaseManager(folder), fields, indexes, autoIndexes, records, compression);
    // A file the table does not have stays an empty string and gets length 0, and the target then
    // does not write it either.
    std::string files[4], seed;
    const char* names[4] = {"T.dat", "T.idx", "T.bif", "T.bdf"};
    for (int i = 0; i < 4; ++i)
      if (fs::exists(fs::path(folder) / names[i])) files[i] = ReadText(fs::path(folder) / names[i]);
    // Only three lengths are stored, because T.bdf takes whatever follows the first three files.
    // As with the stream parts, each of those three has to stay below 64 KB.
    for (int i = 0; i < 3; ++i) {
      seed += char(files[i].size() & 0xFF);
      seed += char((files[i].size() >> 8) & 0xFF);
    }
    for (auto& f : files) seed += f;
    Seed("fuzz_table", name, seed);
#if QUOR_FUZZ_HAVE_DATASET
    Seed("fuzz_dataset", name, seed);  // the same files, reached through the dataset
#endif
  };
  make("empty", kTableFields, {}, false, 0);
  make("records", kTableFields, {}, false, 6);
  make("indexed", kTableFields, kTableIndexes, true, 6);
  make("blobs", kBlobFields, {}, false, 5);
  make("blobs_zlib", kBlobFields, {}, false, 5, clFastest);
  make("every_type", kEveryTypeFields, {}, true, 4);
  // Folder tables are read back while the engine is still up, so one call after the last of them
  // is enough. The container seeds below need it once per seed.
  FinalizeEngine();
}

// Containers holding table T as the engine stores it there: the whole container file.
void ContainerTableSeeds(const fuzz::ScratchDir& dir) {
  const std::string file = dir.File("tables.qdb");
  auto make = [&](const std::string& name, const std::vector<TTableFieldDef>& fields,
                  const std::vector<TTableIndexDef>& indexes, bool autoIndexes, int records,
                  TCompressionLevel compression = clNone) {
    // The container can be deleted and its name used again because the previous round finalised
    // the engine, which closed it.
    fs::remove(file);
    {
      // 1 KB pages in extents of 4 keep the seeds small; the engine opens any geometry.
      TQSingleFileSystem sfs(file, kModeCreate, false, "", "", "", 1, 4);
      // The block ends here so that this container object is gone before the engine opens the same
      // file by name.
      sfs.Flush();
    }
    MakeTable(GetDatabaseManager(file), fields, indexes, autoIndexes, records, compression);
    FinalizeEngine();  // closes the container
    Seed("fuzz_table_container", name, ReadText(file));
  };
  make("records.qdb", kTableFields, {}, false, 6);
  make("indexed.qdb", kTableFields, kTableIndexes, true, 6);
  make("blobs.qdb", kBlobFields, {}, false, 5, clFastest);
}
#endif

#if QUOR_FUZZ_HAVE_DATASET
// Filter texts: byte 0 the options and the table (see fuzz_filter.cpp), then the text, as users
// type them and as the viewer's search box builds them (its typed text quoted, "*" appended).
void FilterSeeds() {
  // The \x escapes put single high bytes into the text, which do not form valid UTF-8. A hex
  // escape swallows every hex digit after it, so a digit or a letter from a to f right behind one
  // needs a split literal.
  const std::pair<int, std::string> texts[] = {
      {0, "Name='\xC8\xE2*'"},
      {4, "Name='it''s*'"},
      {1, "NAME like '%\xE2%' and COUNT > 2"},
      {5, "not (Flag = true or Price <= -1,25) and [Full name] is not null"},
      {6, "Day >= '01.02.2024' or When < '03.04.2022 10:11:12'"},
      {2, "wname = \"\xC8\xE2\xE0\" or Small <> 0 and Big < 5 or ID >= 7"},
      {0, "Raw = 'abcd' or Time = '01:00:00' or Cash > 1"},
      {4, "((Count = -5)) and Name not like 'A_' or Note = 1"},
      {0, "Count isnull or Name is null"},
  };
  int n = 0;
  // Names follow the position in the list, so a text added in the middle renames all the seeds
  // after it. New texts are best put at the end.
  for (const auto& [flags, text] : texts) Seed("fuzz_filter", "text" + std::to_string(++n), std::string(1, char(flags)) + text);
}
#endif

}  // namespace

// Returns 2 for a wrong command line, 1 when a generator raised an Exception and 0 on success.
// Seeds written before a failure stay on disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
    return 2;
  }
  gOut = argv[1];
  // The demo keys and tests are read from the source tree fixed at build time; only the output
  // folder comes from the command line.
  const fs::path source = QUOR_SOURCE_DIR;
  try {
    fuzz::UseJumpingTicks();
    // The generators that need scratch files share this folder and keep apart by name: seed.qdb,
    // h.qdb, tables and tables.qdb.
    fuzz::ScratchDir dir("seeds");
    ContainerSeeds(dir);
    HugeFileSeeds(dir);
    IniSeeds(source);
    FieldSeeds(source);
#if QUOR_FUZZ_HAVE_COMPRESS
    CompressSeeds();
#endif
#if QUOR_FUZZ_HAVE_TABLES
    TableSeeds(dir);
    ContainerTableSeeds(dir);
#endif
#if QUOR_FUZZ_HAVE_DATASET
    FilterSeeds();
#endif
  } catch (const Exception& e) {
    std::cerr << "fuzz_make_seeds: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}
