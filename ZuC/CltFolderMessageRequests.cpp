/*
 * Turns each folder message request into one transaction on the stack: the folder ids go in, it is
 * processed on the caller's session with the mode CltThreadEventMode answers, and it is destroyed
 * on return. Nothing is kept between calls.
 */
#include "ZuC/CltFolderMessageRequests.h"

#include "ZuC/CltThread.h"
#include "ZuS/Txn/TxnFolderMessages.h"

TCltFolderMessageRequests& TCltFolderMessageRequests::Instance() {
  static TCltFolderMessageRequests Requests;
  return Requests;
}

void TCltFolderMessageRequests::DeleteMessages(TZuSession* Session, const TrZuCid& FolderCid) {
  TTxnFolderDeleteMessages Txn;
  Txn.FolderCid = FolderCid;
  Txn.Process(Session, CltThreadEventMode());
}

void TCltFolderMessageRequests::DeleteShortcuts(TZuSession* Session, const TrZuCid& FolderCid) {
  TTxnFolderDeleteShortcuts Txn;
  Txn.FolderCid = FolderCid;
  Txn.ProcessShowProgress(Session, CltThreadEventMode());
}

void TCltFolderMessageRequests::RecycleMessages(TZuSession* Session, const TrZuCid& FolderCid) {
  TTxnFolderRecycleMessages Txn;
  Txn.FolderCid = FolderCid;
  Txn.Process(Session, CltThreadEventMode());
}

void TCltFolderMessageRequests::UnrecycleMessages(TZuSession* Session, const TrZuCid& FolderCid) {
  // Each message is filed again under its own store.
  TTxnFolderUnrecycleMessages Txn;
  Txn.FolderCid = FolderCid;
  Txn.Process(Session, CltThreadEventMode());
}

std::unique_ptr<TTxnDataFolder> TCltFolderMessageRequests::CopyShortcuts(
    TZuSession* Session, const TrZuCid& SourceFolderCid, const TrZuCid& DestinationFolderCid,
    const std::u16string& NewName, bool bGenerateUniqueName) {
  TTxnFolderCopyShortcuts Txn;
  Txn.SourceFolderCid = SourceFolderCid;
  Txn.DestinationFolderCid = DestinationFolderCid;
  Txn.NewFolderName = NewName;
  Txn.GenerateUniqueName = bGenerateUniqueName;
  Txn.Process(Session, CltThreadEventMode());
  // A member of a local is not moved implicitly and a unique_ptr cannot be copied, so the explicit
  // move hands the result to the caller before Txn is destroyed.
  return std::move(Txn.Data);
}
