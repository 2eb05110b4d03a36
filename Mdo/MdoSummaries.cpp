/*
 * Walks a folder's contents table and turns its rows into item summaries. The first call of
 * TMdoSummaries::Next fixes the columns and an optional time filter, so the reader's parameters
 * have to be set before it; later calls serve rows from a batch held in memory. CreateSummary
 * supplies a new or a shared TMdoSummary, and InterpretProps decodes the row into it. Both classes
 * depend on the column order in TMdoSummary::GetPropTags, since values are looked up by their
 * index in that list.
 */
#include "Mdo/MdoSummaries.h"

#include <algorithm>

#include "Mdo/MdoFolder.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"

TMdoSummary::TMdoSummary(TMdoAbstractFolder* Folder, TMdoStore* Store, TMdoSummaries* Summaries)
    : FAbstractFolder(Folder), FStore(Store), FSummaries(Summaries) {}

TMdoSummary::~TMdoSummary() = default;

// A tag's position here is its number in InterpretProps and in the file column list of Next, so no
// entry may move. Slot 7 is a placeholder for a named property, whose tag comes from the store.
// The set is registered with the store, which lets Next keep its address after the summary it
// asked is gone.
const SPropTagArray& TMdoSummary::GetPropTags() {
  return *FStore->GetOrRegisterPropTagSet(
      mdoPropTagsSummary,
      [this] {
        SPropTagArray Tags{PR_ENTRYID,         PR_LONGTERM_ENTRYID_FROM_TABLE, PR_CLIENT_SUBMIT_TIME,
                           PR_LAST_MODIFICATION_TIME, PR_MESSAGE_CLASS_A,       PR_MESSAGE_DELIVERY_TIME,
                           PR_MESSAGE_FLAGS,   PR_NULL,                        PR_SUBJECT_A,
                           PR_MSG_STATUS,      PR_MESSAGE_SIZE,                PR_READ};
        Tags[7] = FStore->FNamedProps->GetTag(NP_REMOTE_DOWNLOAD);
        return std::vector<SPropTagArray>{Tags};
      },
      true);
}

// With Reuse the class and subject point into the row itself and last as long as the reader keeps
// its batch; without it they are copied into the summary.
void TMdoSummary::InterpretProps(const SRow& Row, bool Reuse) {
  const SPropTagArray& Tags = GetPropTags();
  // The row holds the columns its table was asked for: the whole set or its file columns.
  const SPropTagArray& Asked = FSummaries && FSummaries->FPropTags ? *FSummaries->FPropTags : Tags;
  const bool bAll = &Asked == &Tags;
  const auto& P = Row.lpProps;
  // The value of Tags[I] when the row has it.
  auto Value = [&](size_t I) -> const SPropValue* {
    if (I >= Tags.size()) return nullptr;
    size_t C = I;
    if (!bAll) {
      // With the file columns, position and index differ: PR_MESSAGE_SIZE is Tags[10] but stands
      // at position 5 of 0, 1, 3, 7, 9, 10, 11, or at 4 when slot 7 was left out.
      C = static_cast<size_t>(std::find(Asked.begin(), Asked.end(), Tags[I]) - Asked.begin());
      if (C == Asked.size()) return nullptr;
    }
    // A property the item lacks comes back with PT_ERROR in its tag, so this comparison turns it
    // into a missing value.
    return C < P.size() && P[C].ulPropTag == Tags[I] ? &P[C] : nullptr;
  };
  FHasMessageColumns = bAll;
  FEntryIdString.clear();
  FEntryId = TrMdoEntryId{};
  // The long-term id is preferred; PR_ENTRYID is the fallback and has to pass the same long-term
  // test below.
  if (const SPropValue* V = Value(1)) TMdoUtils::AssignEntryId(V->bin, FEntryId, FEntryIdString);
  else if (const SPropValue* V0 = Value(0)) TMdoUtils::AssignEntryId(V0->bin, FEntryId, FEntryIdString);
  if (!TMdoUtils::IsLongTermEntryId(FEntryId))
    Raise_EMdoError(0, mdoObjTable, nullptr, 'S', 5, "Message EntryID is not a valid long-term EntryID");
  FIsUnread = false;
  FHasReadState = false;
  // The flags win over PR_READ because they also give FIsNRNPending. With neither, FHasReadState
  // stays false and FIsUnread says nothing.
  if (const SPropValue* V = Value(6)) {
    FIsUnread = (V->l & MSGFLAG_READ) == 0;
    FIsNRNPending = (V->l & MSGFLAG_NRN_PENDING) != 0;
    FHasReadState = true;
  } else if (const SPropValue* Read = Value(11)) {
    FIsUnread = !Read->b;
    FHasReadState = true;
  }
  const SPropValue* Size = Value(10);
  FSize = Size ? static_cast<int64_t>(Size->l) : -1;
  FItemType = mdoItemUnknown;
  FIsSynchronized = false;
  if (const SPropValue* V = Value(4)) {
    TMdoMessageClass::Analyze(V->lpszA(), FMessageClassInfo);
    FItemType = FMessageClassInfo.ItemType;
    FIsSynchronized = FMessageClassInfo.Has(mdoItemIsSynchronized);
    if (Reuse) {
      FMessageClass = V->lpszA().c_str();
    } else {
      FMessageClassStorage = V->lpszA();
      FMessageClass = FMessageClassStorage.c_str();
    }
  } else {
    FMessageClass = "";
  }
  const SPropValue* Modified = Value(3);
  FModifyDateTime = Modified ? TMdoUtils::MapiFileTimeToDateTime(Modified->li) : 0;
  const SPropValue* Delivered = Value(5);
  FSendReceiveDateTime = Delivered ? TMdoUtils::MapiFileTimeToDateTime(Delivered->li) : 0;
  // Without a usable delivery time the submit time stands in; with neither the field stays 0.
  if (FSendReceiveDateTime == 0)
    if (const SPropValue* Sent = Value(2)) FSendReceiveDateTime = TMdoUtils::MapiFileTimeToDateTime(Sent->li);
  if (const SPropValue* V = Value(8)) {
    if (Reuse) {
      FSubject = V->lpszA().c_str();
    } else {
      FSubjectStorage = V->lpszA();
      FSubject = FSubjectStorage.c_str();
    }
  } else {
    FSubject = "";
  }
  const SPropValue* Status = Value(9);
  FRemoteDeleted = Status && static_cast<ULONG>(Status->l) == MSGSTATUS_REMOTE_DELETE;
  const SPropValue* Download = Value(7);
  // A missing property means none, 1 means the header, and any other value, 0 included, counts as
  // the whole message.
  FRemoteDownload = !Download           ? mdoRemoteDownloadNone
                    : Download->l == 1 ? mdoRemoteHeaderDownloaded
                                       : mdoRemoteMessageDownloaded;
  // A reused summary may still hold the debug text of the row before.
  if (FDebugStream) FDebugStream->Clear();
}

TMdoDebugStream& TMdoSummary::GetDebugStream() {
  if (!FDebugStream) {
    FDebugStream = std::make_unique<TMdoDebugStream>();
    FDebugStream->FLabelSize = 14;
  }
  return *FDebugStream;
}

void TMdoSummary::WriteDebugInfo(TMdoDebugStream& Stream) {
  Stream.Clear();
  Stream.WriteTitle("Summary");
  Stream.WriteLineW("Subject", TPlatMapiValue::ToUtf16(FSubject), mdoDebugFormatNone);
  Stream.WriteLineA("MessageClass", FMessageClass, mdoDebugFormatNone);
  TMdoMessageClass::WriteDebugInfo(Stream, FMessageClassInfo);
  Stream.WriteLine("IsUnread", FIsUnread, mdoDebugFormatNone);
  Stream.WriteDateTime("Modified", FModifyDateTime, mdoDebugFormatNone);
  Stream.WriteDateTime("SentReceived", FSendReceiveDateTime, mdoDebugFormatNone);
  Stream.WriteLineA("EntryId", TMdoUtils::StringToHex(FEntryIdString), mdoDebugFormatNone);
  auto* Folder = dynamic_cast<TMdoFolder*>(FAbstractFolder);
  Stream.WriteLineW("FolderName", Folder ? Folder->GetName() : u"", mdoDebugFormatNone);
}

TMdoSummaries::TMdoSummaries(TMdoFolder* Folder, std::shared_ptr<IMAPITable> ContentsTable)
    : FAbstractFolder(Folder), FStore(Folder->FStore), FContentsTable(std::move(ContentsTable)) {}

TMdoSummaries::~TMdoSummaries() = default;

TMdoSummary* TMdoSummaries::CreateSummary() {
  if (FParamReuseSummary && FReusableSummary) return FReusableSummary.get();
  auto S = std::make_unique<TMdoSummary>(FAbstractFolder, FStore, this);
  if (FParamReuseSummary) {
    FReusableSummary = std::move(S);
    return FReusableSummary.get();
  }
  return S.release();
}

TMdoSummary* TMdoSummaries::Next() {
  if (!FContentsTable) return nullptr;
  if (!FIsContentsInitialized) {
    FRowIndex = 0;
    {
      // This summary is needed just for its column list. Without reuse Owned frees it at the end
      // of the block; with reuse it is already the shared one that later rows fill.
      std::unique_ptr<TMdoSummary> Owned;
      TMdoSummary* S = CreateSummary();
      if (!FParamReuseSummary) Owned.reset(S);
      FPropTags = &S->GetPropTags();
      if (FParamFileColumnsOnly) {
        // Of the summary's columns those a store answers from what it lists, without reading
        // the message: the entry ids, the modification time, the remote download state (a
        // named property the store lacks is PR_NULL), the status, the size and the read state.
        for (size_t I : {0, 1, 3, 7, 9, 10, 11})
          if (PROP_ID((*FPropTags)[I]) != 0) FFilePropTags.push_back((*FPropTags)[I]);
        FPropTags = &FFilePropTags;
      }
    }
    // TBL_BATCH lets the table put the work off, so an error of SetColumns or Restrict may first
    // show in QueryRows.
    HRESULT Hr = FContentsTable->SetColumns(*FPropTags, TBL_BATCH);
    if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, FContentsTable.get(), 'S', 2, "FContentsTable.SetColumns failed");
    int64_t FileTime = 0;
    // Keeps items modified at or after the given time. Zero, or a time that cannot be converted,
    // means no filter.
    if (FParamFilterModifyTime != 0 && TMdoUtils::DateTimeToMapiFileTime(FParamFilterModifyTime, FileTime)) {
      SRestriction R = SRestriction::Property(RELOP_GE, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, FileTime));
      Hr = FContentsTable->Restrict(&R, TBL_BATCH);
      if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, FContentsTable.get(), 'S', 3, "FContentsTable.Restrict failed");
    }
    FIsContentsInitialized = true;
  }
  // Also true on the first call, as 0 >= 0. With full batches, 1200 items arrive as 500, 500 and
  // 200 rows, and a fourth, empty answer ends the walk.
  if (FRowIndex >= FContentsRows.cRows()) {
    FreeProws(FContentsRows);
    FRowIndex = 0;
  }
  if (FRowIndex == 0) {
    HRESULT Hr = FContentsTable->QueryRows(500, 0, FContentsRows);
    if (FAILED(Hr)) {
      // The error is raised first and then recognised by its text, so this depends on the message
      // format and on the number 4 given here.
      try {
        Raise_EMdoError(Hr, mdoObjTable, FContentsTable.get(), 'S', 4, "ContentsTable.QueryRows failed");
      } catch (const EMdoNamedError& E) {
        // A store that cannot list (no support) or fails as a whole ends the walk quietly.
        if (E.Message().find("80040102-S04") == std::string::npos &&
            E.Message().find("80004005-S04") == std::string::npos)
          throw;
        FreeProws(FContentsRows);
      }
    }
  }
  if (FContentsRows.cRows() == 0) {
    FreeProws(FContentsRows);
    FContentsTable.reset();
    return nullptr;
  }
  TMdoSummary* S = CreateSummary();
  // Frees a new summary if InterpretProps raises; a shared one stays with the reader.
  std::unique_ptr<TMdoSummary> Owned(FParamReuseSummary ? nullptr : S);
  S->InterpretProps(FContentsRows.aRow[FRowIndex], FParamReuseSummary);
  ++FRowIndex;
  Owned.release();
  return S;
}
