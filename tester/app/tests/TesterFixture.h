// Shared set-up of the tester's GUI tests: one application object, a program folder with test
// files, scripted message boxes and a taskbar that records what was asked of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/forms/Application.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/tests/QStringPrint.h"
#include "platform/rtl/Strings.h"
#include "tester/app/MainForm.h"
#include "tester/app/ResultForm.h"

namespace quor::testing {

class RecordingTaskbar : public ITaskbar {
 public:
  void Hide() override { ++hides; }
  void Show() override { ++shows; }
  int hides = 0;
  int shows = 0;
};

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A plain-text stand-in for the encrypted fields: "enc:" followed by the plain text, "%20" for
// a blank the INI reader would otherwise trim and "%n" for a line break.
inline std::string Plain(const std::string& fieldText) {
  if (fieldText.rfind("enc:", 0) != 0) return "?";
  std::string s = fieldText.substr(4);
  for (auto [from, to] : {std::pair<std::string, std::string>{"%20", " "}, {"%n", "\r\n"}}) {
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  }
  return s;
}

// One question of a fixture test (UTF-8; written to the file in Windows-1251).
struct Question {
  std::string q;
  std::string ca;
  std::string av = "3";
  std::string fs = "12";
  std::string fn = "Arial";
};

inline std::string TestFileText(const std::string& aq, const std::vector<Question>& questions,
                                const std::string& name = "Алгебра") {
  std::string s = "[Global]\r\nName=" + name +
                  "\r\nClass=7\r\nQuarter=2\r\nSubject=Математика\r\nTopic=Дроби\r\n"
                  "Book=Учебник, глава 3\r\nAq=" + aq + "\r\n";
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const Question& q = questions[i];
    s += "[Ques" + std::to_string(i + 1) + "]\r\nQ=enc:" + q.q + "\r\nFN=" + q.fn +
         "\r\nFS=" + q.fs + "\r\nAv=" + q.av + "\r\nCa=enc:" + q.ca + "\r\n";
  }
  return Utf8ToAnsi(s);
}

class TesterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir(dir_.path()).mkdir(QStringLiteral("Tests"));
    // The kit's results database beside the program, made as the kit makes it.
    ASSERT_EQ(Qdb("init-results " + ResultsPath()), 0);
    SetDialogService(&dialogs_);
  }
  void TearDown() override {
    form2_.reset();
    form1_.reset();
    FinalizeEngine();
    SetDialogService(nullptr);
    // A terminated application leaves later modal loops ending at once; a short main loop run
    // clears that for the next test.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    TApplication::Instance()->ResetTerminated();
  }

  std::string ProgramDir() const { return dir_.path().toStdString() + "/"; }
  std::string ResultsPath() const { return ProgramDir() + "Results.qdb"; }

  // Runs the built qdb with `args` (paths must not need quoting); its exit code.
  static int Qdb(const std::string& args) {
    const int status = std::system((std::string(QUOR_BIN_DIR) + "/qdb " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Replaces the results database with one holding table Test alone, as earlier versions of the
  // kit made it: texts of 40 characters and TRUE_COUNT a whole number; `classType` gives CLASS
  // another type.
  void MakeResultsWithTestTableOnly(TFieldType classType = ftString) {
    std::filesystem::remove(ResultsPath());
    ASSERT_EQ(Qdb("create " + ResultsPath()), 0);
    {
      TQuorDatabase db;
      db.SetDatabaseFileName(Utf8ToAnsi(ResultsPath()));
      db.SetDatabaseName("Make");
      TQuorTable t;
      t.SetDatabaseName("Make");
      t.SetTableName("Test");
      t.FieldDefs().Add("CLASS", classType, classType == ftString ? 40 : 0, false);
      for (const char* f : {"NAME", "TEST", "SUBJECT", "TOPIC", "COUNT", "ESTIMATION", "DATE"})
        t.FieldDefs().Add(f, ftString, 40, false);
      t.FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
      t.InternalCreateTable();
    }
    FinalizeEngine();
  }

  void WriteTest(const std::string& fileName, const std::string& ansiText) {
    QFile f(dir_.path() + "/Tests/" + QString::fromStdString(fileName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ansiText.data(), static_cast<qint64>(ansiText.size()));
  }

  // Creates both windows as the program does, shown at the given size; `plainFields` puts the
  // stand-in for the decryption in place of the key file.
  void Start(int width = 1024, int height = 768, bool plainFields = true) {
    form1_ = std::make_unique<TForm1>(ProgramDir(), run_, taskbar_);
    form2_ = std::make_unique<TForm2>(*form1_, run_);
    form1_->SetResultForm(form2_.get());
    if (plainFields) form1_->SetFieldDecrypter(Plain);
    form1_->resize(width, height);
    form1_->show();
    form1_->activateWindow();
  }

  Ui::TForm1& ui() { return form1_->Ui(); }

  // Runs `inside` while the result window is on screen, then closes it as `close` says.
  // A store that waits for the file pumps events: `inside` runs once it is over.
  void OnResultWindow(std::function<void(TForm2&)> inside) {
    QTimer::singleShot(0, [this, inside] {
      ASSERT_TRUE(form2_->isVisible());
      if (form2_->Storing()) return OnResultWindow(inside);
      inside(*form2_);
      if (form2_->isVisible()) form2_->reject();
    });
  }

  std::vector<QString> ErrorTexts() const {
    std::vector<QString> out;
    for (const auto& b : dialogs_.Boxes()) {
      if (b.error) out.push_back(b.text);
    }
    return out;
  }

  QTemporaryDir dir_;
  TScriptedDialogService dialogs_;
  RecordingTaskbar taskbar_;
  TTestRun run_;
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<TForm2> form2_;
};

}  // namespace quor::testing
