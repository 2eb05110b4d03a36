// A note in a real catalog: the first save lists the message in the Noted folder (31) with the
// note id in its summary row, emptying the note takes both back, and a refused listing (no
// Noted folder) leaves no file behind.
#include <gtest/gtest.h>

#include <QTextCursor>

#include <filesystem>

#include "Zu/ZuGlobal.h"
#include "ZuD/FrameNoteEditor.h"
#include "ZuS/App/AppMessage.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/ZuD/ZuDCatalogFixture.h"

namespace fs = std::filesystem;

namespace {

class ZuDNoteCatalogTest : public ZuDCatalogFixture {
 protected:
  // TearDown undoes these steps in reverse order. The path provider and the store service both
  // capture this fixture, so they have to be replaced before it is destroyed.
  void SetUp() override {
    ZuDCatalogFixture::SetUp();
    InitializeZuGlobal();
    SetZuCatalogPathProvider([this] { return FFolder.string(); });
    // The catalog side is the real one; the store's property is recorded.
    TrZuDNoteServices S = TrZuDNoteServices::Defaults();
    S.StoreNote = [this](TTxnDataSummary&, uint32_t Id) { StoreNotes.push_back(Id); };
    TFrameNoteEditor::SetServices(S);
  }
  void TearDown() override {
    TFrameNoteEditor::SetServices({});
    SetZuCatalogPathProvider(nullptr);
    FinalizeZuGlobal();
    ZuDCatalogFixture::TearDown();
  }
  // Reads the message's summary row afresh from the catalog, not from the row lent to the editor.
  // A failed read gives -1, so 0 means that the row was found and holds no note.
  int32_t StoredNoteId(int32_t MessageId) {
    int32_t Id = -1;
    Run([&](TDbTables& T, TSrvSession*) {
      TDbDataSummary S;
      S.MessageId = MessageId;
      if (TAppMessage::ReadSummaryPK(T, S, dbNoLock, appNoException)) Id = S.NoteId;
    });
    return Id;
  }
  std::vector<uint32_t> StoreNotes;
};

TEST_F(ZuDNoteCatalogTest, ANoteIsListedInTheNotedFolderAndEmptyingItTakesItBack) {
  const int32_t M = FileMessage("ann@example.com");
  TTxnDataSummary Row;
  SummaryOf(Row, M);
  // Declared after Row, so it is destroyed first: the editor holds on to the row's address and
  // writes the note id through it.
  TFrameNoteEditor Editor;
  Editor.resize(600, 300);
  Editor.Load(&Row);
  QTextCursor C = Editor.NoteEdit->textCursor();
  C.insertText("Ask Ann for the signed copy.");
  Editor.ExitFrame();

  ASSERT_NE(Row.NoteId, 0);
  EXPECT_TRUE(fs::exists(MakeMessageNoteFileName(Row.NoteId, ".note")));
  EXPECT_TRUE(FoldersOf(M).count(zuNotedFolder)) << "listed in Noted";
  EXPECT_EQ(StoredNoteId(M), Row.NoteId);
  EXPECT_EQ(StoreNotes, std::vector<uint32_t>{static_cast<uint32_t>(Row.NoteId)});
  // The id has to be copied here, because emptying the note resets Row.NoteId to 0 and the file
  // name could no longer be built from it.
  const int32_t Id = Row.NoteId;

  Editor.NoteEdit->clear();
  Editor.ExitFrame();
  EXPECT_FALSE(fs::exists(MakeMessageNoteFileName(Id, ".note")));
  EXPECT_FALSE(FoldersOf(M).count(zuNotedFolder));
  EXPECT_EQ(StoredNoteId(M), 0);
  EXPECT_EQ(StoreNotes.back(), 0u);
}

TEST_F(ZuDNoteCatalogTest, ARefusedListingLeavesNoNoteFile) {
  const int32_t M = FileMessage("bob@example.com");
  // Deletes the Noted folder's own row first, so that the save below writes its file and is then
  // refused by the catalog.
  Run([&](TDbTables& T, TSrvSession*) {
    T.Folder->FSqlDeleteCondition = " WHERE (FId = 31)";
    T.Folder->Delete(true, false);
  });
  TTxnDataSummary Row;
  SummaryOf(Row, M);
  TFrameNoteEditor Editor;
  Editor.Load(&Row);
  QTextCursor C = Editor.NoteEdit->textCursor();
  C.insertText("Lost?");
  EXPECT_ANY_THROW(Editor.Save());
  EXPECT_EQ(Row.NoteId, 0);
  EXPECT_EQ(StoredNoteId(M), 0);
  EXPECT_TRUE(StoreNotes.empty());
  // directory_iterator throws when the folder is absent, so this count also needs Notes to exist.
  size_t Files = 0;
  for (const auto& E : fs::directory_iterator(FFolder / "Notes")) (void)E, ++Files;
  EXPECT_EQ(Files, 0u) << "no note file the catalog does not list";
  EXPECT_EQ(Editor.NoteEdit->toPlainText(), "Lost?");
}

}  // namespace
