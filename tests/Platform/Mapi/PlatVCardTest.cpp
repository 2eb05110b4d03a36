#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatVCard.h"
#include "tests/Platform/Mapi/MapiTestStore.h"

namespace {

std::string Join(const std::vector<std::string>& L) {
  std::string S;
  for (const auto& E : L) S += (S.empty() ? "" : "|") + E;
  return S;
}

// What a card reads as, in one line: name parts, organisation, phones, e-mails, class.
std::string Summary(const TPlatVCard& C) {
  return C.FormattedName + "/" + C.GivenName + "/" + C.MiddleName + "/" + C.FamilyName + "/" + C.Organization + "/" +
         C.BusinessPhone + "/" + C.HomePhone + "/" + C.MobilePhone + "/" + Join(C.Emails) + "/" + C.MessageClass;
}

TEST(TPlatVCardReader, ReadsTheCardsOfEveryVersion) {
  struct Case {
    std::string Text;
    std::string Expected;
    const char* Why;
  };
  const Case Cases[] = {
      {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;Marie;Dr.;\r\nORG:Example Ltd;Sales\r\n"
       "TEL;TYPE=WORK,VOICE:+1 555 0100\r\nTEL;TYPE=HOME:555 0101\r\nTEL;TYPE=CELL:555 0102\r\n"
       "EMAIL;TYPE=INTERNET:ann@example.org\r\nEND:VCARD\r\n",
       "Ann Lee/Ann/Marie/Lee/Example Ltd/+1 555 0100/555 0101/555 0102/ann@example.org/IPM.Contact", "3.0"},
      {"BEGIN:VCARD\nVERSION:4.0\nFN:Bo\nTEL;VALUE=uri;TYPE=\"cell,voice\":tel:+46-70-1\nKIND:group\n"
       "EMAIL:a@x\nEMAIL;PREF=1:b@x\nEMAIL;TYPE=work:c@x\nEMAIL:d@x\nEND:VCARD\n",
       "Bo///////+46-70-1/b@x|a@x|c@x|d@x/IPM.DistList", "4.0: a preferred address comes first, a group"},
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg\r\n"
       "TEL;WORK;FAX:1\r\nTEL;CELL:2\r\nEMAIL;PREF;INTERNET:j@x\r\nEND:VCARD\r\n",
       "J\xC3\xB6rg M\xC3\xBCller/J\xC3\xB6rg//M\xC3\xBCller//1//2/j@x/IPM.Contact",
       "2.1: bare parameters, QUOTED-PRINTABLE, the name made from N"},
      {"BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Ren=E9 =\r\nDupont\r\n"
       "END:VCARD\r\n",
       "Ren\xC3\xA9 Dupont/////////IPM.Contact", "a soft line break and a Latin-1 charset"},
      {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Very Long\r\n  Name\r\nEMAIL:long.addr\r\n\tess@example.org\r\n"
       "NOTE:a\\, b\\; c\\nd\r\nEND:VCARD\r\n",
       "Very Long Name////////long.address@example.org/IPM.Contact", "folded lines"},
      {"BEGIN:VCARD\r\nVERSION:3.0\r\nitem1.EMAIL;type=INTERNET:grp@x\r\nitem1.X-ABLabel:Other\r\n"
       "X-ADDRESSBOOKSERVER-KIND:org\r\nORG:Acme\r\nFN;ENCODING=b:QWNtZSBJbmM=\r\nEND:VCARD\r\n",
       "Acme Inc////Acme////grp@x/IPM.Organization", "a group prefix, BASE64, an organisation"},
      {"\xEF\xBB\xBF" "BEGIN:VCARD\nFN:Caf\xE9\nEMAIL:mailto:cafe@x\nEMAIL:cafe@x\nEND:VCARD\n",
       "Caf\xC3\xA9////////cafe@x/IPM.Contact", "a byte-order mark, 8-bit text without charset, a duplicate"},
      {"BEGIN:VCARD\nFN:Outer\nAGENT:BEGIN:VCARD\nFN:Inner\nEMAIL:inner@x\nEND:VCARD\nEMAIL:outer@x\nEND:VCARD\n"
       "BEGIN:VCARD\nFN:Second\nEND:VCARD\n",
       "Outer////////outer@x/IPM.Contact", "a nested card and a second card are left out"},
      {"BEGIN:VCARD\nFN:Outer\nAGENT:\nBEGIN:VCARD\nFN:Inner\nEND:VCARD\nEMAIL:outer@x\nEND:VCARD\n",
       "Outer////////outer@x/IPM.Contact", "a nested card on the lines after AGENT"},
      {"BEGIN:VCARD\nFN:Odd\nTEL:123\nEMAIL:\nN:;;\nTEL;X-LABEL=\"a:b\";TYPE=work:9\nEND:VCARD\n",
       "Odd/////9////IPM.Contact", "an untyped phone and an empty address are left out; a quoted colon"},
  };
  for (const Case& C : Cases) {
    TPlatVCard Card;
    std::string Error;
    EXPECT_TRUE(TPlatVCardReader::Parse(C.Text, Card, Error)) << C.Why << ": " << Error;
    EXPECT_EQ(Summary(Card), C.Expected) << C.Why;
  }
  TPlatVCard Card;
  std::string Error;
  ASSERT_TRUE(TPlatVCardReader::Parse(Cases[4].Text, Card, Error));
  EXPECT_EQ(Card.Note, "a, b; c\nd");
}

TEST(TPlatVCardReader, BrokenFilesGiveWhatCouldBeRead) {
  struct Case {
    std::string Text;
    std::string Error;
    std::string Name;
    const char* Why;
  };
  std::string Huge = "BEGIN:VCARD\nFN:Big\nNOTE:" + std::string(C_PlatVCardMaxBytes, 'x') + "\nEND:VCARD\n";
  std::string Pieces = "BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:a=\n";
  for (int I = 0; I < 200000; ++I) Pieces += " =\n";
  Pieces += "END:VCARD\n";
  std::string Many = "BEGIN:VCARD\nFN:Many\n";
  for (int I = 0; I < 60000; ++I) Many += "EMAIL:a" + std::to_string(I % 30000) + "@x\n";
  Many += "END:VCARD\n";
  std::string Deep;
  for (int I = 0; I < 100000; ++I) Deep += "BEGIN:VCARD\n";
  const Case Cases[] = {
      {"", "No vCard in the file", "", "empty"},
      {"From: someone\nSubject: not a card\n\nbody\n", "No vCard in the file", "", "a mail"},
      {"BEGIN:VCARD\nFN:Cut", "The vCard is cut short", "Cut", "cut short"},
      {std::string("BEGIN:VCARD\nFN:Nul\0Name\nEND:VCARD\n", 34), "", std::string("Nul\0Name", 8), "a NUL byte"},
      {"BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:=\nEND:VCARD\n", "", "", "a soft break never swallows the end"},
      {"BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:a=ZZb=4\nEND:VCARD\n", "", "a=ZZb=4", "bad escapes stay"},
      {"BEGIN:VCARD\nFN;CHARSET=NO-SUCH-CHARSET:Caf\xE9\nEND:VCARD\n", "", "Caf\xC3\xA9", "an unknown charset"},
      {"BEGIN:VCARD\nFN;ENCODING=BASE64:!!!\nEND:VCARD\n", "", "", "bad BASE64"},
      {Huge, "The vCard is cut short", "Big", "beyond the size read"},
      {Deep, "The vCard is cut short", "", "deep nesting"},
      {Pieces, "", "a", "a value of 200,000 folded soft breaks"},
      {Many, "", "Many", "60,000 addresses, half of them twice"},
      {"BEGIN:VCARD\n" + std::string(200000, ':') + "\nEND:VCARD\n", "", "", "a line of colons"},
  };
  for (const Case& C : Cases) {
    TPlatVCard Card;
    std::string Error;
    EXPECT_EQ(TPlatVCardReader::Parse(C.Text, Card, Error), C.Error.empty()) << C.Why;
    EXPECT_EQ(Error, C.Error) << C.Why;
    EXPECT_EQ(Card.FormattedName, C.Name) << C.Why;
  }
}

TEST(TPlatVCardReader, OnlyVcfFilesAreContacts) {
  EXPECT_TRUE(TPlatVCardReader::IsVCardFile("ann.vcf"));
  EXPECT_TRUE(TPlatVCardReader::IsVCardFile("ANN.VCF:2,S"));
  EXPECT_FALSE(TPlatVCardReader::IsVCardFile(".vcf"));
  EXPECT_FALSE(TPlatVCardReader::IsVCardFile("1700000000.M1P1.host:2,S"));
  EXPECT_FALSE(TPlatVCardReader::IsVCardFile("ann.vcf.bak"));
}

class TPlatVCardStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatMapiSetLogHandler([this](const std::string& L) { Log += L + "\n"; });
    MAPIINIT_0 Init{0, MAPI_MULTITHREAD_NOTIFICATIONS};
    ASSERT_EQ(MAPIInitialize(&Init), S_OK);
  }
  void TearDown() override {
    MAPIUninitialize();
    PlatMapiSetLogHandler(nullptr);
    TPlatMapiFaultPlan::Instance().Clear();
  }
  template <class T>
  static std::shared_ptr<T> Open(IMsgStore& Store, const std::string& EntryId) {
    ULONG Type = 0;
    LPUNKNOWN Object;
    EXPECT_EQ(Store.OpenEntry(EntryId, nullptr, 0, Type, Object), S_OK);
    return std::dynamic_pointer_cast<T>(Object);
  }
  std::string Log;
};

TEST_F(TPlatVCardStoreTest, TheContactsFolderServesItsCardsAsContacts) {
  TMapiTestStore M("vcard-store");
  M.MakeFolder(".Contacts");
  M.AddMessage(".Contacts", "ann.vcf", "BEGIN:VCARD\nFN:Ann Lee\nN:Lee;Ann\nEMAIL:ann@x\nEND:VCARD\n", "", true);
  M.AddMessage(".Contacts", "broken.vcf", "garbage", "S");
  M.AddMessage(".Contacts", TMapiTestStore::UniqueName(1), TMapiTestStore::Message("A mail"), "S");
  WriteMapiTestProfile("VCards", {{M.Root().string(), "Mine", true}});

  std::shared_ptr<IMAPISession> Session;
  ASSERT_EQ(MAPILogonEx(0, "VCards", "", MAPI_EXTENDED | MAPI_NEW_SESSION, Session), S_OK);
  std::shared_ptr<IMAPITable> Stores;
  ASSERT_EQ(Session->GetMsgStoresTable(0, Stores), S_OK);
  SPropTagArray StoreCols{PR_ENTRYID};
  SRowSet StoreRows;
  ASSERT_EQ(HrQueryAllRows(Stores.get(), &StoreCols, nullptr, nullptr, 0, StoreRows), S_OK);
  std::shared_ptr<IMsgStore> Store;
  ASSERT_EQ(Session->OpenMsgStore(StoreRows.aRow[0].lpProps[0].bin, nullptr, MAPI_BEST_ACCESS, Store), S_OK);
  // The first e-mail slot of contacts, once the store has an id for it.
  SPropTagArray Named;
  MAPINAMEID Email1Name{GUID{0x00062004, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, MNID_ID, 0x8083, {}};
  ASSERT_EQ(Store->GetIDsFromNames({Email1Name}, MAPI_CREATE, Named), S_OK);
  const ULONG Email1 = CHANGE_PROP_TYPE(Named[0], PT_STRING8);

  SPropValue Subtree;
  ASSERT_EQ(HrGetOneProp(Store.get(), PR_IPM_SUBTREE_ENTRYID, Subtree), S_OK);
  std::shared_ptr<IMAPITable> Hierarchy;
  ASSERT_EQ(Open<IMAPIFolder>(*Store, Subtree.bin)->GetHierarchyTable(0, Hierarchy), S_OK);
  SPropTagArray FolderCols{PR_ENTRYID, PR_DISPLAY_NAME_A, PR_CONTAINER_CLASS_A};
  SRowSet Folders;
  ASSERT_EQ(HrQueryAllRows(Hierarchy.get(), &FolderCols, nullptr, nullptr, 0, Folders), S_OK);
  std::string ContactsId;
  for (const auto& R : Folders.aRow)
    if (R.lpProps[1].lpszA() == "Contacts") {
      ContactsId = R.lpProps[0].bin;
      EXPECT_EQ(R.lpProps[2].lpszA(), "IPF.Contact");
    }
  ASSERT_FALSE(ContactsId.empty());
  std::shared_ptr<IMAPITable> Table;
  ASSERT_EQ(Open<IMAPIFolder>(*Store, ContactsId)->GetContentsTable(0, Table), S_OK);
  SPropTagArray Cols{PR_ENTRYID, PR_MESSAGE_CLASS_A, PROP_TAG(PT_UNICODE, 0x0037), PROP_TAG(PT_UNICODE, 0x3A11), Email1};
  SRowSet Items;
  ASSERT_EQ(HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Items), S_OK);
  ASSERT_EQ(Items.cRows(), 3u);
  std::map<std::string, std::vector<SPropValue>> ByName;
  for (auto& R : Items.aRow) ByName[TPlatMapiValue::ToUtf8(R.lpProps[2].lpszW)] = R.lpProps;
  ASSERT_EQ(ByName.count("Ann Lee"), 1u);
  EXPECT_EQ(ByName["Ann Lee"][1].lpszA(), "IPM.Contact");
  EXPECT_EQ(TPlatMapiValue::ToUtf8(ByName["Ann Lee"][3].lpszW), "Lee");
  EXPECT_EQ(ByName["Ann Lee"][4].lpszA(), "ann@x");
  ASSERT_EQ(ByName.count("broken"), 1u) << "a broken card is a contact named after its file";
  EXPECT_EQ(PROP_TYPE(ByName["broken"][4].ulPropTag), static_cast<ULONG>(PT_ERROR));
  ASSERT_EQ(ByName.count("A mail"), 1u) << "mail in the contacts folder stays mail";
  EXPECT_EQ(ByName["A mail"][1].lpszA(), "IPM.Note");
  EXPECT_NE(Log.find("No vCard in the file"), std::string::npos) << Log;

  // The item itself answers the same, under the same entry id.
  const std::string AnnId = ByName["Ann Lee"][0].bin;
  auto Ann = Open<IMessage>(*Store, AnnId);
  ASSERT_TRUE(Ann);
  std::vector<SPropValue> Values;
  EXPECT_EQ(Ann->GetProps(SPropTagArray{PR_ENTRYID, PR_DISPLAY_NAME_A, Email1, PR_SENDER_NAME_A}, 0, Values),
            MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(Values[0].bin, AnnId);
  EXPECT_EQ(Values[1].lpszA(), "Ann Lee");
  EXPECT_EQ(Values[2].lpszA(), "ann@x");
  EXPECT_EQ(PROP_TYPE(Values[3].ulPropTag), static_cast<ULONG>(PT_ERROR));
  std::shared_ptr<IMAPITable> Attachments;
  ASSERT_EQ(Ann->GetAttachmentTable(0, Attachments), S_OK);
  ULONG Count = 99;
  EXPECT_EQ(Attachments->GetRowCount(0, Count), S_OK);
  EXPECT_EQ(Count, 0u);
  TPlatMapiFaultPlan::Instance().Fail("Message", "Open", MAPI_E_NETWORK_ERROR);
  ULONG Type = 0;
  LPUNKNOWN Object;
  EXPECT_EQ(Store->OpenEntry(AnnId, nullptr, 0, Type, Object), MAPI_E_NETWORK_ERROR);
}

}  // namespace
