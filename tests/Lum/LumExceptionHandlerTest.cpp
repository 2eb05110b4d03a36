#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "tests/Support/KfTestEnv.h"

namespace fs = std::filesystem;

namespace {

// An exception of another class hierarchy that calls itself a user message: the handler goes
// by class name as well as by class.
class EForeignMessage : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "ELumMessage"; }
};

std::string ReadAll(const std::string& P) {
  std::ifstream In(P, std::ios::binary);
  std::ostringstream Ss;
  Ss << In.rdbuf();
  return Ss.str();
}

size_t CountOf(const std::string& Text, const std::string& Part) {
  size_t N = 0;
  for (size_t P = Text.find(Part); P != std::string::npos; P = Text.find(Part, P + 1)) ++N;
  return N;
}

// Every test writes its own error log in a fresh application-data folder, at a fixed time.
class TLumExceptionHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    FSavedDataHome = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", KfTestEnv::MakeTempDir("handler").c_str(), 1);
    TLumEnvironment::FreeSingleton();
    TLumLog::SetClock([] { return std::chrono::system_clock::from_time_t(1073899230); });
  }
  void TearDown() override {
    TLumLog::SetClock(nullptr);
    TLumLog::SetFullLoggingQuery(nullptr);
    TLumEnvironment::FreeSingleton();
    setenv("XDG_DATA_HOME", FSavedDataHome.c_str(), 1);
  }
  std::string ErrorLog() { return ReadAll(TLumEnvironment::Instance().FErrorLog); }

  template <typename Throw>
  std::string Handle(Throw&& Raise, TeLumExceptionDisplay Display = lumDefaultDisplay,
                     TeLumExceptionResult Result = lumResultMessage, const std::string& Prefix = {},
                     const std::string& LogInfo = {}) {
    try {
      Raise();
    } catch (...) {
      return TLumExceptionHandler::Instance().HandleException(Display, Result, Prefix, LogInfo);
    }
    return "not raised";
  }

  std::string FSavedDataHome;
};

}  // namespace

TEST_F(TLumExceptionHandlerTest, DefaultDisplayLogsByClass) {
  struct Case {
    std::function<void()> Raise;
    const char* Message;
    bool Logged;
    const char* Why;
  };
  const Case Cases[] = {
      {[] { throw ELumMessage("Nothing to do"); }, "Nothing to do.", false, "a user message"},
      {[] { throw EForeignMessage("By name"); }, "By name.", false, "a message by class name"},
      {[] { throw ELumError("Bad input."); }, "Bad input.", false, "an application error"},
      {[] { throw ELumNamedError("Store failed", "MAPI", 0x80040111u, "A01", "src", ""); },
       "Store failed.", false, "a named error is an application error"},
      {[] { throw ELumLoggedError("Kept"); }, "Kept.", true, "a logged error"},
      {[] { throw ELumException("General"); }, "General.", true, "any other exception"},
      {[] { throw std::runtime_error("from the library"); }, "from the library.", true,
       "a standard exception"},
      {[] { throw 42; }, "Unknown exception of type int.", true, "not even an exception class"},
  };
  for (const Case& C : Cases) {
    size_t Before = CountOf(ErrorLog(), "(KEP Vazo ");
    EXPECT_EQ(Handle(C.Raise), C.Message) << C.Why;
    EXPECT_EQ(CountOf(ErrorLog(), "(KEP Vazo "), Before + (C.Logged ? 1 : 0)) << C.Why;
  }
}

TEST_F(TLumExceptionHandlerTest, MessageGetsPrefixPeriodAndLineBreaks) {
  EXPECT_EQ(
      Handle([] { throw ELumError("done."); }, lumFormatException, lumResultMessage, "Saving: "),
      "Saving: done.");
  EXPECT_EQ(Handle([] { throw ELumError("first\nsecond\rthird"); }, lumFormatException),
            "first\r\nsecond\r\nthird.");
  EXPECT_EQ(Handle([] { throw ELumError("x"); }, lumFormatException, lumResultNone), "");
  EXPECT_EQ(ErrorLog(), "") << "formatting only logs nothing";
}

TEST_F(TLumExceptionHandlerTest, LogExceptionWritesOneEntryInTheErrorLogFormat) {
  std::string Msg = Handle([] { throw ELumMessage("disk full"); }, lumLogException,
                           lumResultMessage, "", "while saving");
  EXPECT_EQ(Msg, "disk full.");
  std::string Log = ErrorLog();
  // "\r\n<date> (KEP Vazo 4.04 Bld 4261) / <report id>\r\n   <short report lines>"
  const std::string Head = "\r\n2004-01-12 10:20:30 (KEP Vazo 4.04 Bld 4261) / ";
  ASSERT_EQ(Log.compare(0, Head.size(), Head), 0) << Log;
  std::string Id = Log.substr(Head.size(), 36);
  EXPECT_EQ(Id[8], '-');
  EXPECT_EQ(Log.substr(Head.size() + 36),
            "\r\n   ELumMessage KEP (4.0.4.4261) [0000000000000000] \r\n   disk full.\r\n"
            "   while saving\r\n");
}

TEST_F(TLumExceptionHandlerTest, NamedErrorTexts) {
  auto Raise = [] {
    throw ELumNamedError("Cannot open the store", "MAPI", 0x80040111u, "A01", "MSPST", "");
  };
  EXPECT_EQ(Handle(Raise, lumFormatException, lumResultShortReport),
            "ELumNamedError KEP MAPI 80040111-A01 MSPST\r\nCannot open the store.");
  EXPECT_EQ(Handle(Raise, lumFormatException, lumResultConsole),
            "Cannot open the store.\r\nKEP MAPI 80040111-A01, 80040111 (MSPST)");
  auto Numbered = [] {
    ELumNamedError E("Busy", "Db", int32_t(3), "", "");
    E.FResultCode = 0x80004005u;
    throw E;
  };
  EXPECT_EQ(Handle(Numbered, lumFormatException, lumResultConsole), "Busy.\r\nKEP Db 3, 80004005")
      << "the error number wins in the signature";
}

TEST_F(TLumExceptionHandlerTest, ErrorLogIsRotatedAndFullLoggingCopiesEntries) {
  TLumLog::SetFullLoggingQuery([] { return true; });
  for (int I = 0; I < 200; ++I)
    TLumExceptionHandler::Instance().LogText(std::string(100, 'x'), "id" + std::to_string(I));
  const TLumEnvironment& E = TLumEnvironment::Instance();
  ASSERT_TRUE(fs::exists(E.FErrorLogOld));
  EXPECT_GT(fs::file_size(E.FErrorLogOld), 15000u);
  EXPECT_LE(fs::file_size(E.FErrorLog), 15000u + 200u);
  std::string Full = ReadAll(E.FLogDataPath + "/KEPFindFullLogging.txt");
  EXPECT_NE(Full.find("TLumExceptionHandler Error.Log Header: 2004-01-12 10:20:30 (KEP Vazo 4.04 "
                      "Bld 4261) / id199; sText: xxx"),
            std::string::npos);
}

TEST_F(TLumExceptionHandlerTest, NeverThrows) {
  // The Logs folder cannot be made: a file stands where the product folder should be.
  std::string Data = KfTestEnv::MakeTempDir("blocked").string();
  fs::create_directories(Data + "/Morva/KEP Vazo");
  std::ofstream(Data + "/Morva/KEP Vazo/4.0") << "in the way";
  setenv("XDG_DATA_HOME", Data.c_str(), 1);
  TLumEnvironment::FreeSingleton();
  testing::internal::CaptureStderr();
  std::string Msg;
  EXPECT_NO_THROW(Msg = Handle([] { throw ELumException("lost"); }));
  EXPECT_NO_THROW(TLumExceptionHandler::Instance().LogText("text", "id"));
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Msg, "lost.");
  EXPECT_NE(Err.find("Cannot write the error log"), std::string::npos);
  EXPECT_EQ(TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultMessage),
            "")
      << "outside a handler there is nothing to handle";
  TLumExceptionHandler::FreeInstance();
}
