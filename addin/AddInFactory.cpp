/*
 * Lets a host that knows the library only by its exported functions obtain the class factory,
 * create add-in objects through it, and have the registry keys written or removed by which the
 * class is found. The exported functions that need the factory fetch it through AddInFactory,
 * which builds it on first use. Standard exceptions raised while registering or unregistering end
 * at the exported functions, which log them and answer E_FAIL. The object and lock counts are
 * shared by the whole library and together decide whether it may be unloaded.
 */
#include "addin/AddInFactory.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <mutex>

#include "addin/AddInMainProgram.h"
#include "addin/CmdAddInKF.h"

#ifndef CMDADDINKF_TYPELIB_VERSION
#error "CMake defines the type library's version"
#endif

// CreateInstance does not touch this count, so a created object has to count itself for
// DllCanUnloadNow to notice it.
std::atomic<int32_t> TComServer::ObjectCount{0};
std::atomic<int32_t> TComServer::LockCount{0};

// Indexed by TOfficeAppKind, so the order must match that enum: oaOutlook is 3 and gives
// "Outlook".
const char* const asOfficeAppKind[6] = {"Access", "Excel", "FrontPage", "Outlook", "PowerPoint", "Word"};

std::string GUIDToString(const TGUID& G) {
  // The text has 32 hex digits, 4 hyphens and 2 braces, 38 characters, and needs 39 bytes with the
  // closing zero. It becomes part of key names, so registering and unregistering depend on the
  // same spelling.
  char Text[40];
  std::snprintf(Text, sizeof Text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.D1, G.D2, G.D3, G.D4[0],
                G.D4[1], G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
  return Text;
}

std::string TComServer::ServerFileName() {
  Dl_info Info{};
  // The address of a function in this library makes dladdr name the library's file and not the
  // host program's.
  if (::dladdr(reinterpret_cast<void*>(&DllGetClassObject), &Info) == 0 || !Info.dli_fname)
    throw EAddInRegError("The add-in library cannot name its own file");
  char Full[PATH_MAX];
  // The linker may report a relative path or a link; the registered path has to hold from any
  // working directory.
  if (!::realpath(Info.dli_fname, Full)) throw EAddInRegError(std::string("Cannot resolve ") + Info.dli_fname);
  return Full;
}

// ---- TComObjectFactory --------------------------------------------------------------------

TComObjectFactory::TComObjectFactory(TfCreate Create, const TGUID& ClassID, const std::string& ClassName,
                                     const std::string& Description, TeInstancing Instancing,
                                     TeThreadingModel ThreadingModel)
    : FCreate(Create), FClassID(ClassID), FClassName(ClassName), FDescription(Description),
      FInstancing(Instancing), FThreadingModel(ThreadingModel) {}

HRESULT TComObjectFactory::QueryInterface(const TGUID& Iid, void** Object) {
  if (!Object) return E_POINTER;
  // Handing out the pointer needs no AddRef, since this factory's AddRef and Release change
  // nothing.
  if (Iid == IID_IUnknown || Iid == IID_IClassFactory) {
    *Object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *Object = nullptr;
  return E_NOINTERFACE;
}

HRESULT TComObjectFactory::CreateInstance(IUnknown* Outer, const TGUID& Iid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (Outer) return CLASS_E_NOAGGREGATION;
  // Multi-instance: every request makes a new object.
  IUnknown* Created = FCreate();
  // FCreate gives the object one reference and a successful query adds another, so the count runs
  // 1, 2, 1 and the caller holds the one left. When the interface is refused it runs 1, 0, and the
  // Release lets the object go.
  const HRESULT Result = Created->QueryInterface(Iid, Object);
  Created->Release();
  return Result;
}

HRESULT TComObjectFactory::LockServer(bool bLock) {
  if (bLock) ++TComServer::LockCount;
  else if (TComServer::LockCount > 0) --TComServer::LockCount;
  return S_OK;
}

void TComObjectFactory::UpdateRegistry(bool bRegister) {
  // The two keys point at each other: a host that knows the ProgID reads its Clsid value, goes to
  // the class key and finds the library's path under InprocServer32.
  const std::string ClassKey = std::string(C_ClassesRoot) + "\\CLSID\\" + GUIDToString(FClassID);
  const std::string ProgIDKey = std::string(C_ClassesRoot) + "\\" + ProgID();
  if (bRegister) {
    // Fetched before the update starts, so a path that cannot be found raises before any class key
    // is written.
    const std::string Server = TComServer::ServerFileName();
    TAddInRegistry::Update(arLocalMachine, [&](TAddInRegTree& Tree) {
      TAddInRegTree::SetValue(Tree.CreateKey(ClassKey), "", TAddInRegTree::StringData(FDescription));
      // The single threading model lives in the host's main apartment: no ThreadingModel value.
      TAddInRegTree::SetValue(Tree.CreateKey(ClassKey + "\\InprocServer32"), "", TAddInRegTree::StringData(Server));
      TAddInRegTree::SetValue(Tree.CreateKey(ProgIDKey), "", TAddInRegTree::StringData(FDescription));
      TAddInRegTree::SetValue(Tree.CreateKey(ProgIDKey + "\\Clsid"), "",
                              TAddInRegTree::StringData(GUIDToString(FClassID)));
      TAddInRegTree::SetValue(Tree.CreateKey(ClassKey + "\\ProgID"), "", TAddInRegTree::StringData(ProgID()));
    });
  } else {
    TAddInRegistry::Update(arLocalMachine, [&](TAddInRegTree& Tree) {
      // Children go before their parents. The list mirrors the five keys created above; a key
      // added there needs its line here too.
      Tree.DeleteKey(ClassKey + "\\ProgID");
      Tree.DeleteKey(ProgIDKey + "\\Clsid");
      Tree.DeleteKey(ProgIDKey);
      Tree.DeleteKey(ClassKey + "\\InprocServer32");
      Tree.DeleteKey(ClassKey);
    });
  }
}

// ---- TOfficeAddinFactory ------------------------------------------------------------------

TOfficeAddinFactory::TOfficeAddinFactory(TfCreate Create, const TGUID& ClassID, const std::string& FriendlyName,
                                         const std::string& ClassName, const std::string& Description,
                                         int32_t LoadBehavior, TOfficeAppKind OfficeApp, TeAddInRoot RootKey)
    : TComObjectFactory(Create, ClassID, ClassName, FriendlyName, ciMultiInstance, tmSingle),
      FFriendlyName(FriendlyName), FDescription(Description), FLoadBehavior(LoadBehavior), FOfficeApp(OfficeApp),
      FRootKey(RootKey) {}

// For the library's own factory the key ends in "Outlook\Addins\CmdAddInKF.TCmdAddInKF", the last
// part being the server name, a dot and the class name.
std::string TOfficeAddinFactory::AddInKey() const {
  return std::string("Software\\Microsoft\\Office\\") + asOfficeAppKind[FOfficeApp] + "\\Addins\\" + ProgID();
}

void TOfficeAddinFactory::UpdateRegistry(bool bRegister) {
  // Outside the try block below, so a failure to write the class keys does reach the caller,
  // unlike a failure to write the add-in key.
  TComObjectFactory::UpdateRegistry(bRegister);
  const std::string Key = AddInKey();
  if (bRegister) {
    // A key that cannot be written leaves the class registered but not loaded by the host;
    // registration still succeeds, as it does when the key cannot be opened.
    try {
      TAddInRegistry::Update(FRootKey, [&](TAddInRegTree& Tree) {
        TAddInRegTree::TKey& K = Tree.CreateKey(Key);
        TAddInRegTree::SetValue(K, "FriendlyName", TAddInRegTree::StringData(FFriendlyName));
        // This is the field of TOfficeAddinFactory, which hides the base's field of the same name.
        // The base's one holds the friendly name, and that is what the class keys received.
        TAddInRegTree::SetValue(K, "Description", TAddInRegTree::StringData(FDescription));
        TAddInRegTree::SetValue(K, "LoadBehavior", TAddInRegTree::IntegerData(uint32_t(FLoadBehavior)));
      });
    } catch (const std::exception& E) {
      AddInLog(std::string("Add-in key not written: ") + E.what());
    }
  } else if (TAddInRegistry::KeyExists(FRootKey, Key)) {
    // Not caught here, unlike the write above: a failed removal reaches DllUnregisterServer, which
    // answers E_FAIL.
    TAddInRegistry::Update(FRootKey, [&](TAddInRegTree& Tree) { Tree.DeleteKey(Key); });
  }
}

// ---- The library's factory and entry points ------------------------------------------------

namespace {
std::once_flag GFactoryOnce;
std::unique_ptr<TOfficeAddinFactory> GFactory;

std::string TypeLibKey() { return std::string(C_ClassesRoot) + "\\TypeLib\\" + GUIDToString(LIBID_CmdAddInKF); }
}  // namespace

void InitializeAddInFactory() {
  // Threads that arrive together wait until one has built the factory. If building throws, the
  // flag stays unset and the next call tries again.
  std::call_once(GFactoryOnce, [] {
    GFactory = std::make_unique<TOfficeAddinFactory>(&CreateCmdAddInKF, CLASS_CmdAddInKF, "KEP Vazo Cmd Add-In",
                                                     "TCmdAddInKF", "KEP Vazo Command Add-In for MS Outlook", 3,
                                                     oaOutlook, arLocalMachine);
  });
}

TOfficeAddinFactory& AddInFactory() {
  InitializeAddInFactory();
  return *GFactory;
}

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const TGUID& Clsid, const TGUID& Iid,
                                                                  void** Object) {
  if (!Object) return E_POINTER;
  if (!(Clsid == CLASS_CmdAddInKF)) {
    *Object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // Iid names an interface of the factory, not of the class: IID_IClassFactory succeeds, while
  // IID_IDispatch gets E_NOINTERFACE here and belongs in CreateInstance.
  return AddInFactory().QueryInterface(Iid, Object);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // S_FALSE is 1 and passes Succeeded, so a host must compare with S_OK to learn whether it may
  // unload.
  return TComServer::ObjectCount == 0 && TComServer::LockCount == 0 ? S_OK : S_FALSE;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  // Exceptions must not leave through this C entry point, since the host shares no code with the
  // library and expects a result code.
  try {
    // The type library declares no types: its registration is its key, named by its help string.
    TAddInRegistry::Update(arLocalMachine, [](TAddInRegTree& Tree) {
      TAddInRegTree::SetValue(Tree.CreateKey(TypeLibKey() + "\\" CMDADDINKF_TYPELIB_VERSION), "",
                              TAddInRegTree::StringData("CmdAddInKF Library"));
    });
    AddInFactory().UpdateRegistry(true);
    return S_OK;
  } catch (const std::exception& E) {
    AddInLog(std::string("Registration failed: ") + E.what());
    return E_FAIL;
  }
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  try {
    // Tested first, so that a type library key already gone does not keep the class and add-in
    // keys from being removed. The key named is the parent of the version key that registration
    // wrote.
    if (TAddInRegistry::KeyExists(arLocalMachine, TypeLibKey()))
      TAddInRegistry::Update(arLocalMachine, [](TAddInRegTree& Tree) { Tree.DeleteKey(TypeLibKey()); });
    AddInFactory().UpdateRegistry(false);
    return S_OK;
  } catch (const std::exception& E) {
    AddInLog(std::string("Unregistration failed: ") + E.what());
    return E_FAIL;
  }
}

}  // extern "C"

// The library's version resource, read by name from the loaded library.
extern "C" __attribute__((visibility("default"))) const char CmdAddInKFVersionInfo[] =
    "FileDescription=KEP Vazo Cmd Add-In\n"
    "ProductName=KEP Vazo Cmd Add-In\n"
    "FileVersion=" CMDADDINKF_VERSION "\n"
    "ProductVersion=" CMDADDINKF_VERSION "\n";
