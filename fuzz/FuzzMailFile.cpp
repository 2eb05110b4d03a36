// A Maildir message file read as the program reads one: the provider lists its folder (the
// header parser, with only the columns a contents table asks for), and the item layer reads
// the message (properties, addresses, attachments with their data and attached messages,
// bodies, the XML form). The input is the whole file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoMessage.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapi.h"
#include "Platform/Mapi/PlatMapiProfile.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatIniFile.h"

namespace fs = std::filesystem;

namespace {

fs::path GInbox;
TMdoStore* GStore = nullptr;
long GNumber = 0;

// Everything an item read can reach: failures of a read are answers here, crashes are not.
void ReadItem(TMdoItem& Item, int Depth) {
  Item.GetAddresses();
  TMdoAttachments& Attachments = Item.GetAttachments();
  for (int I = 0; I < Attachments.GetCount(); ++I) {
    TMdoAttachment* A = Attachments.GetAttachment(I);
    A->GetFilename();
    A->GetContentBaseLocation();
    if (std::shared_ptr<IStream> Data = A->OpenAttachedStream()) {
      char Buffer[4096];
      ULONG Read = 0;
      while (Data->Read(Buffer, sizeof Buffer, Read) == S_OK && Read > 0) {
      }
    }
    if (Depth < 2)
      if (std::unique_ptr<TMdoItem> Inner = A->OpenAttachedItem()) ReadItem(*Inner, Depth + 1);
  }
  if (auto* Message = dynamic_cast<TMdoMessage*>(&Item)) Message->GetAsXML();
  Item.GetBody().GetDisplayStream();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private home: the profile, the registry stand-in and the store's side database live there.
  char Home[] = "/tmp/kf-fuzz-mail-XXXXXX";
  if (!mkdtemp(Home)) abort();
  for (const char* Name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
    setenv(Name, Home, 1);
  const fs::path Root = fs::path(Home) / "Maildir";
  for (const char* Sub : {"cur", "new", "tmp"}) fs::create_directories(Root / Sub);
  GInbox = Root / "cur";
  TPlatIniFile Profile(TPlatMapiProfile::ProfileFileName("Fuzz"));
  Profile.WriteString("Identity", "DisplayName", "Fuzz");
  Profile.WriteString("Identity", "Addresses", "fuzz@example.org");
  Profile.WriteString("Store1", "Path", Root.string());
  Profile.WriteString("Store1", "DisplayName", "Fuzz");
  Profile.WriteString("Store1", "Default", "1");
  PlatMapiSetLogHandler([](const std::string&) {});
  TMdoMessage::RegisterClasses();
  TMdoSession& Session = TMdoSession::Instance();
  Session.Logon("Fuzz", false, true);
  if (Session.GetStoreCount() != 1) abort();
  GStore = Session.GetStore(0);
  GStore->SetIsActive(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // A new name each run: the folder changes as a delivery changes it.
  const fs::path File = GInbox / ("1700000000.M" + std::to_string(++GNumber) + "P1.fuzz:2,");
  std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
  IID Iid = IID_IMAPIFolder;
  ULONG Type = 0;
  LPUNKNOWN Object;
  if (GStore->FMapiMsgStore->OpenEntry(GStore->FInboxEntryIdString, &Iid, 0, Type, Object) == S_OK)
    if (auto Folder = std::dynamic_pointer_cast<IMAPIFolder>(Object)) {
      std::shared_ptr<IMAPITable> Table;
      SPropTagArray Cols{PR_ENTRYID, PR_SUBJECT_A, PROP_TAG(PT_STRING8, 0x0E04), PR_SENDER_NAME_A, PR_MESSAGE_CLASS_A};
      SRowSet Rows;
      if (Folder->GetContentsTable(0, Table) == S_OK &&
          HrQueryAllRows(Table.get(), &Cols, nullptr, nullptr, 0, Rows) == S_OK)
        for (const auto& Row : Rows.aRow) {
          try {
            if (std::unique_ptr<TMdoItem> Item = TMdoItem::Read(GStore, Row.lpProps[0].bin, TteMdoReadFlags{}))
              ReadItem(*Item, 0);
          } catch (const std::exception&) {
          }
        }
    }
  std::error_code Ec;
  fs::remove(File, Ec);
  return 0;
}
