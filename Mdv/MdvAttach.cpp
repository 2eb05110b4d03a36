#include "Mdv/MdvAttach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumText.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtils.h"
#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoItem.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/PlatFolders.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUserKeys.h"
#include "Zu/ZuUtils.h"

const char* const rsMdvMessageGone = "The message was moved or deleted by another program.";
const char* const rsMdvNothingSaved = "Nothing was saved.";
const char* const rsMdvNothingMoreSaved = "Nothing more was saved.";
const char* const rsMdvNothingOpened = "Nothing was opened.";
const char* const rsMdvNothingDeleted = "Its attachments were not deleted.";

namespace {

TMdvAttach::TfSecurityQuery GSecurityQuery;

// Writes the attachment's data to an open descriptor; false with Error set on a failure. A
// read that fails is a failure, never the end of the data: a copy is whole or none.
bool CopyData(const std::shared_ptr<IStream>& Stream, int Fd, std::string& Error) {
  if (!Stream) {
    Error = "The attachment has no data.";
    return false;
  }
  uint64_t Position = 0;
  Stream->Seek(0, 0, Position);
  char Buffer[65536];
  for (;;) {
    ULONG Done = 0;
    if (FAILED(Stream->Read(Buffer, sizeof Buffer, Done))) {
      Error = "The attachment could not be read to its end.";
      return false;
    }
    if (Done == 0) break;
    const char* P = Buffer;
    while (Done > 0) {
      const ssize_t W = ::write(Fd, P, Done);
      if (W < 0) {
        if (errno == EINTR) continue;
        Error = std::strerror(errno);
        return false;
      }
      P += W;
      Done -= static_cast<ULONG>(W);
    }
  }
  return true;
}

// What a failed save wrote is part of the attachment: it is not left to pass for all of it.
// The file at Path is removed when it is the regular file written (Fd, when not -1); anything
// else there (a device, a link to a file elsewhere) is left, a regular file written through a
// link emptied.
void DropPartialCopy(const std::string& Path, int Fd) {
  struct stat Written {}, AtPath {};
  const bool bWritten = Fd >= 0 && ::fstat(Fd, &Written) == 0 && S_ISREG(Written.st_mode);
  if (::lstat(Path.c_str(), &AtPath) == 0 && S_ISREG(AtPath.st_mode) &&
      (Fd < 0 || (bWritten && AtPath.st_dev == Written.st_dev && AtPath.st_ino == Written.st_ino))) {
    ::unlink(Path.c_str());
    return;
  }
  if (bWritten && ::ftruncate(Fd, 0) != 0) {
    // Nothing more can be done: the error that is raised says the save failed.
  }
}

int64_t ModifiedNs(const struct stat& St) {
  return static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000LL + St.st_mtim.tv_nsec;
}

// The folder a save proposes: the one last saved to while it is still a folder, else the
// documents folder, else the home folder, so that the picker never proposes one that is gone.
std::string SaveAsFolder() {
  std::string Last;
  try {
    Last = TZuConfiguration::Instance().UIStateSaveAsPath().AsString();
  } catch (...) {
  }
  std::error_code Ec;
  for (const std::string& Folder : {Last, TPlatFolders::Documents()})
    if (!Folder.empty() && std::filesystem::is_directory(Folder, Ec)) return Folder;
  return TPlatFolders::Home() + "/";
}

void RememberSaveAsFolder(const std::string& Folder) {
  if (Folder.empty()) return;
  try {
    TZuConfiguration::Instance().UIStateSaveAsPath().SetAsString(Folder);
    TZuConfiguration::Instance().Write();
  } catch (...) {
  }
}

}  // namespace

void TMdvAttach::SetSecurityQuery(TfSecurityQuery Query) { GSecurityQuery = std::move(Query); }

void TMdvAttach::ConfirmShownMessage(TMdoItem& Item, const std::string& Outcome, TteMdoReadFlags Flags) {
  if (!Item.ReopenIfUnchanged(Flags)) throw ELumMessage(std::string(rsMdvMessageGone) + " " + Outcome);
}

std::string TMdvAttach::NameOf(TMdoAttachment* Attachment) {
  std::u16string N = Attachment->GetFilename();
  if (N.empty()) N = Attachment->GetName();
  return LumHarmlessName(TPlatMapiValue::ToUtf8(N));
}

std::string TMdvAttach::DisplayNameOf(TMdoAttachment* Attachment) {
  return LumHarmlessName(TPlatMapiValue::ToUtf8(Attachment->GetName()));
}

std::string TMdvAttach::Extension(const std::string& FileName) { return LumFileNameExtension(FileName); }

TeCltAttachSecurity TMdvAttach::SecurityOf(const std::string& FileName) {
  const std::string E = Extension(FileName);
  TeCltAttachSecurity Level;
  if (GSecurityQuery) {
    Level = GSecurityQuery(E);
  } else {
    CreateOutlookConfig();
    OutlookConfig->LoadAttachSecurity();
    Level = OutlookConfig->GetAttachSecurity(E);
  }
  // The configuration's lists name the types that harm another system; a type that runs a
  // program here (a desktop entry, a shell script) is only saved, as a link to it is refused.
  if (Level == cltAttachSafe && TLumUrl::IsUnsafeFileName(FileName)) return cltAttachLevel2;
  return Level;
}

bool TMdvAttach::HasDesktopHandler(const std::string& FileName) {
  const TLumUrlServices S = TLumUrl::Services();
  return S.AssociatedCommand && !S.AssociatedCommand(FileName, FileName).empty();
}

std::string TMdvAttach::OpenAttachment(TMdoAttachment* Attachment) {
  if (!Attachment) return {};
  const std::string Name = NameOf(Attachment);
  if (TPlatMapiValue::ToUtf16(Name).size() > 260) return {};
  // Whatever asked for it, a type that may harm the computer is never handed to the desktop:
  // the same attachment can still be saved.
  if (SecurityOf(Name) != cltAttachSafe) {
    std::string Why;
    if (!TLumUrl::IsUnsafeFileName(Name, &Why)) Why = "files of this type may harm the computer";
    throw ELumMessage(Format("The attachment \"%s\" was not opened: %s. It can still be saved to disk.", {Name, Why}));
  }
  // Without a program for the type there is nothing to open it with: saving is what is left.
  if (!HasDesktopHandler(Name)) {
    SaveAttachment(Attachment);
    return {};
  }
  // A menu or a prompt stood between the message shown and this.
  ConfirmShownMessage(*Attachment->FItem, rsMdvNothingOpened);
  // The name is made and created by us alone (exclusive, 0600): the data goes into exactly
  // that file, never into another file of that path.
  std::string Path;
  try {
    Path = GetSpecificTempFileName(Name, false);
  } catch (const std::exception& E) {
    throw ELumMessage(std::string("The attachment cannot be opened: ") + E.what());
  }
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  std::string Error;
  bool Ok = Fd >= 0;
  if (!Ok) Error = std::strerror(errno);
  struct stat St {};
  if (Ok) {
    try {
      Ok = CopyData(Attachment->OpenAttachedStream(), Fd, Error) && ::fstat(Fd, &St) == 0;
    } catch (const std::exception& E) {
      Ok = false;
      Error = E.what();
    }
    if (::close(Fd) != 0 && Ok) {
      Ok = false;
      Error = std::strerror(errno);
    }
  }
  Attachment->ReleaseMapiInterfaces();
  if (!Ok) {
    ::unlink(Path.c_str());
    throw ELumMessage("The attachment cannot be opened: " + Error);
  }
  TZuUserKeys::Instance().AddTempFile(TempFileRecord(Path, ModifiedNs(St)));
  const TLumUrlServices S = TLumUrl::Services();
  const std::vector<std::string> Argv = S.AssociatedCommand(Path, Path);
  std::string StartError;
  if (Argv.empty() || !S.StartProgram || S.StartProgram(Argv, &StartError) < 0)
    throw ELumMessage("The attachment cannot be opened: " + (StartError.empty() ? std::string("no program") : StartError));
  return Path;
}

void TMdvAttach::SaveAttachmentTo(TMdoAttachment* Attachment, const std::string& Path) {
  // The data first: an attachment that cannot be served (one the store cannot read whole) leaves
  // the target as it was.
  std::shared_ptr<IStream> Stream;
  try {
    Stream = Attachment->OpenAttachedStream();
  } catch (...) {
    Attachment->ReleaseMapiInterfaces();
    throw;
  }
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    const std::string Error = std::strerror(errno);
    Attachment->ReleaseMapiInterfaces();
    throw ELumMessage(Error);
  }
  std::string Error;
  bool Ok = false;
  try {
    Ok = CopyData(Stream, Fd, Error);
  } catch (const std::exception& E) {
    Error = E.what();
  }
  if (!Ok) DropPartialCopy(Path, Fd);
  if (::close(Fd) != 0 && Ok) {
    Ok = false;
    Error = std::strerror(errno);
    DropPartialCopy(Path, -1);
  }
  Stream.reset();
  Attachment->ReleaseMapiInterfaces();
  if (!Ok) throw ELumMessage(Error);
}

std::optional<std::string> TMdvAttach::AskSaveTarget(const std::string& FileName) {
  const std::string Name = FileNameFix(LumHarmlessName(std::filesystem::path(FileName).filename().string()));
  TLumOpenFileRequest Request;
  Request.Title = "Save Attachment";
  Request.InitialDir = SaveAsFolder();
  Request.FileName = Name;
  Request.Filter = "All files|*";
  std::optional<std::string> Path = MdvSaveFileDlg(Request);
  if (!Path) return std::nullopt;
  RememberSaveAsFolder(std::filesystem::path(*Path).parent_path().string() + "/");
  return Path;
}

bool TMdvAttach::SaveAttachment(TMdoAttachment* Attachment) {
  if (!Attachment) return false;
  std::optional<std::string> Path = AskSaveTarget(NameOf(Attachment));
  if (!Path) {
    Attachment->ReleaseMapiInterfaces();
    return false;
  }
  // The save dialog ran the event loop: the message may be gone or another one meanwhile.
  ConfirmShownMessage(*Attachment->FItem, rsMdvNothingSaved);
  SaveAttachmentTo(Attachment, *Path);
  return true;
}

int TMdvAttach::SaveAllAttachments(TMdoItem* Item) {
  if (!Item) return 0;
  std::string Folder = SaveAsFolder();
  if (!DirectorySelect("Save all attachments", "", Folder, {sdNewFolder, sdShowEdit, sdNewUI}) ||
      Folder.empty())
    return 0;
  RememberSaveAsFolder(Folder);
  // Each question (the folder, a file to replace) ran the event loop: what is written is the
  // message shown, checked again after every question.
  ConfirmShownMessage(*Item, rsMdvNothingSaved);
  int Written = 0;
  enum { askEach, yesToAll, noToAll } ToAll = askEach;
  for (auto& A : Item->GetAttachments().FAttachmentList) {
    if (A->FAttachmentType != mdoAttachmentExternal) continue;
    const std::string Name = FileNameFix(NameOf(A.get()));
    const std::string Target = (std::filesystem::path(Folder) / Name).string();
    std::error_code Ec;
    if (std::filesystem::exists(Target, Ec)) {
      if (ToAll == noToAll) continue;
      if (ToAll == askEach) {
        const TModalResult R = TLumDialogService::MessageDlg(
            Name + " already exists, overwrite?", mtConfirmation,
            TMsgDlgButtons{mbYes, mbNo, mbCancel, mbNoToAll, mbYesToAll});
        if (R == mrCancel) {
          A->ReleaseMapiInterfaces();
          return Written;
        }
        if (R == mrNo) continue;
        if (R == mrNoToAll) {
          ToAll = noToAll;
          continue;
        }
        if (R == mrYesToAll) ToAll = yesToAll;
        else if (R != mrYes) continue;
        ConfirmShownMessage(*Item, Written == 0 ? rsMdvNothingSaved : rsMdvNothingMoreSaved);
      }
    }
    SaveAttachmentTo(A.get(), Target);
    ++Written;
  }
  if (Item->GetAttachments().ReadCut())
    TLumDialogService::MessageDlg("Only the listed attachments were saved. " + ReadCutNotice(), mtInformation,
                                  TMsgDlgButtons{mbOK});
  return Written;
}

std::string TMdvAttach::ReadCutNotice() {
  const std::string Bound = TPlatMaildirMessage::MaxMessageBytesText();
  return "This message is larger than " + Bound + ": attachments after its first " + Bound + " are not listed.";
}

bool TMdvAttach::DeleteAllAttachments(TMdoItem* Item) {
  if (!Item) return false;
  TMdoAttachments& List = Item->GetAttachments();
  if (List.GetCount() == 0) return false;
  const std::string Question = List.GetCount() == 1 ? "Delete attachment?" : "Delete all attachments?";
  if (TLumDialogService::MessageDlg(Question, mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}) != mrOk) return false;
  // The numbers deleted are those of the version shown, opened for the change.
  ConfirmShownMessage(*Item, rsMdvNothingDeleted, MdoReadFlag(mdoModify));
  List.DeleteAttachments();
  return true;
}

std::string TMdvAttach::TempFileRecord(const std::string& Path, int64_t WrittenNs) {
  return std::to_string(WrittenNs) + "|" + Path;
}

bool TMdvAttach::ParseTempFileRecord(const std::string& Record, std::string& Path, int64_t& WrittenNs) {
  const size_t Bar = Record.find('|');
  if (Bar == std::string::npos || Bar == 0 || Bar + 1 >= Record.size()) return false;
  for (size_t I = 0; I < Bar; ++I)
    if (!std::isdigit(static_cast<unsigned char>(Record[I]))) return false;
  try {
    WrittenNs = std::stoll(Record.substr(0, Bar));
  } catch (...) {
    return false;
  }
  Path = Record.substr(Bar + 1);
  return true;
}

void TMdvAttach::DeleteTempFiles() {
  try {
    TZuUserKeys& Keys = TZuUserKeys::Instance();
    const int32_t Count = Keys.GetNumberOfTempFiles();
    std::error_code Ec;
    const std::filesystem::path Private = std::filesystem::canonical(TPlatFolders::PrivateTempFolder(), Ec);
    std::vector<std::string> Again;
    std::string Record = Keys.GetFirstTempFile();
    for (int32_t I = 0; I < Count && !Record.empty(); ++I, Record = Keys.GetNextTempFile()) {
      std::string Path;
      int64_t WrittenNs = 0;
      if (Private.empty() || !ParseTempFileRecord(Record, Path, WrittenNs)) continue;
      // Only a regular file directly inside our own folder is ours to delete: a path that
      // points elsewhere (or through a link) is forgotten and left alone.
      const std::filesystem::path P(Path);
      struct stat St {};
      if (::lstat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) continue;
      const std::filesystem::path Parent = std::filesystem::canonical(P.parent_path(), Ec);
      if (Ec || Parent != Private || P.filename().empty()) continue;
      if (ModifiedNs(St) > WrittenNs) continue;  // changed by the user: kept
      if (::unlink(Path.c_str()) != 0 && ::lstat(Path.c_str(), &St) == 0) Again.push_back(Record);
    }
    for (const std::string& R : Again) Keys.AddTempFile(R);
  } catch (...) {
    // Shut-down goes on whatever a file does.
  }
}

std::optional<std::string> MdvSaveFileDlg(TLumOpenFileRequest Request) {
  for (;;) {
    std::optional<std::string> Path = TLumDialogService::SaveFileDlg(Request);
    if (!Path || Path->empty()) return std::nullopt;
    std::error_code Ec;
    if (!std::filesystem::exists(*Path, Ec)) return Path;
    const std::filesystem::path Chosen(*Path);
    if (TLumDialogService::MessageDlg(Chosen.filename().string() + " already exists, overwrite?",
                                      mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) == mrYes)
      return Path;
    Request.InitialDir = Chosen.parent_path().string();
    Request.FileName = Chosen.filename().string();
  }
}

void MdvRunGuarded(const std::function<void()>& Action) {
  try {
    Action();
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
}
