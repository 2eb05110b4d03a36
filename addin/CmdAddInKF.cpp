/*
 * Turns the host's calls and events into actions on the main program. OnConnection takes
 * references to the host's objects, hooks its events, makes the hot-key owner when the option asks
 * for it, and adds the button. Later a click travels from the sink's Invoke through InvokeEvent to
 * OnButtonClick, while the hot key arrives directly at WMHotKey; both end in
 * ActivateOrStartMainProgram. Host objects are reference-counted by hand or through TRef, and
 * sinks must be disconnected before the objects their handlers use are gone. Errors are caught at
 * the entry points, because exceptions must not cross into the host.
 */
#include "addin/CmdAddInKF.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "addin/AddInFactory.h"
#include "addin/AddInMainProgram.h"

namespace {

// Turns a failed host call into an exception, so a chain of calls stops at the first failure. The
// result is printed as eight hex digits: 0x80004005 gives "ActiveExplorer failed (80004005)".
void Check(HRESULT Result, const char* What) {
  if (!Succeeded(Result)) {
    char Code[16];
    std::snprintf(Code, sizeof Code, "%08X", uint32_t(Result));
    throw EAddInHostError(std::string(What) + " failed (" + Code + ")");
  }
}

// A host object held for the length of a scope.
template <typename T>
struct TRef {
  T* P = nullptr;
  TRef() = default;
  // Not copyable: two copies would release the same reference twice.
  TRef(const TRef&) = delete;
  TRef& operator=(const TRef&) = delete;
  ~TRef() {
    if (P) P->Release();
  }
  // Hands out the inner pointer's address, so a TRef can be passed as an out-parameter. Use it on
  // an empty TRef only, since a pointer already held would be overwritten without a Release.
  T** operator&() { return &P; }
  T* operator->() const { return P; }
  explicit operator bool() const { return P != nullptr; }
};

// The executable this add-in runs in: the host. The key acts only while the host itself is the
// foreground program (the design looks for the mail client's executable name; the host here is
// whichever program loaded the library).
std::string OwnExecutable() {
  char Path[4096];
  const ssize_t N = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (N <= 0) return {};
  // readlink writes no terminating zero, so the length it returns bounds the string.
  return std::string(Path, size_t(N));
}

// The global atom of "Hotkey1": a process has no global atom table here, so the id is fixed in
// the atoms' range.
constexpr int32_t C_HotKeyAtom = 0xC001;

}  // namespace

IUnknown* CreateCmdAddInKF() { return new TCmdAddInKF(); }

// ---- TOutlookServer -----------------------------------------------------------------------

TOutlookServer::TOutlookServer(IEventSource* Intf) { ConnectTo(Intf); }

TOutlookServer::~TOutlookServer() { Disconnect(); }

// Drops any earlier connection first, so one wrapper holds at most one. With a null Intf it simply
// stays disconnected. If Advise fails, the reference is kept but FCookie stays 0, so Connected()
// answers false.
void TOutlookServer::ConnectTo(IEventSource* Intf) {
  Disconnect();
  if (!Intf) return;
  FIntf = Intf;
  FIntf->AddRef();
  uint32_t Cookie = 0;
  if (Succeeded(FIntf->Advise(this, &Cookie))) FCookie = Cookie;
}

// Can be called repeatedly: the second call finds FIntf null and returns. Unadvise comes before
// Release because it still needs the event source, and it is skipped for cookie 0, which means no
// connection was made.
void TOutlookServer::Disconnect() {
  if (!FIntf) return;
  if (FCookie != 0) FIntf->Unadvise(FCookie);
  FCookie = 0;
  FIntf->Release();
  FIntf = nullptr;
}

HRESULT TOutlookServer::QueryInterface(const TGUID& Iid, void** Object) {
  if (!Object) return E_POINTER;
  if (Iid == IID_IUnknown) {
    *Object = static_cast<IEventSink*>(this);
    // No AddRef call is needed here, as this class's AddRef counts nothing.
    return S_OK;
  }
  *Object = nullptr;
  return E_NOINTERFACE;
}

HRESULT TOutlookServer::Invoke(int32_t DispId, IUnknown* Ctrl, bool* CancelDefault) {
  bool bCancel = CancelDefault ? *CancelDefault : false;
  try {
    InvokeEvent(DispId, Ctrl, bCancel);
  } catch (...) {
    // An event handler's error stays in the add-in.
  }
  if (CancelDefault) *CancelDefault = bCancel;
  return S_OK;
}

void TOutlookCommandBarButton::InvokeEvent(int32_t DispId, IUnknown* Ctrl, bool& CancelDefault) {
  if (DispId != C_DispIdButtonClick || !FOnClick) return;
  TRef<ICommandBarButton> Button;
  // When Ctrl is null or is not a button, Button stays empty and the handler gets a null Ctrl. The
  // reference taken here ends after the handler returns.
  if (Ctrl) Ctrl->QueryInterface(IID_CommandBarButton, reinterpret_cast<void**>(&Button));
  FOnClick(this, Button.P, CancelDefault);
}

// App must not be null. The wrapper takes its own reference, so the caller may release its one
// afterwards; Events may be null, which leaves the object without events.
TOutlookApplication::TOutlookApplication(IOutlookApplication* App, IEventSource* Events)
    : TOutlookServer(Events), FApp(App) {
  FApp->AddRef();
}

TOutlookApplication::~TOutlookApplication() {
  // Disconnecting here, not just in the base destructor, stops events while FOnQuit and
  // InvokeEvent still exist and the application is still held.
  Disconnect();
  FApp->Release();
}

void TOutlookApplication::InvokeEvent(int32_t DispId, IUnknown*, bool&) {
  if (DispId == C_DispIdApplicationQuit && FOnQuit) FOnQuit();
}

// ---- TFrmCmdAddInKP -----------------------------------------------------------------------

TFrmCmdAddInKP* TFrmCmdAddInKP::FInstance = nullptr;

TFrmCmdAddInKP::TFrmCmdAddInKP(IOutlookApplication* Host) : FHost(Host) {
  FHost->AddRef();
  FormCreateHotKey();
}

TFrmCmdAddInKP::~TFrmCmdAddInKP() {
  // The key is given back while the host reference is still held; FormDestroyHotKey calls through
  // FHost.
  FormDestroyHotKey();
  FHost->Release();
}

void TFrmCmdAddInKP::CreateAddInForm(IOutlookApplication* Host) {
  DestroyAddInForm();
  FInstance = new TFrmCmdAddInKP(Host);
}

void TFrmCmdAddInKP::DestroyAddInForm() {
  TFrmCmdAddInKP* Form = FInstance;
  // Cleared before the delete, so Instance() never returns a form being destroyed. A second call,
  // such as OnDisconnection after OnOutlookQuit, deletes null and does nothing.
  FInstance = nullptr;
  try {
    delete Form;
  } catch (...) {
  }
}

void TFrmCmdAddInKP::FormCreateHotKey() {
  id1 = C_HotKeyAtom;
  // A key another program holds simply does not work; the button still does.
  FHost->RegisterHotKey(this, id1, MOD_CONTROL | MOD_ALT, VK_K);
}

void TFrmCmdAddInKP::FormDestroyHotKey() { FHost->UnregisterHotKey(this, id1); }

void TFrmCmdAddInKP::WMHotKey(int32_t Id) {
  try {
    char Path[4096];
    if (!Succeeded(FHost->ForegroundProcessPath(Path, sizeof Path))) return;
    // Guarantees a terminated string for the comparison below, whatever the host wrote.
    Path[sizeof Path - 1] = 0;
    const std::string Own = OwnExecutable();
    // The program is activated only if the id is ours and both paths match exactly. An empty Own
    // means the executable could not be read, and then the key does nothing.
    if (Id == id1 && !Own.empty() && Own == Path) ActivateOrStartMainProgram();
  } catch (...) {
  }
}

// ---- TCmdAddInKF --------------------------------------------------------------------------

bool TCmdAddInKF::bHotKey = false;

TCmdAddInKF::TCmdAddInKF() { ++TComServer::ObjectCount; }

TCmdAddInKF::~TCmdAddInKF() {
  // The sinks and the application wrapper go first: their handlers capture this object, so no
  // event may arrive once it is gone. Each sink holds its own reference to the button, separate
  // from the one in KepButton.
  CmdButList.clear();
  FApplication.reset();
  if (KepButton) KepButton->Release();
  --TComServer::ObjectCount;
}

HRESULT TCmdAddInKF::QueryInterface(const TGUID& Iid, void** Object) {
  if (!Object) return E_POINTER;
  if (Iid == IID_IUnknown || Iid == IID_IDispatch || Iid == IID_IDTExtensibility2) {
    *Object = static_cast<IDTExtensibility2*>(this);
    AddRef();
    return S_OK;
  }
  *Object = nullptr;
  return E_NOINTERFACE;
}

uint32_t TCmdAddInKF::AddRef() { return ++FRefCount; }

uint32_t TCmdAddInKF::Release() {
  // The count is kept in a local because FRefCount no longer exists after the delete.
  const uint32_t Count = --FRefCount;
  if (Count == 0) delete this;
  return Count;
}

HRESULT TCmdAddInKF::GetTypeInfoCount(uint32_t* Count) {
  if (Count) *Count = 0;
  return S_OK;
}

HRESULT TCmdAddInKF::OnConnection(IDispatch* Application, TeExtConnectMode ConnectMode, IDispatch*, void*) {
  // Reset first, so a connection that fails before the option is read does not keep the previous
  // connection's value.
  bHotKey = false;
  TRef<IOutlookApplication> App;
  bool bQuitHook = false;
  try {
    if (Application) Application->QueryInterface(IID_IOutlookApplication, reinterpret_cast<void**>(&App));
    TRef<IOutlookExplorer> Explorer;
    TRef<IUnknown> Folder;
    // The quit handler is hooked only when the host has an active explorer with a current folder.
    // A failure here only leaves the hook out; the button and hot key are still set up.
    bQuitHook = App && Succeeded(App->ActiveExplorer(&Explorer)) && Explorer &&
                Succeeded(Explorer->CurrentFolder(&Folder)) && Folder;
  } catch (...) {
    bQuitHook = false;
  }
  try {
    if (!App) throw EAddInHostError("The host is not the mail client's application");
    TRef<IEventSource> Events;
    App->Events(&Events);
    FApplication = std::make_unique<TOutlookApplication>(App.P, Events.P);
    if (bQuitHook) FApplication->FOnQuit = [this] { OnOutlookQuit(); };
    // Disconnects the button sinks left from an earlier connection before a new button is added.
    CmdButList.clear();
    bHotKey = ReadHotKeyEnabled();
    if (bHotKey) TFrmCmdAddInKP::CreateAddInForm(App.P);
    TRef<IOutlookExplorer> Explorer;
    // Unlike the probe above, a missing explorer is an error here and skips both the button and
    // the start of the program.
    Check(App->ActiveExplorer(&Explorer), "ActiveExplorer");
    TRef<ICommandBarControls> Controls;
    Check(Explorer->CommandBarControls("Standard", &Controls), "CommandBars(\"Standard\").Controls");
    LoadButtons(Controls.P, "Palvik_CmdEx", "Go to KEP Vazo",
                [this](TOutlookCommandBarButton* Sender, ICommandBarButton* Ctrl, bool& CancelDefault) {
                  OnButtonClick(Sender, Ctrl, CancelDefault);
                });
    // Only a host that is starting starts the program with it: a connection made later (the
    // user switching the add-in on, or a one-off action of the stand-in host) does not.
    if (ConnectMode == ext_cm_Startup && ReadStartWithOutlook()) ActivateOrStartMainProgram();
  } catch (const std::exception& E) {
    AddInLog(std::string("OnConnection: ") + E.what());
  } catch (...) {
  }
  // The host is told of success even after a failure; the log is where a standard exception shows
  // up.
  return S_OK;
}

void TCmdAddInKF::LoadButtons(ICommandBarControls* Controls, const std::string& BitmapName, const std::string& Text,
                              TCommandBarButtonClickEvent ClickHandler) {
  // Null when there is no application wrapper; then the picture falls back to a caption and errors
  // are shown nowhere.
  IOutlookApplication* Host = FApplication ? FApplication->FApp : nullptr;
  try {
    if (KepButton) KepButton->Release();
    // Cleared before Add, so a failed Add leaves null and not a pointer already released.
    KepButton = nullptr;
    Check(Controls->Add(1, true, &KepButton), "Add");
    if (!KepButton) throw EAddInHostError("Add answered no button");
    Check(KepButton->SetTooltipText(Text.c_str()), "TooltipText");
    Check(KepButton->SetEnabled(true), "Enabled");
    // Only shown beside the button: the working key is the hot key.
    Check(KepButton->SetShortcutText("Ctrl+Alt+K"), "ShortcutText");
    auto Sink = std::make_unique<TOutlookCommandBarButton>(KepButton);
    Sink->FOnClick = std::move(ClickHandler);
    // Stored before the button gets its face, so a later failure with the picture or caption still
    // leaves a button that reacts to clicks.
    CmdButList.push_back(std::move(Sink));
    const std::vector<uint8_t> Bitmap = LoadBitmapResource(BitmapName);
    Check(KepButton->SetStyle(1), "Style");
    TRef<IUnknown> Picture;
    if (Host && !Bitmap.empty() &&
        Succeeded(Host->CreatePicture(Bitmap.data(), uint32_t(Bitmap.size()), &Picture)) && Picture)
      Check(KepButton->SetPicture(Picture.P), "Picture");
    else
      Check(KepButton->SetCaption(Text.c_str()), "Caption");
  } catch (const std::exception& E) {
    // The error ends here, so OnConnection goes on to its start-up check even without a complete
    // button.
    if (Host) Host->ShowErrorBox((std::string("KEP Vazo Error LoadButtons: ") + E.what()).c_str());
  }
}

void TCmdAddInKF::OnButtonClick(TOutlookCommandBarButton*, ICommandBarButton*, bool&) {
  ActivateOrStartMainProgram();
}

void TCmdAddInKF::OnOutlookQuit() {
  if (bHotKey) TFrmCmdAddInKP::DestroyAddInForm();
  if (ReadCloseWithOutlook()) CloseMainProgram();
}

HRESULT TCmdAddInKF::OnDisconnection(TeExtDisconnectMode, void*) {
  try {
    TFrmCmdAddInKP::DestroyAddInForm();
    // Ends the event connection before the wrapper is destroyed; the destructor's own Disconnect
    // then finds nothing to do.
    if (FApplication) FApplication->Disconnect();
    FApplication.reset();
  } catch (...) {
  }
  return S_OK;
}

HRESULT TCmdAddInKF::OnBeginShutdown(void*) {
  try {
    if (ReadCloseWithOutlook()) CloseMainProgram();
  } catch (const std::exception& E) {
    AddInLog(std::string("OnBeginShutdown: ") + E.what());
  } catch (...) {
  }
  return S_OK;
}

// ---- Resources ----------------------------------------------------------------------------

std::vector<uint8_t> LoadBitmapResource(const std::string& Name) {
  if (Name != "Palvik_CmdEx") return {};
  // A letter under a magnifying glass, in the 16 standard colours.
  static const char* const Art[16] = {
      "................", ".##########.....", ".#yyyyyyyy#.....", ".##yyyyyy##.....",
      ".#y#yyyy#y#.....", ".#yy#yy#yy#.....", ".#yyy##yyy#.....", ".#yyyyy.nnn.....",
      ".#yyyy.nbbbn....", ".#####.nbsbbn...", ".......nbbbbn...", "........nbbn#...",
      ".........nn.##..", ".............##.", "..............##", "................",
  };
  static const uint8_t Palette[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                         {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                         {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                         {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  // Maps a drawing character to its palette index: 'y' gives 11, yellow, and a dot or unknown
  // character gives 15, white.
  const auto Index = [](char C) -> uint8_t {
    switch (C) {
      case '#': return 0;
      case 'y': return 11;
      case 'n': return 4;
      case 'b': return 12;
      case 's': return 7;
      default: return 15;
    }
  };
  std::vector<uint8_t> B;
  // Appends the low Bytes bytes of Value, lowest first, as BMP headers require: Put(246, 4) adds
  // F6 00 00 00.
  const auto Put = [&](uint32_t Value, int Bytes) {
    for (int I = 0; I < Bytes; ++I) B.push_back(uint8_t(Value >> (8 * I)));
  };
  // The pixels start after the file header (14), the info header (40) and 16 palette entries of 4
  // bytes, at 118. Sixteen rows of 8 bytes make 128, so the whole file has 246 bytes.
  constexpr uint32_t Offset = 14 + 40 + 16 * 4, ImageSize = 16 * 8;
  B.push_back('B');
  B.push_back('M');
  Put(Offset + ImageSize, 4);
  Put(0, 4);
  Put(Offset, 4);
  Put(40, 4);
  Put(16, 4);
  // A positive height means the rows are stored from the bottom up, which the pixel loop below
  // must match.
  Put(16, 4);
  Put(1, 2);
  Put(4, 2);
  Put(0, 4);
  Put(ImageSize, 4);
  Put(2835, 4);
  Put(2835, 4);
  Put(16, 4);
  Put(0, 4);
  for (const auto& C : Palette) {
    // BMP palette entries are blue, green, red and a zero byte, so the table's red-green-blue
    // order is reversed.
    B.push_back(C[2]);
    B.push_back(C[1]);
    B.push_back(C[0]);
    B.push_back(0);
  }
  for (int Row = 15; Row >= 0; --Row)  // bottom-up
    for (int X = 0; X < 16; X += 2) {
      const std::string Line = Art[Row];
      const char A = X < int(Line.size()) ? Line[X] : '.', C = X + 1 < int(Line.size()) ? Line[X + 1] : '.';
      // Two pixels share a byte, the left one in the high half: ".#" gives 15 and 0, so 0xF0. A
      // row takes 8 bytes, already a multiple of four, so it needs no padding.
      B.push_back(uint8_t(Index(A) << 4 | Index(C)));
    }
  return B;
}
