#pragma once
// The add-in library as an in-process server: its one class factory, the registration it
// writes and removes, and the live-object count behind DllCanUnloadNow. The host loads the
// library and calls the four entry points (declared at the end); the class-root keys live
// under HKLM "Software\Classes" of the registry stand-in, the machine-wide class root.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "addin/AddInCom.h"
#include "addin/AddInRegistry.h"

// {93431551-E671-4D53-A935-44740ADBD6EA}
constexpr TGUID CLASS_CmdAddInKF = {0x93431551, 0xE671, 0x4D53, {0xA9, 0x35, 0x44, 0x74, 0x0A, 0xDB, 0xD6, 0xEA}};
// {02B004AB-83CF-44CD-B668-994B9DE92D6B}: the type library, which declares no types.
constexpr TGUID LIBID_CmdAddInKF = {0x02B004AB, 0x83CF, 0x44CD, {0xB6, 0x68, 0x99, 0x4B, 0x9D, 0xE9, 0x2D, 0x6B}};

constexpr char C_ServerName[] = "CmdAddInKF";
constexpr char C_ClassesRoot[] = "Software\\Classes";

std::string GUIDToString(const TGUID& Guid);  // "{93431551-E671-4D53-A935-44740ADBD6EA}"

// The live objects and factory locks of the library: DllCanUnloadNow answers S_OK only when
// both are zero.
struct TComServer {
  static std::atomic<int32_t> ObjectCount;
  static std::atomic<int32_t> LockCount;
  // The library file's full path, as the dynamic linker loaded it.
  static std::string ServerFileName();
};

enum TeInstancing : uint8_t { ciInternal, ciSingleInstance, ciMultiInstance };
enum TeThreadingModel : uint8_t { tmSingle, tmApartment, tmFree, tmBoth };

// A class factory that writes and removes the class registration of one class.
class TComObjectFactory : public IClassFactory {
 public:
  using TfCreate = IUnknown* (*)();  // a new object with one reference
  TComObjectFactory(TfCreate Create, const TGUID& ClassID, const std::string& ClassName,
                    const std::string& Description, TeInstancing Instancing, TeThreadingModel ThreadingModel);
  virtual ~TComObjectFactory() = default;

  HRESULT QueryInterface(const TGUID& Iid, void** Object) override;
  // The factory belongs to the server for the life of the process: counts are not kept.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* Outer, const TGUID& Iid, void** Object) override;
  HRESULT LockServer(bool bLock) override;

  // Writes (true) or removes (false) the class registration; raises EAddInRegError.
  virtual void UpdateRegistry(bool bRegister);

  const TGUID& ClassID() const { return FClassID; }
  std::string ProgID() const { return std::string(C_ServerName) + "." + FClassName; }

 protected:
  TfCreate FCreate;
  TGUID FClassID;
  std::string FClassName, FDescription;
  TeInstancing FInstancing;
  TeThreadingModel FThreadingModel;
};

enum TOfficeAppKind : uint8_t { oaAccess, oaExcel, oaFrontPage, oaOutlook, oaPowerPoint, oaWord };
extern const char* const asOfficeAppKind[6];

// The factory that also writes the hosting Office application's add-in key.
class TOfficeAddinFactory : public TComObjectFactory {
 public:
  TOfficeAddinFactory(TfCreate Create, const TGUID& ClassID, const std::string& FriendlyName,
                      const std::string& ClassName, const std::string& Description, int32_t LoadBehavior,
                      TOfficeAppKind OfficeApp, TeAddInRoot RootKey);

  void UpdateRegistry(bool bRegister) override;
  // Software\Microsoft\Office\<application>\Addins\<ProgID>
  std::string AddInKey() const;

  std::string FFriendlyName;
  std::string FDescription;
  int32_t FLoadBehavior;
  TOfficeAppKind FOfficeApp;
  TeAddInRoot FRootKey;
};

// Creates the library's one factory on first use (every entry point makes sure of it).
void InitializeAddInFactory();
TOfficeAddinFactory& AddInFactory();

extern "C" {
HRESULT DllGetClassObject(const TGUID& Clsid, const TGUID& Iid, void** Object);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
