#pragma once
// The small COM shape the add-in and its host share. No COM runtime exists on this platform;
// these interfaces keep the design's calls (query by GUID, reference counts, class factory,
// dispatch, the add-in connection) between two separately built pieces that share no code,
// only this header. Everything here is declarations and constants.
#include <cstdint>
#include <cstring>

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = int32_t(0x80004001u);
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
constexpr HRESULT E_POINTER = int32_t(0x80004003u);
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = int32_t(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = int32_t(0x80040111u);

inline bool Succeeded(HRESULT Result) { return Result >= 0; }

// A class or interface id, kept as its 16 bytes in the registry's text order.
struct TGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  friend bool operator==(const TGUID& A, const TGUID& B) {
    return A.D1 == B.D1 && A.D2 == B.D2 && A.D3 == B.D3 && std::memcmp(A.D4, B.D4, 8) == 0;
  }
};

// {00000000-0000-0000-C000-000000000046} and the other interfaces of the COM base.
constexpr TGUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr TGUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr TGUID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {B65AD801-ABAF-11D0-BB8B-00A0C90F2744}: the Office add-in connection interface.
constexpr TGUID IID_IDTExtensibility2 = {0xB65AD801, 0xABAF, 0x11D0, {0xBB, 0x8B, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x44}};

class IUnknown {
 public:
  // Stores the object as the asked interface (with a reference) in Object, or clears Object
  // and answers E_NOINTERFACE.
  virtual HRESULT QueryInterface(const TGUID& Iid, void** Object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // Outer must be null (no aggregation). A new object, queried for Iid, in Object.
  virtual HRESULT CreateInstance(IUnknown* Outer, const TGUID& Iid, void** Object) = 0;
  // A lock keeps the library loaded (DllCanUnloadNow) while no object lives.
  virtual HRESULT LockServer(bool bLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Late binding as far as the add-in needs it: it answers no type information and no calls.
class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(uint32_t* Count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t Index, uint32_t Locale, void** TypeInfo) = 0;
  virtual HRESULT GetIDsOfNames(const TGUID& Iid, const char16_t** Names, uint32_t Count, uint32_t Locale,
                                int32_t* DispIds) = 0;
  virtual HRESULT Invoke(int32_t DispId, const TGUID& Iid, uint32_t Locale, uint16_t Flags, void* Params,
                         void* Result, void* ExcepInfo, uint32_t* ArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

// The connect and disconnect modes the host passes.
enum TeExtConnectMode : int32_t { ext_cm_AfterStartup = 0, ext_cm_Startup = 1, ext_cm_External = 2, ext_cm_CommandLine = 3 };
enum TeExtDisconnectMode : int32_t { ext_dm_HostShutdown = 0, ext_dm_UserClosed = 1 };

// The add-in connection interface the host drives. Custom arrays are not used: null.
class IDTExtensibility2 : public IDispatch {
 public:
  virtual HRESULT OnConnection(IDispatch* Application, TeExtConnectMode ConnectMode, IDispatch* AddInInst,
                               void* Custom) = 0;
  virtual HRESULT OnDisconnection(TeExtDisconnectMode RemoveMode, void* Custom) = 0;
  virtual HRESULT OnAddInsUpdate(void* Custom) = 0;
  virtual HRESULT OnStartupComplete(void* Custom) = 0;
  virtual HRESULT OnBeginShutdown(void* Custom) = 0;

 protected:
  ~IDTExtensibility2() = default;
};

// The library's four entry points, as the host looks them up by name.
extern "C" {
using TfDllGetClassObject = HRESULT (*)(const TGUID& Clsid, const TGUID& Iid, void** Object);
using TfDllCanUnloadNow = HRESULT (*)();
using TfDllRegisterServer = HRESULT (*)();
using TfDllUnregisterServer = HRESULT (*)();
}
