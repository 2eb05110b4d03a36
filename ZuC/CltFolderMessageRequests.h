#pragma once
#include <memory>
#include <string>

#include "ZuC/CltDbFolderActions.h"

// The folder actions' requests on a folder's messages and shortcuts: the catalog's folder
// message requests, each run on the caller's session with immediate events.
class TCltFolderMessageRequests : public ICltFolderMessageRequests {
 public:
  // The process-wide instance that InitializeZuC registers with the folder actions.
  static TCltFolderMessageRequests& Instance();

  void DeleteMessages(TZuSession* Session, const TrZuCid& FolderCid) override;
  void DeleteShortcuts(TZuSession* Session, const TrZuCid& FolderCid) override;
  void RecycleMessages(TZuSession* Session, const TrZuCid& FolderCid) override;
  void UnrecycleMessages(TZuSession* Session, const TrZuCid& FolderCid) override;
  std::unique_ptr<TTxnDataFolder> CopyShortcuts(TZuSession* Session,
                                                const TrZuCid& SourceFolderCid,
                                                const TrZuCid& DestinationFolderCid,
                                                const std::u16string& NewName,
                                                bool bGenerateUniqueName) override;
};
