/*
 * Checks the catalog configuration by building one in memory, saving it as XML into a temporary
 * folder, loading the file into a second object and comparing the two field by field. Other tests
 * write the file by hand to pin how missing, malformed or refused content is treated. Objects from
 * CreateCopy can exist side by side, while one made with new becomes the process-wide instance
 * that the static lookups use, and another such construction throws until FreeSingleton has run.
 * The fixture gives each test its own folder and afterwards clears the state that outlives a test:
 * that instance, the entry id comparer and the server's initialization.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Lum/LumException.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/SrvServer.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuS/Startup/VxImporter.h"
#include "tests/Support/KfTestEnv.h"
#include "tests/Support/KfXmlCheck.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps each byte as written, so a test can compare two reads for exact equality. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller's next Load. An existing file is replaced.
void WriteText(const fs::path& File, const std::string& Text) {
  std::ofstream(File, std::ios::binary) << Text;
}

// CatalogBody goes in unescaped, which lets a test place raw bytes or malformed values in the
// document.
std::string Document(const std::string& CatalogBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<catalog>" + CatalogBody + "</catalog>\n";
}

// Fills a configuration with two stores and two identities of every kind of field.
void Fill(TSrvCatalogConfig& C) {
  C.FCatalogName = u"Mail of Zoë";
  C.FCatalogType = zuOrganizerCatalog;
  C.FNoBulkAssign = true;
  C.FPunctSensitive = true;
  C.FProfiles = "Outlook,Home";
  C.FUpgradePhase = 2;
  C.FFirstSyncPending = true;
  // Id 0 asks for the first free id, which is 1 in an empty configuration; the second store names
  // its id, 7, so the ids have a gap that must survive the file.
  TSrvStoreConfig* S1 = C.CreateStore(0);
  S1->FName = u"Postfach – Ärger";
  S1->FStoreType = mdoExchangeMailbox;
  S1->FStoreState = srvStoreEnabled;
  S1->FGuid = TLumGuid::FromString("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
  S1->FDelegateIdentity = 2;
  // The length is given because the id starts with a zero byte: without it the string would end
  // there and be empty. The file holds these four bytes as 0001FEFF.
  S1->FEntryId = std::string("\x00\x01\xFE\xFF", 4);
  S1->FSyncGroup = 3;
  S1->AddExcludedFolder(std::string("\x00\xAA", 2));
  S1->AddSpamFolder("\x10");
  S1->AddSentItems("\x20\x21");
  S1->AddNotInActiveFolder("\x30");
  // This store gets a name and nothing else, so the saved document also shows which elements are
  // left out for unset fields.
  TSrvStoreConfig* S2 = C.CreateStore(7);
  S2->FName = u"Archive";
  TSrvIdentityConfig* I1 = C.CreateIdentity(0);
  I1->FColor = 0x00FF8000;
  auto A = std::make_unique<TSrvAddressConfig>();
  A->FAddress = "me@example.com";
  A->FNameSpace = "SMTP";
  A->FAddressOrigin = mdoUserPrimaryAddress;
  A->FAddressState = srvAddressEnabled;
  A->FEntryId = std::string("\x00\x00\x01", 3);
  // The identity takes ownership of the address and records its own id in it, which ExpectEqual
  // checks on the loaded side.
  I1->AddAddress(std::move(A));
  TSrvIdentityConfig* I2 = C.CreateIdentity(5);
  I2->FName = u"Büro";
  auto B = std::make_unique<TSrvAddressConfig>();
  B->FAddress = "/o=org/cn=me";
  B->FNameSpace = "EX";
  I2->AddAddress(std::move(B));
}

// Stores, identities and addresses are compared by position, so their order has to survive as well
// as their content. The ASSERT on each count guards the indexing below it, but it leaves only this
// function: the calling test goes on after a mismatch.
void ExpectEqual(const TSrvCatalogConfig& A, const TSrvCatalogConfig& B) {
  EXPECT_EQ(A.FCatalogName, B.FCatalogName);
  EXPECT_EQ(A.FCatalogVersion, B.FCatalogVersion);
  EXPECT_EQ(A.FCatalogType, B.FCatalogType);
  EXPECT_EQ(A.FNoBulkAssign, B.FNoBulkAssign);
  EXPECT_EQ(A.FPunctSensitive, B.FPunctSensitive);
  EXPECT_EQ(A.FProductId, B.FProductId);
  EXPECT_EQ(A.FProfiles, B.FProfiles);
  EXPECT_EQ(A.FUpgradePhase, B.FUpgradePhase);
  EXPECT_EQ(A.FFirstSyncPending, B.FFirstSyncPending);
  ASSERT_EQ(A.GetStoreCount(), B.GetStoreCount());
  for (int32_t I = 0; I < A.GetStoreCount(); ++I) {
    const TSrvStoreConfig& X = *A.GetStore(I);
    const TSrvStoreConfig& Y = *B.GetStore(I);
    EXPECT_EQ(X.FId, Y.FId);
    EXPECT_EQ(X.FName, Y.FName);
    EXPECT_EQ(X.FStoreType, Y.FStoreType);
    EXPECT_EQ(X.FStoreState, Y.FStoreState);
    EXPECT_TRUE(X.FGuid == Y.FGuid);
    EXPECT_EQ(X.FDelegateIdentity, Y.FDelegateIdentity);
    EXPECT_EQ(X.FEntryId, Y.FEntryId);
    EXPECT_EQ(X.FSyncGroup, Y.FSyncGroup);
    EXPECT_EQ(X.FExcludedFolders.Items(), Y.FExcludedFolders.Items());
    EXPECT_EQ(X.FSpamFolders.Items(), Y.FSpamFolders.Items());
    EXPECT_EQ(X.FSentItemsFolders.Items(), Y.FSentItemsFolders.Items());
    EXPECT_EQ(X.FNotInActiveFolders.Items(), Y.FNotInActiveFolders.Items());
  }
  ASSERT_EQ(A.GetIdentityCount(), B.GetIdentityCount());
  for (int32_t I = 0; I < A.GetIdentityCount(); ++I) {
    const TSrvIdentityConfig& X = *A.GetIdentity(I);
    const TSrvIdentityConfig& Y = *B.GetIdentity(I);
    EXPECT_EQ(X.FId, Y.FId);
    EXPECT_EQ(X.FName, Y.FName);
    EXPECT_EQ(X.FColor, Y.FColor);
    ASSERT_EQ(X.GetAddressCount(), Y.GetAddressCount());
    for (int32_t K = 0; K < X.GetAddressCount(); ++K) {
      EXPECT_EQ(X.GetAddress(K)->FAddress, Y.GetAddress(K)->FAddress);
      EXPECT_EQ(X.GetAddress(K)->FNameSpace, Y.GetAddress(K)->FNameSpace);
      EXPECT_EQ(X.GetAddress(K)->FAddressOrigin, Y.GetAddress(K)->FAddressOrigin);
      EXPECT_EQ(X.GetAddress(K)->FAddressState, Y.GetAddress(K)->FAddressState);
      EXPECT_EQ(X.GetAddress(K)->FEntryId, Y.GetAddress(K)->FEntryId);
      // The owner is checked against the identity that holds the address in B, not against A's
      // address, so a load that forgets to set the link fails here.
      EXPECT_EQ(X.GetAddress(K)->FIdentity, Y.FId);
    }
  }
}

class SrvCatalogConfigTest : public testing::Test {
 protected:
  void SetUp() override { FFolder = KfTestEnv::MakeTempDir("config"); }
  void TearDown() override {
    // Runs after every test, including those that never made a process-wide instance, so freeing
    // must also work when there is none.
    TSrvCatalogConfig::FreeSingleton();
    TSrvEntryIdList::SetEntryIdComparer(nullptr);
    FinalizeZuSSrv();
  }
  // Save and Load are given only the folder; this is the name they use inside it.
  fs::path File() const { return FFolder / "CatalogConfig.xml"; }
  fs::path FFolder;
};

}  // namespace

TEST_F(SrvCatalogConfigTest, SavedConfigurationReadsBackEqual) {
  auto Saved = TSrvCatalogConfig::CreateCopy(FFolder.string());
  Fill(*Saved);
  Saved->Save();
  const std::string Text = ReadText(File());
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(Text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", 0), 0u) << Text;
  EXPECT_NE(Text.find("Catalog Configuration - DO NOT MODIFY"), std::string::npos);
  EXPECT_NE(Text.find("<store id=\"7\">"), std::string::npos);
  EXPECT_NE(Text.find("<entryid>0001FEFF</entryid>"), std::string::npos);
  EXPECT_NE(Text.find("<guid>{12345678-9ABC-DEF0-1234-56789ABCDEF0}</guid>"), std::string::npos);

  auto Loaded = TSrvCatalogConfig::CreateCopy(FFolder.string());
  Loaded->Load();
  ExpectEqual(*Saved, *Loaded);
  // The store without lists has neither optional list element, but both plain ones.
  const size_t Archive = Text.find("<store id=\"7\">");
  // Cut from the opening tag of store 7 to its own closing tag; otherwise the lists of the first
  // store could satisfy or break the checks below.
  const std::string Second = Text.substr(Archive, Text.find("</store>", Archive) - Archive);
  EXPECT_EQ(Second.find("imap_sent_items"), std::string::npos);
  EXPECT_EQ(Second.find("not_in_active"), std::string::npos);
  EXPECT_EQ(Second.find("<guid>"), std::string::npos);
  EXPECT_NE(Second.find("<excluded_folders"), std::string::npos);
  EXPECT_NE(Second.find("<spam_folders"), std::string::npos);
}

// Names, profiles and addresses come from users and stores with any bytes: the file must stay
// well-formed UTF-8 XML (no raw invalid bytes, no "&#01;" references XML forbids) and still
// read back, and valid text must read back as it was.
TEST_F(SrvCatalogConfigTest, HostileTextsAreWrittenAsWellFormedXml) {
  // Text travels through the byte string fields and Name through the UTF-16 ones, so both ways
  // into the document are covered. With bValid the loaded configuration must be equal; without it
  // only the intact parts and a replacement character are expected. An ASSERT in here ends this
  // one call, and the loops below carry on with the next text.
  auto Check = [&](const std::string& Text, const std::u16string& Name, const char* Why, bool bValid) {
    auto Saved = TSrvCatalogConfig::CreateCopy(FFolder.string());
    Saved->FCatalogName = Name;
    Saved->FProfiles = "Outlook," + Text;
    TSrvStoreConfig* Store = Saved->CreateStore(0);
    Store->FName = Name;
    TSrvIdentityConfig* Identity = Saved->CreateIdentity(0);
    auto A = std::make_unique<TSrvAddressConfig>();
    A->FAddress = Text + "@example.org";
    A->FNameSpace = Text;
    Identity->AddAddress(std::move(A));
    const std::string Xml = Saved->BuildDocument(45000.5);
    // Two separate checks: the helper returns an empty string when it finds no problem in the
    // bytes, and then a real parser has to accept the same document.
    EXPECT_EQ(KfXmlUtf8Problem(Xml), "") << Why << "\n" << Xml;
    pugi::xml_document Doc;
    EXPECT_TRUE(Doc.load_buffer(Xml.data(), Xml.size(), pugi::parse_default, pugi::encoding_utf8)) << Why;
    Saved->Save();
    auto Loaded = TSrvCatalogConfig::CreateCopy(FFolder.string());
    ASSERT_NO_THROW(Loaded->Load()) << Why;
    ASSERT_EQ(Loaded->GetIdentityCount(), 1) << Why;
    ASSERT_EQ(Loaded->GetIdentity(0)->GetAddressCount(), 1) << Why;
    if (bValid) {
      ExpectEqual(*Saved, *Loaded);
    } else {
      EXPECT_EQ(Loaded->FProfiles.rfind("Outlook,", 0), 0u) << Why;
      // These three bytes are U+FFFD, the replacement character, in UTF-8. The two fields are
      // joined because it is enough that one of them shows a replacement.
      EXPECT_NE((Loaded->FProfiles + Utf16ToUtf8(Loaded->FCatalogName)).find("\xEF\xBF\xBD"), std::string::npos) << Why;
      // "@example.org" is 12 characters long, so this compares the tail: bad bytes before it must
      // not swallow the valid text that follows.
      EXPECT_EQ(Loaded->GetIdentity(0)->GetAddress(0)->FAddress.substr(Loaded->GetIdentity(0)->GetAddress(0)->FAddress.size() - 12),
                "@example.org") << Why;
    }
  };
  // The name holds U+0001 and U+FFFE, neither of which XML 1.0 allows, so each round has a bad
  // UTF-16 name next to its bad byte string.
  for (const TKfHostileText& C : KfHostileXmlTexts()) Check(C.Text, u"Name \u0001 \uFFFE", C.Why, false);
  const std::u16string LoneSurrogate = std::u16string(u"Name ") + char16_t(0xD800) + u"x";
  Check("plain", LoneSurrogate, "lone surrogate in a UTF-16 name", false);
  // U+1F600 takes two UTF-16 units, so a proper surrogate pair must pass unchanged where the lone
  // one above is replaced.
  for (const TKfHostileText& C : KfValidXmlTexts()) Check(C.Text, u"Mail of Zo\u00EB \U0001F600", C.Why, true);
}

// An address and its type enter the configuration in the form the file holds: what a save
// writes and a load reads back is what the configuration held, whatever bytes came in, and
// two addresses that differ only in bytes the file cannot hold are one address.
TEST_F(SrvCatalogConfigTest, AnAddressWithBytesXmlCannotHoldSurvivesASaveAndALoad) {
  std::vector<TKfHostileText> Texts = KfHostileXmlTexts();
  for (const TKfHostileText& V : KfValidXmlTexts()) Texts.push_back(V);
  for (const TKfHostileText& C : Texts) {
    auto Saved = TSrvCatalogConfig::CreateCopy(FFolder.string());
    TSrvIdentityConfig* Identity = Saved->CreateIdentity(0);
    auto A = std::make_unique<TSrvAddressConfig>();
    A->FAddress = "me" + C.Text + "@example.org";
    A->FNameSpace = "SMTP" + C.Text;
    ASSERT_TRUE(Identity->AddAddress(std::move(A))) << C.Why;
    const TSrvAddressConfig& Held = *Identity->GetAddress(0);
    // Going to UTF-16 and back replaces invalid bytes, so the text comes out unchanged only if it
    // was valid UTF-8 already.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(Held.FNameSpace)), Held.FNameSpace) << C.Why << ": not UTF-8";
    // The address is held in its cleaned form, so the lookup has to clean the raw text in the same
    // way before it compares.
    EXPECT_EQ(Saved->FindAddressByText("me" + C.Text + "@example.org"), &Held) << C.Why << ": found by its raw text";
    Saved->Save();
    auto Loaded = TSrvCatalogConfig::CreateCopy(FFolder.string());
    ASSERT_NO_THROW(Loaded->Load()) << C.Why;
    ExpectEqual(*Saved, *Loaded);
  }

  auto Saved = TSrvCatalogConfig::CreateCopy(FFolder.string());
  TSrvIdentityConfig* Identity = Saved->CreateIdentity(0);
  // The three differ in one byte each: two control characters XML forbids and one byte that is
  // never valid in UTF-8. All become the same replacement character, so the second and third count
  // as duplicates of the first. Each \x escape ends at the "@", which is no hexadecimal digit.
  for (const char* Address : {"a\x01@example.org", "a\x02@example.org", "a\xFF@example.org"}) {
    auto A = std::make_unique<TSrvAddressConfig>();
    A->FAddress = Address;
    Identity->AddAddress(std::move(A));
  }
  EXPECT_EQ(Identity->GetAddressCount(), 1) << "one address in the file's form";
  Saved->Save();
  auto Loaded = TSrvCatalogConfig::CreateCopy(FFolder.string());
  Loaded->Load();
  ExpectEqual(*Saved, *Loaded);
}

// A file that holds raw bytes (written by hand, or by an older build) reads in the form a
// save writes, so the next save and load change nothing.
TEST_F(SrvCatalogConfigTest, RawBytesInTheFileReadAsTheFileWillBeWritten) {
  // The bad bytes are of different kinds: FF, FE and F5 cannot occur in UTF-8 at all, C0 AF is an
  // overlong form of "/", and ED A0 80 encodes a surrogate.
  WriteText(File(), Document("<name>Cat\xFF</name><profiles>Outlook,\xC0\xAF</profiles>"
                             "<stores><store id=\"1\"><name>S\xED\xA0\x80</name></store></stores>"
                             "<identities><identity id=\"1\"><name>I\xF5</name><addresses>"
                             "<address id=\"me\xFE@example.org\"><type>SMTP\xFF</type></address>"
                             "</addresses></identity></identities>"));
  auto First = TSrvCatalogConfig::CreateCopy(FFolder.string());
  ASSERT_NO_THROW(First->Load());
  const std::string R = "\xEF\xBF\xBD";
  EXPECT_EQ(Utf16ToUtf8(First->FCatalogName), "Cat" + R);
  // Each bad byte is replaced on its own, not each sequence: C0 AF gives two replacement
  // characters here, and ED A0 80 gives three in the store's name below.
  EXPECT_EQ(First->FProfiles, "Outlook," + R + R);
  ASSERT_EQ(First->GetStoreCount(), 1);
  EXPECT_EQ(Utf16ToUtf8(First->GetStore(0)->FName), "S" + R + R + R);
  ASSERT_EQ(First->GetIdentityCount(), 1);
  EXPECT_EQ(Utf16ToUtf8(First->GetIdentity(0)->FName), "I" + R);
  ASSERT_EQ(First->GetIdentity(0)->GetAddressCount(), 1);
  EXPECT_EQ(First->GetIdentity(0)->GetAddress(0)->FAddress, "me" + R + "@example.org");
  EXPECT_EQ(First->GetIdentity(0)->GetAddress(0)->FNameSpace, "SMTP" + R);
  First->Save();
  auto Second = TSrvCatalogConfig::CreateCopy(FFolder.string());
  ASSERT_NO_THROW(Second->Load());
  ExpectEqual(*First, *Second);
}

TEST_F(SrvCatalogConfigTest, EmptyConfigurationReadsBackUnchanged) {
  auto Saved = TSrvCatalogConfig::CreateCopy(FFolder.string());
  Saved->Save();
  const std::string Text = ReadText(File());
  // The two containers are written even when they hold nothing, unlike the upgrade phase and the
  // pending mark checked below.
  EXPECT_NE(Text.find("<stores />"), std::string::npos) << Text;
  EXPECT_NE(Text.find("<identities />"), std::string::npos);
  EXPECT_EQ(Text.find("upgrade_phase"), std::string::npos);
  EXPECT_EQ(Text.find("first_sync_pending"), std::string::npos) << "written only while set";
  auto Loaded = TSrvCatalogConfig::CreateCopy(FFolder.string());
  Loaded->Load();
  ExpectEqual(*Saved, *Loaded);
  // Equality alone would also pass if both objects were wrong in the same way, so the values of a
  // new configuration are pinned as numbers.
  EXPECT_EQ(Loaded->FCatalogVersion, 3);
  EXPECT_EQ(Loaded->FProductId, 5);
}

TEST_F(SrvCatalogConfigTest, BooleansAndMissingElements) {
  struct TCase {
    const char* Element;
    bool Expected;
  };
  for (const TCase& C : {TCase{"", false}, TCase{"<PunctSensitive>1</PunctSensitive>", true},
                         TCase{"<PunctSensitive>true</PunctSensitive>", true},
                         TCase{"<PunctSensitive>TRUE</PunctSensitive>", true},
                         TCase{"<PunctSensitive>yes</PunctSensitive>", false}}) {
    WriteText(File(), Document(C.Element));
    auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
    // The fields are set before the load so that a reset can be seen. With an empty catalog
    // element FPunctSensitive must fall from true to false, while the upgrade phase of 4 must
    // stay: missing elements are not treated alike.
    Config->FPunctSensitive = true;
    Config->FUpgradePhase = 4;
    Config->FFirstSyncPending = true;
    Config->Load();
    EXPECT_EQ(Config->FPunctSensitive, C.Expected) << C.Element;
    // A catalog whose file says nothing of an unfinished creation is a finished one, whatever
    // the object held before.
    EXPECT_FALSE(Config->FFirstSyncPending) << C.Element;
    EXPECT_EQ(Config->FUpgradePhase, 4) << "a file without upgrade_phase keeps the phase";
  }
}

// Addresses are compared without regard to case, so the second element is a duplicate. It is
// dropped whole and its type "X" does not replace "SMTP". The identity has no name element and,
// having id 1, gets the default name.
TEST_F(SrvCatalogConfigTest, SecondAddressOfTheSameTextKeepsTheFirst) {
  WriteText(File(), Document("<identities><identity id=\"1\"><addresses>"
                             "<address id=\"Me@Example.com\"><type>SMTP</type></address>"
                             "<address id=\"me@example.COM\"><type>X</type></address>"
                             "</addresses></identity></identities>"));
  auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
  Config->Load();
  ASSERT_EQ(Config->GetIdentityCount(), 1);
  ASSERT_EQ(Config->GetIdentity(0)->GetAddressCount(), 1);
  EXPECT_EQ(Config->GetIdentity(0)->GetAddress(0)->FNameSpace, "SMTP");
  EXPECT_EQ(Config->GetIdentity(0)->FName, u"Default Identity");
}

TEST_F(SrvCatalogConfigTest, BadFileIsRefusedAndThePreviousConfigurationStays) {
  auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
  // One filled object goes through all the cases, so a refused load that changed anything would
  // show at once, and Load must not touch the object before the whole document has been accepted.
  Fill(*Config);
  struct TCase {
    std::string Text;
    const char* Why;
  };
  // The ids sit right outside their limits: stores run from 1 to 1000 and identities from 1 to
  // 100.
  const TCase Cases[] = {
      {Document("<stores><store id=\"1001\"/></stores>"), "store id above 1000"},
      {Document("<stores><store id=\"0\"/></stores>"), "store id 0"},
      {Document("<identities><identity id=\"101\"/></identities>"), "identity id above 100"},
      {Document("<stores><store id=\"3\"/><store id=\"3\"/></stores>"), "store id twice"},
      {Document("<identities><identity id=\"2\"/><identity id=\"2\"/></identities>"),
       "identity id twice"},
      {Document("<stores><store/></stores>"), "store without id"},
      {Document("<version>three</version>"), "number that is no number"},
      {Document("<stores><store id=\"1\"><entryid>0G</entryid></store></stores>"),
       "entry id that is not hexadecimal"},
      {"<?xml version=\"1.0\"?><!DOCTYPE catalog [<!ENTITY x \"boom\">]><catalog/>",
       "document type declaration"},
      {"<catalog><name>cut", "cut file"},
  };
  for (const TCase& C : Cases) {
    WriteText(File(), C.Text);
    try {
      Config->Load();
      ADD_FAILURE() << "accepted: " << C.Why;
    } catch (const ELumError& E) {
      // The message must begin with this text. An exception of another type is not caught here and
      // fails the test.
      EXPECT_EQ(std::string(E.what()).rfind("Invalid catalog configuration file: ", 0), 0u)
          << C.Why;
    }
    EXPECT_EQ(Config->GetStoreCount(), 2) << C.Why;
    EXPECT_EQ(Config->GetIdentityCount(), 2) << C.Why;
    EXPECT_EQ(Config->FCatalogName, u"Mail of Zoë") << C.Why;
    EXPECT_TRUE(Config->FindStore(7)) << C.Why;
  }
}

TEST_F(SrvCatalogConfigTest, SaveThatFailsHalfWayLeavesTheOldFile) {
  auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
  Fill(*Config);
  Config->Save();
  const std::string Old = ReadText(File());
  // The names alone come to 40 times 24, or 960 bytes, so the new document is sure to pass the 512
  // byte limit set below.
  for (int I = 0; I < 40; ++I) Config->CreateStore(0)->FName = u"A store with a long name";

  // Writes past 512 bytes of any file fail from here on: the new document is cut short.
  struct rlimit Saved {};
  getrlimit(RLIMIT_FSIZE, &Saved);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit returns an error that Save can report.
  auto* OldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit Small = Saved;
  // Only the soft limit is lowered. The hard limit stays, because a process without privileges
  // could not raise it again afterwards.
  Small.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  bool bFailed = false;
  try {
    Config->Save();
  } catch (const std::exception&) {
    bFailed = true;
  }
  // The limit holds for every file the process writes, so it is lifted before the checks, which
  // may write output of their own.
  setrlimit(RLIMIT_FSIZE, &Saved);
  signal(SIGXFSZ, OldHandler);

  EXPECT_TRUE(bFailed);
  EXPECT_EQ(ReadText(File()), Old);
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(FFolder)) Names.push_back(E.path().filename());
  EXPECT_EQ(Names, std::vector<std::string>({"CatalogConfig.xml"}));
  // The configuration file does not count as content: a folder that holds nothing else is still
  // empty.
  EXPECT_TRUE(TSrvCatalogConfig::IsCatalogFolderEmpty(FFolder.string()));
}

TEST_F(SrvCatalogConfigTest, StoresAndIdentitiesTakeTheFirstFreeId) {
  auto Config = TSrvCatalogConfig::CreateCopy(FFolder.string());
  // Ids 1, 2 and 4 leave a hole at 3, which the next request for a free id must fill instead of
  // continuing at 5.
  for (uint32_t Id : {1u, 2u, 4u}) Config->CreateStore(Id);
  EXPECT_EQ(Config->CreateStore(0)->FId, 3u);
  EXPECT_EQ(Config->FindStore(1001), nullptr);
  EXPECT_EQ(Config->FindStore(4)->FId, 4u);
  // GetStore takes a position and FindStore an id. The four stores have positions 0 to 3, so 4 is
  // out of range here although a store with id 4 exists.
  EXPECT_EQ(Config->GetStore(4), nullptr);
  // This uses up all 100 identity ids, so the next request has none left and throws.
  for (uint32_t I = 0; I < 100; ++I) Config->CreateIdentity(0);
  EXPECT_THROW(Config->CreateIdentity(0), ELumException);
  EXPECT_EQ(Config->FindIdentity(1)->FName, u"Default Identity");
  EXPECT_EQ(Config->FindIdentity(2)->FName, u"");
}

TEST_F(SrvCatalogConfigTest, EntryIdListsCompareThroughTheMapiComparison) {
  // Ids compare equal when they agree ignoring their first byte (as two forms of one folder).
  TSrvEntryIdList::SetEntryIdComparer(
      [](const std::string& A, const std::string& B) { return A.substr(1) == B.substr(1); });
  // The comparer above drops the first byte with substr(1), which throws on an empty string, so
  // every id in this test has at least one byte.
  TSrvEntryIdList List;
  EXPECT_EQ(List.IndexOf("xABC"), -1);
  EXPECT_EQ(List.Add("1DEF"), 0);
  // This miss is what the list may remember. Adding "0ABC" below has to discard it, or the later
  // search for "xABC" would still answer -1.
  EXPECT_EQ(List.IndexOf("xABC"), -1);
  EXPECT_EQ(List.Add("2DEF"), -1);  // the same folder
  EXPECT_EQ(List.Add("0ABC"), 1);
  EXPECT_EQ(List.IndexOf("xABC"), 1) << "the add emptied the cached -1";
  // Deleting goes through the comparer too: "9DEF" removes the stored "1DEF", and "0ABC" moves up
  // to position 0.
  List.Delete("9DEF");
  EXPECT_EQ(List.GetCount(), 1);
  EXPECT_EQ(List.GetItems(0), "0ABC");
}

TEST_F(SrvCatalogConfigTest, ProcessWideInstanceAndItsLock) {
  EXPECT_EQ(TSrvCatalogConfig::LockInstance(), nullptr);
  // Code that locks and unlocks in pairs need not test for a missing instance: the null it got
  // from LockInstance is accepted here.
  TSrvCatalogConfig::Unlock(nullptr);
  // The constructor registers the object as the process-wide instance. It is never deleted here
  // directly; FreeSingleton does that and clears the registration.
  auto* Main = new TSrvCatalogConfig(FFolder.string());
  EXPECT_THROW(TSrvCatalogConfig Second(FFolder.string()), ELumException);
  EXPECT_EQ(TSrvCatalogConfig::Instance(), Main);
  TSrvStoreConfig* Store = Main->CreateStore(4);
  Store->AddSpamFolder("spam");
  EXPECT_TRUE(TSrvCatalogConfig::IsFolderSpam(4, "spam"));
  // The store is looked up by id, and an unknown one answers false. The next check shows that the
  // spam and excluded lists are kept apart.
  EXPECT_FALSE(TSrvCatalogConfig::IsFolderSpam(5, "spam"));
  EXPECT_FALSE(TSrvCatalogConfig::IsFolderExcluded(4, "spam"));
  // Re-entrant for the holder; another thread waits.
  TSrvCatalogConfig* Locked = TSrvCatalogConfig::LockInstance();
  EXPECT_EQ(Locked, Main);
  EXPECT_TRUE(TSrvCatalogConfig::IsFolderSpam(4, "spam"));
  TSrvCatalogConfig::Unlock(Locked);
  TSrvCatalogConfig::FreeSingleton();
  EXPECT_EQ(TSrvCatalogConfig::Instance(), nullptr);
  EXPECT_FALSE(TSrvCatalogConfig::IsFolderSpam(4, "spam"));
}

TEST_F(SrvCatalogConfigTest, FurtherFormOfAPrimaryAddressIsRecordedAndSaved) {
  // FindIdentityAddress is static and searches the process-wide instance, so an object from
  // CreateCopy would not be seen by it.
  auto* Main = new TSrvCatalogConfig(FFolder.string());
  TSrvIdentityConfig* Identity = Main->CreateIdentity(0);
  auto Primary = std::make_unique<TSrvAddressConfig>();
  Primary->FAddress = "/o=org/cn=me";
  Primary->FNameSpace = "EX";
  Primary->FAddressOrigin = mdoUserPrimaryAddress;
  Primary->FAddressState = srvAddressEnabled;
  Primary->FEntryId = "ENTRY";
  // Taken before the move empties Primary. The address object itself stays where it is, so the
  // pointer can be compared with later results.
  TSrvAddressConfig* P = Primary.get();
  ASSERT_TRUE(Identity->AddAddress(std::move(Primary)));

  // Neither the text nor the entry id is known, so nothing is found and nothing is recorded.
  EXPECT_EQ(TSrvCatalogConfig::FindIdentityAddress("ME@example.com", "SMTP", "OTHER"), nullptr);
  // The text is still unknown, but the entry id is the primary address's. The primary is returned,
  // and the new text is added to its identity as a proxy address.
  EXPECT_EQ(TSrvCatalogConfig::FindIdentityAddress("me@example.com", "SMTP", "ENTRY"), P);
  // Now the text alone is enough, in any case and without type or entry id, because the call
  // before recorded it.
  TSrvAddressConfig* Proxy = TSrvCatalogConfig::FindIdentityAddress("ME@EXAMPLE.COM", "", "");
  ASSERT_NE(Proxy, nullptr);
  EXPECT_EQ(Proxy->FAddressOrigin, mdoUserProxyAddress);
  EXPECT_EQ(Proxy->FAddressState, srvAddressEnabled);
  EXPECT_EQ(Proxy->FIdentity, Identity->FId);
  // No Save is called in this test: recording the further form wrote the file. The spelling is
  // that of the call that matched, not the upper-case one that failed earlier.
  EXPECT_NE(ReadText(File()).find("me@example.com"), std::string::npos);
  Identity->DeleteAddress("Me@Example.com");
  EXPECT_EQ(TSrvCatalogConfig::FindIdentityAddress("me@example.com", "", ""), nullptr);
  EXPECT_EQ(Identity->GetAddressCount(), 1);
}

TEST_F(SrvCatalogConfigTest, LoadingTheOpenCatalogsConfigurationSetsTheCharacterClasses) {
  // Both values are needed: after the round with true, the classes must really change for the
  // round with false to pass.
  for (bool bPunct : {true, false}) {
    auto Copy = TSrvCatalogConfig::CreateCopy(FFolder.string());
    Copy->FPunctSensitive = bPunct;
    Copy->Save();
    auto* Main = new TSrvCatalogConfig(FFolder.string());
    Main->Load();
    EXPECT_EQ(WideCharMapPunctSensitive(), bPunct);
    EXPECT_TRUE(CharMapInitialized());
    // Without this the next round's construction would throw, since an instance would still be
    // registered.
    TSrvCatalogConfig::FreeSingleton();
  }
}

TEST_F(SrvCatalogConfigTest, CatalogFolderChecks) {
  EXPECT_TRUE(TSrvCatalogConfig::IsCatalogFolderEmpty(FFolder.string()));
  WriteText(File(), "x");
  EXPECT_TRUE(TSrvCatalogConfig::IsCatalogFolderEmpty(FFolder.string()));
  WriteText(FFolder / "Catalog.db", "x");
  EXPECT_FALSE(TSrvCatalogConfig::IsCatalogFolderEmpty(FFolder.string()));
  EXPECT_FALSE(TSrvCatalogConfig::IsCatalogFolderReadOnly((FFolder / "missing").string()));
}

TEST_F(SrvCatalogConfigTest, StartupAndImportersReadTheConfigurationThroughTheServer) {
  // Paired with FinalizeZuSSrv in TearDown, which runs even if an ASSERT ends the test early.
  InitializeZuSSrv();
  // The upgrade check reads the open catalog's configuration.
  WriteText(File(), Document("<version>1</version><upgrade_phase>2</upgrade_phase>"));
  // The file already asks for an upgrade, but no configuration is open in the process yet, so the
  // set is empty. It fills only once Main has loaded the same file.
  EXPECT_TRUE(TDbStartup::GetCatalogUpgrade(FFolder.string()).Empty());
  auto* Main = new TSrvCatalogConfig(FFolder.string());
  Main->Load();
  const TteZuCatalogUpgrade Upgrade = TDbStartup::GetCatalogUpgrade(FFolder.string());
  // The file records phase 2 as reached, so the set leaves that phase out and holds phases 3 and
  // 4.
  EXPECT_FALSE(Upgrade.Contains(zuCatalogUpgradeToV2_Phase2));
  EXPECT_TRUE(Upgrade.Contains(zuCatalogUpgradeToV2_Phase3));
  EXPECT_TRUE(Upgrade.Contains(zuCatalogUpgradeToV2_Phase4));

  // The importers' copies come from the server's configuration.
  WriteText(File(), Document("<identities><identity id=\"1\"><addresses>"
                             "<address id=\"a@x.com\"><type>SMTP</type><state>1</state></address>"
                             "</addresses></identity></identities>"));
  // Main is not loaded again after the file was rewritten, so the address the importer finds can
  // only come from a fresh read of the file.
  TV3Importer Importer(5);
  Importer.FCatalogPath = FFolder.string();
  WriteText(FFolder / "Catalog.db", "");
  Importer.Open();
  ASSERT_EQ(Importer.FYourAddresses.size(), 1u);
  EXPECT_EQ(Importer.FYourAddresses[0].FAddress, "a@x.com");
}
