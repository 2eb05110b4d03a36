// The attachment menu's prompts and questions run the event loop, during which the store's
// watch may read the message again (the pane lets its item go) because another mail program
// deleted or replaced the message's file. Whatever the prompt then does uses nothing freed,
// and writes, opens or deletes nothing of a message that is not the one shown.
#include <QMenu>
#include <QRadioButton>

#include "Lum/LumDialogScript.h"
#include "Mdv/MdvAttach.h"
#include "Mdv/MdvFormAttach.h"
#include "Platform/PlatFolders.h"
#include "Zu/ZuUserKeys.h"
#include "Zu/ZuUtils.h"
#include "tests/Mdv/MdvPaneFixture.h"

namespace {

// "MZ program" and "XX program": two attachments of one size.
const char* const LtOwnBase64 = "TVogcHJvZ3JhbQ==";
const char* const LtOtherBase64 = "WFggcHJvZ3JhbQ==";
const char* const LtPdfBase64 = "JVBERi0xLjQgcmVwb3J0";  // "%PDF-1.4 report"

// A message with a file of a type that is only saved (x.bin) and one that may be opened
// (report.pdf); BinBase64 is x.bin's data. Messages made with either data have one size.
std::string LtMessage(const std::string& BinBase64) {
  std::string M =
      "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Files\n"
      "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <files@example.org>\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"MIX\"\n\n--MIX\nContent-Type: text/plain\n\nSee the files.\n";
  using TPart = std::tuple<std::string, std::string, std::string>;
  for (const auto& [Name, Type, Data] :
       {TPart{"x.bin", "application/octet-stream", BinBase64}, TPart{"report.pdf", "application/pdf", LtPdfBase64}})
    M += "--MIX\nContent-Type: " + Type + "; name=\"" + Name + "\"\nContent-Disposition: attachment; filename=\"" +
         Name + "\"\nContent-Transfer-Encoding: base64\n\n" + Data + "\n";
  return M + "--MIX--\n";
}

std::string LtRead(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// What another mail program does to the message file while a prompt waits.
enum TeLtChange { ltDeleted, ltReplaced, ltRewritten, ltFlagged };

class TMdvPromptLifetimeTest : public TMdvPaneTest {
 protected:
  void SetUp() override {
    TMdvPaneTest::SetUp();
    TMdvAttach::SetSecurityQuery([](const std::string& E) { return E == "bin" ? cltAttachLevel2 : cltAttachSafe; });
    TLumUrlServices S;
    S.AssociatedCommand = [](const std::string&, const std::string& Target) {
      return std::vector<std::string>{"viewer", Target};
    };
    S.StartProgram = [this](const std::vector<std::string>& Argv, std::string*) {
      Started.push_back(Argv.back());
      return 4242;
    };
    TLumUrl::SetServices(S);
    SetDirectoryPicker([this](const std::string&, const std::string&, std::string& Directory, TSelectDirExtOpts) {
      if (OnPicker) OnPicker();
      Directory = SaveFolder.string();
      return true;
    });
    File = Tree.Root() / "cur" / (TMapiTestStore::UniqueName(1) + ":2,S");
    MakeStore({{TMapiTestStore::UniqueName(1), LtMessage(LtOwnBase64)}});
    MakePane();
  }
  void TearDown() override {
    TMdvAttach::SetSecurityQuery(nullptr);
    SetDirectoryPicker(nullptr);
    TLumUrl::ResetServices();
    TZuUserKeys::FreeInstance();
    TMdvPaneTest::TearDown();
  }

  // The message as the store first had it, shown, its attachment menu built.
  QMenu* ShowAgain() {
    for (const auto& E : std::filesystem::directory_iterator(File.parent_path())) std::filesystem::remove(E.path());
    std::ofstream(File, std::ios::binary) << LtMessage(LtOwnBase64);
    Show(Summary("Files"), cltForcedRefresh);
    Frame().BuildAttachMenu();
    return Frame().FMenuAttach;
  }
  QAction* Entry(const QString& Prefix) {
    for (QAction* A : Frame().FMenuAttach->actions())
      if (A->text().startsWith(Prefix)) return A;
    ADD_FAILURE() << "no entry " << Prefix.toStdString();
    return nullptr;
  }

  // Changes the message file, then lets the store's watch refresh the pane as the message
  // list does when it sees the change: the pane reads the message again and lets its item go.
  void Change(TeLtChange What) {
    const std::filesystem::path Other = File.parent_path().parent_path() / "tmp" / "other";
    switch (What) {
      case ltDeleted: std::filesystem::remove(File); break;
      case ltReplaced:  // another message put in its place, as a mail program writes one
        std::filesystem::create_directories(Other.parent_path());
        std::ofstream(Other, std::ios::binary) << LtMessage(LtOtherBase64);
        std::filesystem::rename(Other, File);
        break;
      case ltRewritten:  // written again in place, the same size, later
        std::ofstream(File, std::ios::binary | std::ios::trunc) << LtMessage(LtOtherBase64);
        std::filesystem::last_write_time(File, std::filesystem::last_write_time(File) + std::chrono::seconds(1));
        break;
      case ltFlagged:  // marked as flagged: a rename of the same file
        std::filesystem::rename(File, File.string() + "F");
        break;
    }
    const TMdoItem* Before = Pane->FItem.get();
    Show(Summary("Files"), cltForcedRefresh);
    EXPECT_NE(Pane->FItem.get(), Before) << "the pane let the item it showed go";
    ++Changes;
  }
  static const char* Name(TeLtChange What) {
    static const char* const Names[] = {"deleted", "replaced", "rewritten", "flagged"};
    return Names[What];
  }

  std::vector<std::string> Started;
  std::filesystem::path SaveFolder;
  std::filesystem::path File;
  std::function<void()> OnPicker;
  int Changes = 0;
  // What the user was told: questions and boxes, and the errors' dialog.
  std::vector<std::string> Messages;
  void Told(const TLumDialogScript& Script) {
    for (const auto& M : Script.FMessages) Messages.push_back(M.Request.Message);
    for (const auto& E : Script.FExceptions) Messages.push_back(E.Request.Message);
  }
};

// Every prompt and question of the attachment menu, with the message file changed while it is
// up. A message deleted or another one in its place: the words say so and nothing is written,
// opened or deleted. A message only renamed (its flags) is the message shown and goes ahead.
TEST_F(TMdvPromptLifetimeTest, APromptWhoseMessageWentMeanwhileWritesNothingAndSaysSo) {
  struct Way {
    const char* Name;
    const char* Outcome;  // the sentence after "The message was moved or deleted ..."
    // Works the menu, calling Change while the prompt or question is up.
    std::function<void(const std::function<void()>& Change)> Run;
    // What the way leaves when the message is the one shown (true) or not (false).
    std::function<void(bool bSame)> Check;
  };
  const std::filesystem::path Kept = "kept";
  std::vector<Way> Ways;
  Ways.push_back({"the save warning, Save", "Nothing was saved.",
                  [&](const std::function<void()>& Change) {
                    TLumDialogScript Files;
                    Files.PushSaveFileAnswer((SaveFolder / "x.bin").string());
                    TModalScript Prompt({[&](QWidget* D) {
                      auto* Form = qobject_cast<TMdvFormAttachSave*>(D);
                      ASSERT_NE(Form, nullptr) << D->metaObject()->className();
                      Change();
                      Form->ButtonSave->click();
                    }});
                    Entry("x.bin")->trigger();
                    EXPECT_TRUE(Prompt.Finished());
                    Told(Files);
                  },
                  [&](bool bSame) {
                    EXPECT_EQ(std::filesystem::exists(SaveFolder / "x.bin"), bSame);
                    if (bSame) {
                      EXPECT_EQ(LtRead(SaveFolder / "x.bin"), "MZ program");
                    }
                  }});
  Ways.push_back({"the open prompt, Save", "Nothing was saved.",
                  [&](const std::function<void()>& Change) {
                    TLumDialogScript Files;
                    Files.PushSaveFileAnswer((SaveFolder / "report.pdf").string());
                    TModalScript Prompt({[&](QWidget* D) {
                      auto* Form = qobject_cast<TMdvFormAttach*>(D);
                      ASSERT_NE(Form, nullptr) << D->metaObject()->className();
                      Change();
                      Form->RadioSave->setChecked(true);
                      Form->ButtonOk->click();
                    }});
                    Entry("report.pdf")->trigger();
                    EXPECT_TRUE(Prompt.Finished());
                    Told(Files);
                  },
                  [&](bool bSame) { EXPECT_EQ(std::filesystem::exists(SaveFolder / "report.pdf"), bSame); }});
  Ways.push_back({"the open prompt, Open", "Nothing was opened.",
                  [&](const std::function<void()>& Change) {
                    TLumDialogScript Files;
                    TModalScript Prompt({[&](QWidget* D) {
                      auto* Form = qobject_cast<TMdvFormAttach*>(D);
                      ASSERT_NE(Form, nullptr) << D->metaObject()->className();
                      Change();
                      Form->RadioOpen->setChecked(true);
                      Form->ButtonOk->click();
                    }});
                    Entry("report.pdf")->trigger();
                    EXPECT_TRUE(Prompt.Finished());
                    Told(Files);
                  },
                  [&](bool bSame) {
                    EXPECT_EQ(Started.size(), bSame ? 1u : 0u);
                    if (bSame && !Started.empty()) {
                      EXPECT_EQ(LtRead(Started[0]), "%PDF-1.4 report");
                    }
                    Started.clear();
                  }});
  // Saved at once (remembered), over a file: the question whether to replace it is up.
  Ways.push_back({"Save over a file", "Nothing was saved.",
                  [&](const std::function<void()>& Change) {
                    TZuUserKeys::Instance().RememberAttachType("pdf", "save");
                    std::ofstream(SaveFolder / Kept) << "older";
                    TLumDialogScript Files;
                    Files.PushSaveFileAnswer((SaveFolder / Kept).string());
                    Files.PushMessageAnswer(mrYes);
                    Files.SetOnMessage([&](const TLumMessageRequest& R) {
                      if (R.Message.find("overwrite") != std::string::npos) Change();
                    });
                    Entry("report.pdf")->trigger();
                    Told(Files);
                  },
                  [&](bool bSame) { EXPECT_EQ(LtRead(SaveFolder / Kept), bSame ? "%PDF-1.4 report" : "older"); }});
  Ways.push_back({"Save all, the folder picker", "Nothing was saved.",
                  [&](const std::function<void()>& Change) {
                    TLumDialogScript Files;
                    OnPicker = Change;
                    Entry("Save all")->trigger();
                    OnPicker = nullptr;
                    Told(Files);
                  },
                  [&](bool bSame) {
                    EXPECT_EQ(std::filesystem::exists(SaveFolder / "x.bin"), bSame);
                    EXPECT_EQ(std::filesystem::exists(SaveFolder / "report.pdf"), bSame);
                  }});
  // x.bin is written first; report.pdf is there already and the question is up.
  Ways.push_back({"Save all, the question to replace a file", "Nothing more was saved.",
                  [&](const std::function<void()>& Change) {
                    std::ofstream(SaveFolder / "report.pdf") << "older";
                    TLumDialogScript Files;
                    Files.PushMessageAnswer(mrYes);
                    Files.SetOnMessage([&](const TLumMessageRequest& R) {
                      if (R.Message.find("overwrite") != std::string::npos) Change();
                    });
                    Entry("Save all")->trigger();
                    Told(Files);
                  },
                  [&](bool bSame) {
                    EXPECT_EQ(LtRead(SaveFolder / "x.bin"), "MZ program") << "written before the question";
                    EXPECT_EQ(LtRead(SaveFolder / "report.pdf"), bSame ? "%PDF-1.4 report" : "older");
                  }});
  Ways.push_back({"Delete all", "Its attachments were not deleted.",
                  [&](const std::function<void()>& Change) {
                    TLumDialogScript Files;
                    Files.PushMessageAnswer(mrOk);
                    Files.SetOnMessage([&](const TLumMessageRequest& R) {
                      if (R.Message.find("Delete all") != std::string::npos) Change();
                    });
                    Entry("Delete all")->trigger();
                    Told(Files);
                  },
                  [&](bool bSame) {
                    if (!bSame) return;
                    Show(Summary("Files"), cltForcedRefresh);
                    ASSERT_NE(Pane->FItem, nullptr);
                    EXPECT_EQ(Pane->FItem->GetAttachments().GetCount(), 0) << "the message shown lost them";
                  }});

  for (const Way& W : Ways) {
    for (TeLtChange What : {ltDeleted, ltReplaced, ltRewritten, ltFlagged}) {
      SCOPED_TRACE(std::string(W.Name) + ", the message " + Name(What));
      SaveFolder = KfTestEnv::MakeTempDir(std::string("lt") + std::to_string(Changes));
      ShowAgain();
      const std::filesystem::path Shown = File;
      Messages.clear();
      const int Before = Changes;
      W.Run([&] { Change(What); });
      ASSERT_EQ(Changes, Before + 1) << "the prompt was up";
      const bool bSame = What == ltFlagged;
      std::string Said;
      for (const std::string& M : Messages)
        if (M.rfind("The message was moved or deleted", 0) == 0) Said = M;
      if (bSame) {
        EXPECT_EQ(Said, "") << "the message shown, renamed";
      } else {
        EXPECT_EQ(Said, std::string("The message was moved or deleted by another program. ") + W.Outcome);
      }
      W.Check(bSame);
      if (What == ltReplaced || What == ltRewritten) {
        EXPECT_EQ(LtRead(Shown), LtMessage(LtOtherBase64)) << "the other message is left as it is";
      }
      if (What == ltFlagged) File = Shown;
    }
  }
}

// The prompt holds what it shows: with the pane gone to another message and the item let go,
// the prompt still names the attachment, and Cancel does nothing.
TEST_F(TMdvPromptLifetimeTest, APromptOutlivesThePaneLettingItsItemGo) {
  ShowAgain();
  std::weak_ptr<TMdoItem> Shown = Pane->FItem;
  QString Label;
  TModalScript Prompt({[&](QWidget* D) {
    auto* Form = qobject_cast<TMdvFormAttachSave*>(D);
    ASSERT_NE(Form, nullptr);
    Pane->Refresh(nullptr, nullptr, cltForcedRefresh, false);  // no message shown
    QApplication::processEvents();
    EXPECT_EQ(Pane->FItem, nullptr);
    EXPECT_FALSE(Shown.expired()) << "the prompt holds the item";
    Label = Form->LabelFilename->text();
    Form->ButtonCancel->click();
  }});
  Entry("x.bin")->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(Prompt.Finished());
  EXPECT_EQ(Label, "x.bin");
  EXPECT_TRUE(Shown.expired()) << "let go once the prompt closed";
  EXPECT_TRUE(Frame().FMenuAttach->actions().isEmpty()) << "the menu of an item let go is emptied";
}

}  // namespace
