#include "ZuC/CltFolder.h"
#include "ZuC/CltSync.h"

#include "ZuC/CltFolderMessageRequests.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltMapiEvents.h"
#include "ZuC/CltTimerEvents.h"
#include "ZuS/App/AppCategoryWriter.h"
#include "ZuS/App/AppContactReader.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/Txn/TxnRetry.h"

TZuSession* MainSession = nullptr;
TZuSession* ReadSession = nullptr;
TZuSession* TaskSession = nullptr;

std::function<int(const std::string& Extension)> TCltFolder::FAttachmentImageQuery;

void TCltFolder::SetAttachmentImageQuery(std::function<int(const std::string& Extension)> Query) {
  FAttachmentImageQuery = std::move(Query);
}

std::unique_ptr<TTxnDataFolder> TCltFolder::Factory(TeZuFolderType eFolderType) {
  if (teZuOutlookFolders.Contains(eFolderType)) return std::make_unique<TCltOutlookFolder>();
  return std::make_unique<TCltFolder>();
}

void InitializeZuC() {
  SetTxnClientFolderFactory(&TCltFolder::Factory);
  TCltDbFolderActions::SetMessageRequests(&TCltFolderMessageRequests::Instance());
  // New correspondents take their names from the logged-on session's contacts.
  AppRegisterContactReader();
  // A subject rule's category reaches the Outlook item through the item updater.
  AppRegisterCategoryWriter();
  // Each timer round carries out the due timer actions through the timer rules' request.
  SetTimerActionFactory([] { return std::unique_ptr<TTxn>(new TTxnTimerAction); });
  // The task manager yields while the store event thread files an event.
  InitializeCltMapiEvents();
  // The word index's schedule queues the online archives' synchronisation.
  InitializeCltSync();
}

void FinalizeZuC() {
  FinalizeCltSync();
  FinalizeCltMapiEvents();
  SetTimerActionFactory(nullptr);
  TAppAddress::SetContactReader(nullptr);
  TAppMessageAddress::SetCategoryWriter(nullptr);
  TCltDbFolderActions::SetMessageRequests(nullptr);
  SetTxnClientFolderFactory(nullptr);
}
