#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoMessageClass.h"

class TMdoStore;
class TMdoAddresses;
class TMdoAttachments;
class TMdoBody;
class TMdoDebugStream;

// Positions in the item column set (the three named places are filled per store).
enum TeMdoItemProps : uint8_t {
  ITEM_CREATION_TIME,
  ITEM_ENTRYID,
  ITEM_FLAG_STATUS,
  ITEM_FLAG_COLOR,
  ITEM_FLAG_TEXT,
  ITEM_INTERNET_CPID,
  ITEM_INTERNET_MESSAGE_ID,
  ITEM_KEYWORDS,
  ITEM_LAST_MODIFICATION_TIME,
  ITEM_MESSAGE_CLASS,
  ITEM_MESSAGE_SIZE,
  ITEM_MSG_EDITOR_FORMAT,
  ITEM_PARENT_ENTRYID,
  ITEM_RTF_IN_SYNC,
  ITEM_SOURCE_KEY,
  ITEM_SUBJECT,
  ITEM_SUBJECT_PREFIX,
  ITEM_HIDEATTACHMENTS,
  ITEM_PROP_COUNT
};

// The whole MIME file of a message (the provider's PR_INTERNET_CONTENT).
constexpr ULONG PR_INTERNET_CONTENT = PROP_TAG(PT_BINARY, 0x6659);

// One item of a message store, opened through MAPI: its identity, its open message, the
// properties of its column set and what they say, and its addresses, attachments and body,
// made on first use. An item belongs to the thread that read it.
//
// Threads: Read (and the item's own methods on the item it answered) may run on several
// threads at once, for items of one store or of several. What the items of a store share is
// safe for that: the store's column sets are made once under its lock (GetOrRegisterPropTagSet)
// and never replaced, its named-property tags are resolved when the store is opened and only
// read afterwards, the class registry has its own lock, and the provider's store data and side
// database lock their own state (TPlatMaildirStoreData, TPlatMapiSideDb). One item is used by
// one thread at a time; its MAPI objects are never handed to another thread (copy what another
// thread needs, as the synchronisation's readers do with TAppSyncItemData). The store must
// stay open while any thread reads from it.
class TMdoItem {
 public:
  TMdoItem(TMdoStore* Store, std::shared_ptr<IMessage> MapiMessage, const std::string& EntryId,
           TteMdoReadFlags ReadFlags);
  virtual ~TMdoItem();
  TMdoItem(const TMdoItem&) = delete;
  TMdoItem& operator=(const TMdoItem&) = delete;

  // The open message of an entry; raises I07 for a store that is not available and the
  // errors of HandleReadError.
  static std::shared_ptr<IMessage> Open(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags);
  static std::unique_ptr<TMdoItem> Read(TMdoStore* Store, std::shared_ptr<IMessage> MapiMessage,
                                        TteMdoReadFlags ReadFlags);
  static std::unique_ptr<TMdoItem> Read(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags,
                                        TeMdoItemType ItemType = mdoItemUnknown);
  static std::unique_ptr<TMdoItem> Read(TMdoStore* Store, const std::string& sEntryId, TteMdoReadFlags ReadFlags,
                                        const std::string& sMessageClass);
  // Makes the class of the item type and reads its properties; raises I10 when they say
  // another type (unless mdoDontReadProps or mdoOnlyWordIndexProps).
  static std::unique_ptr<TMdoItem> Factory(TMdoStore* Store, std::shared_ptr<IMessage> MapiMessage,
                                           const std::string& sEntryId, TteMdoReadFlags ReadFlags,
                                           TeMdoItemType ItemType);
  // The classes of the item types that the factory makes (messages, posts and contacts:
  // InitializeMdo registers them). Others are TMdoItem.
  using TItemConstructor = std::function<TMdoItem*(TMdoStore*, std::shared_ptr<IMessage>, const std::string&,
                                                   TteMdoReadFlags)>;
  static void RegisterItemClass(TeMdoItemType ItemType, TItemConstructor Constructor);

  virtual const SPropTagArray& GetPropTags();
  virtual void AssignNamedProps(SPropTagArray& PropTags);
  virtual void InterpretProps(const std::vector<SPropValue>& Props);
  virtual void PopulateAddresses() {}
  virtual void WriteInheritedDebugInfo(TMdoDebugStream&) {}
  virtual void ReleaseMapiInterfaces();
  virtual void Populate();
  virtual std::string GetAsDiagnostics(bool) { return {}; }
  virtual std::string GetAsXML();
  virtual std::string GetAsXML_ForCID() { return GetAsXML(); }
  virtual const char* ClassName() const { return "TMdoItem"; }

  TMdoAddresses& GetAddresses();
  TMdoAttachments& GetAttachments();
  TMdoBody& GetBody();
  bool GetIsSynchronized() const { return FMessageClassInfo.Has(mdoItemIsSynchronized); }
  bool GetIsEncrypted() const { return FMessageClassInfo.Has(mdoItemIsEncrypted); }
  bool GetIsSigned() const { return FMessageClassInfo.Has(mdoItemIsSigned); }
  TeMdoItemType ItemType() const { return FMessageClassInfo.ItemType; }
  uint8_t ItemTypeFlags() const { return FMessageClassInfo.ItemTypeFlags; }
  // Empty for an index at or beyond the count.
  std::u16string GetCategory(int Index) const;
  std::u16string FormatCategories(const std::u16string& swCategorySeparator) const;
  uint32_t GetIdentityCrc();
  std::u16string PCharToWideString(const std::string& pc) const;
  void GetProps();
  void FreeProps();
  void ReopenMapiMessage();
  // The version of the message as read (the store's PR_CHANGE_KEY of the open message, the
  // one the item's attachments were listed from), kept in FChangeKey; nothing without an open
  // message or where the store tells none. Read it while the message read is still open.
  void ReadChangeKey();
  // Whether the message is still the one read, for a reader that comes back to the item later
  // (after a question to the user): it is opened again by its entry id (with Flags added to
  // the item's) and answers the version kept. Then the new opening is the item's open message,
  // so that its attachments are read from exactly the version checked. False when the message
  // is gone, or another version is under its entry id (the message written anew, or another
  // file put in its place); then the item is left as it was. Without a version kept (a store
  // that tells none) a message that opens counts as the one read. Other errors raise.
  bool ReopenIfUnchanged(TteMdoReadFlags Flags = {});
  [[noreturn]] void HandleReadError(HRESULT Result, TMdoErrorSource Source);

  // Message files. This platform keeps mail as MIME files, so the copy of an item is its MIME
  // file (".eml"), not an Outlook message file: OnHGlobal answers a stream over its bytes;
  // OnDocfile writes it (atomically) to the file name with its extension made ".eml" and
  // answers the name written. Raise I08 and I09.
  std::shared_ptr<IStream> CopyToIStorageOnHGlobal();
  std::string CopyToIStorageOnDocfile(const std::string& swFileName);

  TMdoDebugStream& GetDebugStream();
  std::shared_ptr<IStream> GetDebugStreamAsIStream();
  void WriteDebugInfo(TMdoDebugStream& Stream);

  TMdoStore* FStore;
  TrMdoEntryId FEntryId;
  std::string FEntryIdString;
  TrMdoEntryId FFolderEntryId;
  std::string FFolderEntryIdString;
  std::shared_ptr<IMessage> FMapiMessage;
  std::vector<SPropValue> FProps;
  TteMdoReadFlags FReadFlags;
  int32_t FCategoryCount = 0;
  const SPropValue* FCategoryProp = nullptr;
  uint32_t FCodePage = 0;
  double FCreateDateTime = 0;
  double FModifyDateTime = 0;
  TeMdoFlag FFlag = mdoFlagNone;
  std::u16string FFlagText;
  uint32_t FIdentityCrc = 0;
  bool FIsUnread = false;
  std::string FMessageClass;
  TrMdoMessageClassInfo FMessageClassInfo;
  uint32_t FSize = 0;
  std::string FSourceKey;
  std::u16string FSubject;
  std::u16string FSubjectPrefix;
  bool FHideAttachments = false;
  std::unique_ptr<TMdoAddresses> FAddresses;
  std::unique_ptr<TMdoAttachments> FAttachments;
  std::unique_ptr<TMdoBody> FBody;
  uint32_t FMsgEditorFormat = 0;
  bool FRtfInSync = false;
  std::unique_ptr<TMdoDebugStream> FDebugStream;
  std::string FChangeKey;

 protected:
  // The value at a position of the last read when its tag is the expected one.
  const SPropValue* Prop(size_t Index, ULONG Tag) const;
  const SPropValue* Prop(size_t Index) const;
  size_t ItemPropCount() const { return ITEM_PROP_COUNT; }
};
