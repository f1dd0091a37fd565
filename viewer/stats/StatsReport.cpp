/*
 * Lays out computed statistics as a text report, section by section, without recomputing any of
 * them. Text taken from the records is converted from ANSI on its way in, while the headings and
 * the selection text are joined as they are. Cells are padded by character count, and numbers pass
 * through shared formatters that turn NaN into a dash, so figures without a value need no special
 * case in most tables.
 */
#include "viewer/stats/StatsReport.h"

#include <cmath>
#include <cstdio>

#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"

namespace quor::stats {

namespace {

const char* const kDash = "\xE2\x80\x94";  // "—"

// Characters, not bytes, of UTF-8 text: column widths are counted as the eye sees them.
size_t Width(const std::string& utf8) {
  // Bytes of the form 10xxxxxx continue a character and are skipped: "Класс" takes 10 bytes and
  // counts as 5.
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Pads only: text wider than `w` comes back whole. The comparison comes first because the unsigned
// subtraction would otherwise wrap round.
std::string Left(const std::string& s, size_t w) { return s + std::string(w > Width(s) ? w - Width(s) : 0, ' '); }
std::string Right(const std::string& s, size_t w) { return std::string(w > Width(s) ? w - Width(s) : 0, ' ') + s; }

std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

std::string MarkTable(const TMarkSummary& m) {
  std::string s = "  " + Left("Оценка", 8) + Right("Кол-во", 8) + Right("Доля", 10) + "\n";
  for (int mark = kMaxMark; mark >= kMinMark; --mark) {
    // Share gives 0 when nothing is marked, so the dash is chosen here; otherwise the table would
    // show a real-looking 0.
    s += "  " + Left(std::to_string(mark), 8) + Right(std::to_string(m.Count(mark)), 8) +
         Right(m.marked ? PercentText(m.Share(mark)) : kDash, 10);
    // A full bar is 40 signs: a share of 0.25 draws 10, and one below 0.0125 rounds to none.
    if (m.Count(mark)) s += "  " + std::string(static_cast<size_t>(std::lround(m.Share(mark) * 40)), '#');
    s += "\n";
  }
  return s;
}

std::string GroupTable(const char* title, const char* keyTitle, const std::vector<TGroupStats>& groups) {
  if (groups.empty()) return std::string();
  size_t keyWidth = Width(keyTitle);
  for (const TGroupStats& g : groups) keyWidth = std::max(keyWidth, Width(U(g.key)));
  // The column fits the widest key up to 40 characters, plus a gap of 2. A longer key is not cut
  // and pushes its own row's figures to the right.
  keyWidth = std::min<size_t>(keyWidth, 40) + 2;
  std::string s = std::string("\n") + title + "\n  " + Left(keyTitle, keyWidth) + Right("Кол-во", 8) +
                  Right("Средняя", 9) + Right("«5»", 6) + Right("«4»", 6) + Right("«3»", 6) + Right("«2»", 6) + "\n";
  for (const TGroupStats& g : groups) {
    // Records with a blank class or title form a group with an empty key, which gets a visible
    // name here.
    const std::string key = g.key.empty() ? std::string("(не указан)") : U(g.key);
    s += "  " + Left(key, keyWidth) + Right(std::to_string(g.marks.results), 8) +
         Right(DecimalText(g.marks.mean, 2), 9);
    for (int mark = kMaxMark; mark >= kMinMark; --mark) s += Right(std::to_string(g.marks.Count(mark)), 6);
    s += "\n";
  }
  return s;
}

std::string ItemsText(const TTestItems& t) {
  std::string s = "\nАнализ заданий: " + U(t.testFile) + " (учеников: " + std::to_string(t.pupils);
  // A quarter size of 0 means too few pupils to compare, and the phrase is dropped.
  if (t.quarterSize) s += ", в сильной и слабой четверти по " + std::to_string(t.quarterSize);
  s += ")\n";
  if (t.unreadable)
    s += "  Ответы " + std::to_string(t.unreadable) + " результатов повреждены и не учтены.\n";
  if (t.questions.empty()) return s + "  Ответов на вопросы нет.\n";
  s += "  " + Left("Вопрос", 8) + Right("Верно", 10) + Right("Доля", 9) + Right("Различение", 12) + "  Неверные ответы\n";
  for (const TQuestionStats& q : t.questions) {
    std::string wrong;
    // Options come in the map's key order, not by how often they were chosen. An empty option is
    // shown as no answer given.
    for (const auto& [choice, n] : q.wrongChoices)
      wrong += (wrong.empty() ? "" : ", ") + (choice.empty() ? std::string("без ответа") : U(choice)) + ": " +
               std::to_string(n);
    if (wrong.empty()) wrong = kDash;
    s += "  " + Left(std::to_string(q.question), 8) +
         Right(std::to_string(q.right) + " из " + std::to_string(q.answered), 10) + Right(PercentText(q.difficulty), 9) +
         Right(DecimalText(q.discrimination, 2), 12) + "  " + wrong;
    if (q.tooEasy) s += "  [почти все ответили верно]";
    if (q.tooHard) s += "  [почти никто не ответил верно]";
    s += "\n";
  }
  return s;
}

}  // namespace

std::string DecimalText(double value, int decimals) {
  if (std::isnan(value)) return kDash;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // The point is replaced by the separator from the format settings, so with a comma 3.83 becomes
  // "3,83".
  for (char& c : s)
    if (c == '.') c = FormatSettings().DecimalSeparator;
  return s;
}

std::string PercentText(double share) {
  // Tested before the percent sign is added, so a missing share is a bare dash and not a dash with
  // a sign.
  if (std::isnan(share)) return kDash;
  return DecimalText(share * 100, 1) + " %";
}

std::string FormatReport(const TReportData& d) {
  const TResultStats& st = d.stats;
  std::string s;
  if (!d.selection.empty()) s += d.selection + "\n\n";
  s += "Результатов: " + std::to_string(st.all.results) + "\n";
  // With no records the tables would hold only zeros and dashes, so the report ends at the count.
  if (st.all.results == 0) return s;
  // A median of whole marks is a whole or a half, so one decimal shows it exactly.
  s += "С оценкой: " + std::to_string(st.all.marked) + "; средняя оценка " + DecimalText(st.all.mean, 2) +
       ", медиана " + DecimalText(st.all.median, 1) + "\n\n";
  s += MarkTable(st.all);
  s += "\nДоля верных ответов (по " + std::to_string(st.shareCounted) + " результатам): в среднем " +
       PercentText(st.meanShare) + "\n  (в полосу входит её нижняя граница, в последнюю и 100 %)\n";
  for (int b = 0; b < kShareBuckets; ++b) {
    // For b = 3 the limits are 30 and 40; they follow kShareBuckets, as the counting in
    // ShareBucket does.
    const int lo = b * 100 / kShareBuckets, hi = (b + 1) * 100 / kShareBuckets;
    const int n = st.shareBuckets[static_cast<size_t>(b)];
    std::string line = "  " + Left(std::to_string(lo) + "–" + std::to_string(hi) + " %", 12) + Right(std::to_string(n), 6);
    // The bar is scaled to the records with a share, not to the fullest bucket: 5 of 20 draws 10
    // signs.
    if (n && st.shareCounted) line += "  " + std::string(static_cast<size_t>(std::lround(40.0 * n / st.shareCounted)), '#');
    s += line + "\n";
  }
  s += GroupTable("По классам:", "Класс", st.byClass);
  s += GroupTable("По тестам:", "Тест", st.byTest);
  // Ends the report here, so `items` and `resultsWithoutAnswers` matter only when the table
  // exists.
  if (!d.answersTable) {
    s += "\nВ базе нет таблицы Answers: ответы учеников не сохранялись, анализ заданий недоступен.\n";
    return s;
  }
  if (d.resultsWithoutAnswers)
    s += "\nБез сохранённых ответов: " + std::to_string(d.resultsWithoutAnswers) + " из " +
         std::to_string(st.all.results) + " результатов (в анализ заданий не вошли).\n";
  for (const TTestItems& t : d.items) s += ItemsText(t);
  return s;
}

}  // namespace quor::stats
