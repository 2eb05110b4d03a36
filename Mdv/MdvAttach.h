#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Lum/LumDialogService.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdo/MdoGlobal.h"

class TMdoAttachment;
class TMdoItem;

// The routines behind the reading pane's attachment menu and prompts: opening an attachment
// from a file of the private temporary folder, saving one or all, deleting them, and removing
// the temporary files at shut-down. What needs a person (a file or folder picker) comes
// through seams, so the routines run in tests with scripted answers; questions go through the
// dialog service. Main thread only.
class TMdvAttach {
 public:
  // The security level of a file name's extension. None: the mail client's configuration
  // (OutlookConfig, made when missing).
  using TfSecurityQuery = std::function<TeCltAttachSecurity(const std::string& Extension)>;
  static void SetSecurityQuery(TfSecurityQuery Query);
  // The security level of a file name: the configuration's (or the query's) level of its
  // extension, and at least cltAttachLevel2 (only saved) for a name TLumUrl::IsUnsafeFileName
  // refuses (a program or script of this platform, whatever the configuration lists).
  static TeCltAttachSecurity SecurityOf(const std::string& FileName);

  // The attachment's file name, else its display name, made harmless (LumHarmlessName): the
  // name every menu, prompt and dialog shows and the private file is named by.
  static std::string NameOf(TMdoAttachment* Attachment);
  // The attachment's display name, made harmless: the menu's entry and the header's list.
  static std::string DisplayNameOf(TMdoAttachment* Attachment);
  // The extension of a file name by which the desktop takes its type (LumFileNameExtension:
  // without its dot, case-folded, hidden characters and trailing dots and blanks ignored).
  static std::string Extension(const std::string& FileName);
  // Whether the desktop knows a program for the file's type.
  static bool HasDesktopHandler(const std::string& FileName);

  // Writes the attachment into a new file of the private temporary folder (the name made
  // for it by GetSpecificTempFileName, never another file of that path), records it for the
  // shut-down clean-up and opens it with the desktop's program for its type. Nothing happens
  // for a name longer than 260 characters. A name whose type is not safe (SecurityOf) raises
  // ELumMessage saying why, before anything is written. Without a program for the type only
  // saving is offered (SaveAttachment). Raises ELumMessage when the file cannot be made or
  // written; then nothing is opened. Answers the file written (empty when none).
  static std::string OpenAttachment(TMdoAttachment* Attachment);
  // Asks for a save target for a file name (its name part, made harmless and fit for a file
  // name) in the folder last saved to (the dialog service's save dialog, MdvSaveFileDlg), and
  // remembers the chosen folder; none when cancelled.
  static std::optional<std::string> AskSaveTarget(const std::string& FileName);
  // Asks for a target and writes the attachment there; false when cancelled.
  static bool SaveAttachment(TMdoAttachment* Attachment);
  // Before an item shown earlier is written out or changed (a question, a dialog or a menu
  // stood between, and the store's watch may have refreshed the pane meanwhile): the message
  // must still be the version shown (TMdoItem::ReopenIfUnchanged), and its attachments are then
  // read from that version. Raises ELumMessage with the text "The message was moved or deleted
  // by another program." and Outcome when it is not. The item must live: the caller holds it.
  static void ConfirmShownMessage(TMdoItem& Item, const std::string& Outcome, TteMdoReadFlags Flags = {});
  // Creates the target or replaces its whole content. Raises ELumMessage on a file error.
  // Confirms nothing: its callers confirm the message after their questions.
  static void SaveAttachmentTo(TMdoAttachment* Attachment, const std::string& Path);
  // Asks for a folder (the program's folder picker, DirectorySelect, starting in the folder
  // last saved to) and saves every attachment of the menu into it, asking before each
  // file that exists (Yes, No, Cancel, No to All, Yes to All). Of a message the store read only
  // in part (TMdoAttachments::ReadCut) it then says that only the listed attachments were
  // saved. Answers the files written.
  static int SaveAllAttachments(TMdoItem* Item);
  // What the attachment list says of a message the store read only in part: "This message is
  // larger than 64 MiB: attachments after its first 64 MiB are not listed."
  static std::string ReadCutNotice();
  // Asks and deletes every attachment of the item from its store; false when declined or
  // when the item has none.
  static bool DeleteAllAttachments(TMdoItem* Item);

  // At shut-down: deletes the recorded temporary files the user did not change. A file still
  // as it was written is deleted (recorded again when that fails while it exists); a changed
  // one stays and is forgotten; a recorded path that is not a regular file directly inside
  // the private temporary folder is forgotten and left alone. Never throws.
  static void DeleteTempFiles();
  // The record of one temporary file: its path and the modification time it was written
  // with; and back (false for a record of another form).
  static std::string TempFileRecord(const std::string& Path, int64_t WrittenNs);
  static bool ParseTempFileRecord(const std::string& Record, std::string& Path, int64_t& WrittenNs);
};

// The words of a save, an opening or a deletion refused because the message shown is gone or
// another one is under its entry id.
extern const char* const rsMdvMessageGone;        // "The message was moved or deleted by another program."
extern const char* const rsMdvNothingSaved;       // "Nothing was saved."
extern const char* const rsMdvNothingMoreSaved;   // "Nothing more was saved." (some attachments were)
extern const char* const rsMdvNothingOpened;      // "Nothing was opened."
extern const char* const rsMdvNothingDeleted;     // "Its attachments were not deleted."

// Runs a command of the attachment menu or forms; an error goes to the program's exception
// handler, so the command's click returns normally.
void MdvRunGuarded(const std::function<void()>& Action);

// The dialog service's save dialog (TLumDialogService::SaveFileDlg) for a file the pane writes:
// a chosen file that exists is replaced only when the user says so ("<name> already exists,
// overwrite?", Yes or No); No shows the dialog again at that name. None when cancelled.
std::optional<std::string> MdvSaveFileDlg(TLumOpenFileRequest Request);
