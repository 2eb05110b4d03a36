#pragma once
// The reading pane over a test Maildir: a fake of the window's side (message list, folder
// pane, docking caption), summaries as the list hands them over, and a few messages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QBuffer>
#include <QImage>
#include <QVBoxLayout>

#include <filesystem>
#include <map>

#include "Lum/LumTimestamp.h"
#include "Mdo/MdoAttachment.h"
#include "Mdv/CltItemPreview.h"
#include "Mdv/MdvInit.h"
#include "Mdv/MdvViewerPBear.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuConfiguration.h"
#include "ZuS/Srv/TxnData.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"
#include "tests/Mdo/MdoItemTestStore.h"
#include "tests/Mdv/MdvTestSupport.h"
#include "tests/ZuC/CltContentSupport.h"



// The message list's side of the pane: its focused summaries (over the test's Maildir), the
// folder pane's folder look-up and the docking caption.
class TFakeSource : public IMdvPreviewSource {
 public:
  TrMdvFolderInfo FindFolder(uint32_t, const std::string&) override { return Folder; }
  std::string ActiveSearchPhrase() override { return Phrase; }
  void SaveFocusedAsXML(const std::string& FileName) override { XmlFiles.push_back(FileName); }
  bool HasFocusedMessage() override { return true; }
  void RefreshListContent() override { ++ListRefreshes; }
  void PopupItemMenu(int X, int Y) override { Menus.emplace_back(X, Y); }
  void SetPaneCaption(const std::u16string& Caption) override { this->Caption = Caption; }
  void UndockPane() override { ++Undocks; }

  TrMdvFolderInfo Folder{true, u"Personal/Inbox", false};
  std::string Phrase;
  std::vector<std::string> XmlFiles;
  std::vector<std::pair<int, int>> Menus;
  std::u16string Caption;
  int Undocks = 0;
  int ListRefreshes = 0;
};

// A summary row as the list hands it over, with the bytes its pointers need.
struct TSummary {
  TTxnDataSummary Row;
  std::string EntryId, FolderId;
  std::u16string Subject;
};

inline std::string PngBytes(int W, int H) {
  QImage Image(W, H, QImage::Format_RGB32);
  Image.fill(QColor(30, 120, 200));
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "PNG");
  return Bytes.toBase64().toStdString();
}

inline const char* const PlainMessage =
    "From: Ann Example <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Plain hello\n"
    "Date: Mon, 12 Jan 2004 10:20:30 +0100\n"
    "Received: from relay by mx; Wed, 14 Jan 2004 08:00:00 +0100\nMessage-ID: <plain@example.org>\n"
    "Content-Type: text/plain; charset=utf-8\n\nHello Bob,\nthe minutes are at https://example.org/minutes now.\n"
    "Regards, Ann\n";

inline const char* const RtfMessage =
    "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Rich hello\n"
    "Date: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <rich@example.org>\nContent-Type: text/rtf\n\n"
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Dear Bob,\\par the {\\b bold plan} is {\\i ready}.\\par}\n";

// An HTML body that shows one of its two inline pictures.
inline std::string HtmlMessage() {
  return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nCc: Carol <carol@example.org>\n"
         "Subject: Picture\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMessage-ID: <html@example.org>\n"
         "MIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"REL\"\n\n"
         "--REL\nContent-Type: text/html; charset=utf-8\n\n"
         "<html><body><p>Our font of the month:</p><p><img src=\"cid:pic1@example.org\" alt=\"pic\"></p>"
         "<p><a href=\"https://example.org/font\">more fonts</a></p></body></html>\n--REL\n"
         "Content-Type: image/png; name=\"pic.png\"\nContent-ID: <pic1@example.org>\n"
         "Content-Disposition: inline; filename=\"pic.png\"\nContent-Transfer-Encoding: base64\n\n" +
         PngBytes(24, 16) +
         "\n--REL\nContent-Type: image/png; name=\"unused.png\"\nContent-ID: <pic2@example.org>\n"
         "Content-Disposition: inline; filename=\"unused.png\"\nContent-Transfer-Encoding: base64\n\n" +
         PngBytes(8, 8) + "\n--REL--\n";
}

// An HTML message whose body shows a picture from a server (Url) among its text.
inline std::string RemoteImageMessage(const std::string& Subject, const std::string& Url) {
  return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + Subject +
         "\nDate: Mon, 12 Jan 2004 10:20:30 +0100\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
         "<html><body><p>The news of the week.</p><p><img src=\"" + Url + "\" width=\"1\" height=\"1\"></p>"
         "</body></html>\n";
}

class TMdvPaneTest : public TMdoItemTest {
 protected:
  void SetUp() override {
    TMdoItemTest::SetUp();
    TCltItemPreview::SetSource(&Source);
    Host = std::make_unique<QWidget>();
    Host->resize(640, 420);
    new QVBoxLayout(Host.get());
  }
  void TearDown() override {
    Pane.reset();
    Host.reset();
    TCltItemPreview::SetSource(nullptr);
    TZuConfiguration::FreeInstance();
    TMdoItemTest::TearDown();
  }

  // A store with the given messages (unique name -> text) in its Inbox.
  void MakeStore(const std::map<std::string, std::string>& Messages) {
    for (const auto& [Unique, Text] : Messages) Tree.AddMessage("", Unique, Text, "S");
    Store = Logon(Tree, "Pane");
    Store->SetStoreId(1);
    Listed = Ids(Store, Store->FInboxEntryIdString);
  }

  TSummary& Summary(const std::string& Subject, bool Submitted = false, uint32_t StoreId = 1) {
    auto S = std::make_unique<TSummary>();
    S->EntryId = Listed[Subject];
    S->FolderId = Store->FInboxEntryIdString;
    S->Subject = TPlatMapiValue::ToUtf16(Subject);
    S->Row.StoreId = StoreId;
    S->Row.ItemType = mdoItemMessage;
    S->Row.Submitted = Submitted;
    S->Row.ShortcutCid = BuildCid(zuShortcutCid, 1, {1, static_cast<int32_t>(Summaries.size() + 1)});
    S->Row.rEntryId = {static_cast<uint32_t>(S->EntryId.size()), reinterpret_cast<uint8_t*>(S->EntryId.data())};
    S->Row.rFolderEntryId = {static_cast<uint32_t>(S->FolderId.size()),
                             reinterpret_cast<uint8_t*>(S->FolderId.data())};
    S->Row.pcwSubject = S->Subject.data();
    S->Row.SubjectLength = static_cast<uint16_t>(S->Subject.size());
    Summaries.push_back(std::move(S));
    return *Summaries.back();
  }

  TCltItemPreview& MakePane() {
    Pane.reset(static_cast<TCltItemPreview*>(TCltItemPreview::Factory(&Docking).release()));
    Host->layout()->addWidget(Pane->Widget());
    Host->show();
    return *Pane;
  }

  // Shows the message as a click in the list does, and lets the event loop lay out what
  // changed (a header row shown lays out its panel, which then lays out the frame).
  void Show(TSummary& S, TeCltRefresh Refresh = cltImmediateRefresh) {
    Pane->Refresh(nullptr, &S.Row, Refresh, false);
    for (int I = 0; I < 3; ++I) QApplication::processEvents();
  }

  TFramePreview& Frame() { return *Pane->Frame(); }
  QString Notice() { return Frame().ErrorViewer() ? Frame().ErrorViewer()->HtmlText() : QString(); }

  TMapiTestStore Tree{"pane"};
  TMdoStore* Store = nullptr;
  std::map<std::string, std::string> Listed;
  std::vector<std::unique_ptr<TSummary>> Summaries;
  TFakeSource Source;
  TFakeDockingControl Docking{cltPanePreview, cltContentPreview, u"Reading Pane"};
  std::unique_ptr<QWidget> Host;
  std::unique_ptr<TCltItemPreview> Pane;
};


