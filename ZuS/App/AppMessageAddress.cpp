#include "ZuS/App/AppMessageAddress.h"

#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Mdo/MdoAddress.h"
#include "Zu/ZuGlobal.h"
#include "ZuS/App/AppAddress.h"
#include "ZuS/App/AppShortcut.h"
#include "ZuS/App/AppSubject.h"
#include "ZuS/Srv/SrvCaches.h"
#include "ZuS/Srv/SrvCatalogConfig.h"

namespace {

constexpr char rsSoftwareError[] = "Software error.";
constexpr size_t C_MaxCombinedFolderIds = 100;

std::mutex GCategoryWriterLock;
TAppMessageAddress::TfWriteCategories GCategoryWriter;

using TteMdoAddressRole = TLumSet<TeMdoAddressRole, 8>;
const TteMdoAddressRole teSenderRoles{mdoFromAddress, mdoSendAddress};
const TteMdoAddressRole teRecipientRoles{mdoToAddress, mdoCcAddress, mdoBccAddress};
const TLumSet<TeMdoMessageType, 21> teReportMessages{
    mdoMessageDeliveryReport,      mdoMessageNonDeliveryReport, mdoMessageReadReport,
    mdoMessageNonReadReport,       mdoMessageOtherReport,       mdoMessageRecallReport,
    mdoMessageRecallReportSuccess, mdoMessageRecallReportFailure};

// The state of one resolution.
struct TAddressState {
  int32_t OriginCount = 0;
  int32_t ToCount = 0;
  int32_t DestinationCount = 0;
  int32_t ShortcutCount = 0;
  bool IsFromMe = false;
  bool IsToMe = false;
  bool IsFromKnownCorresp = false;
  bool IsToKnownCorresp = false;
  bool IsBlockedSender = false;
  TteMdoAddressRole ToMeAddressRoles;
  TeZuMailClass MailClass = zuMailClassUnknown;
  TteZuAddressRule AddressRulesUsed;
  std::vector<int32_t> SubscriptionFolderIds;
};

TeMdoAddressRole SummaryRole(const TDbDataSummary& Summary) {
  return Summary.Direction == mdoDirectionSend ? mdoToAddress : mdoFromAddress;
}

TAppAddressInfo& AttachInfo(TMdoAddress& Address) {
  if (Address.FOwnsUserData && Address.FUserData && Address.FFreeUserData)
    Address.FFreeUserData(Address.FUserData);
  auto* Info = new TAppAddressInfo();
  Address.FUserData = Info;
  Address.FOwnsUserData = true;
  Address.FFreeUserData = [](void* P) { delete static_cast<TAppAddressInfo*>(P); };
  return *Info;
}

// Whether the enabled identity addresses of the catalog hold the address.
bool IsIdentityAddress(const TMdoAddress& Address) {
  TSrvCatalogConfigLock Lock;
  if (!Lock.Config()) return false;
  const TSrvAddressConfig* Found = TSrvCatalogConfig::FindIdentityAddress(
      Address.FAddress, Address.FNameSpace, Address.FEntryIdString);
  return Found && Found->FAddressState == srvAddressEnabled;
}

bool NoBulkAssignment() {
  TSrvCatalogConfigLock Lock;
  return Lock.Config() && Lock.Config()->FNoBulkAssign;
}

// The folder as the catalog holds it (the rules may run on a worker thread, where the client's
// folder cache is not to be read). False when there is no such folder.
bool ReadFolder(TDbTables& Tables, int32_t iFolderId, TDbDataFolder& Folder) {
  if (iFolderId <= 0) return false;
  Folder.FolderId = iFolderId;
  return TAppFolder::ReadPK(Tables, Folder, dbNoLock, appNoException);
}

std::vector<std::u16string> SplitLines(const std::u16string& S) {
  std::vector<std::u16string> Out;
  if (S.empty()) return Out;
  size_t Begin = 0;
  for (;;) {
    const size_t End = S.find(u'\n', Begin);
    Out.push_back(S.substr(Begin, End == std::u16string::npos ? std::u16string::npos : End - Begin));
    if (End == std::u16string::npos) break;
    Begin = End + 1;
  }
  return Out;
}

std::vector<std::string> SplitLines(const std::string& S) {
  std::vector<std::string> Out;
  if (S.empty()) return Out;
  size_t Begin = 0;
  for (;;) {
    const size_t End = S.find('\n', Begin);
    Out.push_back(S.substr(Begin, End == std::string::npos ? std::string::npos : End - Begin));
    if (End == std::string::npos) break;
    Begin = End + 1;
  }
  return Out;
}

class TResolution {
 public:
  TResolution(TDbTables& Tables, TDbDataSummary& Summary, TMdoAddresses& Addresses,
              TAppShortcutList& ShortcutList)
      : FTables(Tables), FSummary(Summary), FAddresses(Addresses), FShortcutList(ShortcutList) {}

  void Run(const TDbDataDetail& Detail) {
    for (auto& A : FAddresses.FAddressList) ReadAddress(*A);
    AdjustDirection(Detail);
    // Phase 2b: blocked senders.
    if (FSummary.SpamType == zuNotSpam || FSummary.SpamType == zuSpamBlockedSender) {
      if (FState.IsBlockedSender) {
        FSummary.SpamType = zuSpamBlockedSender;
        AddBulk(zuBulkSpamSendersFolder, zuBulkSpamSendersFolder);
      } else {
        FSummary.SpamType = zuNotSpam;
      }
    }
    if (FSummary.IsRecycled || FSummary.SpamType == zuSpamFolder ||
        FSummary.SpamType == zuSpamBlockedSender)
      return;
    // Phase 2c: a general subject rule whose target is a name folder makes the message bulk.
    bool bSubjectFiled = false;
    const int32_t iSubjectFolderId = TAppSubject::MatchPattern(FTables, FSummary);
    TDbDataFolder SubjectFolder;
    if (ReadFolder(FTables, iSubjectFolderId, SubjectFolder) &&
        teZuNameFolders.Contains(SubjectFolder.FolderType)) {
      FShortcutList.Add(SubjectFolder.FolderId);
      FState.MailClass = zuMailClassBulk;
      FState.SubscriptionFolderIds.push_back(zuBulkFolder);
      FState.AddressRulesUsed.Include(zuAddressRuleSubject);
      bSubjectFiled = true;
    }
    if (!bSubjectFiled) MainFiling();
    // Phase 4: the subscription folders show beside the first summary-role address.
    if (!FState.SubscriptionFolderIds.empty()) {
      const TeMdoAddressRole eRole = SummaryRole(FSummary);
      for (auto& A : FAddresses.FAddressList) {
        if (A->FAddressRole != eRole) continue;
        if (TAppAddressInfo* Info = TAppAddressInfo::Of(*A))
          Info->SummaryFolderIds.insert(Info->SummaryFolderIds.end(),
                                        FState.SubscriptionFolderIds.begin(),
                                        FState.SubscriptionFolderIds.end());
        break;
      }
    }
    // Phase 5.
    FSummary.MailClass = FState.MailClass;
    FSummary.RecipientType = zuRecipientNone;
    if (FState.IsToMe) {
      if (FState.ToMeAddressRoles.Contains(mdoToAddress))
        FSummary.RecipientType = FState.ToCount == 1 ? zuRecipientExclusiveTo : zuRecipientTo;
      else if (FState.ToMeAddressRoles.Contains(mdoCcAddress))
        FSummary.RecipientType = zuRecipientCc;
      else if (FState.ToMeAddressRoles.Contains(mdoBccAddress))
        FSummary.RecipientType = zuRecipientBcc;
    }
  }

 private:
  // Phase 1 for one address.
  void ReadAddress(TMdoAddress& A) {
    TAppAddressInfo& Info = AttachInfo(A);
    auto Built = std::make_unique<TDbDataAddress>();
    Built->SetAddress(A.FNameSpace, A.FAddress);
    TAppAddress::SetCalculatedFields(*Built);
    try {
      TAppAddress::FindAllByAddress2(FTables, *Built, Info.DataList);
      if (FTables.PatternCache) {
        std::vector<const TDbDataAddress*> Matches;
        FTables.PatternCache->FindAllMatches(*Built, Utf16ToUtf8(A.FName), Matches);
        for (const TDbDataAddress* M : Matches) {
          auto Copy = std::make_unique<TDbDataAddress>();
          Copy->Assign(*M);
          Copy->HasVData = M->HasVData;
          Copy->IsFromPatternCache = true;
          Info.DataList.push_back(std::move(Copy));
        }
      }
    } catch (const std::exception&) {
      // A failed look-up leaves whatever was found; nothing found means a new address.
    }
    if (Info.DataList.empty()) Info.DataList.push_back(std::move(Built));

    const bool bSender = teSenderRoles.Contains(A.FAddressRole);
    const bool bRecipient = teRecipientRoles.Contains(A.FAddressRole);
    if (bSender) ++FState.OriginCount;
    if (A.FAddressRole == mdoToAddress) ++FState.ToCount;
    if (bRecipient) ++FState.DestinationCount;
    for (const auto& Row : Info.DataList) {
      if (Row->AddressId == 0) continue;
      if (teZuCorrespFolders.Contains(Row->FolderType)) {
        if (bSender)
          FState.IsFromKnownCorresp = true;
        else
          FState.IsToKnownCorresp = true;
      }
      if (Row->FolderType == zuBulkSpamSendersFolder && bSender) FState.IsBlockedSender = true;
    }
    if (IsIdentityAddress(A)) {
      Info.IsMyAddress = true;
      if (A.FAddressRole == mdoFromAddress) FState.IsFromMe = true;
      if (bRecipient) {
        FState.IsToMe = true;
        FState.ToMeAddressRoles.Include(A.FAddressRole);
      }
    }
  }

  // Phase 2a.
  void AdjustDirection(const TDbDataDetail& Detail) {
    TeMdoDirection& D = FSummary.Direction;
    const TeMdoMessageType eType =
        FSummary.MessageType != mdoMessageNone ? FSummary.MessageType : Detail.MessageType;
    if (FSummary.ItemType == mdoItemPost) {
      D = mdoDirectionReceive;
    } else if (FSummary.IsUnsent) {
      D = mdoDirectionSend;
    } else if (teReportMessages.Contains(eType)) {
      D = mdoDirectionReceive;
      FState.IsFromMe = false;
      FState.IsToMe = true;
    } else if (D == mdoDirectionReceive) {
      if (FState.IsFromMe && FState.DestinationCount > 0 && !FState.IsToMe) D = mdoDirectionSend;
    } else if (D == mdoDirectionSend) {
      if (FState.IsToMe && FState.OriginCount > 0 && !FState.IsFromMe) D = mdoDirectionReceive;
    } else if (FState.IsFromMe && FState.IsToMe) {
      D = mdoDirectionReceive;
      FState.IsFromMe = false;
    } else {
      D = FState.IsFromMe ? mdoDirectionSend : mdoDirectionReceive;
    }
  }

  // A bulk folder granted outside the address rows (blocked senders, unsorted).
  void AddBulk(int32_t iFolderId, int32_t iSubscriptionId) {
    FShortcutList.Add(iFolderId);
    FState.MailClass = zuMailClassBulk;
    FState.SubscriptionFolderIds.push_back(iSubscriptionId);
    FState.AddressRulesUsed.Include(zuAddressRuleSubscription);
  }

  // Phase 3.
  void MainFiling() {
    for (auto& A : FAddresses.FAddressList) {
      TAppAddressInfo* Info = TAppAddressInfo::Of(*A);
      for (auto& Row : Info->DataList) {
        if (Row->FolderType == zuBulkSpamSendersFolder) continue;
        if (Row->AddressRule == zuAddressRuleSubscription && Row->AddressId != 0)
          Grant(*A, *Info, *Row, Row->FolderType, false);
      }
    }
    const bool bNoBulkAssignment = NoBulkAssignment();
    for (auto& A : FAddresses.FAddressList) {
      TAppAddressInfo* Info = TAppAddressInfo::Of(*A);
      const bool bSender = teSenderRoles.Contains(A->FAddressRole);
      const bool bRecipient = teRecipientRoles.Contains(A->FAddressRole);
      const TeMdoDirection D = FSummary.Direction;
      // Grants may add rows to the list's folders, not to the list: iterate by index.
      for (size_t I = 0; I < Info->DataList.size(); ++I) {
        TDbDataAddress& Row = *Info->DataList[I];
        if (Row.FolderType == zuBulkSpamSendersFolder) continue;
        const bool bStoredCorresp = Row.AddressId != 0 && teZuCorrespFolders.Contains(Row.FolderType);
        if (FState.AddressRulesUsed.Contains(zuAddressRuleSubscription)) {
          if (FState.IsToMe && D == mdoDirectionReceive && bSender)
            Grant(*A, *Info, Row, zuCorrespFolder, false);
          else if (FState.IsFromMe && FState.IsToKnownCorresp && D == mdoDirectionSend &&
                   bStoredCorresp && bRecipient)
            Grant(*A, *Info, Row, zuCorrespFolder, false);
        } else if (D == mdoDirectionSend) {
          if (FState.ToCount == 1 && FState.IsFromMe && A->FAddressRole == mdoToAddress)
            Grant(*A, *Info, Row, zuCorrespFolder, false);
          else if (bRecipient)
            Grant(*A, *Info, Row, zuCorrespFolder, true);
        } else if (D == mdoDirectionReceive && FState.IsToMe) {
          if (bSender) Grant(*A, *Info, Row, zuCorrespFolder, false);
        } else if (D == mdoDirectionReceive) {
          if (bNoBulkAssignment) {
            if (bSender) Grant(*A, *Info, Row, zuCorrespFolder, false);
          } else if (FState.IsFromKnownCorresp && bStoredCorresp && bSender) {
            Grant(*A, *Info, Row, zuCorrespFolder, false);
          }
        } else {
          throw ELumException(rsSoftwareError);
        }
      }
    }
    if (FState.ShortcutCount == 0) AddBulk(zuBulkUnsortedFolder, zuBulkUnsortedFolder);
  }

  // Grants the message an entry in the row's folder (AddAddressShortcut).
  void Grant(TMdoAddress& A, TAppAddressInfo& Info, TDbDataAddress& Row,
             TeZuFolderType eFolderType, bool bIsPending) {
    if (Row.AddressId == 0) {
      if (!teZuNameFolders.Contains(eFolderType)) throw ELumException(rsSoftwareError);
      Row.FolderType = eFolderType;
      Row.IsPending = bIsPending;
      Row.SetAddress(A.FNameSpace, A.FAddress);
      TAppAddress::AddAutocreateFolder2(FTables, Row, A, FSummary);
    }
    // A row taken over from an earlier occurrence of the address may still be pending.
    if (Row.IsPending && !bIsPending) {
      TDbDataFolder Folder;
      Folder.FolderId = Row.FolderId;
      TAppFolder::ReadPK(FTables, Folder, dbLockWait, appException);
      Folder.IsPending = false;
      TAppFolder::Update(FTables, Folder, dbFolderPrimaryKey, false);
      TAppAddress::UpdateIsPending(FTables, Row.FolderId, false);
      Row.IsPending = false;
    }
    FShortcutList.Add(Row.FolderId);
    ++FState.ShortcutCount;
    Info.SummaryFolderIds.push_back(Row.FolderId);
    if (Row.AddressRule == zuAddressRuleSubscription && A.FAddressRole != SummaryRole(FSummary))
      FState.SubscriptionFolderIds.push_back(Row.FolderId);

    TeZuMailClass eRowClass;
    if (teZuCorrespFolders.Contains(Row.FolderType))
      eRowClass = zuMailClassCorresp;
    else if (teZuBulkFolders.Contains(Row.FolderType))
      eRowClass = zuMailClassBulk;
    else
      throw ELumException(rsSoftwareError);
    if (FState.MailClass == zuMailClassUnknown ||
        (FState.MailClass == zuMailClassBulk && eRowClass == zuMailClassCorresp))
      FState.MailClass = eRowClass;
    FState.AddressRulesUsed.Include(Row.AddressRule);

    ApplyCategoryRule(Row.FolderId);
  }

  // A subject rule of the correspondent adds its folder's name to the item's categories.
  void ApplyCategoryRule(int32_t iCorrespFolderId) {
    const int32_t iSubjectFolderId =
        TAppSubject::MatchCorrespondent(FTables, FSummary, iCorrespFolderId);
    if (iSubjectFolderId == 0 || FSummary.Active != mdoActiveNone) return;
    TDbDataFolder SubjectFolder;
    if (!ReadFolder(FTables, iSubjectFolderId, SubjectFolder)) return;
    std::vector<std::u16string> Categories = SplitLines(FSummary.Categories);
    for (const std::u16string& C : Categories)
      if (C == SubjectFolder.FolderName) return;
    Categories.push_back(SubjectFolder.FolderName);
    std::u16string Text;
    for (const std::u16string& C : Categories) {
      if (!Text.empty()) Text += u'\n';
      Text += C;
    }
    TAppMessageAddress::TfWriteCategories Writer;
    {
      std::lock_guard<std::mutex> Guard(GCategoryWriterLock);
      Writer = GCategoryWriter;
    }
    if (Writer) Writer(FSummary.StoreId, FSummary.EntryId, FSummary.FolderEntryId, Text);
  }

  TDbTables& FTables;
  TDbDataSummary& FSummary;
  TMdoAddresses& FAddresses;
  TAppShortcutList& FShortcutList;
  TAddressState FState;
};

}  // namespace

void TAppMessageAddress::DropAddressInfo(TMdoAddresses& Addresses) {
  for (auto& A : Addresses.FAddressList) {
    if (!A || !A->FUserData) continue;  // only the resolution attaches user data
    if (A->FOwnsUserData && A->FFreeUserData) A->FFreeUserData(A->FUserData);
    A->FUserData = nullptr;
    A->FOwnsUserData = false;
    A->FFreeUserData = nullptr;
  }
}

TAppAddressInfo* TAppAddressInfo::Of(const TMdoAddress& Address) {
  return static_cast<TAppAddressInfo*>(Address.FUserData);
}

void TAppMessageAddress::SetCategoryWriter(TfWriteCategories Writer) {
  std::lock_guard<std::mutex> Guard(GCategoryWriterLock);
  GCategoryWriter = std::move(Writer);
}

void TAppMessageAddress::ResolveAddresses(TDbTables& Tables, TDbDataSummary& Summary,
                                          TDbDataDetail& Detail, TMdoAddresses& Addresses,
                                          TAppShortcutList& ShortcutList) {
  TraceEntered("TAppMessageAddress.ResolveAddresses");
  if (Summary.IsUnsent) {
    Summary.MailClass = zuMailClassCorresp;
    Summary.Direction = mdoDirectionSend;
  } else {
    TResolution Resolution(Tables, Summary, Addresses, ShortcutList);
    Resolution.Run(Detail);
  }
  EncodeAddresses(Summary, Detail, Addresses);
}

void TAppMessageAddress::EncodeAddresses(TDbDataSummary& Summary, TDbDataDetail& Detail,
                                         const TMdoAddresses& Addresses) {
  const TeMdoAddressRole eRole = SummaryRole(Summary);
  std::vector<int32_t> Ids;
  for (const auto& A : Addresses.FAddressList) {
    if (A->FAddressRole != eRole) continue;
    const TAppAddressInfo* Info = TAppAddressInfo::Of(*A);
    if (!Info) {
      Ids.push_back(0);
    } else if (Info->SummaryFolderIds.size() == 1) {
      Ids.push_back(Info->SummaryFolderIds[0]);
    } else {
      Ids.push_back(-static_cast<int32_t>(Info->SummaryFolderIds.size()));
      Ids.insert(Ids.end(), Info->SummaryFolderIds.begin(), Info->SummaryFolderIds.end());
    }
  }
  if (Ids.size() > C_MaxCombinedFolderIds) Ids.resize(C_MaxCombinedFolderIds);
  Summary.CombinedFolderIds.clear();
  for (int32_t Id : Ids) {
    const uint32_t U = static_cast<uint32_t>(Id);
    for (int Shift = 0; Shift < 32; Shift += 8)
      Summary.CombinedFolderIds.push_back(static_cast<char>((U >> Shift) & 0xFF));
  }

  const TteMdoAddressFormat eHide = MdoAddressFormat(mdoAddressHideAllNameSpaces);
  const TteMdoAddressFormat eHideLower = eHide | MdoAddressFormat(mdoAddressLowerCase);
  Summary.CombinedNames = Addresses.FormatNames(eRole, eHide, u"\n", false);
  Summary.FromAddress = Addresses.FormatAddresses(mdoFromAddress, eHideLower, "\n");

  Detail.AddressRoles.clear();
  Detail.NameSpaces.clear();
  Detail.Addresses.clear();
  Detail.Names.clear();
  bool bFirst = true;
  for (const auto& A : Addresses.FAddressList) {
    Detail.AddressRoles.push_back(static_cast<char>(A->FAddressRole));
    if (!bFirst) {
      Detail.NameSpaces += '\n';
      Detail.Addresses += '\n';
      Detail.Names += u'\n';
    }
    bFirst = false;
    Detail.NameSpaces += A->FNameSpace;
    Detail.Addresses += A->FormatAddress(eHideLower);
    Detail.Names += A->FName;
  }
}

void TAppMessageAddress::DecodeAddresses(const TDbDataDetail& Detail, TMdoAddresses& Addresses) {
  const std::vector<std::string> NameSpaces = SplitLines(Detail.NameSpaces);
  const std::vector<std::string> Texts = SplitLines(Detail.Addresses);
  const std::vector<std::u16string> Names = SplitLines(Detail.Names);
  for (size_t I = 0; I < Detail.AddressRoles.size(); ++I) {
    const auto eRole = static_cast<TeMdoAddressRole>(static_cast<uint8_t>(Detail.AddressRoles[I]));
    if (eRole == mdoAllAddresses) break;
    Addresses.Add(std::make_unique<TMdoAddress>(
        eRole, mdoItemAddress, I < NameSpaces.size() ? NameSpaces[I] : std::string(),
        I < Texts.size() ? Texts[I] : std::string(),
        I < Names.size() ? Names[I] : std::u16string(), SBinary()));
  }
}
