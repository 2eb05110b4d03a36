#include "Mdo/MdoSummaries.h"

#include "Mdo/MdoFolder.h"
#include "Mdo/MdoStore.h"
#include "Platform/Mapi/PlatMapiValue.h"

TMdoSummary::TMdoSummary(TMdoAbstractFolder* Folder, TMdoStore* Store, TMdoSummaries* Summaries)
    : FAbstractFolder(Folder), FStore(Store), FSummaries(Summaries) {}

TMdoSummary::~TMdoSummary() = default;

const SPropTagArray& TMdoSummary::GetPropTags() {
  return *FStore->GetOrRegisterPropTagSet(
      mdoPropTagsSummary,
      [this] {
        SPropTagArray Tags{PR_ENTRYID,         PR_LONGTERM_ENTRYID_FROM_TABLE, PR_CLIENT_SUBMIT_TIME,
                           PR_LAST_MODIFICATION_TIME, PR_MESSAGE_CLASS_A,       PR_MESSAGE_DELIVERY_TIME,
                           PR_MESSAGE_FLAGS,   PR_NULL,                        PR_SUBJECT_A,
                           PR_MSG_STATUS};
        Tags[7] = FStore->FNamedProps->GetTag(NP_REMOTE_DOWNLOAD);
        return std::vector<SPropTagArray>{Tags};
      },
      true);
}

void TMdoSummary::InterpretProps(const SRow& Row, bool Reuse) {
  const SPropTagArray& Tags = GetPropTags();
  const auto& P = Row.lpProps;
  auto Has = [&](size_t I) { return I < P.size() && I < Tags.size() && P[I].ulPropTag == Tags[I]; };
  FEntryIdString.clear();
  FEntryId = TrMdoEntryId{};
  if (Has(1)) TMdoUtils::AssignEntryId(P[1].bin, FEntryId, FEntryIdString);
  else if (Has(0)) TMdoUtils::AssignEntryId(P[0].bin, FEntryId, FEntryIdString);
  if (!TMdoUtils::IsLongTermEntryId(FEntryId))
    Raise_EMdoError(0, mdoObjTable, nullptr, 'S', 5, "Message EntryID is not a valid long-term EntryID");
  FIsUnread = false;
  if (Has(6)) {
    FIsUnread = (P[6].l & MSGFLAG_READ) == 0;
    FIsNRNPending = (P[6].l & MSGFLAG_NRN_PENDING) != 0;
  }
  FItemType = mdoItemUnknown;
  FIsSynchronized = false;
  if (Has(4)) {
    TMdoMessageClass::Analyze(P[4].lpszA(), FMessageClassInfo);
    FItemType = FMessageClassInfo.ItemType;
    FIsSynchronized = FMessageClassInfo.Has(mdoItemIsSynchronized);
    if (Reuse) {
      FMessageClass = P[4].lpszA().c_str();
    } else {
      FMessageClassStorage = P[4].lpszA();
      FMessageClass = FMessageClassStorage.c_str();
    }
  } else {
    FMessageClass = "";
  }
  FModifyDateTime = Has(3) ? TMdoUtils::MapiFileTimeToDateTime(P[3].li) : 0;
  FSendReceiveDateTime = Has(5) ? TMdoUtils::MapiFileTimeToDateTime(P[5].li) : 0;
  if (FSendReceiveDateTime == 0 && Has(2)) FSendReceiveDateTime = TMdoUtils::MapiFileTimeToDateTime(P[2].li);
  if (Has(8)) {
    if (Reuse) {
      FSubject = P[8].lpszA().c_str();
    } else {
      FSubjectStorage = P[8].lpszA();
      FSubject = FSubjectStorage.c_str();
    }
  } else {
    FSubject = "";
  }
  FRemoteDeleted = Has(9) && static_cast<ULONG>(P[9].l) == MSGSTATUS_REMOTE_DELETE;
  FRemoteDownload = !Has(7) ? mdoRemoteDownloadNone : P[7].l == 1 ? mdoRemoteHeaderDownloaded : mdoRemoteMessageDownloaded;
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
      std::unique_ptr<TMdoSummary> Owned;
      TMdoSummary* S = CreateSummary();
      if (!FParamReuseSummary) Owned.reset(S);
      FPropTags = &S->GetPropTags();
    }
    HRESULT Hr = FContentsTable->SetColumns(*FPropTags, TBL_BATCH);
    if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, FContentsTable.get(), 'S', 2, "FContentsTable.SetColumns failed");
    int64_t FileTime = 0;
    if (FParamFilterModifyTime != 0 && TMdoUtils::DateTimeToMapiFileTime(FParamFilterModifyTime, FileTime)) {
      SRestriction R = SRestriction::Property(RELOP_GE, SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, FileTime));
      Hr = FContentsTable->Restrict(&R, TBL_BATCH);
      if (FAILED(Hr)) Raise_EMdoError(Hr, mdoObjTable, FContentsTable.get(), 'S', 3, "FContentsTable.Restrict failed");
    }
    FIsContentsInitialized = true;
  }
  if (FRowIndex >= FContentsRows.cRows()) {
    FreeProws(FContentsRows);
    FRowIndex = 0;
  }
  if (FRowIndex == 0) {
    HRESULT Hr = FContentsTable->QueryRows(500, 0, FContentsRows);
    if (FAILED(Hr)) {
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
  std::unique_ptr<TMdoSummary> Owned(FParamReuseSummary ? nullptr : S);
  S->InterpretProps(FContentsRows.aRow[FRowIndex], FParamReuseSummary);
  ++FRowIndex;
  Owned.release();
  return S;
}
