// The snooze dialog and its quarter-hour arrows, the Active Mail reset question, and the
// correspondents import: its line splitter, its file reading and the import into a catalog.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <fstream>

#include "Lum/LumDialogScript.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtf.h"
#include "ZuD/FormImportCorrespondents.h"
#include "ZuD/FormResetNewSince.h"
#include "ZuD/FrmDoLaterDateTime.h"
#include "ZuD/ZuDCorrespImport.h"
#include "ZuD/ZuDSnooze.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Support/KfXmlCheck.h"
#include "tests/ZuC/CltCatalogFixture.h"

namespace {

// Minutes since midnight, the unit ZuDSnoozeStep takes and returns: Hm(8, 45) is 525 and the last
// minute of a day is 1439.
int Hm(int H, int M) { return H * 60 + M; }

TEST(ZuDSnoozeTest, TheArrowsStepByQuarterHoursAndTypedMinutesStay) {
  struct Case {
    int From, Steps, Want;
    const char* Why;
  };
  // A step goes to the neighbouring multiple of 15, not 15 minutes on from a typed time: 8:14 is
  // 494, so one step up gives 495 (8:15) and one down gives 480 (8:00). Past either end of the day
  // the result wraps: 23:45 is 1425, and 15 more makes 1440, which must come back as 0.
  const Case Cases[] = {
      {Hm(8, 45), 1, Hm(9, 0), "up from :45 reaches the next hour"},
      {Hm(9, 0), -1, Hm(8, 45), "down from :00 reaches the previous hour's :45"},
      {Hm(8, 0), 1, Hm(8, 15), "up from :00"},
      {Hm(8, 14), 1, Hm(8, 15), "a typed time goes up to the next quarter"},
      {Hm(8, 14), -1, Hm(8, 0), "and down to the previous one"},
      {Hm(8, 14), 0, Hm(8, 14), "without an arrow it stays as typed"},
      {Hm(23, 45), 1, Hm(0, 0), "wraps after midnight"},
      {Hm(0, 0), -1, Hm(23, 45), "and before it"},
      {Hm(10, 0), 4, Hm(11, 0), "a page of four steps"},
  };
  for (const Case& C : Cases) EXPECT_EQ(ZuDSnoozeStep(C.From, C.Steps), C.Want) << C.Why;
}

TEST(ZuDSnoozeTest, ALocalMomentBecomesUtcByTheOffsetOfThatMoment) {
  // The tests run in Central European time: summer is UTC+2, winter UTC+1.
  TLumTimestamp Summer, Winter;
  // The zone is +0000, so the stored UTC value has the clock reading 09:00 itself and can be
  // passed on below as if it were a local time.
  Summer.PutRFC822("Wed, 15 Jul 2026 09:00:00 +0000");
  Winter.PutRFC822("Thu, 15 Jan 2026 09:00:00 +0000");
  const double SummerLocal = Summer.GetUTCDateTime();  // read as local 09:00
  const double WinterLocal = Winter.GetUTCDateTime();
  // The values count in days, so the difference times 24 is in hours: local 09:00 in July is 07:00
  // UTC, which gives 2.0, and in January 08:00 UTC, which gives 1.0. An offset taken from today's
  // date would fail one of the two checks in any season. Day fractions are not exact in a double,
  // hence the tolerance.
  EXPECT_NEAR((SummerLocal - ZuDSnoozeLocalToUtc(SummerLocal)) * 24.0, 2.0, 1e-6);
  EXPECT_NEAR((WinterLocal - ZuDSnoozeLocalToUtc(WinterLocal)) * 24.0, 1.0, 1e-6);
}

TEST(ZuDSnoozeDialogTest, OpensAtTomorrowEightRefusesThePastAndStepsByTheArrows) {
  TFrmDoLaterDateTime Form;
  EXPECT_EQ(Form.DTPickDate->date(), QDate::currentDate().addDays(1));
  EXPECT_EQ(Form.DTPickTime->time(), QTime(8, 0));
  EXPECT_EQ(Form.DTPickDate->displayFormat(), "dd-MMM-yyyy");
  Form.DTPickTime->setTime(QTime(8, 45));
  // Qt calls stepBy for a click on an arrow, so this goes through the quarter-hour rule, while
  // setTime enters a time directly and must leave 8:14 unrounded.
  Form.DTPickTime->stepBy(1);
  EXPECT_EQ(Form.DTPickTime->time(), QTime(9, 0));
  Form.DTPickTime->setTime(QTime(8, 14));
  EXPECT_EQ(Form.DTPickTime->time(), QTime(8, 14)) << "typed minutes stay";
  LumUiSavePicture(&Form, "SnoozeDialog.png");

  // A day in the past is refused with the message and the dialog stays open; tomorrow is taken.
  Form.DTPickDate->setDate(QDate::currentDate().addDays(-1));
  TLumDialogScript Script;
  // The answer is queued before the click, because the refusal asks for it while click() is still
  // running.
  Script.PushMessageAnswer(mrOk);
  Form.findChild<QPushButton*>("ButtonOK")->click();
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_EQ(Script.FMessages[0].Request.Message, "You cannot set a date/time before now.");
  EXPECT_EQ(Form.result(), 0) << "still open";
  Form.DTPickDate->setDate(QDate::currentDate().addDays(1));
  Form.findChild<QPushButton*>("ButtonOK")->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
}

TEST(ZuDSnoozeDialogTest, CancellingAnswersFalse) {
  // The call below returns once its modal dialog has closed, so the click has to come from this
  // script while the dialog runs. Finished() then shows that the dialog did open, which the false
  // result alone would not prove.
  TModalScript Script({[](QWidget* D) { D->findChild<QPushButton*>("ButtonCancel")->click(); }});
  double Utc = 0;
  EXPECT_FALSE(GetFilterDoLaterDateTime(Utc));
  EXPECT_TRUE(Script.Finished());
}

TEST(ZuDResetNewSinceTest, TheWordsFollowWhatIsResetAndTheBoxTheOption) {
  InitializeZuGlobal();
  InitializeZuConfiguration();
  struct Case {
    bool Corresp, Bulk;
    const char* Caption;
    const char* Text;
  };
  const Case Cases[] = {
      {true, true, "Reset All Active Mail", "Remove all messages from your Active Mail folder?"},
      {true, false, "Reset Correspondent Active Mail", "Remove all Correspondent messages from your Active Mail folder?"},
      {false, true, "Reset Bulk Active Mail", "Remove all Bulk Mail messages from your Active Mail folder?"},
  };
  for (bool bMarkRead : {false, true}) {
    // The option is written before the forms of this round are made, and each case gets a new
    // form, so the check box shows the stored option and nothing carried over from the case
    // before.
    Configuration->OptionsOnDeactivateMarkRead().SetAsBoolean(bMarkRead);
    Configuration->Write();
    for (const Case& C : Cases) {
      TFormResetNewSince Form;
      Form.Initialize(45000, C.Corresp, C.Bulk);
      EXPECT_EQ(Form.windowTitle().toStdString(), C.Caption);
      EXPECT_EQ(Form.LabelText->text().toStdString(), C.Text);
      EXPECT_EQ(Form.CheckMarkRead->isChecked(), bMarkRead);
      // This holds in one of the six passes, so the picture is taken once, with the box ticked.
      if (C.Corresp && !C.Bulk && bMarkRead) LumUiSavePicture(&Form, "ResetNewSince.png");
    }
  }
  FinalizeZuConfiguration();
  FinalizeZuGlobal();
}

TEST(ZuDCorrespImportTest, LinesSplitAtCommasAndUnquotedBlanks) {
  using V = std::vector<std::string>;
  struct Case {
    const char* Line;
    V Want;
  };
  const Case Cases[] = {
      {"a@b.org,Ann,Smith,Acme,555", V{"a@b.org", "Ann", "Smith", "Acme", "555"}},
      {"a@b.org,\"Mary Ann\",Smith,Acme,555", V{"a@b.org", "Mary Ann", "Smith", "Acme", "555"}},
      {"a@b.org,Mary Ann,Smith,Acme,555", V{"a@b.org", "Mary", "Ann", "Smith", "Acme", "555"}},
      {"  a@b.org , Ann ,Smith,\"Acme \"\"Tools\"\"\",", V{"a@b.org", "Ann", "Smith", "Acme \"Tools\"", ""}},
      {"a@b.org,,Smith,,555", V{"a@b.org", "", "Smith", "", "555"}},
      {"", V{}},
      {" \t ", V{}},
  };
  for (const Case& C : Cases) EXPECT_EQ(ZuDSplitImportLine(C.Line), C.Want) << C.Line;
}

TEST(ZuDCorrespImportTest, TheFileIsReadByItsByteOrderMarkAndShortLinesAreLeftOut) {
  // CRLF and LF both end a line. An empty line in the middle is kept, so a line's position still
  // matches its number in the file, but the last line end adds no extra line.
  EXPECT_EQ(ZuDImportFileLines("a\r\nb\n\nc\n"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(ZuDImportFileLines("\xEF\xBB\xBFz\xC3\xB6"), std::vector<std::string>{"z\xC3\xB6"});
  // The length is given because the text contains zero bytes; as a plain C string it would stop
  // after the z. The mark FF FE selects little-endian UTF-16, so F6 00 is U+00F6, which is C3 B6
  // in UTF-8.
  EXPECT_EQ(ZuDImportFileLines(std::string("\xFF\xFEz\0\xF6\0", 6)), std::vector<std::string>{"z\xC3\xB6"});
  EXPECT_EQ(ZuDImportFileLines("Z\xF6rg"), std::vector<std::string>{"Z\xC3\xB6rg"}) << "Windows-1252";
  std::vector<std::string> Emails;
  // The callback runs once for each row with all five fields, and an empty field counts, so the
  // row without a company passes. The other lines go to Skipped with their number counted from 1.
  const TrZuDImportResult R = ZuDImportCorrespondents(
      {"a@b.org,Ann,Smith,Acme,555", "", "short,line", "c@d.org,Cy,Doe,,1"},
      [&](const TrZuDImportRow& Row) { Emails.push_back(Row.EmailAddress); });
  EXPECT_EQ(R.Imported, 2);
  EXPECT_EQ(Emails, (std::vector<std::string>{"a@b.org", "c@d.org"}));
  EXPECT_EQ(R.Skipped, (std::vector<std::string>{"Line 2: blank, left out", "Line 3: 2 fields instead of 5, left out"}));
}

// Bytes that are not strictly UTF-8 never reach a correspondent's name: with the UTF-8 mark or
// none, a line that is not valid UTF-8 (overlong forms, encoded surrogates and code points past
// U+10FFFF included) is read as Windows-1252, and only that line.
TEST(ZuDCorrespImportTest, ALineThatIsNotStrictUtf8IsReadAsWindows1252) {
  struct Case {
    std::string Bytes;
    std::vector<std::string> Want;
    const char* Why;
  };
  const std::string Bom = "\xEF\xBB\xBF";
  // In a line that falls back, each byte is converted by itself: the cut sequence E2 82 becomes
  // U+00E2 and U+201A, written C3 A2 and E2 80 9A. UTF-16 input has no such fallback, so its lone
  // surrogate turns into U+FFFD. That literal is split before the "a" because a hex escape would
  // take the letter as a further digit.
  const Case Cases[] = {
      {Bom + "M\xFCller", {"M\xC3\xBCller"}, "a Windows-1252 byte after the UTF-8 mark"},
      {Bom + "Zo\xC3\xAB\nM\xFCller", {"Zo\xC3\xAB", "M\xC3\xBCller"}, "after the mark, only the bad line"},
      {"Z\xC0\xAFrg", {"Z\xC3\x80\xC2\xAFrg"}, "an overlong slash"},
      {"a\xED\xA0\x80", {"a\xC3\xAD\xC2\xA0\xE2\x82\xAC"}, "a surrogate written as UTF-8"},
      {"\xF7\xBF\xBF\xBF", {"\xC3\xB7\xC2\xBF\xC2\xBF\xC2\xBF"}, "a code point past U+10FFFF"},
      {"x\xE2\x82", {"x\xC3\xA2\xE2\x80\x9A"}, "a sequence cut at the end of the line"},
      {"Zo\xC3\xAB\r\nM\xFCller\r\n", {"Zo\xC3\xAB", "M\xC3\xBCller"}, "without the mark, only the bad line"},
      {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"}, "valid four-byte forms stay"},
      {std::string("\xFF\xFE\x00\xD8" "a\0", 6), {"\xEF\xBF\xBD" "a"}, "a lone surrogate in UTF-16"},
  };
  for (const Case& C : Cases) EXPECT_EQ(ZuDImportFileLines(C.Bytes), C.Want) << C.Why;
  // Whatever the bytes, the lines are valid UTF-8.
  for (const TKfHostileText& H : KfHostileXmlTexts())
    for (const std::string& Bytes : {H.Text, Bom + H.Text, "ok\n" + H.Text + "\nok"})
      for (const std::string& Line : ZuDImportFileLines(Bytes))
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(Line)), Line) << H.Why;
}

class ZuDImportIntoCatalogTest : public TCltCatalogFixture {
 protected:
  // Counts through a read-only connection of its own, so it sees what the catalog has committed to
  // the file. The result is -1 if the file cannot be opened or the query fails, which keeps an
  // error apart from an empty table.
  int64_t FolderCount() const {
    sqlite3* Db = nullptr;
    int64_t N = -1;
    if (sqlite3_open_v2((FFolder / "Catalog.db").c_str(), &Db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* Stmt = nullptr;
      if (sqlite3_prepare_v2(Db, "SELECT COUNT(*) FROM \"KFLv620.dat\"", -1, &Stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(Stmt) == SQLITE_ROW)
        N = sqlite3_column_int64(Stmt, 0);
      sqlite3_finalize(Stmt);
    }
    // Also needed after a failed open, since SQLite usually hands out a connection even then.
    sqlite3_close(Db);
    return N;
  }
};

TEST_F(ZuDImportIntoCatalogTest, ThreeRowsMakeThreeFoldersAndTheSameAddressUpdatesItsFolder) {
  TLumDialogScript Script;
  FCatalog->Open(C_ScratchCatalogName, cltOpenExistingCatalog);
  ASSERT_EQ(FCatalog->OpenState(), zuCatalogOpen);
  const std::filesystem::path File = KfTestEnv::MakeTempDir("import") / "KepImportCorrespondents.csv";
  {
    // The block closes the stream, so the whole text is on disk before the import reads it.
    std::ofstream Out(File);
    Out << "ann@example.org,\"Mary Ann\",Smith,Acme,555\n"
           "bob@example.org,Bob,Jones,,\n"
           "cy@example.org,Cy,Doe,Doe Inc,1\n"
           "\n";
  }
  const int64_t Before = FolderCount();
  // Through the dialog: the file is chosen in a file dialog that starts in the program's own
  // data folder, and the count says the rows imported.
  TFormImportCorrespondents Form;
  // Both answers are queued first, as ImportClick asks for the file and then shows the count
  // before it returns.
  Script.PushOpenFileAnswer(File.string());
  Script.PushMessageAnswer(mrOk);
  Form.ImportClick();
  ASSERT_EQ(Script.FOpenFiles.size(), 1u);
  EXPECT_EQ(Script.FOpenFiles[0].InitialDir, TLumEnvironment::Instance().FProductDataPath);
  EXPECT_FALSE(Script.FOpenFiles[0].InitialDir.empty());
  ASSERT_EQ(Script.FMessages.size(), 1u);
  EXPECT_EQ(Script.FMessages[0].Request.Message, "3 rows imported.");
  EXPECT_EQ(FolderCount(), Before + 3);
  {
    // Opening the stream again empties the file, leaving one row with a known address and a
    // changed name.
    std::ofstream Out(File);
    Out << "ann@example.org,Ann,Smith-Jones,Acme,555\n";
  }
  EXPECT_EQ(TFormImportCorrespondents::ImportFile(File.string()), 1);
  EXPECT_EQ(FolderCount(), Before + 3) << "the same address updates its folder";
  // A missing file is an error before anything is imported.
  EXPECT_ANY_THROW(TFormImportCorrespondents::ImportFile((File.parent_path() / "none.csv").string()));
  FCatalog->Close(cltCloseCatalog);
}

TEST(ZuDCorrespImportDialogTest, TheFileDialogStartsInTheProgramsDataFolderAndAMissingExporterSaysSo) {
  TFormImportCorrespondents Form;
  LumUiSavePicture(&Form, "ImportCorrespondents.png");
  try {
    Form.ExportClick();
    // Reached only if ExportClick returns normally; the macro records a failure and throws
    // nothing, so the handler below does not swallow it.
    ADD_FAILURE() << "the exporter is not part of this system and must not start";
  } catch (const std::exception& E) {
    EXPECT_EQ(std::string(E.what()), "ShellExecute error 2");
  }
}

}  // namespace
