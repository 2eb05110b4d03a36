/*
 * Drives the add-in through a whole host session against a fake Outlook: connection, button
 * clicks, the hot key, shutdown and disconnection. One fake object plays application, explorer,
 * button bar and event source; it keeps the sinks and hot key targets the add-in hands over, and
 * the tests fire them back as the host would. The effect on the main program is read from the
 * messages a fake main window receives. Fault flags and options must be set before OnConnection,
 * because the button, the hot key and the start are decided there.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "addin/AddInFactory.h"
#include "addin/AddInHost.h"
#include "addin/AddInMainProgram.h"
#include "addin/CmdAddInKF.h"
#include "tests/addin/AddInTestSupport.h"

using namespace AddInTest;

namespace {

// A host that fails on command and records what the add-in did to it.
template <typename I>
class TFake : public I {
 public:
  // Answers for IUnknown only; a fake that offers more interfaces overrides this. The output is
  // set to null on refusal, as COM requires.
  HRESULT QueryInterface(const TGUID& Iid, void** Object) override {
    if (Iid == IID_IUnknown) {
      *Object = static_cast<I*>(this);
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the fakes are not reference counted: the test owns them as
  // locals, members or unique_ptrs, and a Release from the add-in destroys nothing.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
};

// The event connection shared by the fake button and the fake application. Tests also look at
// Sinks directly to see whether the add-in is still listening.
struct TSinks {
  std::map<uint32_t, IEventSink*> Sinks;
  uint32_t Next = 0;
  HRESULT Advise(IEventSink* Sink, uint32_t* Cookie) {
    // The cookie is both handed out and used as the map key; the first one is 1, so 0 is never a
    // live connection.
    Sinks[*Cookie = ++Next] = Sink;
    return S_OK;
  }
  HRESULT Unadvise(uint32_t Cookie) { return Sinks.erase(Cookie) ? S_OK : E_INVALIDARG; }
  void Fire(int32_t DispId, IUnknown* Ctrl, bool* CancelDefault) {
    // Works on a copy because a sink may call Unadvise while it handles the event, and erasing its
    // entry would invalidate the iterator of the loop.
    const auto Copy = Sinks;
    for (const auto& [Cookie, Sink] : Copy) Sink->Invoke(DispId, Ctrl, CancelDefault);
  }
};

// Records how the add-in dressed the button. The setters use the comma operator to store the value
// and return S_OK in one expression.
class TFakeButton final : public TFake<ICommandBarButton> {
 public:
  HRESULT QueryInterface(const TGUID& Iid, void** Object) override {
    if (Iid == IID_CommandBarButton) {
      *Object = static_cast<ICommandBarButton*>(this);
      return S_OK;
    }
    return TFake::QueryInterface(Iid, Object);
  }
  HRESULT Advise(IEventSink* Sink, uint32_t* Cookie) override { return Events.Advise(Sink, Cookie); }
  HRESULT Unadvise(uint32_t Cookie) override { return Events.Unadvise(Cookie); }
  HRESULT SetTooltipText(const char* T) override { return Tooltip = T, S_OK; }
  HRESULT SetEnabled(bool B) override { return bEnabled = B, S_OK; }
  HRESULT SetShortcutText(const char* T) override { return Shortcut = T, S_OK; }
  HRESULT SetStyle(int32_t S) override { return Style = S, S_OK; }
  // Keeps only whether a picture was given, not the pointer; the bitmap's bytes are recorded by
  // the host's CreatePicture.
  HRESULT SetPicture(IUnknown* P) override { return bPicture = P != nullptr, S_OK; }
  HRESULT SetCaption(const char* T) override { return Caption = T, S_OK; }
  // Passes the flag by address to each sink and returns what they left in it, so a test can see
  // whether a handler changed it.
  bool Click(bool bCancelDefault) {
    Events.Fire(C_DispIdButtonClick, this, &bCancelDefault);
    return bCancelDefault;
  }
  TSinks Events;
  std::string Tooltip, Shortcut, Caption;
  bool bEnabled = false, bPicture = false;
  int32_t Style = 0;
};

class TFakeHost final : public TFake<IOutlookApplication>,
                        public TFake<IOutlookExplorer>,
                        public TFake<ICommandBarControls>,
                        public TFake<IEventSource> {
 public:
  // Faults
  bool bNoExplorer = false, bAddFails = false, bPictureFails = false;
  // The path reported as the program in front; tests set it to decide whether the hot key should
  // act.
  std::string Foreground;

  // IOutlookApplication (the host's IDispatch)
  HRESULT QueryInterface(const TGUID& Iid, void** Object) override {
    // This one override serves all four base interfaces, so asking any of them for IUnknown gives
    // the same pointer. The casts go through IOutlookApplication because a direct cast to IUnknown
    // would be ambiguous.
    if (Iid == IID_IOutlookApplication || Iid == IID_IDispatch || Iid == IID_IUnknown) {
      *Object = static_cast<IOutlookApplication*>(this);
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const TGUID&, const char16_t**, uint32_t, uint32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT Invoke(int32_t, const TGUID&, uint32_t, uint16_t, void*, void*, void*, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT ActiveExplorer(IOutlookExplorer** Explorer) override {
    *Explorer = bNoExplorer ? nullptr : static_cast<IOutlookExplorer*>(this);
    return bNoExplorer ? E_FAIL : S_OK;
  }
  HRESULT Events(IEventSource** Source) override {
    *Source = static_cast<IEventSource*>(this);
    return S_OK;
  }
  HRESULT RegisterHotKey(IHotKeyTarget* Target, int32_t Id, uint32_t Modifiers, uint32_t Key) override {
    // Counts calls as well as keeping the target, so a test can tell a key that was never
    // registered from one registered and dropped again.
    ++Registered;
    HotKeys[Id] = Target;
    LastModifiers = Modifiers;
    LastKey = Key;
    return S_OK;
  }
  HRESULT UnregisterHotKey(IHotKeyTarget*, int32_t Id) override {
    ++Unregistered;
    HotKeys.erase(Id);
    return S_OK;
  }
  HRESULT ForegroundProcessPath(char* Buffer, uint32_t Size) override {
    // The terminating zero needs room too: a path of 10 characters fits a buffer of 11 but not one
    // of 10.
    if (Foreground.size() + 1 > Size) return E_FAIL;
    std::memcpy(Buffer, Foreground.c_str(), Foreground.size() + 1);
    return S_OK;
  }
  HRESULT CreatePicture(const uint8_t* Bitmap, uint32_t Size, IUnknown** Picture) override {
    // The bytes are copied before the fault is applied, so they are kept even when the call fails.
    PictureBytes.assign(Bitmap, Bitmap + Size);
    *Picture = bPictureFails ? nullptr : static_cast<IOutlookApplication*>(this);
    return bPictureFails ? E_FAIL : S_OK;
  }
  void ShowErrorBox(const char* Text) override { ErrorBoxes.push_back(Text); }

  // IOutlookExplorer
  HRESULT CurrentFolder(IUnknown** Folder) override {
    *Folder = static_cast<IOutlookApplication*>(this);
    return S_OK;
  }
  HRESULT CommandBarControls(const char* BarName, ICommandBarControls** Controls) override {
    Bar = BarName;
    *Controls = this;
    return S_OK;
  }
  // ICommandBarControls
  HRESULT Add(int32_t Type, bool bTemporary, ICommandBarButton** Control) override {
    *Control = nullptr;
    // The output is already null here, so the caller gets no stale pointer along with the error.
    if (bAddFails) return E_FAIL;
    EXPECT_EQ(Type, 1);
    EXPECT_TRUE(bTemporary) << "the host must not keep the button once it closes";
    // Held through unique_ptr so that the address given to the add-in stays valid when the vector
    // grows.
    Buttons.push_back(std::make_unique<TFakeButton>());
    *Control = Buttons.back().get();
    return S_OK;
  }
  // IEventSource: the application's events
  HRESULT Advise(IEventSink* Sink, uint32_t* Cookie) override { return AppEvents.Advise(Sink, Cookie); }
  HRESULT Unadvise(uint32_t Cookie) override { return AppEvents.Unadvise(Cookie); }

  IDispatch* AsDispatch() { return static_cast<IOutlookApplication*>(this); }
  void Quit() { AppEvents.Fire(C_DispIdApplicationQuit, nullptr, nullptr); }
  void PressHotKey() {
    // A copy again, since a target may unregister its key while it handles the message.
    const auto Keys = HotKeys;
    for (const auto& [Id, Target] : Keys) Target->WMHotKey(Id);
  }

  TSinks AppEvents;
  std::vector<std::unique_ptr<TFakeButton>> Buttons;
  std::vector<std::string> ErrorBoxes;
  std::vector<uint8_t> PictureBytes;
  std::map<int32_t, IHotKeyTarget*> HotKeys;
  int Registered = 0, Unregistered = 0;
  uint32_t LastModifiers = 0, LastKey = 0;
  std::string Bar;
};

// The add-in runs inside the test binary, so that binary's path is the one that counts as the host
// being in front.
std::string OwnExe() { return fs::read_symlink("/proc/self/exe").string(); }

// Gives each test a fake host and one add-in object that is not yet connected, so the test can set
// options and faults before it calls Connect.
class CmdAddInKFTest : public testing::Test {
 protected:
  void SetUp() override {
    AddInSetLogSink([this](const std::string& Line) { Log.push_back(Line); });
    // The creator returns one reference and QueryInterface adds another. Releasing the first
    // leaves AddIn as the only owner, and TearDown drops that one.
    IUnknown* Object = CreateCmdAddInKF();
    Object->QueryInterface(IID_IDTExtensibility2, reinterpret_cast<void**>(&AddIn));
    Object->Release();
  }
  void TearDown() override {
    if (AddIn) AddIn->Release();
    AddInSetLogSink(nullptr);
  }
  void Connect(TeExtConnectMode Mode = ext_cm_Startup) {
    EXPECT_EQ(AddIn->OnConnection(Host.AsDispatch(), Mode, nullptr, nullptr), S_OK);
  }
  bool Started() const {
    // A search that may match only at position 0 is a prefix test, so a line that merely mentions
    // the word later on does not count.
    for (const auto& Line : Log)
      if (Line.rfind("Started", 0) == 0) return true;
    return false;
  }

  TFakeHost Host;
  IDTExtensibility2* AddIn = nullptr;
  std::vector<std::string> Log;
};

}  // namespace

TEST_F(CmdAddInKFTest, DressesItsButtonAndAClickActivatesLeavingCancelDefault) {
  TFakeMainWindow Window;
  Connect(ext_cm_AfterStartup);
  // An assertion rather than an expectation, because the next lines index into the vector.
  ASSERT_EQ(Host.Buttons.size(), 1u);
  EXPECT_EQ(Host.Bar, "Standard");
  TFakeButton& Button = *Host.Buttons[0];
  EXPECT_EQ(Button.Tooltip, "Go to KEP Vazo");
  EXPECT_EQ(Button.Shortcut, "Ctrl+Alt+K") << "shown beside the button whatever the key does";
  EXPECT_TRUE(Button.bEnabled);
  EXPECT_EQ(Button.Style, 1);
  EXPECT_TRUE(Button.bPicture);
  EXPECT_EQ(Button.Caption, "");
  EXPECT_TRUE(Host.ErrorBoxes.empty());
  // The face: a 16 x 16 bitmap in 16 colours.
  ASSERT_GE(Host.PictureBytes.size(), 30u);
  EXPECT_EQ(Host.PictureBytes[0], 'B');
  // BMP fields are little-endian: the bytes 10 00 give 0x10 | 0 << 8 = 16. The size check above
  // covers offset 28, the highest one read.
  EXPECT_EQ(Host.PictureBytes[18] | Host.PictureBytes[19] << 8, 16) << "width";
  EXPECT_EQ(Host.PictureBytes[22] | Host.PictureBytes[23] << 8, 16) << "height";
  EXPECT_EQ(Host.PictureBytes[28], 4) << "bits per pixel";
  EXPECT_TRUE(Window.Messages().empty()) << "a connection after start-up does not start or raise";

  // Both starting values are tried, since a handler that forced the flag one way would pass with
  // the other. Each click raises the window with two messages, so four are expected afterwards.
  for (bool bCancel : {false, true}) EXPECT_EQ(Button.Click(bCancel), bCancel) << "CancelDefault stays as it was";
  EXPECT_EQ(Window.Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}, {C_WM_USER, 5, 2}, {C_WM_USER, 5, 1},
                                                      {C_WM_USER, 5, 2}}));
}

TEST_F(CmdAddInKFTest, AButtonThatCannotBeDressedStillLetsTheConnectionGoOn) {
  struct Case {
    bool bAddFails, bPictureFails;
    size_t Boxes;
    // Null where no button is expected, which skips the button checks for that row.
    const char* Caption;
    const char* Why;
  };
  const Case Cases[] = {
      {false, true, 0, "Go to KEP Vazo", "no picture: the caption instead"},
      {true, false, 1, nullptr, "Add fails: the error box, and the start still runs"},
  };
  for (const Case& C : Cases) {
    SetOption(OptionsKey40, "OnOutlookStartup", 1);
    TFakeMainWindow Window;
    // Each row connects a second add-in to its own host, because a host's faults have to be in
    // place before the connection; the fixture's add-in stays unconnected.
    TFakeHost Faulty;
    Faulty.bAddFails = C.bAddFails;
    Faulty.bPictureFails = C.bPictureFails;
    IUnknown* Object = CreateCmdAddInKF();
    IDTExtensibility2* Other = nullptr;
    Object->QueryInterface(IID_IDTExtensibility2, reinterpret_cast<void**>(&Other));
    Object->Release();
    EXPECT_EQ(Other->OnConnection(Faulty.AsDispatch(), ext_cm_Startup, nullptr, nullptr), S_OK) << C.Why;
    ASSERT_EQ(Faulty.ErrorBoxes.size(), C.Boxes) << C.Why;
    if (C.Boxes) {
      // Only the prefix is compared; the rest of the text is the error's own.
      EXPECT_EQ(Faulty.ErrorBoxes[0].rfind("KEP Vazo Error LoadButtons: ", 0), 0u) << Faulty.ErrorBoxes[0];
    }
    if (C.Caption) {
      ASSERT_EQ(Faulty.Buttons.size(), 1u);
      EXPECT_EQ(Faulty.Buttons[0]->Caption, C.Caption) << C.Why;
      EXPECT_FALSE(Faulty.Buttons[0]->bPicture) << C.Why;
    }
    // The start option is on and a window answers, so the two raise messages show that the
    // connection went on past the button.
    EXPECT_EQ(Window.Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}, {C_WM_USER, 5, 2}}))
        << "step 8 ran: " << C.Why;
    // The host is a local that no reference count keeps alive, so the add-in disconnects from it
    // and is released before the row ends.
    Other->OnDisconnection(ext_dm_HostShutdown, nullptr);
    Other->Release();
  }
}

TEST_F(CmdAddInKFTest, WithoutAnActiveExplorerOnlyTheHotKeyIsThere) {
  // With the start option on and a window listening, a start step would leave messages; their
  // absence shows that it was not reached.
  SetOption(OptionsKey40, "OnOutlookStartup", 1);
  TFakeMainWindow Window;
  Host.bNoExplorer = true;
  Connect();
  EXPECT_TRUE(Host.Buttons.empty());
  EXPECT_EQ(Host.Registered, 1);
  EXPECT_TRUE(Host.AppEvents.Sinks.size() == 1) << "the application's events are listened to";
  EXPECT_TRUE(Window.Messages().empty()) << "the sequence ended before the start";
  // Without the probe's explorer and folder, Quit is not hooked.
  Host.Quit();
  EXPECT_EQ(Host.Unregistered, 0);
}

TEST_F(CmdAddInKFTest, TheHotKeyActsOnlyWhileTheHostIsInFront) {
  TFakeMainWindow Window;
  // Connecting after start-up sends nothing itself, so any message seen later comes from the key.
  Connect(ext_cm_AfterStartup);
  ASSERT_EQ(Host.HotKeys.size(), 1u);
  EXPECT_EQ(Host.LastModifiers, MOD_CONTROL | MOD_ALT);
  EXPECT_EQ(Host.LastKey, VK_K);
  Host.Foreground = "/usr/bin/some-editor";
  Host.PressHotKey();
  EXPECT_TRUE(Window.Messages().empty()) << "another program in front";
  Host.Foreground = OwnExe();
  Host.PressHotKey();
  EXPECT_EQ(Window.Messages(), (std::vector<TMessage>{{C_WM_USER, 5, 1}, {C_WM_USER, 5, 2}}));
  // A message of another id is not the key.
  Host.HotKeys.begin()->second->WMHotKey(Host.HotKeys.begin()->first + 1);
  // Still the two messages from the accepted key press: the wrong id added none.
  EXPECT_EQ(Window.Messages().size(), 2u);
}

TEST_F(CmdAddInKFTest, WithTheShortcutOffNoHotKeyIsRegistered) {
  SetOption(OptionsKey40, "OutlookKepShortcut", 0);
  Connect(ext_cm_AfterStartup);
  EXPECT_EQ(Host.Registered, 0);
  // With the option off the object that owns the hot key is not created either.
  EXPECT_EQ(TFrmCmdAddInKP::Instance(), nullptr);
  EXPECT_EQ(Host.Buttons.size(), 1u) << "the button still works";
}

TEST_F(CmdAddInKFTest, ShutDownClosesTheProgramAsTheOptionSaysAndDropsTheHotKeyOnce) {
  struct Case {
    bool bCloseOption;
    size_t Closes;
    const char* Why;
  };
  const Case Cases[] = {
      {true, 2, "OnBeginShutdown and Quit each ask once"},
      {false, 0, "the option missing: the program stays open"},
  };
  for (const Case& C : Cases) {
    // Clears the close option set by the first row, which the second row needs to be missing.
    TPlatRegistry::DeleteKey(prrCurrentUser, "Software");
    if (C.bCloseOption) SetOption(OptionsKey40, "CloseKepOnOutlookClose", 1);
    TFakeMainWindow Window;
    TFakeHost Shutting;
    IUnknown* Object = CreateCmdAddInKF();
    IDTExtensibility2* Other = nullptr;
    Object->QueryInterface(IID_IDTExtensibility2, reinterpret_cast<void**>(&Other));
    Object->Release();
    Other->OnConnection(Shutting.AsDispatch(), ext_cm_AfterStartup, nullptr, nullptr);
    ASSERT_EQ(Shutting.Registered, 1);
    // The order follows a real shutdown: the begin notice, then the application's Quit event, then
    // the disconnection. The hot key count is checked after both later steps, so a second
    // unregistration would show.
    EXPECT_EQ(Other->OnBeginShutdown(nullptr), S_OK);
    Shutting.Quit();
    EXPECT_EQ(Shutting.Unregistered, 1) << "Quit drops the hot key: " << C.Why;
    EXPECT_EQ(Other->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
    EXPECT_EQ(Shutting.Unregistered, 1) << "the owner is destroyed once: " << C.Why;
    EXPECT_TRUE(Shutting.AppEvents.Sinks.empty()) << "disconnected from the application's events";
    size_t Closes = 0;
    // Each close request sends two raise messages and then the close, so two requests make 2 * 3 =
    // 6 messages to wait for. Only the close messages are counted.
    for (const TMessage& M : Window.WaitFor(C.Closes * 3)) Closes += M == TMessage{C_WM_CLOSE, 5, 2};
    EXPECT_EQ(Closes, C.Closes) << C.Why;
    EXPECT_FALSE(Started()) << "closing never starts the program";
    Other->Release();
  }
}
