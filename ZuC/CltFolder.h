#pragma once
#include <functional>
#include <memory>
#include <string>

#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnFolder.h"

// The client's folder object: the catalog folder as the client keeps it (folder cache, folder
// pane, commands). Folder events and the folder reads hand the client one of these, made by
// Factory for the folder's type.
class TCltFolder : public TTxnDataFolder {
 public:
  // The object for a folder type: a mirrored Outlook folder gets a TCltOutlookFolder.
  static std::unique_ptr<TTxnDataFolder> Factory(TeZuFolderType eFolderType);

  // The folder picture of an attachment extension (an index into the scaled folder pictures),
  // registered by the shared image lists; none: no picture of its own.
  static void SetAttachmentImageQuery(std::function<int(const std::string& Extension)> Query);
  static std::function<int(const std::string& Extension)> FAttachmentImageQuery;
};

// A folder that mirrors an Outlook folder.
class TCltOutlookFolder : public TCltFolder, public ITxnOutlookFolder {
 public:
  void SetHasChildren(bool bHasChildren) override { FHasChildren = bHasChildren; }
  bool HasChildren() const { return FHasChildren; }

  bool FHasChildren = false;
  bool IsSynchronized = false;  // set by a full synchronisation for every folder it met
};
