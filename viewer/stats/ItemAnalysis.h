// Item analysis of the answers to one test: how many answered each question right (difficulty),
// how well the question separates the strongest quarter of the pupils from the weakest
// (discrimination), and which wrong options drew the pupils.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "viewer/stats/AnswersText.h"

namespace quor::stats {

// One record of table Answers. Texts are ANSI.
struct TAnswersRecord {
  int32_t resultId = 0;     // record id of the result in table Test
  std::string testFile;     // the test's file name, e.g. "Дроби.tst"
  int questionCount = 0;    // questions the test asked
  std::string answersText;  // see AnswersText.h
  bool textRead = true;     // false: the reader was asked to skip this record's text
};

// A question answered right by at least this share of the pupils is marked as too easy, by at
// most kTooHardShare as too hard: such a question tells the teacher little about the class.
inline constexpr double kTooEasyShare = 0.9;
inline constexpr double kTooHardShare = 0.1;

struct TQuestionStats {
  int question = 0;
  int answered = 0;           // pupils who were asked the question
  int right = 0;
  double difficulty = 0;      // right / answered
  // Share right in the strongest quarter minus share right in the weakest, -1..1; NaN with
  // fewer than two pupils. A pupil of a quarter who was not asked the question counts as wrong.
  double discrimination = 0;
  std::map<std::string, int> wrongChoices;  // option -> how often it was chosen wrongly
  bool tooEasy = false;
  bool tooHard = false;
};

struct TTestItems {
  std::string testFile;
  int pupils = 0;          // records whose answers were read
  int unreadable = 0;      // records whose answers text was damaged (left out)
  // Pupils in each of the strongest and weakest quarters: a quarter of the pupils rounded down,
  // at least one; 0 with fewer than two pupils.
  int quarterSize = 0;
  std::vector<TQuestionStats> questions;  // in question number order
};

// Analysis of every test file met in `records`, in ascending byte order of the file name. Pupils are ranked by their count of right
// answers; equal counts are ranked by result record id so the quarters do not depend on the
// order the records come in.
// Records whose text was not read are left out.
std::vector<TTestItems> ComputeItemAnalysis(const std::vector<TAnswersRecord>& records);

}  // namespace quor::stats
