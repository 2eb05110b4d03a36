#pragma once
// The add-in object the host creates through the factory and drives through the connection
// interface: while connected it offers a temporary "Go to KEP Vazo" button on the host's
// "Standard" command bar and the hot key Ctrl+Alt+K, which both bring the main program to the
// front or start it; at connection and at the host's shut-down it may start or close the
// program as the shared options say. Every call of the host runs on the host's user-interface
// thread; no error of the add-in reaches the host.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addin/AddInCom.h"
#include "addin/AddInHost.h"

// A new add-in object with one reference (the factory's creation function).
IUnknown* CreateCmdAddInKF();

// An error of a host call: ends the current step of the add-in.
class EAddInHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wrapper that attaches to an object with events and connects its own event sink to it.
class TOutlookServer : public IEventSink {
 public:
  // Attaches at once (connect kind: attach to the given interface; no automatic connection).
  explicit TOutlookServer(IEventSource* Intf);
  virtual ~TOutlookServer();
  TOutlookServer(const TOutlookServer&) = delete;
  TOutlookServer& operator=(const TOutlookServer&) = delete;

  void ConnectTo(IEventSource* Intf);
  void Disconnect();
  bool Connected() const { return FIntf != nullptr && FCookie != 0; }

  HRESULT QueryInterface(const TGUID& Iid, void** Object) override;
  // The wrapper owns its sink: the host's references do not decide its life.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Invoke(int32_t DispId, IUnknown* Ctrl, bool* CancelDefault) override;

  IEventSource* FIntf = nullptr;

 protected:
  virtual void InvokeEvent(int32_t DispId, IUnknown* Ctrl, bool& CancelDefault) = 0;

 private:
  uint32_t FCookie = 0;
};

class TOutlookCommandBarButton;
using TCommandBarButtonClickEvent =
    std::function<void(TOutlookCommandBarButton* Sender, ICommandBarButton* Ctrl, bool& CancelDefault)>;

// The event sink of one command-bar button: its Click (dispatch id 1) calls FOnClick.
class TOutlookCommandBarButton final : public TOutlookServer {
 public:
  using TOutlookServer::TOutlookServer;
  TCommandBarButtonClickEvent FOnClick;

 protected:
  void InvokeEvent(int32_t DispId, IUnknown* Ctrl, bool& CancelDefault) override;
};

// The host application with its events: Quit (0xF007) calls FOnQuit.
class TOutlookApplication final : public TOutlookServer {
 public:
  TOutlookApplication(IOutlookApplication* App, IEventSource* Events);
  ~TOutlookApplication() override;
  IOutlookApplication* FApp;
  std::function<void()> FOnQuit;

 protected:
  void InvokeEvent(int32_t DispId, IUnknown* Ctrl, bool& CancelDefault) override;
};

// The invisible owner of the hot key (one per process).
class TFrmCmdAddInKP final : public IHotKeyTarget {
 public:
  static void CreateAddInForm(IOutlookApplication* Host);
  static void DestroyAddInForm();
  static TFrmCmdAddInKP* Instance() { return FInstance; }

  void WMHotKey(int32_t Id) override;

  int32_t id1 = 0;  // the hot key's id: the atom of "Hotkey1"

 private:
  explicit TFrmCmdAddInKP(IOutlookApplication* Host);
  ~TFrmCmdAddInKP();
  void FormCreateHotKey();
  void FormDestroyHotKey();

  IOutlookApplication* FHost;
  static TFrmCmdAddInKP* FInstance;
};

class TCmdAddInKF final : public IDTExtensibility2 {
 public:
  TCmdAddInKF();
  ~TCmdAddInKF();

  HRESULT QueryInterface(const TGUID& Iid, void** Object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  HRESULT GetTypeInfoCount(uint32_t* Count) override;
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const TGUID&, const char16_t**, uint32_t, uint32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT Invoke(int32_t, const TGUID&, uint32_t, uint16_t, void*, void*, void*, uint32_t*) override {
    return E_NOTIMPL;
  }

  HRESULT OnConnection(IDispatch* Application, TeExtConnectMode ConnectMode, IDispatch* AddInInst,
                       void* Custom) override;
  HRESULT OnDisconnection(TeExtDisconnectMode RemoveMode, void* Custom) override;
  HRESULT OnAddInsUpdate(void*) override { return S_OK; }
  HRESULT OnStartupComplete(void*) override { return S_OK; }
  HRESULT OnBeginShutdown(void* Custom) override;

  // Adds a button to Controls and dresses it; an error shows the error box and ends it.
  void LoadButtons(ICommandBarControls* Controls, const std::string& BitmapName, const std::string& Text,
                   TCommandBarButtonClickEvent ClickHandler);
  void OnButtonClick(TOutlookCommandBarButton* Sender, ICommandBarButton* Ctrl, bool& CancelDefault);
  void OnOutlookQuit();

  std::vector<std::unique_ptr<TOutlookCommandBarButton>> CmdButList;
  std::unique_ptr<TOutlookApplication> FApplication;
  ICommandBarButton* KepButton = nullptr;

  // Whether the hot-key owner was made at the last connection (process-wide).
  static bool bHotKey;

 private:
  std::atomic<uint32_t> FRefCount{1};
};

// The library's bitmap resources by name ("Palvik_CmdEx": the button's 16 x 16 face, 16
// colours, as the bytes of a BMP file); empty for an unknown name.
std::vector<uint8_t> LoadBitmapResource(const std::string& Name);
