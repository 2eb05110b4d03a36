#pragma once
// What the add-in asks of the mail client that hosts it: the application with its active
// explorer and current folder, the "Standard" command bar and its button, the Quit event, the
// hot key and its message, the foreground program and a modal error box. The add-in and its
// host share this header and nothing else. Texts are UTF-8. Every object returned through an
// out parameter carries a reference the caller releases; a failure answers an error result and
// leaves the out parameter null.
#include "addin/AddInCom.h"

// {4F0B3C1E-7A52-4E0D-9C61-2B8E5D7A9F11}
constexpr TGUID IID_IOutlookApplication = {0x4F0B3C1E, 0x7A52, 0x4E0D, {0x9C, 0x61, 0x2B, 0x8E, 0x5D, 0x7A, 0x9F, 0x11}};

// The dispatch ids of the events the add-in listens to.
constexpr int32_t C_DispIdButtonClick = 1;     // the command-bar button's Click
constexpr int32_t C_DispIdApplicationQuit = 0xF007;  // the application's Quit

// Hot-key modifiers and the key, as the host's hot-key registration takes them.
constexpr uint32_t MOD_ALT = 0x0001;
constexpr uint32_t MOD_CONTROL = 0x0002;
constexpr uint32_t VK_K = 0x4B;

// An event receiver: the host calls it for every event of the object it is advised on.
// For Click, Ctrl is the button and CancelDefault the host's flag (read back after the call);
// for other events both are null.
class IEventSink : public IUnknown {
 public:
  virtual HRESULT Invoke(int32_t DispId, IUnknown* Ctrl, bool* CancelDefault) = 0;

 protected:
  ~IEventSink() = default;
};

// An object with events. Advise keeps a reference to the sink until Unadvise(Cookie).
class IEventSource : public IUnknown {
 public:
  virtual HRESULT Advise(IEventSink* Sink, uint32_t* Cookie) = 0;
  virtual HRESULT Unadvise(uint32_t Cookie) = 0;

 protected:
  ~IEventSource() = default;
};

// {000C030E-0000-0000-C000-000000000046}: the Office command-bar button.
constexpr TGUID IID_CommandBarButton = {0x000C030E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class ICommandBarButton : public IEventSource {
 public:
  virtual HRESULT SetTooltipText(const char* Text) = 0;
  virtual HRESULT SetEnabled(bool bEnabled) = 0;
  virtual HRESULT SetShortcutText(const char* Text) = 0;
  virtual HRESULT SetStyle(int32_t Style) = 0;  // 1: icon only
  virtual HRESULT SetPicture(IUnknown* Picture) = 0;
  virtual HRESULT SetCaption(const char* Text) = 0;

 protected:
  ~ICommandBarButton() = default;
};

class ICommandBarControls : public IUnknown {
 public:
  // Type 1 is a plain button; a temporary control is dropped when the host closes.
  virtual HRESULT Add(int32_t Type, bool bTemporary, ICommandBarButton** Control) = 0;

 protected:
  ~ICommandBarControls() = default;
};

class IOutlookExplorer : public IUnknown {
 public:
  virtual HRESULT CurrentFolder(IUnknown** Folder) = 0;
  // The controls of the command bar of that name ("Standard").
  virtual HRESULT CommandBarControls(const char* BarName, ICommandBarControls** Controls) = 0;

 protected:
  ~IOutlookExplorer() = default;
};

// The window that owns a hot key: the host delivers the key's message to it.
class IHotKeyTarget {
 public:
  virtual void WMHotKey(int32_t Id) = 0;

 protected:
  ~IHotKeyTarget() = default;
};

// The hosting application, reached from the IDispatch given to OnConnection by
// QueryInterface(IID_IOutlookApplication).
class IOutlookApplication : public IDispatch {
 public:
  // The active explorer; an error when the host runs without a window.
  virtual HRESULT ActiveExplorer(IOutlookExplorer** Explorer) = 0;
  // The application's events (Quit).
  virtual HRESULT Events(IEventSource** Source) = 0;
  // Registers the key combination under Id for Target; an error when it cannot be had.
  virtual HRESULT RegisterHotKey(IHotKeyTarget* Target, int32_t Id, uint32_t Modifiers, uint32_t Key) = 0;
  virtual HRESULT UnregisterHotKey(IHotKeyTarget* Target, int32_t Id) = 0;
  // The executable of the program whose window has the keyboard focus, written with its
  // terminating NUL into Buffer of Size bytes; an error when it cannot be read or is longer.
  virtual HRESULT ForegroundProcessPath(char* Buffer, uint32_t Size) = 0;
  // A picture object made of a bitmap (the bytes of a BMP file); the picture owns its copy.
  virtual HRESULT CreatePicture(const uint8_t* Bitmap, uint32_t Size, IUnknown** Picture) = 0;
  // A modal error box with an OK button.
  virtual void ShowErrorBox(const char* Text) = 0;

 protected:
  ~IOutlookApplication() = default;
};
