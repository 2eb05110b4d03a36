// A message is read with as few file system and lock calls as its answers allow: its parse
// reads the file whole in one go and keeps the status of the file it read; the side database
// answers a message's own data in one read transaction, which never outlives the call.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMapiSideDb.h"
#include "tests/Support/KfTestEnv.h"

namespace {

// The file's size decides how it is read (its status sizes the first read, one byte more to
// see its end): sizes around the buffers' and the pages' edges, and an empty file, whose
// status says nothing about its bytes.
TEST(TPlatMaildirReadOnce, TheParseReadsTheWholeFileAndTellsWhichFileItRead) {
  const std::string Head = "Subject: s\n\n";
  const std::filesystem::path Dir = KfTestEnv::MakeTempDir("readonce");
  const size_t Sizes[] = {0, Head.size(), Head.size() + 1, 4095, 4096, 4097, 16384, 65535, 65536, 65537,
                          (size_t{1} << 20) + 3};
  for (size_t Size : Sizes) {
    SCOPED_TRACE("file of " + std::to_string(Size) + " bytes");
    std::string Body;
    for (size_t I = 0; Size > Head.size() && Body.size() < Size - Head.size(); ++I)
      Body += (Body.size() % 64 == 63) ? '\n' : static_cast<char>('a' + I % 26);
    const std::filesystem::path P = Dir / ("m" + std::to_string(Size));
    std::ofstream(P, std::ios::binary) << (Size == 0 ? std::string() : Head + Body);
    struct stat St {};
    ASSERT_EQ(::stat(P.c_str(), &St), 0);
    ASSERT_EQ(static_cast<size_t>(St.st_size), Size);

    TPlatMaildirHeaders H;
    TPlatMaildirBody B;
    TPlatMaildirFileStat Read;
    std::string Error;
    ASSERT_TRUE(TPlatMaildirMessage::ParseFile(P.string(), H, B, Error, &Read)) << Error;
    EXPECT_EQ(B.Text, Body);
    ASSERT_TRUE(Read.Valid);
    EXPECT_EQ(Read.St.st_ino, St.st_ino);
    EXPECT_EQ(Read.St.st_size, St.st_size);

    TPlatMaildirBody Again;
    TPlatMaildirFileStat ReadAgain;
    ASSERT_TRUE(TPlatMaildirMessage::ParseBody(P.string(), Again, Error, &ReadAgain)) << Error;
    EXPECT_EQ(Again.Text, Body);
    ASSERT_TRUE(ReadAgain.Valid);
    EXPECT_EQ(ReadAgain.St.st_ino, St.st_ino);
  }
  // A file gone: no bytes, and no status of another file.
  TPlatMaildirHeaders H;
  TPlatMaildirBody B;
  TPlatMaildirFileStat Read;
  std::string Error;
  EXPECT_FALSE(TPlatMaildirMessage::ParseFile((Dir / "gone").string(), H, B, Error, &Read));
  EXPECT_FALSE(Read.Valid);
  EXPECT_FALSE(TPlatMaildirMessage::ParseBody((Dir / "gone").string(), B, Error, &Read));
  EXPECT_FALSE(Read.Valid);
}

// One message's properties and receipt, both at once, are what the two single reads answer.
// The read transaction ends with the call: another connection's writes (another process of
// the same profile) are seen by the next call, a checkpoint to the end of the log is not held
// back, and this connection's own writes still begin their transactions.
TEST(TPlatMaildirReadOnce, AMessagesSideDataIsReadInOneTransactionThatEndsWithTheCall) {
  const std::string File = (KfTestEnv::MakeTempDir("sidedata") / "side.sqlite").string();
  TPlatMapiSideDb A(File), B(File);
  std::string Error;
  ASSERT_TRUE(A.Open(Error)) << Error;
  ASSERT_TRUE(B.Open(Error)) << Error;
  const ULONG Tag = PROP_TAG(PT_LONG, 0x8005);
  struct TCase {
    const char* Name;
    bool Props, Receipt;
  };
  const TCase Cases[] = {{"none", false, false}, {"props", true, false}, {"receipt", false, true}, {"both", true, true}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<SPropValue> Props;
    bool bReceipt = true;
    A.MessageSideData(C.Name, Props, bReceipt);
    EXPECT_TRUE(Props.empty());
    EXPECT_FALSE(bReceipt);
    // Written by the other connection after this one read.
    if (C.Props) {
      ASSERT_TRUE(B.SetMessageProps(C.Name, {SPropValue::Long(Tag, 7)}));
    }
    if (C.Receipt) {
      ASSERT_TRUE(B.SetReceiptSent(C.Name));
    }
    A.MessageSideData(C.Name, Props, bReceipt);
    ASSERT_EQ(Props.size(), C.Props ? 1u : 0u);
    if (C.Props) {
      EXPECT_EQ(Props[0].l, 7);
    }
    EXPECT_EQ(bReceipt, C.Receipt);
    EXPECT_EQ(Props.size(), A.MessagePropsOf(C.Name).size());
    EXPECT_EQ(bReceipt, A.ReceiptSent(C.Name));

    sqlite3* Raw = nullptr;
    ASSERT_EQ(sqlite3_open(File.c_str(), &Raw), SQLITE_OK);
    int Log = -1, Done = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(Raw, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &Log, &Done), SQLITE_OK)
        << "a reader of the side database still holds its snapshot";
    sqlite3_close(Raw);
    EXPECT_TRUE(A.SetMessageProps(C.Name, {SPropValue::Long(Tag, 8)}));
    EXPECT_EQ(B.MessagePropsOf(C.Name).size(), 1u);
  }
}

}  // namespace
