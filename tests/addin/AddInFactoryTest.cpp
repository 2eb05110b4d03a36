/*
 * Checks the add-in's exported entry points as a COM host would use them. Registration is run
 * against the registry and read back key by key, then undone twice; a damaged registry file must
 * make both directions fail. The last test follows the path from class object to factory to add-in
 * objects, and asks after each step whether the library may be unloaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/PlatRegistry.h"
#include "addin/AddInFactory.h"
#include "addin/CmdAddInKF.h"

namespace {

const std::string ClassKey = "Software\\Classes\\CLSID\\{93431551-E671-4D53-A935-44740ADBD6EA}";
const std::string ProgIDKey = "Software\\Classes\\CmdAddInKF.TCmdAddInKF";
const std::string AddInKey = "Software\\Microsoft\\Office\\Outlook\\Addins\\CmdAddInKF.TCmdAddInKF";
const std::string TypeLibKey = "Software\\Classes\\TypeLib\\{02B004AB-83CF-44CD-B668-994B9DE92D6B}";

// An empty optional never equals a value, so a missing entry fails its comparison instead of
// needing a check of its own.
std::optional<TPlatRegValue> Read(const std::string& Key, const std::string& Name = "") {
  return TPlatRegistry::ReadValue(prrLocalMachine, Key, Name);
}

}  // namespace

TEST(AddInFactory, RegistersTheClassAndTheAddInKeyAndUnregistersThemTwice) {
  // A neighbour under the same parent key: the last line of the test reads it back to show that
  // unregistering removes only the add-in's own keys.
  TPlatRegistry::WriteValue(prrLocalMachine, "Software\\Classes\\Other.Class", "", TPlatRegValue::String("kept"));
  ASSERT_EQ(DllRegisterServer(), S_OK);

  // The vector comparison covers order and number as well as the names, so an extra value under
  // the key fails too.
  EXPECT_EQ(TPlatRegistry::ValueNames(prrLocalMachine, AddInKey),
            (std::vector<std::string>{"FriendlyName", "Description", "LoadBehavior"}));
  EXPECT_EQ(Read(AddInKey, "FriendlyName"), TPlatRegValue::String("KEP Vazo Cmd Add-In"));
  EXPECT_EQ(Read(AddInKey, "Description"), TPlatRegValue::String("KEP Vazo Command Add-In for MS Outlook"));
  EXPECT_EQ(Read(AddInKey, "LoadBehavior"), TPlatRegValue::Integer(3)) << "an integer, not a text";

  EXPECT_EQ(Read(ClassKey), TPlatRegValue::String("KEP Vazo Cmd Add-In"));
  EXPECT_EQ(Read(ClassKey + "\\ProgID"), TPlatRegValue::String("CmdAddInKF.TCmdAddInKF"));
  EXPECT_EQ(Read(ProgIDKey), TPlatRegValue::String("KEP Vazo Cmd Add-In"));
  EXPECT_EQ(Read(ProgIDKey + "\\Clsid"), TPlatRegValue::String("{93431551-E671-4D53-A935-44740ADBD6EA}"));
  const auto Server = Read(ClassKey + "\\InprocServer32");
  ASSERT_TRUE(Server.has_value());
  EXPECT_TRUE(std::filesystem::path(Server->Text).is_absolute() && std::filesystem::exists(Server->Text))
      << Server->Text;
  EXPECT_EQ(TPlatRegistry::ValueNames(prrLocalMachine, ClassKey + "\\InprocServer32"), std::vector<std::string>{""})
      << "the single threading model writes no ThreadingModel";
  EXPECT_EQ(Read(TypeLibKey + "\\1.0"), TPlatRegValue::String("CmdAddInKF Library"));

  // The second round finds the keys already gone and must still report success.
  for (int Round = 1; Round <= 2; ++Round) {
    EXPECT_EQ(DllUnregisterServer(), S_OK) << "round " << Round;
    for (const std::string& Key : {ClassKey, ProgIDKey, AddInKey, TypeLibKey})
      EXPECT_FALSE(TPlatRegistry::KeyExists(prrLocalMachine, Key)) << Key << ", round " << Round;
  }
  EXPECT_EQ(Read("Software\\Classes\\Other.Class"), TPlatRegValue::String("kept"));
}

TEST(AddInFactory, FailsRegistrationOnADamagedRegistryFile) {
  const std::string File = TAddInRegistry::RootFile(arLocalMachine);
  std::filesystem::create_directories(std::filesystem::path(File).parent_path());
  // The header and the key line are well formed; the third line is neither a key nor a value, and
  // that alone must stop both calls.
  std::ofstream(File) << "KepFind registry 1\n[Software]\ngarbage\n";
  EXPECT_EQ(DllRegisterServer(), E_FAIL);
  EXPECT_EQ(DllUnregisterServer(), E_FAIL);
}

TEST(AddInFactory, HandsOutItsOneClassAndCountsLiveObjects) {
  const TGUID Other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // Starts as a non-null dummy, so the null check below proves that the failed call cleared the
  // output.
  void* Object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(Other, IID_IClassFactory, &Object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(Object, nullptr);
  EXPECT_EQ(DllGetClassObject(CLASS_CmdAddInKF, IID_IDispatch, &Object), E_NOINTERFACE);

  IClassFactory* Factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLASS_CmdAddInKF, IID_IClassFactory, reinterpret_cast<void**>(&Factory)), S_OK);
  // The factory is held at this point, yet the library may be unloaded: a factory reference alone
  // does not count, only add-in objects and server locks do.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  IDTExtensibility2* AddIn = nullptr;
  ASSERT_EQ(Factory->CreateInstance(nullptr, IID_IDTExtensibility2, reinterpret_cast<void**>(&AddIn)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "an add-in object lives";
  IDTExtensibility2* Second = nullptr;
  ASSERT_EQ(Factory->CreateInstance(nullptr, IID_IDTExtensibility2, reinterpret_cast<void**>(&Second)), S_OK);
  EXPECT_NE(Second, AddIn) << "multi-instance: every request makes a new object";
  // Starts at 9 so that the 0 read afterwards must have been written by the call.
  uint32_t Count = 9;
  EXPECT_EQ(AddIn->GetTypeInfoCount(&Count), S_OK);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(AddIn->GetTypeInfo(0, 1033, nullptr), E_NOTIMPL);
  EXPECT_EQ(AddIn->Invoke(1, IID_IUnknown, 1033, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  // Two objects live here, so the first Release still leaves one and the answer stays S_FALSE;
  // only the second brings it back to S_OK.
  AddIn->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  Second->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  Factory->LockServer(true);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a factory lock";
  Factory->LockServer(false);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  void* Aggregated = nullptr;
  // Any non-null outer object asks for aggregation; the factory serves as one because it is at
  // hand.
  EXPECT_EQ(Factory->CreateInstance(reinterpret_cast<IUnknown*>(Factory), IID_IUnknown, &Aggregated),
            CLASS_E_NOAGGREGATION);
  Factory->Release();
}
