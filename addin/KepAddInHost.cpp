// KepAddInHost: a stand-in for the mail client that hosts the add-in, where no mail client of
// this desktop loads add-ins. It loads the add-in library through its entry points, offers it
// the host interface (an application with an active explorer and its "Standard" command bar)
// and acts once by its argument:
//   --register, --unregister  the library's own registration
//   --start                   the host starting with the add-in (OnConnection at start-up)
//   --button                  a click on the add-in's button
//   --hotkey                  the add-in's hot key pressed while this host is in front
//   --quit                    the host shutting down: OnBeginShutdown, Quit, OnDisconnection
// The hot key is never taken from the desktop: the key's message is delivered by --hotkey only,
// and the desktop's own shortcut settings can bind a key to the desktop file's --button action.
// Error boxes and what the host shows go to standard error. Exit status 0, or 1 when the library
// or the action failed, 2 for a wrong command line.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "addin/AddInCom.h"
#include "addin/AddInHost.h"

namespace {

// {93431551-E671-4D53-A935-44740ADBD6EA}: the add-in's class.
constexpr TGUID CLASS_CmdAddInKF = {0x93431551, 0xE671, 0x4D53, {0xA9, 0x35, 0x44, 0x74, 0x0A, 0xDB, 0xD6, 0xEA}};

// The host's objects live as long as the host's run; references are counted only to answer.
template <typename I>
class THostObject : public I {
 public:
  HRESULT QueryInterface(const TGUID& Iid, void** Object) override {
    if (!Object) return E_POINTER;
    if (Iid == IID_IUnknown) {
      *Object = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *Object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++FRefs; }
  uint32_t Release() override { return --FRefs; }

 protected:
  uint32_t FRefs = 1;
};

class TEvents {
 public:
  HRESULT Advise(IEventSink* Sink, uint32_t* Cookie) {
    if (!Sink || !Cookie) return E_POINTER;
    Sink->AddRef();
    FSinks[++FNext] = Sink;
    *Cookie = FNext;
    return S_OK;
  }
  HRESULT Unadvise(uint32_t Cookie) {
    auto It = FSinks.find(Cookie);
    if (It == FSinks.end()) return E_INVALIDARG;
    It->second->Release();
    FSinks.erase(It);
    return S_OK;
  }
  void Fire(int32_t DispId, IUnknown* Ctrl, bool* CancelDefault) {
    const auto Sinks = FSinks;
    for (const auto& [Cookie, Sink] : Sinks) Sink->Invoke(DispId, Ctrl, CancelDefault);
  }

 private:
  std::map<uint32_t, IEventSink*> FSinks;
  uint32_t FNext = 0;
};

class TButton final : public THostObject<ICommandBarButton> {
 public:
  HRESULT QueryInterface(const TGUID& Iid, void** Object) override {
    if (Object && Iid == IID_CommandBarButton) {
      *Object = static_cast<ICommandBarButton*>(this);
      AddRef();
      return S_OK;
    }
    return THostObject::QueryInterface(Iid, Object);
  }
  HRESULT Advise(IEventSink* Sink, uint32_t* Cookie) override { return FEvents.Advise(Sink, Cookie); }
  HRESULT Unadvise(uint32_t Cookie) override { return FEvents.Unadvise(Cookie); }
  HRESULT SetTooltipText(const char* Text) override { return Keep(FTooltip, Text); }
  HRESULT SetEnabled(bool bEnabled) override {
    FEnabled = bEnabled;
    return S_OK;
  }
  HRESULT SetShortcutText(const char* Text) override { return Keep(FShortcut, Text); }
  HRESULT SetStyle(int32_t Style) override {
    FStyle = Style;
    return S_OK;
  }
  HRESULT SetPicture(IUnknown* Picture) override {
    FHasPicture = Picture != nullptr;
    return S_OK;
  }
  HRESULT SetCaption(const char* Text) override { return Keep(FCaption, Text); }

  void Click() {
    if (!FEnabled) return;
    bool bCancelDefault = false;
    FEvents.Fire(C_DispIdButtonClick, this, &bCancelDefault);
  }

  std::string FTooltip, FShortcut, FCaption;
  bool FEnabled = false, FHasPicture = false;
  int32_t FStyle = 0;

 private:
  static HRESULT Keep(std::string& Field, const char* Text) {
    if (!Text) return E_POINTER;
    Field = Text;
    return S_OK;
  }
  TEvents FEvents;
};

class TControls final : public THostObject<ICommandBarControls> {
 public:
  HRESULT Add(int32_t Type, bool, ICommandBarButton** Control) override {
    if (!Control) return E_POINTER;
    *Control = nullptr;
    if (Type != 1) return E_INVALIDARG;
    FButtons.push_back(std::make_unique<TButton>());
    *Control = FButtons.back().get();
    return S_OK;
  }
  std::vector<std::unique_ptr<TButton>> FButtons;
};

class TFolder final : public THostObject<IUnknown> {};

class TExplorer final : public THostObject<IOutlookExplorer> {
 public:
  HRESULT CurrentFolder(IUnknown** Folder) override {
    if (!Folder) return E_POINTER;
    FInbox.AddRef();
    *Folder = &FInbox;
    return S_OK;
  }
  HRESULT CommandBarControls(const char* BarName, ICommandBarControls** Controls) override {
    if (!Controls) return E_POINTER;
    *Controls = nullptr;
    if (!BarName || std::strcmp(BarName, "Standard") != 0) return E_INVALIDARG;
    FStandard.AddRef();
    *Controls = &FStandard;
    return S_OK;
  }
  TControls FStandard;
  TFolder FInbox;
};

class TEventSource final : public THostObject<IEventSource> {
 public:
  HRESULT Advise(IEventSink* Sink, uint32_t* Cookie) override { return FEvents.Advise(Sink, Cookie); }
  HRESULT Unadvise(uint32_t Cookie) override { return FEvents.Unadvise(Cookie); }
  TEvents FEvents;
};

class TPicture final : public THostObject<IUnknown> {};

std::string OwnExecutable() {
  char Path[PATH_MAX];
  const ssize_t N = ::readlink("/proc/self/exe", Path, sizeof Path - 1);
  return N > 0 ? std::string(Path, size_t(N)) : std::string();
}

class TApplication final : public THostObject<IOutlookApplication> {
 public:
  HRESULT QueryInterface(const TGUID& Iid, void** Object) override {
    if (Object && (Iid == IID_IOutlookApplication || Iid == IID_IDispatch)) {
      *Object = static_cast<IOutlookApplication*>(this);
      AddRef();
      return S_OK;
    }
    return THostObject::QueryInterface(Iid, Object);
  }
  HRESULT GetTypeInfoCount(uint32_t* Count) override {
    if (Count) *Count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const TGUID&, const char16_t**, uint32_t, uint32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT Invoke(int32_t, const TGUID&, uint32_t, uint16_t, void*, void*, void*, uint32_t*) override {
    return E_NOTIMPL;
  }

  HRESULT ActiveExplorer(IOutlookExplorer** Explorer) override {
    if (!Explorer) return E_POINTER;
    FExplorer.AddRef();
    *Explorer = &FExplorer;
    return S_OK;
  }
  HRESULT Events(IEventSource** Source) override {
    if (!Source) return E_POINTER;
    FEvents.AddRef();
    *Source = &FEvents;
    return S_OK;
  }
  // Registered in the host only: the desktop's keys are never grabbed, so the combination
  // keeps working in every other program (Ctrl+Alt is AltGr on many layouts).
  HRESULT RegisterHotKey(IHotKeyTarget* Target, int32_t Id, uint32_t Modifiers, uint32_t Key) override {
    if (!Target) return E_POINTER;
    for (const auto& H : FHotKeys)
      if (H.Modifiers == Modifiers && H.Key == Key) return E_FAIL;  // already held
    FHotKeys.push_back({Target, Id, Modifiers, Key});
    return S_OK;
  }
  HRESULT UnregisterHotKey(IHotKeyTarget* Target, int32_t Id) override {
    for (auto It = FHotKeys.begin(); It != FHotKeys.end(); ++It)
      if (It->Target == Target && It->Id == Id) {
        FHotKeys.erase(It);
        return S_OK;
      }
    return E_INVALIDARG;
  }
  // This host is the foreground program whenever it acts.
  HRESULT ForegroundProcessPath(char* Buffer, uint32_t Size) override {
    const std::string Path = OwnExecutable();
    if (!Buffer || Path.empty() || Path.size() + 1 > Size) return E_FAIL;
    std::memcpy(Buffer, Path.c_str(), Path.size() + 1);
    return S_OK;
  }
  HRESULT CreatePicture(const uint8_t* Bitmap, uint32_t Size, IUnknown** Picture) override {
    if (!Picture) return E_POINTER;
    *Picture = nullptr;
    if (!Bitmap || Size < 54 || Bitmap[0] != 'B' || Bitmap[1] != 'M') return E_INVALIDARG;
    FPicture.AddRef();
    *Picture = &FPicture;
    return S_OK;
  }
  void ShowErrorBox(const char* Text) override { std::fprintf(stderr, "KepAddInHost: %s\n", Text ? Text : ""); }

  void PressHotKey() {
    const auto Keys = FHotKeys;
    for (const auto& H : Keys) H.Target->WMHotKey(H.Id);
  }
  void Quit() { FEvents.FEvents.Fire(C_DispIdApplicationQuit, nullptr, nullptr); }

  TExplorer FExplorer;
  TEventSource FEvents;
  TPicture FPicture;
  struct THotKey {
    IHotKeyTarget* Target;
    int32_t Id;
    uint32_t Modifiers, Key;
  };
  std::vector<THotKey> FHotKeys;
};

int Usage() {
  std::fprintf(stderr,
               "Usage: KepAddInHost --register | --unregister | --start | --button | --hotkey | --quit"
               " [--library FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string Action, Library;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg == "--library" && I + 1 < argc) Library = argv[++I];
    else if (Action.empty() && (Arg == "--register" || Arg == "--unregister" || Arg == "--start" ||
                                Arg == "--button" || Arg == "--hotkey" || Arg == "--quit"))
      Action = Arg;
    else return Usage();
  }
  if (Action.empty()) return Usage();
  if (Library.empty()) {
    const std::string Self = OwnExecutable();
    Library = Self.substr(0, Self.rfind('/') + 1) + "libCmdAddInKF.so";
  }
  void* Handle = ::dlopen(Library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    std::fprintf(stderr, "KepAddInHost: cannot load %s: %s\n", Library.c_str(), ::dlerror());
    return 1;
  }
  const auto GetClassObject = reinterpret_cast<TfDllGetClassObject>(::dlsym(Handle, "DllGetClassObject"));
  const auto CanUnloadNow = reinterpret_cast<TfDllCanUnloadNow>(::dlsym(Handle, "DllCanUnloadNow"));
  const auto RegisterServer = reinterpret_cast<TfDllRegisterServer>(::dlsym(Handle, "DllRegisterServer"));
  const auto UnregisterServer = reinterpret_cast<TfDllUnregisterServer>(::dlsym(Handle, "DllUnregisterServer"));
  if (!GetClassObject || !CanUnloadNow || !RegisterServer || !UnregisterServer) {
    std::fprintf(stderr, "KepAddInHost: %s lacks the add-in entry points\n", Library.c_str());
    return 1;
  }
  if (Action == "--register" || Action == "--unregister") {
    const HRESULT Result = Action == "--register" ? RegisterServer() : UnregisterServer();
    if (!Succeeded(Result)) std::fprintf(stderr, "KepAddInHost: %s failed (%08X)\n", Action.c_str(), uint32_t(Result));
    return Succeeded(Result) ? 0 : 1;
  }

  IClassFactory* Factory = nullptr;
  if (!Succeeded(GetClassObject(CLASS_CmdAddInKF, IID_IClassFactory, reinterpret_cast<void**>(&Factory))) ||
      !Factory) {
    std::fprintf(stderr, "KepAddInHost: the library has no add-in class\n");
    return 1;
  }
  IDTExtensibility2* AddIn = nullptr;
  const HRESULT Created = Factory->CreateInstance(nullptr, IID_IDTExtensibility2, reinterpret_cast<void**>(&AddIn));
  Factory->Release();
  if (!Succeeded(Created) || !AddIn) {
    std::fprintf(stderr, "KepAddInHost: the add-in could not be made\n");
    return 1;
  }
  TApplication App;
  // Only --start is the host starting; the other actions act in a host that already runs.
  AddIn->OnConnection(&App, Action == "--start" ? ext_cm_Startup : ext_cm_AfterStartup, nullptr, nullptr);
  AddIn->OnAddInsUpdate(nullptr);
  AddIn->OnStartupComplete(nullptr);
  if (Action == "--button") {
    for (const auto& Button : App.FExplorer.FStandard.FButtons) Button->Click();
  } else if (Action == "--hotkey") {
    App.PressHotKey();
  }
  if (Action == "--quit") {
    AddIn->OnBeginShutdown(nullptr);
    App.Quit();
    AddIn->OnDisconnection(ext_dm_HostShutdown, nullptr);
  } else {
    AddIn->OnDisconnection(ext_dm_UserClosed, nullptr);
  }
  AddIn->Release();
  if (CanUnloadNow() == S_OK) ::dlclose(Handle);
  return 0;
}
