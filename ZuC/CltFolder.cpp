#include "ZuC/CltFolder.h"

#include "ZuC/CltGlobal.h"

TZuSession* MainSession = nullptr;
TZuSession* ReadSession = nullptr;
TZuSession* TaskSession = nullptr;

std::unique_ptr<TTxnDataFolder> TCltFolder::Factory(TeZuFolderType eFolderType) {
  if (teZuOutlookFolders.Contains(eFolderType)) return std::make_unique<TCltOutlookFolder>();
  return std::make_unique<TCltFolder>();
}

void InitializeZuC() { SetTxnClientFolderFactory(&TCltFolder::Factory); }

void FinalizeZuC() { SetTxnClientFolderFactory(nullptr); }
