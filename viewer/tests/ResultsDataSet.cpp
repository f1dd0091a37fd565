/*
 * Holds test result records in memory and narrows them by one parsed condition. Switching the
 * filter on while the table is open sends the filter text through Parse, which leaves a field name
 * and a value in two members; the record callback set in the constructor then compares each record
 * with that pair. Fill converts its texts from UTF-8 to ANSI.
 */
#include "viewer/tests/ResultsDataSet.h"

#include <cctype>

#include "platform/rtl/Exceptions.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"

namespace quor::testing {

TResultsDataSet::TResultsDataSet(TFieldType classType) {
  // The order of these definitions must match the value list in Fill, which is positional. Only a
  // text CLASS has a length; other types pass 0.
  DefineField("CLASS", classType, classType == ftString ? 10 : 0);
  DefineField("NAME", ftString, 60);
  DefineField("TEST", ftString, 60);
  DefineField("SUBJECT", ftString, 40);
  DefineField("TOPIC", ftString, 60);
  DefineField("COUNT", ftString, 5);
  DefineField("TRUE_COUNT", ftInteger);
  DefineField("ESTIMATION", ftString, 30);
  DefineField("DATE", ftString, 10);
  OnFilterRecord = [this](TDataSet&, bool& accept) {
    if (fieldName_.empty()) return;
    TField* field = FieldByName(fieldName_);
    // An empty value stands for NULL, whatever the field's type.
    if (value_.empty()) accept = field->IsNull() || field->AsString().empty();
    else if (field->DataType() == ftString) accept = field->AsString().starts_with(value_);
    else accept = field->AsInteger() == StrToInt(value_);
  };
}

void TResultsDataSet::Fill(const std::vector<TResultRow>& rows) {
  const bool wasActive = Active();
  Open();
  // For a whole-number CLASS, std::stoi reads the leading digits, so "10Б" is stored as 10; a text
  // without leading digits throws.
  const bool textClass = FieldByName("CLASS")->DataType() == ftString;
  for (const TResultRow& r : rows) {
    // A whole-number CLASS keeps the class number alone.
    AppendRecord({textClass ? TVariant(Utf8ToAnsi(r.cls)) : TVariant(std::stoi(r.cls)), TVariant(Utf8ToAnsi(r.name)), TVariant(Utf8ToAnsi(r.test)),
                  TVariant(Utf8ToAnsi(r.subject)), TVariant(Utf8ToAnsi(r.topic)), TVariant(r.count),
                  TVariant(r.trueCount), TVariant(Utf8ToAnsi(r.estimation)), TVariant(r.date)});
  }
  if (wasActive) First();
  else Close();
}

void TResultsDataSet::SetFiltered(bool value) {
  // Closed, the flag is only stored; open, the filter is read anew each time it is switched on.
  if (value && Active()) {
    ++FilterReads;
    try {
      Parse(Filter());
    } catch (...) {
      // With the name cleared, the callback returns before touching accept, so the previous
      // condition stops applying.
      fieldName_.clear();
      StoreFiltered(true);
      throw;
    }
  }
  TVectorDataSet::SetFiltered(value);
}

void TResultsDataSet::Parse(const std::string& text) {
  size_t p = 0;
  while (p < text.size() && (std::isalnum(static_cast<unsigned char>(text[p])) || text[p] == '_')) ++p;
  // The length check comes first so that text[p + 1] is never read past the end.
  if (p == 0 || p + 1 >= text.size() || text[p] != '=' || text[p + 1] != '\'') {
    throw Exception("Unsupported test filter " + text);
  }
  TField* field = FieldByName(text.substr(0, p));
  std::string v;
  size_t i = p + 2;
  for (;; ++i) {
    if (i >= text.size()) throw Exception("Unterminated string " + text.substr(p + 1));
    if (text[i] == '\'') {
      // A doubled quote is one literal quote: TEST='O''Neil*' gives O'Neil after the star is
      // dropped below.
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        v += '\'';
        ++i;
        continue;
      }
      break;
    }
    v += text[i];
  }
  if (i + 1 != text.size()) throw Exception("End of line expected, but \"" + text.substr(i + 1) + "\" found");
  if (!v.empty() && v.back() == '*') v.pop_back();
  // A value the field's type cannot take fails here, before anything is applied.
  if (field->DataType() != ftString && !v.empty()) StrToInt(v);
  // Both members are assigned after the last possible throw from parsing, so they always describe
  // the same filter.
  fieldName_ = field->FieldName();
  value_ = v;
}

}  // namespace quor::testing
