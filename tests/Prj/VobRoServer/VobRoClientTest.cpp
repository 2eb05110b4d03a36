/*
 * Checks the digest and Base64 helpers against known values, and the web-service client against a
 * loopback HTTPS server. The fixture makes a certificate, has the HTTP channel trust it, and
 * replaces the network query and the dialog service; these settings outlive a test, so it resets
 * them afterwards. A test sets the server's answer, calls the service through a client, and
 * compares the returned values with the recorded requests and dialogs. Failures are told apart by
 * exception type: EOSError is a network failure and gets the Internet hint, EVobServiceError is an
 * unusable answer and does not.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstring>

#include "tests/Prj/VobRoServer/KfHttpsTestServer.h"
#include "Lum/LumDialogService.h"
#include "Prj/VobRoServer/MD5.h"
#include "Prj/VobRoServer/VobRoClient.h"
#include "Prj/VobRoServer/VobRoUtils.h"
#include "tests/Support/KfTestEnv.h"
#include "Zu/ZuConfiguration.h"

namespace {

// ---- MD5 and the validation value ---------------------------------------------------------

TEST(MD5, GivesTheRfc1321TestSuiteDigests) {
  // The 62-byte text needs a second 64-byte block only for padding and length; the 80-byte text
  // already fills one block and runs into the next with its data.
  struct {
    const char* Text;
    const char* Hex;
  } Cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : Cases) {
    EXPECT_EQ(MD5DigestToHex(HashMD5(c.Text, std::strlen(c.Text))), c.Hex) << '"' << c.Text << '"';
  }
}

// Feeding the data in pieces must give the digest of the whole, whichever block boundaries
// the pieces straddle (55/56/64 bytes are where padding and buffering change).
TEST(MD5, PiecewiseUpdatesEqualOneUpdate) {
  std::string Data;
  // 7 shares no factor with 256, so the first 256 bytes take each value once, among them 0 and
  // those above 127.
  for (int i = 0; i < 300; ++i) Data += char(i * 7 + 3);
  for (size_t Total : {55u, 56u, 63u, 64u, 65u, 127u, 128u, 300u}) {
    TMD5Digest Whole = HashMD5(Data.data(), Total);
    // A cut at 0 or at Total makes one of the two updates empty, which must not change the digest.
    // Cuts that exceed the data are skipped, such as 64 for a total of 55.
    for (size_t Cut : {size_t(0), size_t(1), size_t(55), size_t(64), Total / 2, Total}) {
      if (Cut > Total) continue;
      TMD5Context c;
      InitMD5(c);
      UpdateMD5(c, Data.data(), Cut);
      UpdateMD5(c, Data.data() + Cut, Total - Cut);
      EXPECT_EQ(FinalizeMD5(c), Whole) << "total " << Total << " cut " << Cut;
    }
  }
}

TEST(ReportErrorValidation, IsTheRawDigestOfIdBarSignatureAndFollowsEveryCharacter) {
  const std::string Id = "0F8E2C64-1B7A-4C55-9D2B-3E4F5A6B7C8D";
  const std::string Sig = "EAccessViolation@TZuThing.Run+0x1c";
  std::string v = ReportError_Validation(Id, Sig);
  // The value is the 16 raw digest bytes, not their 32 hex digits, so it can hold zero bytes and
  // is compared by length and content.
  ASSERT_EQ(v.size(), 16u);
  std::string Text = Id + "|" + Sig;
  TMD5Digest d = HashMD5(Text.data(), Text.size());
  EXPECT_EQ(v, std::string(reinterpret_cast<const char*>(d.data()), 16));
  // One character changed in either text, or moved across the separator.
  EXPECT_NE(ReportError_Validation("1F8E2C64-1B7A-4C55-9D2B-3E4F5A6B7C8D", Sig), v);
  EXPECT_NE(ReportError_Validation(Id, "EAccessViolation@TZuThing.Run+0x1d"), v);
  // The leading E moves from the signature to the id. Without the bar both pairs would join to the
  // same text and give the same digest.
  EXPECT_NE(ReportError_Validation(Id + "E", Sig.substr(1)), v);
}

TEST(VobBase64, RoundTripsEveryTailLengthAndHighBytes) {
  // The texts leave tails of 0, 1 and 2 bytes, which take no, two and one padding sign. The last
  // one is built with an explicit length because it contains a zero byte, and its encoding uses
  // both "/" and "+".
  struct {
    std::string Data;
    const char* Text;
  } Cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& c : Cases) {
    EXPECT_EQ(EncodeBase64(c.Data), c.Text);
    EXPECT_EQ(DecodeBase64(c.Text), c.Data);
  }
  // A character outside the alphabet must raise an error and not be skipped.
  EXPECT_THROW(DecodeBase64("Zm*v"), EVobServiceError);
}

// ---- The client against a loopback HTTPS server --------------------------------------------

// Records every message dialog and answers from a script (OK when the script is empty).
class TRecordingDialogs : public ILumDialogService {
 public:
  // Answers are used up from the front: {mrOk, mrCancel} answers the first dialog with OK and the
  // second with Cancel, and later ones get OK again.
  TModalResult MessageDialog(const TLumMessageRequest& Request) override {
    Shown.push_back(Request);
    if (Answers.empty()) return mrOk;
    TModalResult r = Answers.front();
    Answers.erase(Answers.begin());
    return r;
  }
  // Nothing is recorded here, so Shown counts message dialogs only.
  TLumExceptionDialogAnswer ExceptionDialog(const TLumExceptionDialogRequest&) override {
    return {};
  }
  std::vector<TLumMessageRequest> Shown;
  std::vector<TModalResult> Answers;
};

// Gives each test its own folder, certificate and dialog recorder. A test starts its own server,
// with TrustedCert when the client is to accept it.
class VobRoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is one shared instance; freeing it here and in TearDown keeps a test from
    // working on the instance of the one before.
    TZuConfiguration::FreeInstance();
    Dir = KfTestEnv::MakeTempDir("vob");
    TrustedCert = KfHttpsTestServer::MakeCertificate(Dir, "server");
    TVobHttpChannel::SetTrustedCaFile(TrustedCert.string());
    TVobRoClient::SetConnectedQuery([] { return true; });
    // Register hands back the service it replaces, which TearDown needs to restore.
    Previous = TLumDialogService::Register(&Dialogs);
  }
  void TearDown() override {
    // Dialogs is a member of the fixture, so it must be unregistered before the fixture is
    // destroyed.
    TLumDialogService::Register(Previous);
    TVobRoClient::SetConnectedQuery({});
    TVobHttpChannel::SetTrustedCaFile("");
    TZuConfiguration::FreeInstance();
  }
  // A client on the server with a deadline on every exchange.
  std::unique_ptr<TVobRoClient> ClientFor(const std::string& Url) {
    auto c = std::make_unique<TVobRoClient>(vobBinInterface, Url);
    c->Channel().SetTimeouts(5000, 10000);
    return c;
  }

  std::filesystem::path Dir;
  std::filesystem::path TrustedCert;
  TRecordingDialogs Dialogs;
  ILumDialogService* Previous = nullptr;
};

// One Param element of a request as the server received it, with its text already unescaped by the
// XML parser.
struct TParamSeen {
  std::string Name, Type, Value;
};

// Reads the parameters in document order, so callers can check the order by index. It uses EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value: an unreadable
// body is reported and gives an empty list, and the callers' size assertion then ends the test.
std::vector<TParamSeen> ParamsOf(const std::string& Body, std::string* Operation = nullptr) {
  pugi::xml_document Doc;
  EXPECT_TRUE(Doc.load_string(Body.c_str())) << Body;
  auto Root = Doc.child("VobRequest");
  EXPECT_STREQ(Root.attribute("library").as_string(), "VobLibrary");
  EXPECT_STREQ(Root.attribute("interface").as_string(), "VobService");
  if (Operation) *Operation = Root.attribute("operation").as_string();
  std::vector<TParamSeen> Out;
  for (auto p : Root.children("Param"))
    Out.push_back({p.attribute("name").as_string(), p.attribute("type").as_string(),
                   p.text().as_string()});
  return Out;
}

// Follows one call in both directions: the arguments through the request's XML, and the status and
// release message back out of the answer.
TEST_F(VobRoClientTest, ReportErrorPostsTheFourteenFieldsInOrderAndReadsTheFixStatus) {
  KfHttpsTestServer Server(TrustedCert);
  Server.SetAnswer(
      R"(<VobResponse library="VobLibrary" interface="VobService" operation="ReportError">)"
      R"(<Result name="Result" type="TeVobFixStatus">vobFixedAndReleased</Result>)"
      R"(<Result name="ReleaseMessage" type="AnsiString">Build 4300 fixes it – grüße</Result>)"
      R"(</VobResponse>)");
  auto Client = ClientFor(Server.Url());
  // The query set in SetUp says connected, so no dialog may come up; the check for an empty Shown
  // below covers this.
  Client->CheckConnection();
  auto Service = Client->GetVobService();
  const std::string Id = "0F8E2C64-1B7A-4C55-9D2B-3E4F5A6B7C8D", Sig = "ELumException@X";
  std::string Release;
  // A caller's stray value in the reserved field still travels as 0.
  TeVobFixStatus Status = Service->ReportError(
      Id, "Error Report", Sig, 77, C_VobProductId, 4261, "host1", 2, 1, "Ann Lee",
      "ann@example.org", "Line 1\nLine 2 – ü", "report <data> & more",
      ReportError_Validation(Id, Sig), Release);
  EXPECT_EQ(Status, vobFixedAndReleased);
  EXPECT_EQ(Release, "Build 4300 fixes it – grüße");
  EXPECT_TRUE(Dialogs.Shown.empty());

  auto Requests = Server.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  // The client was given only the server's root, so it has added the path of the binary interface
  // itself.
  EXPECT_EQ(Requests[0].Path, "/bin/VobRo2.dll/bin");
  std::string Operation;
  auto Params = ParamsOf(Requests[0].Body, &Operation);
  EXPECT_EQ(Operation, "ReportError");
  // These are 13 of the 14 fields; Validation is binary and is checked on its own below. Reserved
  // was passed as 77 and must arrive as 0. ReportData holds "<" and "&", so it comes back
  // unchanged only if the client escaped it.
  const std::vector<std::pair<std::string, std::string>> Expected = {
      {"ReportId", Id},          {"ReportType", "Error Report"},
      {"Signature", Sig},        {"Reserved", "0"},
      {"ProductId", "5"},        {"Build", "4261"},
      {"Host", "host1"},         {"Severity", "2"},
      {"CanContactUser", "1"},   {"ContactName", "Ann Lee"},
      {"ContactEmail", "ann@example.org"}, {"Description", "Line 1\nLine 2 – ü"},
      {"ReportData", "report <data> & more"}};
  // An assertion and not an expectation, because the lines below index up to 13.
  ASSERT_EQ(Params.size(), 14u);
  for (size_t i = 0; i < Expected.size(); ++i) {
    EXPECT_EQ(Params[i].Name, Expected[i].first) << i;
    EXPECT_EQ(Params[i].Value, Expected[i].second) << i;
  }
  EXPECT_EQ(Params[3].Type, "Integer");
  EXPECT_EQ(Params[0].Type, "AnsiString");
  EXPECT_EQ(Params[13].Name, "Validation");
  EXPECT_EQ(Params[13].Type, "Binary");
  // The raw digest travels as Base64, since its bytes need not be valid text. Decoded, it must
  // equal the digest of id, bar and signature.
  std::string Raw = DecodeBase64(Params[13].Value);
  std::string Text = Id + "|" + Sig;
  TMD5Digest d = HashMD5(Text.data(), Text.size());
  EXPECT_EQ(Raw, std::string(reinterpret_cast<const char*>(d.data()), 16));
}

// Results are found by name and not by position: the second answer puts Result last, behind the
// two output values.
TEST_F(VobRoClientTest, ChecksReadTheirNamedResults) {
  KfHttpsTestServer Server(TrustedCert);
  auto Client = ClientFor(Server.Url());
  auto Service = Client->GetVobService();

  Server.SetAnswer(
      R"(<VobResponse library="VobLibrary" interface="VobService" operation="CheckForSolution">)"
      R"(<Result name="Result" type="Boolean">false</Result>)"
      R"(<Result name="InfoOnline" type="AnsiString"></Result></VobResponse>)");
  // The old text must be replaced even though the answer's element is empty; an untouched variable
  // would still read "stale".
  std::string Info = "stale";
  EXPECT_FALSE(Service->CheckForSolution("Sig", 5, 4261, Info));
  EXPECT_EQ(Info, "");

  Server.SetAnswer(
      R"(<VobResponse library="VobLibrary" interface="VobService" operation="CheckForUpdate2">)"
      R"(<Result name="ReleaseMessage" type="AnsiString">New!</Result>)"
      R"(<Result name="ReleaseBuild" type="Integer">4400</Result>)"
      R"(<Result name="Result" type="Boolean">true</Result></VobResponse>)");
  int32_t Build = 0;
  std::string Message;
  EXPECT_TRUE(Service->CheckForUpdate2(5, 4261, Build, Message));
  EXPECT_EQ(Build, 4400);
  EXPECT_EQ(Message, "New!");

  auto Requests = Server.Requests();
  ASSERT_EQ(Requests.size(), 2u);
  std::string Op;
  auto p = ParamsOf(Requests[0].Body, &Op);
  EXPECT_EQ(Op, "CheckForSolution");
  ASSERT_EQ(p.size(), 3u);
  // Joining the names checks all three and their order in one comparison.
  EXPECT_EQ(p[0].Name + p[1].Name + p[2].Name, "SignatureProductIdBuild");
  p = ParamsOf(Requests[1].Body, &Op);
  EXPECT_EQ(Op, "CheckForUpdate2");
  // Only the product id and the build are sent; the two output arguments of the call do not appear
  // in the request.
  ASSERT_EQ(p.size(), 2u);
}

// Faults and unusable answers arrive as exceptions, and the message is released either way.
TEST_F(VobRoClientTest, BadAnswersRaiseServiceErrors) {
  KfHttpsTestServer Server(TrustedCert);
  auto Client = ClientFor(Server.Url());
  auto Service = Client->GetVobService();
  // The fault comes with status 200, so it has to be recognised from the body. The last three
  // bodies are well-formed XML with one defect each: the operation is not the one called, a result
  // is missing, or a Boolean reads "yes".
  struct {
    std::string Body;
    int Status;
    std::string MessagePart;
  } Cases[] = {
      {R"(<VobFault message="Signature unknown"/>)", 200, "Signature unknown"},
      {"", 500, "HTTP status 500"},
      {"not xml <", 200, "not readable"},
      {R"(<VobResponse library="VobLibrary" interface="VobService" operation="CheckForUpdate">)"
       R"(<Result name="Result" type="Boolean">true</Result></VobResponse>)",
       200, "another operation"},
      {R"(<VobResponse library="VobLibrary" interface="VobService" operation="CheckForSolution">)"
       R"(<Result name="Result" type="Boolean">true</Result></VobResponse>)",
       200, "lacks \"InfoOnline\""},
      {R"(<VobResponse library="VobLibrary" interface="VobService" operation="CheckForSolution">)"
       R"(<Result name="Result" type="Boolean">yes</Result>)"
       R"(<Result name="InfoOnline" type="AnsiString"/></VobResponse>)",
       200, "invalid \"Result\""},
  };
  for (const auto& c : Cases) {
    // One client and one service serve all the cases, so each case also shows that the failure
    // before it left them usable.
    Server.SetAnswer(c.Body, c.Status);
    std::string Info;
    try {
      Service->CheckForSolution("Sig", 5, 1, Info);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no exception for " << c.Body;
    } catch (const EVobServiceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
      // Not a network failure: no Internet hint.
      EXPECT_EQ(TVobRoClient::ExceptionText(e), e.what());
    }
    EXPECT_TRUE(Client->Message().Params().empty());
  }
}

// An answer is read up to the cap and no further: one byte more stops the transfer and raises
// the service error (not the network one, so no Internet hint), and nothing of it is returned.
TEST_F(VobRoClientTest, AnAnswerPastTheCapStopsTheTransfer) {
  KfHttpsTestServer Server(TrustedCert);
  // The channel is used directly, without a client on top, so the answer can be plain filler and
  // need not be a valid response.
  TVobHttpChannel Channel("KepFind test");
  Channel.SetTargetURL(Server.Url());
  Channel.SetTimeouts(5000, 30000);
  // The sizes stand on both sides of the limit: the cap itself is accepted and one byte more is
  // refused. The small answer at the end shows that the channel still works after broken-off
  // transfers.
  struct {
    size_t Size;
    bool bAccepted;
    const char* Why;
  } Cases[] = {
      {C_VobMaxAnswerBytes, true, "exactly the cap"},
      {C_VobMaxAnswerBytes + 1, false, "one byte past the cap"},
      {3 * C_VobMaxAnswerBytes, false, "far past the cap"},
      {100, true, "a usual answer after refused ones"},
  };
  for (const auto& c : Cases) {
    Server.SetAnswer(std::string(c.Size, 'x'));
    try {
      std::string Answer = Channel.Dispatch("<VobRequest/>");
      EXPECT_TRUE(c.bAccepted) << c.Why;
      EXPECT_EQ(Answer.size(), c.Size) << c.Why;
    } catch (const EVobServiceError& e) {
      EXPECT_FALSE(c.bAccepted) << c.Why << ": " << e.what();
      EXPECT_STREQ(e.what(), "The web service's answer is larger than 4 MB; it was not used.")
          << c.Why;
      EXPECT_EQ(TVobRoClient::ExceptionText(e), e.what()) << c.Why;
    }
  }
  // The server records a request before it answers, so refused answers count too: four cases, four
  // requests.
  EXPECT_EQ(Server.Requests().size(), std::size(Cases));
}

// Reports carry names, addresses and paths: a server the client does not trust must never
// see the request body, and plain HTTP is refused before any connection.
TEST_F(VobRoClientTest, UntrustedServerOrPlainHttpReceivesNoBody) {
  // This certificate is made for the same address as the trusted one but is not given to the
  // channel, so trust is the only difference between the two.
  auto OtherCert = KfHttpsTestServer::MakeCertificate(Dir, "other");
  KfHttpsTestServer Server(OtherCert);
  // The answer is a valid one, so a client that accepted the server would get through the call and
  // reach FAIL below.
  Server.SetAnswer(
      R"(<VobResponse library="VobLibrary" interface="VobService" operation="CheckForSolution">)"
      R"(<Result name="Result" type="Boolean">true</Result>)"
      R"(<Result name="InfoOnline" type="AnsiString">x</Result></VobResponse>)");
  auto Client = ClientFor(Server.Url());
  auto Service = Client->GetVobService();
  std::string Info;
  try {
    Service->CheckForSolution("secret signature", 5, 1, Info);
    FAIL() << "an untrusted server was accepted";
  } catch (const EOSError& e) {
    // Handles the error as a caller of the client would; the single warning checked below comes
    // from here.
    TVobRoClient::HandleException(e);
  }
  EXPECT_TRUE(Server.Requests().empty());
  // The socket connection is counted before the handshake, so it shows up although no request was
  // read. A count of 1 also shows that the client did not try again.
  EXPECT_EQ(Server.Connections(), 1);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].Kind, mtWarning);
  EXPECT_EQ(Dialogs.Shown[0].Buttons, TMsgDlgButtons{mbOK});
  EXPECT_NE(Dialogs.Shown[0].Message.find("could not be reached"), std::string::npos);
  EXPECT_NE(Dialogs.Shown[0].Message.find(std::string("\r\n\r\n") + C_VobInternetHint),
            std::string::npos)
      << Dialogs.Shown[0].Message;

  // The same server named over plain HTTP: refused by the client, nothing reaches the socket.
  std::string Url = Server.Url();
  // Replaces just the five letters "https"; host and port stay the same, so a client that did
  // connect would raise the count to 2.
  Url.replace(0, 5, "http");
  auto Plain = ClientFor(Url);
  EXPECT_THROW(Plain->GetVobService()->CheckForSolution("secret", 5, 1, Info), EOSError);
  EXPECT_EQ(Server.Connections(), 1);
}

TEST_F(VobRoClientTest, WithoutServiceUrlNothingConnects) {
  KfHttpsTestServer Server(TrustedCert);
  EXPECT_FALSE(TVobRoClient::ServiceConfigured());
  // Without an address argument the client takes its address from the configuration. Creating it
  // with none set is allowed; the error comes with the first call.
  TVobRoClient Client(vobBinInterface);
  EXPECT_EQ(Client.TargetURL(), "");
  std::string Info;
  try {
    Client.GetVobService()->CheckForSolution("Sig", 5, 1, Info);
    FAIL() << "no error without a service address";
  } catch (const ELumError& e) {
    EXPECT_STREQ(e.what(), C_VobServiceNotSetUp);
  }
  EXPECT_EQ(Server.Connections(), 0);

  // The address is stored with a slash at its end, and the expected targets below have a single
  // slash before "bin": the two must not add up.
  TZuConfiguration::Instance().WebTaskServiceUrl().SetAsString(Server.Url() + "/");
  TZuConfiguration::Instance().WebTaskServiceUrl().Write();
  EXPECT_TRUE(TVobRoClient::ServiceConfigured());
  TVobRoClient Soap(vobSoapInterface);
  EXPECT_EQ(Soap.TargetURL(), Server.Url() + "/bin/VobSoap2.dll/soap");
  // Both interface kinds share the configured root and differ in the path added to it.
  EXPECT_EQ(TVobRoClient(vobBinInterface).TargetURL(), Server.Url() + "/bin/VobRo2.dll/bin");
  // Creating clients and asking for their target opens no connection.
  EXPECT_EQ(Server.Connections(), 0);
}

TEST_F(VobRoClientTest, OtherInterfaceKindIsAnAssertionFailure) {
  try {
    // The constructor itself must refuse the value 2, before anything is sent to the address.
    TVobRoClient Client(TeVobRoInterface(2), "https://x");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure");
  }
}

TEST_F(VobRoClientTest, CheckConnectionAsksOnlyWithoutANetwork) {
  // The test starts no server at this address; the check passes because the connected query says
  // yes.
  TVobRoClient Client(vobBinInterface, "https://127.0.0.1:1");
  Client.CheckConnection();
  EXPECT_TRUE(Dialogs.Shown.empty());

  TVobRoClient::SetConnectedQuery([] { return false; });
  // OK lets the caller carry on despite the missing network; Cancel raises EAbort, which
  // HandleException passes over without a dialog, as the next test shows.
  Dialogs.Answers = {mrOk, mrCancel};
  EXPECT_NO_THROW(Client.CheckConnection());
  EXPECT_THROW(Client.CheckConnection(), EAbort);
  ASSERT_EQ(Dialogs.Shown.size(), 2u);
  EXPECT_TRUE(Dialogs.Shown[0].Html);
  EXPECT_EQ(Dialogs.Shown[0].Kind, mtInformation);
  EXPECT_EQ(Dialogs.Shown[0].Buttons, (TMsgDlgButtons{mbOK, mbCancel}));
  // rfind with position 0 can match only at the start, so this tests how the message begins.
  EXPECT_EQ(Dialogs.Shown[0].Message.rfind(
                "<B>You must be connected to the Internet to perform this action.</B>", 0),
            0u);
}

TEST_F(VobRoClientTest, HandleExceptionIgnoresAbortAndHintsOnlyForNetworkFailures) {
  TVobRoClient::HandleException(EAbort("Operation aborted"));
  EXPECT_TRUE(Dialogs.Shown.empty());
  // The exception's type decides on the hint, not its text: "Connection refused" is followed by an
  // empty line and the hint, while the service's message is shown unchanged.
  struct {
    std::string Message;
    bool Network;
  } Cases[] = {{"Connection refused", true}, {"Signature unknown", false}};
  for (const auto& c : Cases) {
    // Drops the dialog of the case before, so the count of 1 below refers to this case alone.
    Dialogs.Shown.clear();
    if (c.Network)
      TVobRoClient::HandleException(EOSError(c.Message));
    else
      TVobRoClient::HandleException(EVobServiceError(c.Message));
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Message,
              c.Network ? c.Message + "\r\n\r\n" + C_VobInternetHint : c.Message);
    EXPECT_EQ(Dialogs.Shown[0].Kind, mtWarning);
  }
}

}  // namespace
