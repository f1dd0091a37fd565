/*
 * Builds the CSV text of a dataset in memory and, as a separate step, puts finished bytes on disk.
 * CsvOfDataSet settles the columns once, then walks the records; the columns point at the
 * dataset's own fields, so each cell shows the record the walk stands on. Every value takes the
 * same path: ColumnText yields ANSI text, U turns it into UTF-8 and CsvCell quotes it last.
 * WriteFileReplacing knows nothing of CSV and takes whatever bytes it is given.
 */
#include "viewer/stats/CsvExport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/dataset/QuorDataset.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"
#include "viewer/stats/ResultStats.h"
#include "viewer/stats/StatsSource.h"

namespace quor::stats {

namespace {

std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

// Quotes a cell only when it holds the separator, a quote or a line break, or when a blank at
// either end could be lost. Inner quotes are doubled, so a"b becomes "a""b". The closing '\0' in
// the list merely ends it as a C string.
std::string CsvCell(const std::string& v, char separator) {
  const char special[] = {separator, '"', '\r', '\n', '\0'};
  if (v.find_first_of(special) == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' ')))
    return v;
  std::string q = "\"";
  for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Texts typed by pupils must not turn into formulas when the teacher opens the file: a text
// beginning with a formula character is written after an apostrophe, which spreadsheets show as
// plain text.
std::string DefuseFormula(const std::string& v) {
  if (!v.empty() && (v.front() == '=' || v.front() == '+' || v.front() == '-' || v.front() == '@' ||
                     v.front() == '\t' || v.front() == '\r'))
    return "'" + v;
  return v;
}

bool IsTextField(TFieldType t) {
  return t == ftString || t == ftWideString || t == ftMemo || t == ftFmtMemo;
}

// One field can give several columns, each with its own kind. The field pointer is borrowed from
// the dataset and must not outlive it.
struct TExportColumn {
  std::string title;  // ANSI
  TField* field;
  enum Kind { Value, Mark, IsoDate } kind;
};

std::string IsoDate(TDateTime d, bool withTime) {
  int y, m, day;
  DecodeDate(d, y, m, day);
  char buf[40];
  if (!withTime) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
  } else {
    int h, n, sec, ms;
    DecodeTime(d, h, n, sec, ms);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, day, h, n, sec);
  }
  return buf;
}

// A date text as the workstation wrote it, in ISO 8601; a text that is no date stays empty so a
// spreadsheet does not sort it among the dates.
std::string IsoDateOfText(const std::string& text) {
  const std::string t = TrimBlanks(text);
  // A text already in ISO shape is returned unchanged, but only if its numbers make a real date;
  // otherwise it still gets its chance under the FormatSettings date format below.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    TDateTime d;
    int y = 0, m = 0, day = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d", &y, &m, &day) == 3 && TryEncodeDate(y, m, day, d)) return t;
  }
  TDateTime d;
  if (t.empty() || !TryStrToDate(t, d, FormatSettings())) return std::string();
  return IsoDate(d, false);
}

std::string ColumnText(const TExportColumn& c) {
  TField* f = c.field;
  switch (c.kind) {
    case TExportColumn::Mark: {
      const int m = MarkOf(f->AsString());
      // A mark of 0 means no number was found, so the cell stays empty and does not pull down an
      // average.
      return m ? std::to_string(m) : std::string();
    }
    case TExportColumn::IsoDate:
      if (f->IsNull()) return std::string();
      if (IsTextField(f->DataType())) return IsoDateOfText(f->AsString());
      return IsoDate(f->AsDateTime(), f->DataType() == ftDateTime);
    case TExportColumn::Value: break;
  }
  if (f->IsNull()) return std::string();
  if (f->DataType() == ftFloat || f->DataType() == ftCurrency)
    return ShortestFloatText(f->AsFloat(), FormatSettings().DecimalSeparator);
  return IsTextField(f->DataType()) ? DefuseFormula(f->AsString()) : f->AsString();
}

std::vector<TExportColumn> Columns(TDataSet& ds, const TCsvOptions& o) {
  // A table's own fields are numbered first; those after them are the engine's (the record id).
  int dataFields = ds.FieldCount();
  // With 8 field headers, for example, a field numbered 9 is the engine's own and the loop below
  // skips it.
  if (auto* table = dynamic_cast<TQuorDataset*>(&ds); table && table->DataManager())
    dataFields = static_cast<int>(table->DataManager()->FieldHeaders().size());
  const auto title = [&](const std::string& name) { return o.russianTitles ? RussianColumnTitle(name) : name; };
  std::vector<TExportColumn> columns;
  bool haveMark = false;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField* f = ds.Fields(i);
    if (f->FieldKind() != fkData || f->FieldNo() < 1 || f->FieldNo() > dataFields) continue;
    columns.push_back({title(f->FieldName()), f, TExportColumn::Value});
    if (o.mark && AnsiSameText(f->FieldName(), "ESTIMATION")) {
      columns.push_back({o.russianTitles ? Utf8ToAnsi("Оценка (число)") : std::string("MARK"), f, TExportColumn::Mark});
      haveMark = true;
    }
    // A typed date field counts under any name, a text field only when it is called DATE.
    const bool dateLike = f->DataType() == ftDate || f->DataType() == ftDateTime ||
                          (IsTextField(f->DataType()) && AnsiSameText(f->FieldName(), "DATE"));
    if (o.isoDates && dateLike)
      columns.push_back({title(f->FieldName()) + (o.russianTitles ? " (ISO)" : "_ISO"), f, TExportColumn::IsoDate});
  }
  // Raised before any record is read, so a caller who asked for marks never gets a file without
  // them.
  if (o.mark && !haveMark) throw ENoMarkField();
  return columns;
}

}  // namespace

// Gives the shortest digits that read back as the same double. The exponent loses its plus sign
// and leading zeros: with a decimal comma, 1.5e+20 becomes 1,5E20 and 1e-07 becomes 1E-7.
std::string ShortestFloatText(double v, char decimalSeparator) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string raw(buf, ec == std::errc() ? end : buf);
  std::string out;
  const size_t e = raw.find('e');
  out = raw.substr(0, e);
  for (char& c : out)
    if (c == '.') c = decimalSeparator;
  if (e != std::string::npos) {
    std::string exp = raw.substr(e + 1);
    bool negative = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      negative = exp[0] == '-';
      exp.erase(0, 1);
    }
    // The min keeps one digit when the exponent is all zeros, where find_first_not_of returns
    // npos.
    exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
    out += std::string("E") + (negative ? "-" : "") + exp;
  }
  return out;
}

std::string RussianColumnTitle(const std::string& field) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"CLASS", "Класс"},      {"NAME", "Ф.И.О."},       {"TEST", "Тест"},          {"SUBJECT", "Предмет"},
      {"TOPIC", "Тема"},       {"COUNT", "Вопросов"},    {"TRUE_COUNT", "Ответов"}, {"ESTIMATION", "Оценка"},
      {"DATE", "Дата"},        {"RESULT_ID", "Результат"}, {"TEST_FILE", "Файл теста"}, {"ANSWERS", "Ответы"},
  };
  for (const auto& [name, title] : kTitles)
    if (AnsiSameText(field, name)) return Utf8ToAnsi(title);
  return field;
}

// A closed dataset gives just the byte-order mark and no records; an open one without records
// still gets its title line. The record count leaves the title line out.
TCsvText CsvOfDataSet(TDataSet& records, const TCsvOptions& options) {
  TCsvText out;
  out.text = "\xEF\xBB\xBF";  // the byte-order mark tells spreadsheets the text is UTF-8
  if (!records.Active()) return out;
  const std::vector<TExportColumn> columns = Columns(records, options);
  const char sep = options.separator;
  std::string line;
  for (size_t i = 0; i < columns.size(); ++i)
    line += (i ? std::string(1, sep) : std::string()) + CsvCell(U(columns[i].title), sep);
  out.text += line + "\r\n";
  WalkRecords(records, [&] {
    line.clear();
    // Quoting comes after the conversion and works byte by byte, which is sound for an ASCII
    // separator because UTF-8 never uses ASCII bytes inside a longer character.
    for (size_t i = 0; i < columns.size(); ++i)
      line += (i ? std::string(1, sep) : std::string()) + CsvCell(U(ColumnText(columns[i])), sep);
    out.text += line + "\r\n";
    ++out.records;
  });
  return out;
}

// Writes a ".part" file beside the target and renames it over the target only when complete, so a
// failed write leaves the earlier file as it was. Using the same folder keeps the rename within
// one file system.
bool WriteFileReplacing(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path temp = target.parent_path() / (target.filename().string() + ".part");
  std::error_code ec;
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so an error such as a full disk may show only now; the stream is
    // therefore tested after it.
    f.close();
    if (!f) {
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace quor::stats
