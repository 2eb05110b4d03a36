#include "ZuC/CltFolder.h"

#include "ZuC/CltFolderMessageRequests.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltTimerEvents.h"
#include "ZuS/App/AppContactReader.h"
#include "ZuS/Txn/TxnRetry.h"

TZuSession* MainSession = nullptr;
TZuSession* ReadSession = nullptr;
TZuSession* TaskSession = nullptr;

std::unique_ptr<TTxnDataFolder> TCltFolder::Factory(TeZuFolderType eFolderType) {
  if (teZuOutlookFolders.Contains(eFolderType)) return std::make_unique<TCltOutlookFolder>();
  return std::make_unique<TCltFolder>();
}

void InitializeZuC() {
  SetTxnClientFolderFactory(&TCltFolder::Factory);
  TCltDbFolderActions::SetMessageRequests(&TCltFolderMessageRequests::Instance());
  // New correspondents take their names from the logged-on session's contacts.
  AppRegisterContactReader();
  // Each timer round carries out the due timer actions through the timer rules' request.
  SetTimerActionFactory([] { return std::unique_ptr<TTxn>(new TTxnTimerAction); });
}

void FinalizeZuC() {
  SetTimerActionFactory(nullptr);
  TAppAddress::SetContactReader(nullptr);
  TCltDbFolderActions::SetMessageRequests(nullptr);
  SetTxnClientFolderFactory(nullptr);
}
