/*
 * Turns raw MIME text into stored messages and checks what the attachment list makes of their
 * parts: class, name, size, decoded bytes and removal. The usual path is to build the text with
 * the helpers, add it to a temporary store tree, log on, look up the entry id by subject and read
 * the message read-only. Messages are added before the logon, and subjects serve as keys, so they
 * differ within a test. The deletion tests also look at the file behind the message, to see what
 * was really written.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <glib.h>

#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoMessage.h"
#include "tests/Mdo/MdoItemTestStore.h"

namespace {

using TMdoAttachmentTest = TMdoItemTest;

// GLib allocates the result, so it is copied and then released with g_free. It comes without line
// breaks, so the whole body is a single line.
std::string Base64(const std::string& Bytes) {
  gchar* B = g_base64_encode(reinterpret_cast<const guchar*>(Bytes.data()), Bytes.size());
  std::string Out = B;
  g_free(B);
  return Out;
}

// Bytes that survive no text conversion: every byte value, twice.
std::string BinaryBytes() {
  // The result has 512 bytes with zeros at offsets 0 and 256, so a reader that stops at a zero
  // byte is noticed by content and by size.
  std::string B;
  for (int R = 0; R < 2; ++R)
    for (int I = 0; I < 256; ++I) B.push_back(static_cast<char>(I));
  return B;
}

// The boundary is always b, so the caller's header must declare it and the caller must add the
// closing line. The final newline puts the next boundary at the start of a line.
std::string Part(const std::string& Headers, const std::string& Body) { return "--b\n" + Headers + "\n\n" + Body + "\n"; }

// The caller owns the message and has to keep it while using the list and the attachments obtained
// from it.
std::unique_ptr<TMdoMessage> ReadOnly(TMdoStore* Store, const std::string& Id) {
  return TMdoMessage::Read(Store, Id, MdoReadFlag(mdoReadOnly));
}

TEST_F(TMdoAttachmentTest, AttachmentsClassifyAndServeTheirPartsBytes) {
  TMapiTestStore Tree("classify");
  const std::string Data = BinaryBytes();
  std::string Related =
      "From: a@example.org\nTo: b@example.org\nSubject: related\n"
      "Content-Type: multipart/related; boundary=\"b\"\n\n" +
      Part("Content-Type: text/html; charset=utf-8", "<p><img src=\"cid:img1\"><img src=\"cid:img10\"></p>") +
      // Listed first: the prefix "img1" must still find img1@x below.
      Part("Content-Type: image/png\nContent-ID: <img10@x>\nContent-Transfer-Encoding: base64", Base64("ten")) +
      Part("Content-Type: image/png\nContent-ID: <img1@x>\nContent-Transfer-Encoding: base64", Base64(Data)) +
      "--b--\n";
  std::string Mixed =
      "From: a@example.org\nTo: b@example.org\nSubject: mixed\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\n\n" +
      Part("Content-Type: text/plain", "see attached") +
      Part("Content-Type: application/octet-stream; name=\"data.bin\"\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\nContent-Transfer-Encoding: base64",
           Base64(Data)) +
      // An id and an "attachment" disposition: external.
      Part("Content-Type: image/gif\nContent-ID: <logo@x>\nContent-Disposition: attachment; filename=\"logo.gif\"\n"
           "Content-Transfer-Encoding: base64",
           Base64("GIF89a")) +
      // An id and no disposition in a message whose attachments are not all shown: external.
      Part("Content-Type: image/jpeg\nContent-ID: <part1.ABCD>\nContent-Transfer-Encoding: base64", Base64("jpeg")) +
      Part("Content-Type: APPLICATION/X-PKCS7-MIME; name=smime.p7m\nContent-Transfer-Encoding: base64", Base64("p7m")) +
      "--b--\n";
  Tree.AddMessage("", TMapiTestStore::UniqueName(1), Related);
  Tree.AddMessage("", TMapiTestStore::UniqueName(2), Mixed);
  TMdoStore* Store = Logon(Tree, "Classify");
  // The local variable hides the fixture's method of the same name, hence the explicit this.
  auto Ids = this->Ids(Store, Store->FInboxEntryIdString);

  // Every part is shown in the body: inline.
  auto R = ReadOnly(Store, Ids["related"]);
  EXPECT_TRUE(R->FHideAttachments);
  TMdoAttachments& RA = R->GetAttachments();
  ASSERT_EQ(RA.GetCount(), 2);
  // Inline parts are counted by GetCount but do not make the message one with attachments: the
  // count is 2 and the answer still false.
  EXPECT_FALSE(RA.HasAttachment());
  for (int I = 0; I < 2; ++I) EXPECT_EQ(RA.GetAttachment(I)->FAttachmentType, mdoAttachmentInline) << I;
  // The URL gives only the part of the id before the @. Both ids begin with img1, so the exact
  // match has to win over the earlier entry img10@x.
  TMdoAttachment* Img1 = RA.FindByUrl("cid:img1");
  ASSERT_NE(Img1, nullptr);
  EXPECT_EQ(Img1->FContentId, "img1@x");
  EXPECT_TRUE(Img1->FUsedInline);
  EXPECT_EQ(ReadAll(Img1->OpenAttachedStream().get()), Data);
  // The size is that of the decoded data, 512 bytes, and not that of the 684 base64 characters in
  // the message.
  EXPECT_EQ(Img1->FSize, Data.size());
  EXPECT_EQ(RA.FindByUrl("cid:img10")->FContentId, "img10@x");
  EXPECT_EQ(RA.FindByUrl("cid:img10@x")->FContentId, "img10@x");
  // Scheme and id are compared without regard to case.
  EXPECT_EQ(RA.FindByUrl("CID:IMG1@X")->FContentId, "img1@x");
  EXPECT_EQ(RA.FindByUrl("cid:img"), RA.GetAttachment(0)) << "a plain prefix finds the first";
  EXPECT_EQ(RA.FindByUrl("cid:"), nullptr) << "an empty id matches nothing";
  EXPECT_EQ(RA.FindByUrl(""), nullptr);
  EXPECT_EQ(RA.FindByUrl("cid:img2"), nullptr);

  auto M = ReadOnly(Store, Ids["mixed"]);
  // A single part that the body does not show is enough to clear this flag for the whole message.
  EXPECT_FALSE(M->FHideAttachments);
  TMdoAttachments& MA = M->GetAttachments();
  // The message has five parts, but the first is the text body and is not listed.
  ASSERT_EQ(MA.GetCount(), 4);
  EXPECT_TRUE(MA.HasAttachment());
  struct Expect {
    const char* Name;
    TeMdoAttachmentType Type;
  };
  // Places count from 1 and include the text body: text 1, data.bin 2, logo.gif 3, so the unnamed
  // JPEG is Part 4. The last type is written in upper case in the message and must still be
  // recognised as S/MIME and hidden.
  const Expect Expected[] = {{"data.bin", mdoAttachmentExternal},
                             {"logo.gif", mdoAttachmentExternal},
                             // No file name: named by its place among the parts and its type.
                             {"Part 4.jpg", mdoAttachmentExternal},
                             {"smime.p7m", mdoAttachmentHidden}};
  for (int I = 0; I < 4; ++I) {
    TMdoAttachment* A = MA.GetAttachment(I);
    EXPECT_EQ(U8(A->GetName()), Expected[I].Name) << I;
    EXPECT_EQ(A->FAttachmentType, Expected[I].Type) << I;
    EXPECT_EQ(A->FAttachMethod, mdoAttachByValue) << I;
  }
  EXPECT_EQ(ReadAll(MA.GetAttachment(0)->OpenAttachedStream().get()), Data);
  EXPECT_EQ(MA.GetAttachment(4), nullptr);
  int Seen = 0;
  for (TMdoAttachment* A = MA.First(); A; A = MA.Next()) ++Seen;
  // The walk visits hidden attachments too, so it agrees with GetCount and not with what a reader
  // would be shown.
  EXPECT_EQ(Seen, 4);
}

TEST_F(TMdoAttachmentTest, AReferenceToAPathNeverOpensTheFile) {
  TMapiTestStore Tree("reference");
  // The file really exists and has content. Were it missing, an attempt to open it would fail as
  // well and the test would prove nothing.
  std::filesystem::path Secret = KfTestEnv::MakeTempDir("secret") / "secret.txt";
  // The stream is a temporary, so the text is flushed and the file closed by the end of this
  // statement.
  std::ofstream(Secret) << "not for the mail";
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  "From: a@example.org\nSubject: ext\nContent-Type: multipart/mixed; boundary=\"b\"\n\n" +
                      Part("Content-Type: text/plain", "body") +
                      Part("Content-Type: message/external-body; access-type=local-file; name=\"" + Secret.string() +
                               "\"",
                           "Content-Type: text/plain\n\n") +
                      "--b--\n");
  TMdoStore* Store = Logon(Tree, "Reference");
  auto M = ReadOnly(Store, Ids(Store, Store->FInboxEntryIdString)["ext"]);
  TMdoAttachments& A = M->GetAttachments();
  ASSERT_EQ(A.GetCount(), 1);
  TMdoAttachment* Ref = A.GetAttachment(0);
  // The path is kept as written and the file name is taken from its last component. Only opening
  // the content is refused.
  EXPECT_EQ(Ref->FAttachMethod, mdoAttachByReference);
  EXPECT_EQ(Ref->FPathname, Secret.string());
  EXPECT_EQ(U8(Ref->GetFilename()), "secret.txt");
  EXPECT_EQ(Ref->FAttachmentType, mdoAttachmentExternal);
  try {
    Ref->OpenAttachedStream();
    FAIL() << "the file was opened";
  } catch (const EMdoNamedError& E) {
    // The message is searched for the property's name, so the refusal must come from the
    // by-reference case and not from some other failure on the way.
    EXPECT_NE(std::string(E.what()).find("Cannot open attach stream from PR_ATTACH_PATHNAME"), std::string::npos);
  }
}

// Covers a signed message, whose real content sits one multipart level deeper, and an encrypted
// one, whose content cannot be listed at all.
TEST_F(TMdoAttachmentTest, SignedAndEncryptedItems) {
  TMapiTestStore Tree("smime");
  Tree.AddMessage("", TMapiTestStore::UniqueName(1),
                  "From: a@example.org\nSubject: signed\n"
                  "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; "
                  "boundary=\"s\"\n\n"
                  "--s\nContent-Type: multipart/mixed; boundary=\"b\"\n\n" +
                      Part("Content-Type: text/plain", "signed text") +
                      Part("Content-Type: text/csv; name=\"t.csv\"\nContent-Disposition: attachment; filename=\"t.csv\"",
                           "a,b") +
                      "--b--\n"
                      "--s\nContent-Type: application/pkcs7-signature; name=smime.p7s\n"
                      "Content-Transfer-Encoding: base64\n\n" +
                      Base64("signature") + "\n--s--\n");
  Tree.AddMessage("", TMapiTestStore::UniqueName(2),
                  "From: a@example.org\nSubject: encrypted\n"
                  "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\n"
                  "Content-Transfer-Encoding: base64\n\n" +
                      Base64("ciphertext") + "\n");
  TMdoStore* Store = Logon(Tree, "Smime");
  auto Ids = this->Ids(Store, Store->FInboxEntryIdString);

  auto Signed = ReadOnly(Store, Ids["signed"]);
  EXPECT_TRUE(Signed->FIsSigned);
  TMdoAttachments& SA = Signed->GetAttachments();
  // The list holds the file from the inner multipart and then the signature from the outer one.
  // The signed text is the body and is not counted.
  ASSERT_EQ(SA.GetCount(), 2);
  EXPECT_EQ(U8(SA.GetAttachment(0)->GetName()), "t.csv");
  EXPECT_EQ(SA.GetAttachment(0)->FAttachmentType, mdoAttachmentExternal);
  EXPECT_EQ(ReadAll(SA.GetAttachment(0)->OpenAttachedStream().get()), "a,b");
  EXPECT_EQ(SA.GetAttachment(1)->FAttachmentType, mdoAttachmentHidden) << "the signature";
  // The body is found inside the nested multipart. It has no newline at its end because in MIME
  // the line break before a boundary belongs to the boundary.
  EXPECT_EQ(ReadAll(Signed->GetBody().GetDisplayStream().get()), "signed text");

  auto Encrypted = ReadOnly(Store, Ids["encrypted"]);
  EXPECT_TRUE(Encrypted->FIsEncrypted);
  TMdoAttachments& EA = Encrypted->GetAttachments();
  // NotAvailable tells a list that cannot be known from one that is empty, as the count is 0 in
  // both cases.
  EXPECT_TRUE(EA.NotAvailable());
  EXPECT_EQ(EA.GetCount(), 0);
  // No body is offered either: the display stream is null and the index text empty, so the
  // ciphertext is neither shown nor indexed.
  EXPECT_EQ(Encrypted->GetBody().GetDisplayStream(), nullptr);
  EXPECT_EQ(Encrypted->GetBody().GetIndexStream(), u"");
}

TEST_F(TMdoAttachmentTest, CorpusAttachmentsServeTheirDecodedBytes) {
  TMapiTestStore Tree("corpus");
  int N = 0;
  // The counter goes into the file name, so the two copies cannot overwrite each other.
  for (const char* Name : {"text-calendar.eml", "x-gtar-compressed.eml"})
    Tree.CopyCorpusMessage("", TMapiTestStore::UniqueName(++N), std::string(KEPFIND_CORPORA "/attachment/") + Name);
  TMdoStore* Store = Logon(Tree, "CorpusAttach");
  int External = 0;
  for (const auto& [Subject, Id] : Ids(Store, Store->FInboxEntryIdString)) {
    auto M = ReadOnly(Store, Id);
    TMdoAttachments& A = M->GetAttachments();
    for (int I = 0; I < A.GetCount(); ++I) {
      TMdoAttachment* At = A.GetAttachment(I);
      if (At->FAttachmentType == mdoAttachmentExternal) ++External;
      // Holds for each listed attachment whatever its type: the announced size must equal the
      // number of bytes served.
      EXPECT_EQ(ReadAll(At->OpenAttachedStream().get()).size(), At->FSize) << Subject;
    }
  }
  // This floor also keeps the test from passing when the loops above find nothing to look at.
  EXPECT_GE(External, 2);
}

// A text body, an HTML body showing an inline image, and two files: four parts besides the
// text, three of them attachments.
std::string WithFiles() {
  // The folded X-Kept header would show any rewriting of the header block. The last part is plain
  // text, but its attachment disposition makes it a file and not a body.
  return "From: a@example.org\nTo: b@example.org\nSubject: files\nX-Kept: as\n written\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\n\n" +
         Part("Content-Type: multipart/related; boundary=\"r\"",
              "--r\nContent-Type: text/html; charset=utf-8\n\n<p>Hello <img src=\"cid:logo@x\"></p>\n"
              "--r\nContent-Type: image/png\nContent-ID: <logo@x>\nContent-Transfer-Encoding: base64\n\n" +
                  Base64("png") + "\n--r--") +
         Part("Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"a.pdf\"\n"
              "Content-Transfer-Encoding: base64",
              Base64(BinaryBytes())) +
         Part("Content-Type: text/plain\nContent-Disposition: attachment; filename=\"b.txt\"", "bee") + "--b--\n";
}

// A file that cannot be opened gives an empty string and no error, so a caller that cares must
// check that it exists. Binary mode keeps line ends as they are stored.
std::string FileText(const std::filesystem::path& P) {
  std::ifstream In(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

TEST_F(TMdoAttachmentTest, DeleteAttachmentsRemovesEveryListedPartFromTheStoredMessage) {
  TMapiTestStore Tree("delete");
  // In a Maildir file name F stands for flagged and S for seen. Both must survive the rewrite, as
  // a changed flag would change the name.
  const std::filesystem::path File = Tree.AddMessage("", TMapiTestStore::UniqueName(1), WithFiles(), "FS");
  TMdoStore* Store = Logon(Tree, "Delete");
  const std::string Id = Ids(Store, Store->FInboxEntryIdString)["files"];
  auto M = ReadOnly(Store, Id);
  // The three are the inline logo, a.pdf and b.txt. The logo is deleted as well, although the
  // reader sees it as part of the body.
  ASSERT_EQ(M->GetAttachments().GetCount(), 3);
  const std::string Html = ReadAll(M->GetBody().GetRawHtmlStream().get());
  ASSERT_NE(Html.find("Hello"), std::string::npos);
  // No message open: the list opens it again for the change.
  M->ReleaseMapiInterfaces();
  M->GetAttachments().DeleteAttachments();

  EXPECT_TRUE(std::filesystem::exists(File)) << "same file name, same flags";
  const std::string After = FileText(File);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // headers must be unchanged down to the folded line.
  EXPECT_EQ(After.rfind("From: a@example.org\nTo: b@example.org\nSubject: files\nX-Kept: as\n written\n", 0), 0u);
  auto Again = ReadOnly(Store, Id);
  ASSERT_NE(Again, nullptr) << "the same entry id";
  EXPECT_EQ(Again->GetAttachments().GetCount(), 0);
  EXPECT_FALSE(Again->GetAttachments().HasAttachment());
  // The HTML is compared byte for byte, so its reference to the logo stays although the logo's
  // part is gone.
  EXPECT_EQ(ReadAll(Again->GetBody().GetRawHtmlStream().get()), Html);
}

// Each row makes one MAPI call fail and names the text expected in the error. Nth counts calls
// from 1 while the text counts attachments from 0, so the third DeleteAttach reports attachment 2.
TEST_F(TMdoAttachmentTest, DeleteAttachmentsNamesTheFailingStepAtI50) {
  struct Case {
    const char *Object, *Call;
    int Nth;
    HRESULT Result;
    const char* Text;
  } Cases[] = {
      {"Message", "GetAttachmentTable", 1, E_ACCESSDENIED, "DeleteAttachments GetAttachmentTable failed"},
      {"AttachmentTable", "QueryRows", 1, MAPI_E_NOT_FOUND, "DeleteAttachments HrQueryAllRows failed"},
      {"Message", "DeleteAttach", 1, MAPI_E_NOT_FOUND, "Delete attachment 0 failed"},
      {"Message", "DeleteAttach", 3, E_FAIL, "Delete attachment 2 failed"},
      {"Message", "SaveChanges", 1, MAPI_E_OBJECT_CHANGED, "DeleteAttachments save failed"},
  };
  TMapiTestStore Tree("delete-fails");
  // One stored message serves all rows, which works only because no failing row may change the
  // file.
  const std::filesystem::path File = Tree.AddMessage("", TMapiTestStore::UniqueName(1), WithFiles());
  TMdoStore* Store = Logon(Tree, "DeleteFails");
  const std::string Id = Ids(Store, Store->FInboxEntryIdString)["files"];
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    auto M = ReadOnly(Store, Id);
    TMdoAttachments& List = M->GetAttachments();
    // Filling the list before the fault is armed matters: the table calls counted below are then
    // those made by DeleteAttachments itself.
    ASSERT_EQ(List.GetCount(), 3);
    TPlatMapiFaultPlan::Instance().Fail(C.Object, C.Call, C.Result, C.Nth);
    try {
      List.DeleteAttachments();
      // ADD_FAILURE lets the loop go on, where FAIL would leave the test with the fault still
      // armed.
      ADD_FAILURE() << "no error";
    } catch (const EMdoNamedError& E) {
      EXPECT_EQ(E.Message().rfind(C.Text, 0), 0u) << E.Message();
      EXPECT_EQ(E.FLocation, "I50");
      EXPECT_EQ(E.FResultCode, static_cast<uint32_t>(C.Result));
    }
    TPlatMapiFaultPlan::Instance().Clear();
    // This holds even when two attachments were already deleted before the third failed: deletions
    // reach the file only through a successful save.
    EXPECT_EQ(FileText(File), WithFiles()) << "nothing was written";
  }
}

}  // namespace
