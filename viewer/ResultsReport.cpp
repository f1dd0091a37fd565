/*
 * Turns a filled TResultsReport into the bytes of an A4 PDF. RenderResultsReport runs Lay twice
 * over a new TPages: first without a painter, to learn the page count, then with one, to draw.
 * Paragraph, Heading, Table and Charts all work the same way: they measure in the writer's pixels,
 * ask TPages for room, draw only if there is a painter, and advance either way. Both passes
 * therefore break pages at the same places, which the footer's total relies on. The text functions
 * at the end are shared with the statistics window.
 */
#include "viewer/ResultsReport.h"

#include <QBuffer>
#include <QChart>
#include <QCoreApplication>
#include <QFont>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTextOption>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "platform/rtl/Strings.h"
#include "viewer/stats/StatsReport.h"

namespace quor {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// The engine's strings are ANSI and go through UTF-8 on their way to Qt; FromUtf8 is for texts
// that are UTF-8 already.
QString FromAnsi(const std::string& ansi) { return QString::fromStdString(AnsiToUtf8(ansi)); }
QString FromUtf8(const std::string& utf8) { return QString::fromStdString(utf8); }

// Device pixels of the PDF writer; fine enough that text metrics do not round visibly.
constexpr int kDpi = 300;
// Millimetres to device pixels: 25.4 mm is one inch, so Mm(25.4) is 300 and Mm(9) about 106.
double Mm(double mm) { return mm * kDpi / 25.4; }

QFont Face(double points, bool bold = false) {
  QFont f(QStringLiteral("Liberation Sans"));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

const QColor kRule(140, 140, 140);
const QColor kHeaderFill(232, 232, 232);
const QColor kMarkedFill(255, 236, 179);  // the statistics window's colour for marked questions

// A text laid out for one width. Measuring and drawing use the same layout, so a row is exactly
// as tall as measured; a word longer than the width is broken rather than overflowing its cell.
class TBlock {
 public:
  // The whole layout is done here; Height and Draw only use its result. The device is passed so
  // that point sizes are measured at the writer's resolution and not the screen's.
  TBlock(const QString& text, const QFont& font, double width, const QPaintDevice* device,
         Qt::Alignment align = Qt::AlignLeft)
      : layout_(text, font, device) {
    QTextOption option(align);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.beginLayout();
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
      // The width must be set before the height is read, since it decides how much text the line
      // takes. Lines are stacked from 0: three lines of 40 pixels stand at 0, 40 and 80 and leave
      // height_ at 120.
      line.setLineWidth(width);
      line.setPosition(QPointF(0, height_));
      height_ += line.height();
    }
    layout_.endLayout();
  }
  double Height() const { return height_; }
  // A null painter is accepted and draws nothing, so Heading can call this in the counting pass
  // without a test of its own.
  void Draw(QPainter* p, QPointF at) const {
    if (p) layout_.draw(p, at);
  }

 private:
  QTextLayout layout_;
  double height_ = 0;
};

// The pages of the document and the place on the current one. Without a painter it only
// counts, which is how the footer learns the number of pages before anything is drawn.
class TPages {
 public:
  TPages(QPdfWriter& writer, QPainter* painter, int totalPages, QString footer)
      : writer_(writer), p_(painter), total_(totalPages), footer_(std::move(footer)) {
    // Only the size of the printable area is used; all drawing positions count from its top left
    // corner. The writer must have its page layout set by now, and its resolution must be kDpi, or
    // these pixels would not be the writer's.
    const QRect paint = writer.pageLayout().paintRectPixels(kDpi);
    width_ = paint.width();
    height_ = paint.height();
    bottom_ = height_ - Mm(9);  // the footer's band
  }

  const QPaintDevice* Device() const { return &writer_; }
  QPainter* P() const { return p_; }
  double Width() const { return width_; }
  double Y() const { return y_; }
  bool Fits(double h) const { return y_ + h <= bottom_; }
  // A new page unless `h` still fits here; a page that is still empty takes anything.
  void Need(double h) {
    if (!Fits(h) && y_ > 0) NewPage();
  }
  // The footer goes first because a page cannot be drawn on once the next one has begun, and
  // because page_ must still hold the number of the page being left.
  void NewPage() {
    Footer();
    if (p_) writer_.newPage();
    ++page_;
    y_ = 0;
  }
  // May move past bottom_, for instance by the gap after a paragraph; the next Need or Fits then
  // finds no room and a new page starts.
  void Advance(double h) { y_ += h; }
  // NewPage gives a footer only to the pages it leaves, so the last page gets its own here. Call
  // it once, after everything is laid out.
  void Finish() { Footer(); }
  int Pages() const { return page_; }

 private:
  void Footer() {
    // The counting pass stops here, so its total_ of 0 is never printed.
    if (!p_) return;
    const QFont f = Face(8);
    const double top = height_ - Mm(5);
    p_->setPen(kRule);
    p_->drawLine(QPointF(0, top - Mm(1.5)), QPointF(width_, top - Mm(1.5)));
    TBlock left(footer_, f, width_ * 0.7, &writer_);
    TBlock right(U("Страница ") + QString::number(page_) + U(" из ") + QString::number(total_), f, width_ * 0.3,
                 &writer_, Qt::AlignRight);
    p_->setPen(Qt::black);
    left.Draw(p_, QPointF(0, top));
    right.Draw(p_, QPointF(width_ * 0.7, top));
  }

  QPdfWriter& writer_;
  // Not owned; null while the pages are only counted.
  QPainter* p_;
  int total_;
  QString footer_;
  double width_ = 0, height_ = 0, bottom_ = 0;
  double y_ = 0;
  // Counts from 1, so Pages() is right even if NewPage was never called.
  int page_ = 1;
};

void Paragraph(TPages& pg, const QString& text, const QFont& font, double after = Mm(1.5)) {
  // An empty text takes no room at all, not even the gap after it.
  if (text.isEmpty()) return;
  TBlock b(text, font, pg.Width(), pg.Device());
  // A paragraph is never split between pages. The gap is left out of the request, so a text that
  // just fits stays on the page.
  pg.Need(b.Height());
  if (QPainter* p = pg.P()) {
    p->setPen(Qt::black);
    b.Draw(p, QPointF(0, pg.Y()));
  }
  pg.Advance(b.Height() + after);
}

// A heading stays on the page of what follows it: `keep` is the room that must be left below.
void Heading(TPages& pg, const QString& text, double keep = Mm(25)) {
  const QFont f = Face(12, true);
  TBlock b(text, f, pg.Width(), pg.Device());
  // The gap comes before the request for room: if the heading moves to a new page, y_ starts at 0
  // again and the gap is not carried to the top.
  pg.Advance(Mm(3));
  // With a heading 5 mm high and the usual 25 mm to keep, 30 mm must be free; at 28 mm the heading
  // goes to the next page.
  pg.Need(b.Height() + keep);
  b.Draw(pg.P(), QPointF(0, pg.Y()));
  pg.Advance(b.Height() + Mm(1.5));
}

// The number of columns is that of `widths`. Headers, aligns, rows and marked may be shorter: a
// missing cell is blank, a missing alignment is left, a missing mark means no colour.
struct TTable {
  QStringList headers;
  std::vector<double> widths;  // shares of the table's width
  std::vector<Qt::Alignment> aligns;
  std::vector<QStringList> rows;
  std::vector<bool> marked;  // rows drawn on the marked colour
  double share = 1.0;        // of the page's width
};

// A table whose header comes again at the top of every page it runs onto.
void Table(TPages& pg, const TTable& t) {
  const double pad = Mm(1.1);
  const double total = pg.Width() * t.share;
  // The widths need not add up to anything particular. GroupTable's add up to 92, so its first
  // column, 40, gets 40/92 of the table, about 43 %.
  const double widthSum = std::accumulate(t.widths.begin(), t.widths.end(), 0.0);
  // x[c] is the left edge of column c and w[c] its width; x ends with one extra entry, the right
  // edge of the table.
  std::vector<double> x{0}, w;
  for (double share : t.widths) {
    w.push_back(total * share / widthSum);
    x.push_back(x.back() + w.back());
  }
  using TRow = std::vector<std::unique_ptr<TBlock>>;
  // Lays out one cell for each column and returns, through `height`, the tallest of them plus the
  // padding above and below. Nothing is drawn, so the caller can still choose the page.
  auto layRow = [&](const QStringList& cells, const QFont& font, double& height) {
    TRow row;
    height = 0;
    for (size_t c = 0; c < w.size(); ++c) {
      const QString text = c < static_cast<size_t>(cells.size()) ? cells[static_cast<qsizetype>(c)] : QString();
      // Held by pointer because a QTextLayout cannot be copied or moved into a vector.
      row.push_back(std::make_unique<TBlock>(text, font, w[c] - 2 * pad, pg.Device(),
                                             c < t.aligns.size() ? t.aligns[c] : Qt::AlignLeft));
      height = std::max(height, row.back()->Height());
    }
    height += 2 * pad;
    return row;
  };
  // Fill, grid, then text, so that the fill covers neither. The advance stands outside the
  // painter's test: the counting pass must move down just as far.
  auto drawRow = [&](const TRow& row, double height, const QColor* fill) {
    if (QPainter* p = pg.P()) {
      const double y = pg.Y();
      if (fill) p->fillRect(QRectF(0, y, total, height), *fill);
      p->setPen(QPen(kRule, Mm(0.15)));
      p->setBrush(Qt::NoBrush);
      for (size_t c = 0; c < w.size(); ++c) p->drawRect(QRectF(x[c], y, w[c], height));
      p->setPen(Qt::black);
      for (size_t c = 0; c < w.size(); ++c) row[c]->Draw(p, QPointF(x[c] + pad, y + pad));
    }
    pg.Advance(height);
  };
  double headerHeight = 0;
  const TRow header = layRow(t.headers, Face(8.5, true), headerHeight);
  const QFont body = Face(8.5);
  bool headerDrawn = false;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    double h = 0;
    const TRow row = layRow(t.rows[r], body, h);
    // The first row asks for room together with the header, so a header is never left alone at the
    // foot of a page. Later rows that do not fit start a new page and draw the header again.
    if (!headerDrawn || !pg.Fits(h)) {
      if (headerDrawn) pg.NewPage();
      else pg.Need(headerHeight + h);
      drawRow(header, headerHeight, &kHeaderFill);
      headerDrawn = true;
    }
    drawRow(row, h, r < t.marked.size() && t.marked[r] ? &kMarkedFill : nullptr);
  }
  // A table without rows, such as an empty list of results, still shows its header.
  if (!headerDrawn) drawRow(header, headerHeight, &kHeaderFill);
  pg.Advance(Mm(2));
}

// The chart is laid out again at a size of the page's proportions, drawn, and given its size
// back, so the window that shows it is left as it was.
void RenderChart(QPainter* p, QChart* chart, const QRectF& target) {
  // A null chart, or one that is in no scene, leaves its place on the page blank.
  QGraphicsScene* scene = chart ? chart->scene() : nullptr;
  if (!scene) return;
  const QRectF old = chart->geometry();
  // The chart's fonts are sized for the screen: a narrower logical size prints them larger.
  const QSizeF logical(340, 340 * target.height() / target.width());
  auto layOut = [chart](const QRectF& r) {
    chart->setGeometry(r);
    // Delivers the chart's pending layout request now instead of when the event loop is next
    // reached; otherwise the scene could be rendered with its parts still at their old places.
    QCoreApplication::sendPostedEvents(chart, QEvent::LayoutRequest);
    if (QGraphicsLayout* l = chart->layout()) l->activate();
  };
  layOut(QRectF(old.topLeft(), logical));
  scene->render(p, target, QRectF(old.topLeft(), logical), Qt::IgnoreAspectRatio);
  layOut(old);
}

void Charts(TPages& pg, const std::vector<QChart*>& charts) {
  if (charts.empty()) return;
  const double gap = Mm(4);
  const double n = static_cast<double>(charts.size());
  // Two charts on a page 180 mm wide get (180 - 4) / 2 = 88 mm each. At 58 mm high, RenderChart
  // then lays each out at 340 by about 224.
  const double w = (pg.Width() - gap * (n - 1)) / n;
  const double h = Mm(58);
  pg.Need(h);
  if (QPainter* p = pg.P())
    for (size_t i = 0; i < charts.size(); ++i)
      RenderChart(p, charts[i], QRectF(static_cast<double>(i) * (w + gap), pg.Y(), w, h));
  pg.Advance(h + Mm(2));
}

QString MarkName(int mark) { return U("«") + QString::number(mark) + U("»"); }

TTable GroupTable(const QString& keyTitle, const std::vector<stats::TGroupStats>& groups) {
  TTable t;
  t.headers = {keyTitle, U("Кол-во"), U("Средняя"), U("«5»"), U("«4»"), U("«3»"), U("«2»")};
  t.widths = {40, 10, 10, 8, 8, 8, 8};
  t.aligns = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight,
              Qt::AlignRight};
  for (const stats::TGroupStats& g : groups) {
    QStringList row{g.key.empty() ? U("(не указан)") : FromAnsi(g.key), QString::number(g.marks.results),
                    FromUtf8(stats::DecimalText(g.marks.mean, 2))};
    // The marks must be appended in the order of the headers above, from the highest down.
    for (int mark = stats::kMaxMark; mark >= stats::kMinMark; --mark) row << QString::number(g.marks.Count(mark));
    t.rows.push_back(row);
  }
  return t;
}

// Runs once for each pass and must make the same calls in both: anything that depended on the
// painter here could shift the page breaks and make the printed total wrong.
void Lay(TPages& pg, const TResultsReport& r) {
  Paragraph(pg, r.title, Face(16, true), Mm(3));
  for (const auto& [label, value] : r.chosen) Paragraph(pg, label + U(": ") + value, Face(10), Mm(0.8));

  Heading(pg, U("Статистика"));
  Paragraph(pg, r.summary, Face(10), Mm(2));
  const stats::TMarkSummary& m = r.stats.all;
  TTable marks;
  marks.headers = {U("Оценка"), U("Результатов"), U("Доля")};
  marks.widths = {12, 12, 12};
  marks.aligns = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight};
  marks.share = 0.45;
  for (int mark = stats::kMaxMark; mark >= stats::kMinMark; --mark)
    marks.rows.push_back({MarkName(mark), QString::number(m.Count(mark)),
                          m.marked ? FromUtf8(stats::PercentText(m.Share(mark))) : QString()});
  // Of 30 results with 28 marked, this row shows the other 2; it is left out when every result has
  // a mark.
  if (m.results > m.marked) marks.rows.push_back({U("без оценки"), QString::number(m.results - m.marked), QString()});
  Table(pg, marks);
  Charts(pg, r.charts);
  // One class or one test is the summary above; a table of one row would only repeat it.
  if (r.stats.byClass.size() > 1) {
    Heading(pg, U("По классам"));
    Table(pg, GroupTable(U("Класс"), r.stats.byClass));
  }
  if (r.stats.byTest.size() > 1) {
    Heading(pg, U("По тестам"));
    Table(pg, GroupTable(U("Тест"), r.stats.byTest));
  }

  Heading(pg, r.itemsHeading);
  Paragraph(pg, r.itemsNote, Face(9.5), Mm(2));
  // Without an analysis the heading and the note stand alone, and the note tells why.
  if (r.items && !r.items->questions.empty()) {
    TTable t;
    t.headers = {U("Вопрос"), U("Верно"), U("Доля верных"), U("Различение"), U("Неверные ответы")};
    t.widths = {9, 11, 12, 12, 56};
    t.aligns = {Qt::AlignRight, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight, Qt::AlignLeft};
    bool anyMarked = false;
    for (const stats::TQuestionStats& q : r.items->questions) {
      QString wrong = WrongChoicesText(q);
      if (const QString flag = QuestionFlagText(q); !flag.isEmpty()) wrong += (wrong.isEmpty() ? "" : "; ") + flag;
      t.rows.push_back({QString::number(q.question), QString::number(q.right) + U(" из ") + QString::number(q.answered),
                        FromUtf8(stats::PercentText(q.difficulty)), FromUtf8(stats::DecimalText(q.discrimination, 2)),
                        wrong});
      // One entry for each row pushed, since Table matches marks to rows by index.
      t.marked.push_back(q.tooEasy || q.tooHard);
      anyMarked = anyMarked || q.tooEasy || q.tooHard;
    }
    Table(pg, t);
    if (anyMarked)
      Paragraph(pg, U("Выделены вопросы, на которые почти все ответили верно или почти никто: о знаниях класса они "
                      "говорят мало."),
                Face(8.5));
  }

  Heading(pg, U("Список результатов (") + QString::number(r.results.size()) + ")");
  TTable list;
  list.headers = {U("№"), U("Класс"), U("Ф.И.О."), U("Тест"), U("Верных"), U("Оценка"), U("Дата")};
  list.widths = {5, 7, 27, 19, 9, 22, 11};
  list.aligns = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignRight, Qt::AlignLeft,
                 Qt::AlignLeft};
  int n = 0;
  // Keeps the order in which the results were collected and numbers them from 1. simplified()
  // turns line breaks and runs of blanks in a mark into single spaces.
  for (const TReportedResult& res : r.results)
    list.rows.push_back({QString::number(++n), res.klass, res.name, res.test, res.answers, res.mark.simplified(), res.date});
  Table(pg, list);
}

}  // namespace

QString WrongChoicesText(const stats::TQuestionStats& q) {
  QString wrong;
  for (const auto& [choice, n] : q.wrongChoices)
    wrong += (wrong.isEmpty() ? "" : ", ") + (choice.empty() ? U("без ответа") : FromAnsi(choice)) + ": " +
             QString::number(n);
  return wrong;
}

QString QuestionFlagText(const stats::TQuestionStats& q) {
  // tooEasy is tested first, so a question with both flags gets only this text.
  if (q.tooEasy) return U("почти все ответили верно");
  if (q.tooHard) return U("почти никто не ответил верно");
  return QString();
}

QString ItemsNoteText(const stats::TTestItems& t) {
  QString note = U("Учеников: ") + QString::number(t.pupils);
  // A quarterSize of 0 leaves out the explanation of the discrimination figure.
  if (t.quarterSize)
    note += U("; различение: доля верных в сильной четверти минус в слабой (по ") + QString::number(t.quarterSize) +
            U(" уч.)");
  if (t.unreadable) note += U("; повреждённых записей ответов: ") + QString::number(t.unreadable);
  return note;
}

TPdfDocument RenderResultsReport(const TResultsReport& report) {
  TPdfDocument doc;
  const QString footer = report.created.isEmpty() ? report.title : report.title + U(", составлен ") + report.created;
  int total = 0;
  // The first pass only counts the pages, for "Страница N из M".
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass starts from an empty array, so what is returned comes from the second pass alone.
    doc.bytes.clear();
    QBuffer buffer(&doc.bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 14, 15, 12),
                                     QPageLayout::Millimeter));
    writer.setResolution(kDpi);
    writer.setTitle(report.title);
    // Declared after the writer and the buffer, so it is destroyed before them, also when an
    // exception leaves the loop.
    std::unique_ptr<QPainter> painter;
    if (pass == 1) {
      painter = std::make_unique<QPainter>();
      if (!painter->begin(&writer)) throw std::runtime_error("the PDF writer did not start");
    }
    TPages pages(writer, painter.get(), total, footer);
    Lay(pages, report);
    pages.Finish();
    total = pages.Pages();
    // Ending the painter completes the PDF, which must happen while the writer and its buffer
    // still exist.
    if (painter) painter->end();
  }
  doc.pages = total;
  return doc;
}

}  // namespace quor
