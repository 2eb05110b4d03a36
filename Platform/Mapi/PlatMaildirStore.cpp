#include "Platform/Mapi/PlatMaildirStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "Platform/Mapi/PlatMaildirFolderWrite.h"
#include "Platform/Mapi/PlatMaildirMessage.h"
#include "Platform/Mapi/PlatMaildirNotify.h"
#include "Platform/Mapi/PlatMaildirWrite.h"
#include "Platform/Mapi/PlatMapiAskedAt.h"
#include "Platform/Mapi/PlatMapiFaultPlan.h"
#include "Platform/Mapi/PlatMapiTable.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "Platform/Mapi/PlatMapiWorkers.h"
#include "Platform/Mapi/PlatVCard.h"
#include "Platform/PlatText.h"

// ---- log and settings --------------------------------------------------------------------

namespace {
std::mutex GLogMutex;
std::function<void(const std::string&)> GLogHandler;
std::function<void(const std::string&)> GWarningHandler;
// Hashes of the lines reported to the current handler.
std::unordered_set<size_t> GLogReported;
std::atomic<int> GParseThreads{0};

// The program's own property set: the IPM subtree answers its "StoreGuid" with the store's
// GUID, so the store keeps one GUID however often the program asks.
const GUID C_KepNamedPropGuid{0x6F562571, 0x7A03, 0x11D4, {0x81, 0x62, 0x00, 0x50, 0x04, 0x87, 0xB7, 0xE9}};
// MAPI's one-off provider UID.
const char C_OneOffUid[16] = {'\x81', '\x2B', '\x1F', '\xA4', '\xBE', '\xA3', '\x10', '\x19',
                              '\x9D', '\x6E', '\x00', '\xDD', '\x01', '\x0F', '\x54', '\x02'};
// The PST provider's UID: a Maildir store is a personal store to the program.
const char C_PstProviderUid[16] = {'\x4E', '\x49', '\x54', '\x41', '\xF9', '\xBF', '\xB8', '\x01',
                                   '\x00', '\xAA', '\x00', '\x37', '\xD9', '\x6E', '\x00', '\x00'};
}  // namespace

// Logged once per read of a message whose address headers had to be bounded.
constexpr char C_AddressesBoundedLog[] =
    "Address headers nested too deeply or too long were read flattened: ";

void PlatMapiSetLogHandler(std::function<void(const std::string&)> Handler) {
  std::lock_guard Lock(GLogMutex);
  GLogHandler = std::move(Handler);
  GLogReported.clear();
}

void PlatMapiLog(const std::string& Line) {
  std::lock_guard Lock(GLogMutex);
  if (!GLogReported.insert(std::hash<std::string>()(Line)).second) return;
  if (GLogHandler) GLogHandler(Line);
  else std::cerr << "Maildir: " << Line << "\n";
}

void PlatMapiSetWarningHandler(std::function<void(const std::string&)> Handler) {
  std::lock_guard Lock(GLogMutex);
  GWarningHandler = std::move(Handler);
}

void PlatMapiWarn(const std::string& Text) {
  PlatMapiLog(Text);
  std::lock_guard Lock(GLogMutex);
  if (GWarningHandler) GWarningHandler(Text);
}

void PlatMapiSetParseThreads(int Count) { GParseThreads = Count < 1 ? 1 : Count; }

int PlatMapiParseThreads() {
  int N = GParseThreads.load();
  if (N > 0) return N;
  unsigned Hw = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(Hw, 1u, 4u));
}

// ---- entry ids ---------------------------------------------------------------------------

const std::string& TPlatMapiEntryId::ProviderUid() {
  // A fixed UID of this provider ("KepFind Maildir!").
  static const std::string Uid("KepFind Maildir!", 16);
  return Uid;
}

namespace {
std::string Head(char Kind) { return std::string(4, '\0') + TPlatMapiEntryId::ProviderUid() + Kind; }
}  // namespace

std::string TPlatMapiEntryId::Store(const GUID& G) { return Head(eiStore) + G.Bytes(); }
std::string TPlatMapiEntryId::Folder(const GUID& S, const GUID& F) { return Head(eiFolder) + S.Bytes() + F.Bytes(); }
std::string TPlatMapiEntryId::Message(const GUID& S, const std::string& Key) { return Head(eiMessage) + S.Bytes() + Key; }
std::string TPlatMapiEntryId::Address(const std::string& Key) { return Head(eiAddress) + Key; }

bool TPlatMapiEntryId::Parse(const std::string& Id, char& Kind, GUID& StoreGuid, std::string& Rest) {
  if (Id.size() < 21 || Id.compare(0, 4, std::string(4, '\0')) != 0 || Id.compare(4, 16, ProviderUid()) != 0)
    return false;
  Kind = Id[20];
  if (Kind == eiAddress) {
    Rest = Id.substr(21);
    return true;
  }
  if (Id.size() < 37) return false;
  StoreGuid = GUID::FromBytes(Id.substr(21, 16));
  Rest = Id.substr(37);
  switch (Kind) {
    case eiStore: return Rest.empty();
    case eiFolder: return Rest.size() == 16;
    case eiMessage: return !Rest.empty();
    default: return false;
  }
}

std::string TPlatMapiEntryId::OneOff(const std::string& Name, const std::string& Address) {
  std::string Id(4, '\0');
  Id.append(C_OneOffUid, 16);
  Id += std::string("\0\0", 2);      // version
  Id += std::string("\x00\x90", 2);  // MAPI_UNICODE | MAPI_SEND_NO_RICH_INFO, big-endian as MAPI writes it
  // Each text in UTF-16LE with its NUL, written in place (every recipient and sender of every
  // message read makes one).
  auto Put = [&](const std::string& S) {
    const std::u16string Wide = TPlatMapiValue::ToUtf16(S);
    size_t At = Id.size();
    Id.resize(At + 2 * (Wide.size() + 1));
    for (char16_t C : Wide) {
      Id[At++] = static_cast<char>(C & 0xFF);
      Id[At++] = static_cast<char>(C >> 8);
    }
    Id[At] = Id[At + 1] = '\0';
  };
  Id.reserve(Id.size() + 2 * (Name.size() + Address.size() + 7));
  Put(Name);
  Put("SMTP");
  Put(Address);
  return Id;
}

bool TPlatMapiEntryId::ParseOneOff(const std::string& Id, std::string& Name, std::string& AddrType, std::string& Address) {
  if (Id.size() <= 24 || Id.compare(4, 16, std::string(C_OneOffUid, 16)) != 0) return false;
  bool Unicode = (static_cast<uint8_t>(Id[23]) & 0x80) != 0;
  size_t Pos = 24;
  auto Take = [&](std::string& Out) {
    if (Unicode) {
      std::u16string W;
      while (Pos + 1 < Id.size()) {
        char16_t C = static_cast<char16_t>(static_cast<uint8_t>(Id[Pos]) | static_cast<uint8_t>(Id[Pos + 1]) << 8);
        Pos += 2;
        if (!C) break;
        W.push_back(C);
      }
      Out = TPlatMapiValue::ToUtf8(W);
    } else {
      size_t End = Id.find('\0', Pos);
      if (End == std::string::npos) End = Id.size();
      Out = Id.substr(Pos, End - Pos);
      Pos = End + 1;
    }
  };
  Take(Name);
  Take(AddrType);
  Take(Address);
  return true;
}

// ---- folder names ------------------------------------------------------------------------

namespace {
const char C_B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
}

bool TPlatMaildirNames::Encode(const std::string& Name, std::string& Out) {
  Out.clear();
  if (Name.empty() || Name == "." || Name == "..") return false;
  for (unsigned char C : Name)
    if (C < 0x20 || C == 0x7F || C == '/') return false;
  std::u16string W = TPlatMapiValue::ToUtf16(Name);
  size_t I = 0;
  while (I < W.size()) {
    char16_t C = W[I];
    if (C >= 0x20 && C <= 0x7E && C != '.' && C != '&') {
      Out.push_back(static_cast<char>(C));
      ++I;
      continue;
    }
    if (C == '&') {
      Out += "&-";
      ++I;
      continue;
    }
    // A run of characters to encode, as modified base64 of their UTF-16.
    std::string Bytes;
    while (I < W.size() && !(W[I] >= 0x20 && W[I] <= 0x7E && W[I] != '.') ) {
      if (W[I] == '&') break;
      Bytes.push_back(static_cast<char>(W[I] >> 8));
      Bytes.push_back(static_cast<char>(W[I] & 0xFF));
      ++I;
    }
    if (Bytes.empty()) {
      // A "." (printable but encoded) run.
      while (I < W.size() && W[I] == '.') {
        Bytes.push_back(0);
        Bytes.push_back('.');
        ++I;
      }
    }
    Out.push_back('&');
    uint32_t Acc = 0;
    int Bits = 0;
    for (unsigned char B : Bytes) {
      Acc = (Acc << 8) | B;
      Bits += 8;
      while (Bits >= 6) {
        Bits -= 6;
        Out.push_back(C_B64[(Acc >> Bits) & 0x3F]);
      }
    }
    if (Bits > 0) Out.push_back(C_B64[(Acc << (6 - Bits)) & 0x3F]);
    Out.push_back('-');
  }
  return true;
}

bool TPlatMaildirNames::TryDecode(const std::string& S, std::string& Name) {
  std::u16string Out;
  size_t I = 0;
  while (I < S.size()) {
    const unsigned char C = static_cast<unsigned char>(S[I]);
    if (C != '&') {
      // Modified UTF-7 writes printable ASCII as itself and nothing else.
      if (C < 0x20 || C > 0x7E) return false;
      Out.push_back(C);
      ++I;
      continue;
    }
    size_t End = S.find('-', I + 1);
    if (End == std::string::npos) return false;  // a run cut short
    if (End == I + 1) {
      Out.push_back('&');
      I = End + 1;
      continue;
    }
    uint32_t Acc = 0;
    int Bits = 0;
    std::u16string Run;
    uint32_t Unit = 0;
    int UnitBytes = 0;
    for (size_t K = I + 1; K < End; ++K) {
      const char* P = S[K] ? std::strchr(C_B64, S[K]) : nullptr;
      if (!P) return false;
      Acc = (Acc << 6) | static_cast<uint32_t>(P - C_B64);
      Bits += 6;
      if (Bits >= 8) {
        Bits -= 8;
        Unit = (Unit << 8) | ((Acc >> Bits) & 0xFF);
        if (++UnitBytes == 2) {
          Run.push_back(static_cast<char16_t>(Unit));
          Unit = 0;
          UnitBytes = 0;
        }
      }
    }
    // A run ends on a whole UTF-16 unit, with only zero bits (fewer than six) after it.
    if (UnitBytes != 0 || Bits >= 6 || (Acc & ((1u << Bits) - 1)) != 0) return false;
    for (size_t K = 0; K < Run.size(); ++K) {
      const char16_t U = Run[K];
      if (U >= 0xD800 && U <= 0xDBFF) {
        if (K + 1 >= Run.size() || Run[K + 1] < 0xDC00 || Run[K + 1] > 0xDFFF) return false;
        Out.push_back(U);
        Out.push_back(Run[++K]);
        continue;
      }
      if ((U >= 0xDC00 && U <= 0xDFFF) || U < 0x20 || U == 0x7F || U == '/') return false;
      Out.push_back(U);
    }
    I = End + 1;
  }
  Name = TPlatMapiValue::ToUtf8(Out);
  return true;
}

std::string TPlatMaildirNames::Decode(const std::string& S) {
  std::string Name;
  if (TryDecode(S, Name)) return Name;
  // The raw name, but each byte of it that is not part of valid UTF-8 as U+FFFD: the name
  // reaches the catalog and the screen, which take UTF-8 only. The folder keeps its raw
  // directory name (Dir), so it is still found, listed and written by it.
  return TPlatMapiValue::ToUtf8(TPlatMapiValue::ToUtf16(S));
}

// ---- store data --------------------------------------------------------------------------

namespace {

std::string Lower(std::string S) {
  for (auto& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return S;
}

int64_t StampOf(const struct stat& St) {
  return static_cast<int64_t>(St.st_mtim.tv_sec) * 1000000000LL + St.st_mtim.tv_nsec;
}

// A file's (or directory's) last change as a file time: the later of its modification and status
// change times (a flag change renames a message file, which keeps its modification time but sets
// its status change time).
int64_t LastChangeOf(const struct stat& St) {
  return std::max(FileTimeFromUnix(St.st_mtim.tv_sec, St.st_mtim.tv_nsec),
                  FileTimeFromUnix(St.st_ctim.tv_sec, St.st_ctim.tv_nsec));
}

// Which messages of the folder at Dir may pass Restriction, told by the directory each file is
// in, for a restriction on the last modification time at or after T (alone or in an AND):
// every file added to a Maildir directory, moved into it or renamed in it (a flag change) sets
// that directory's times, and a message file is never rewritten in place, so no file of a
// directory that last changed well before T (see C_WriteMargin) was changed at T or later. Returns whether the files of
// cur/ and of new/ may pass; both true when it cannot tell (another restriction, a directory
// that cannot be read).
struct TSubdirsMayPass {
  bool Cur = true, New = true;
};
TSubdirsMayPass SubdirsChangedSince(const std::string& Dir, const SRestriction& Restriction) {
  TSubdirsMayPass Out;
  if (Restriction.rt == RES_AND) {
    for (const SRestriction& Part : Restriction.lpRes) {
      const TSubdirsMayPass P = SubdirsChangedSince(Dir, Part);
      Out.Cur = Out.Cur && P.Cur;
      Out.New = Out.New && P.New;
    }
    return Out;
  }
  if (Restriction.rt != RES_PROPERTY || PROP_ID(Restriction.ulPropTag) != 0x3008 ||
      PROP_TYPE(Restriction.lpProp.ulPropTag) != PT_SYSTIME ||
      (Restriction.relop != RELOP_GE && Restriction.relop != RELOP_GT))
    return Out;
  // A file written where it was made (not moved in from tmp/) changes after its directory
  // did: a clock tick later at least, more while its writer writes. A directory that changed
  // within this margin before T may still hold such a file, so its files are looked at.
  constexpr int64_t C_WriteMargin = 2LL * 10000000;  // 2 s in file time
  auto ChangedSince = [&](const char* Sub) {
    struct stat St {};
    if (::stat((Dir + Sub).c_str(), &St) != 0) return true;
    // The directory's last change, read as a message's is.
    return LastChangeOf(St) >= Restriction.lpProp.li - C_WriteMargin;
  };
  Out.Cur = ChangedSince("/cur");
  Out.New = ChangedSince("/new");
  return Out;
}

// A fingerprint of a folder's cur/ and new/ directories: it changes whenever a file is added,
// removed or renamed in either.
int64_t DirStamp(const std::string& Dir) {
  struct stat A {}, B {};
  uint64_t S = 0;
  if (::stat((Dir + "/cur").c_str(), &A) == 0) S ^= static_cast<uint64_t>(StampOf(A)) * 31u + A.st_ino;
  if (::stat((Dir + "/new").c_str(), &B) == 0) S ^= static_cast<uint64_t>(StampOf(B)) * 17u + B.st_ino + 1u;
  return static_cast<int64_t>(S & 0x7FFFFFFFFFFFFFFFull);
}

// A directory's birth time (ns), 0 where the file system keeps none.
int64_t BirthOf(const std::string& Path) {
  struct statx Sx {};
  if (::statx(AT_FDCWD, Path.c_str(), 0, STATX_BTIME, &Sx) != 0 || !(Sx.stx_mask & STATX_BTIME)) return 0;
  return static_cast<int64_t>(Sx.stx_btime.tv_sec) * 1000000000LL + Sx.stx_btime.tv_nsec;
}

// What changes in a directory when a subdirectory is made in it: its time stamp, and (the
// stamp may be too coarse to move) its link count.
int64_t SubdirStamp(const struct stat& St) {
  return StampOf(St) ^ (static_cast<int64_t>(St.st_nlink) << 48) ^ static_cast<int64_t>(St.st_ino);
}

bool IsDir(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// The errno that the fault plan's rule on Kind:Name, call "open", stands for (0: none).
// Tests run as root, who reads a file of mode 000: "File:<file name>" and
// "Directory:<directory below the root>" rules stand in for what another user may not read.
int FaultErrno(const char* Kind, const std::string& Name) {
  HRESULT Hr = TPlatMapiFaultPlan::Instance().Check(Kind, Name, "open");
  if (SUCCEEDED(Hr)) return 0;
  return Hr == E_ACCESSDENIED ? EACCES : EIO;
}

// Why a message file cannot be opened for reading (0: it can). Asked of the file system with
// the process's effective ids, as an open would be, and of the file's status: only a regular
// file is read (TPlatMaildirMessage::OpenFile).
int FileOpenError(const std::string& Path, const std::string& FileName) {
  if (int E = FaultErrno("File", FileName)) return E;
  return TPlatMaildirMessage::ReadError(Path);
}

struct TDirId {
  uint64_t Dev = 0, Ino = 0;
  bool operator<(const TDirId& O) const { return Dev != O.Dev ? Dev < O.Dev : Ino < O.Ino; }
};

// The time stamp at the start of a unique name ("1700000000.M1P2.host"), -1 when none.
int64_t UniqueStamp(std::string_view Unique) {
  int64_t V = 0;
  size_t I = 0;
  for (; I < Unique.size() && I < 12 && Unique[I] >= '0' && Unique[I] <= '9'; ++I) V = V * 10 + (Unique[I] - '0');
  return I == 0 ? -1 : V;
}

const char* const C_SentNames[] = {"Sent", "Sent Items", "Sent Messages"};
const char* const C_DraftsNames[] = {"Drafts"};
const char* const C_TrashNames[] = {"Trash", "Deleted Items", "Deleted Messages"};
const char* const C_JunkNames[] = {"Junk", "Spam"};
const char* const C_OutboxNames[] = {"Outbox"};
const char* const C_ContactsNames[] = {"Contacts"};

}  // namespace

TPlatMaildirStoreData::TPlatMaildirStoreData(const TPlatMapiProfile& Profile, const TPlatMapiProfileStore& Config)
    : FConfig(Config),
      FRoot(Config.Path),
      FEntryId(TPlatMapiEntryId::Store(Config.Guid)),
      FProfileName(Profile.FName),
      FDb(Profile.SideDatabaseFile(Config)) {
  while (FRoot.size() > 1 && FRoot.back() == '/') FRoot.pop_back();
  for (const auto& A : Profile.FIdentityAddresses) FIdentityAddresses.push_back(Lower(A));
  for (const auto& A : Profile.FAccounts) {
    if (!A.EMail.empty()) FIdentityAddresses.push_back(Lower(A.EMail));
    if (!A.ReplyEMail.empty()) FIdentityAddresses.push_back(Lower(A.ReplyEMail));
  }
}

HRESULT TPlatMaildirStoreData::Open(std::string& Error) {
  if (!IsDir(FRoot)) {
    Error = "The Maildir folder " + FRoot + " does not exist";
    return MAPI_E_NOT_FOUND;
  }
  if (!FDb.Open(Error)) return E_FAIL;
  // Said once per store and run: every session opens the store anew.
  if (FDb.ReadOnly() && FDb.FirstReadOnlyOfRun()) {
    if (FDb.ReadOnlyFileHeld())
      PlatMapiWarn("The mail store \"" + FConfig.DisplayName + "\" is read as it stands: its data file \"" +
                   FDb.FileName() + "\" cannot be written (" + FDb.ReadOnlyReason() +
                   "). Its mail is listed and read, but categories and other properties set on its messages "
                   "cannot be changed until the file can be written and the program is started again.");
    else
      PlatMapiWarn("The mail store \"" + FConfig.DisplayName + "\" has no data file: \"" + FDb.FileName() +
                   "\" cannot be made (" + FDb.ReadOnlyReason() +
                   "). Its mail is listed and read, but categories and other properties set on its messages "
                   "cannot be kept until the file can be made and the program is started again.");
  }
  std::lock_guard Lock(FMutex);
  ScanFolders();
  return S_OK;
}

void TPlatMaildirStoreData::ScanFolders() {
  struct stat RootSt {};
  if (::stat(FRoot.c_str(), &RootSt) != 0) return;
  int64_t Stamp = StampOf(RootSt);
  if (Stamp == FRootStamp && !FFolders.empty()) {
    // Another program makes a folder in steps: ".X" (the root's stamp moves), then ".X/cur"
    // (only .X's does). A directory that was not yet a folder is watched until it is one.
    bool Moved = false;
    for (const auto& [Path, Was] : FPendingDirs) {
      struct stat St {};
      if (::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && SubdirStamp(St) != Was) {
        Moved = true;
        break;
      }
    }
    if (!Moved) return;
  }
  std::vector<std::pair<std::string, int64_t>> Pending;
  // A folder directory is a folder once its cur/ or new/ exists, or once it cannot be looked
  // into (its listing then says why). A symbolic link is followed, but a folder that is the
  // root or another folder again (".X -> .", ".Y -> .Work") is skipped: its messages would be
  // filed twice and every unique name of it would be shared. Real directories come first, so
  // that the link is the one skipped whatever the names.
  struct TCandidate {
    std::string Name;
    bool Link = false;
    std::vector<std::pair<TDirId, std::string>> Ids;  // the directory, its cur/ and its new/, with their paths
  };
  std::vector<TCandidate> Candidates;
  // Names of the root that were skipped: never listed, not even as a parent of other folders.
  std::set<std::string> Skipped;
  auto Report = [&](const std::string& Dir, const std::string& Why) {
    Skipped.insert(Dir);
    PlatMapiLog("The folder " + FRoot + "/" + Dir + " is skipped: " + Why);
  };
  if (DIR* D = ::opendir(FRoot.c_str())) {
    while (dirent* E = ::readdir(D)) {
      std::string N = E->d_name;
      if (N.size() < 2 || N[0] != '.' || N == "..") continue;
      std::string P = FRoot + "/" + N;
      struct stat Lst {}, St {};
      if (::lstat(P.c_str(), &Lst) != 0) continue;
      TCandidate C;
      C.Name = N;
      C.Link = S_ISLNK(Lst.st_mode);
      if (::stat(P.c_str(), &St) != 0) {
        // A link that leads nowhere, or round in a loop.
        if (C.Link) Report(N, std::string("its symbolic link cannot be followed: ") + std::strerror(errno));
        continue;
      }
      if (!S_ISDIR(St.st_mode)) continue;
      C.Ids.push_back({{static_cast<uint64_t>(St.st_dev), static_cast<uint64_t>(St.st_ino)}, P});
      bool Folder = FaultErrno("Directory", N) != 0;
      for (const char* Sub : {"/cur", "/new"}) {
        struct stat SubSt {};
        if (::stat((P + Sub).c_str(), &SubSt) == 0) {
          if (!S_ISDIR(SubSt.st_mode)) continue;
          Folder = true;
          C.Ids.push_back({{static_cast<uint64_t>(SubSt.st_dev), static_cast<uint64_t>(SubSt.st_ino)}, P + Sub});
        } else if (errno == EACCES || errno == EPERM) {
          Folder = true;
        }
      }
      if (Folder) Candidates.push_back(std::move(C));
      else Pending.emplace_back(P, SubdirStamp(St));
    }
    ::closedir(D);
  }
  std::sort(Candidates.begin(), Candidates.end(), [](const TCandidate& A, const TCandidate& B) {
    return A.Link != B.Link ? B.Link : A.Name < B.Name;
  });
  // Directory identities taken: the root's and its cur/ and new/, then each folder's.
  std::map<TDirId, std::string> Taken;
  Taken[{static_cast<uint64_t>(RootSt.st_dev), static_cast<uint64_t>(RootSt.st_ino)}] = FRoot;
  for (const char* Sub : {"/cur", "/new"}) {
    struct stat SubSt {};
    if (::stat((FRoot + Sub).c_str(), &SubSt) == 0)
      Taken[{static_cast<uint64_t>(SubSt.st_dev), static_cast<uint64_t>(SubSt.st_ino)}] = FRoot + Sub;
  }
  std::vector<std::string> Dirs;
  for (const TCandidate& C : Candidates) {
    const std::string* Again = nullptr;
    for (const auto& [Id, Path] : C.Ids)
      if (auto It = Taken.find(Id); It != Taken.end()) {
        Again = &It->second;
        break;
      }
    if (Again) {
      Report(C.Name, "it is " + *Again + " again" + (C.Link ? " (a symbolic link)" : ""));
      continue;
    }
    for (const auto& [Id, Path] : C.Ids) Taken.emplace(Id, Path);
    Dirs.push_back(C.Name);
  }
  // ".A.B" is B inside A, and A is a folder even where it has no directory of its own (IMAP
  // servers and synchronisation tools leave such trees): a parent that is missing is listed
  // for its subfolders, empty, so that ".Work.2025.Q4" and ".Work.2026.Q4" stay apart. Only
  // names whose last component is not empty are parents ("..X" and ".A..B" have none there).
  std::set<std::string> Missing;
  {
    const std::set<std::string> Real(Dirs.begin(), Dirs.end());
    for (const std::string& N : Dirs)
      for (size_t Cut = N.find('.', 1); Cut != std::string::npos; Cut = N.find('.', Cut + 1)) {
        if (N[Cut - 1] == '.') continue;
        std::string Parent = N.substr(0, Cut);
        if (!Real.count(Parent) && !Skipped.count(Parent)) Missing.insert(std::move(Parent));
      }
  }
  Dirs.insert(Dirs.end(), Missing.begin(), Missing.end());
  // A parent sorts before its subfolders.
  std::sort(Dirs.begin(), Dirs.end());
  std::vector<TPlatMapiSideDb::TFolderDir> Records;
  Records.push_back({"", static_cast<uint64_t>(RootSt.st_dev), static_cast<uint64_t>(RootSt.st_ino), BirthOf(FRoot)});
  for (const auto& N : Dirs) {
    // A missing parent is found again by its name alone (no inode): the side database then
    // gives its UUID to the directory that is made under that name later.
    if (Missing.count(N)) {
      Records.push_back({N, 0, 0, 0});
      continue;
    }
    struct stat St {};
    ::stat((FRoot + "/" + N).c_str(), &St);
    Records.push_back({N, static_cast<uint64_t>(St.st_dev), static_cast<uint64_t>(St.st_ino), BirthOf(FRoot + "/" + N)});
  }
  std::vector<GUID> Uuids = FDb.FolderUuids(Records);

  std::vector<TPlatMaildirFolder> F;
  TPlatMaildirFolder Subtree;
  Subtree.Name = FConfig.DisplayName;
  Subtree.Role = pmrSubtree;
  Subtree.EntryId = TPlatMapiEntryId::Folder(FConfig.Guid, Subtree.Uuid);
  F.push_back(Subtree);
  TPlatMaildirFolder Inbox;
  Inbox.Dir = "";
  Inbox.Name = "Inbox";
  Inbox.Uuid = Uuids[0];
  Inbox.Parent = 0;
  Inbox.Role = pmrInbox;
  F.push_back(Inbox);
  std::unordered_map<std::string, int> ByDir;
  for (size_t I = 0; I < Dirs.size(); ++I) {
    const std::string& N = Dirs[I];
    TPlatMaildirFolder Fo;
    Fo.Dir = N;
    Fo.Uuid = Uuids[I + 1];
    Fo.Missing = Missing.count(N) > 0;
    // ".A.B": B inside A (listed, missing or not); a name with empty components (".A..B")
    // goes under the nearest folder before them.
    size_t Dot = N.rfind('.');
    Fo.Name = TPlatMaildirNames::Decode(N.substr(Dot + 1));
    Fo.Parent = 0;
    for (size_t Cut = Dot; Cut > 0; Cut = N.rfind('.', Cut - 1)) {
      auto It = ByDir.find(N.substr(0, Cut));
      if (It != ByDir.end()) {
        Fo.Parent = It->second;
        break;
      }
    }
    ByDir[N] = static_cast<int>(F.size());
    F.push_back(std::move(Fo));
  }
  for (size_t I = 0; I < F.size(); ++I) {
    if (I > 0) F[I].EntryId = TPlatMapiEntryId::Folder(FConfig.Guid, F[I].Uuid);
    if (F[I].Parent >= 0) F[F[I].Parent].Children.push_back(static_cast<int>(I));
  }
  // Default folders: the profile's choices first, then the usual names among top-level folders.
  auto PathOf = [&](int I) {
    std::string P;
    for (; I > 0; I = F[I].Parent) P = P.empty() ? F[I].Name : F[I].Name + "/" + P;
    return P;
  };
  // A missing parent holds no mail of its own: it is never a default folder, whatever its name
  // (the default folder comes with the directory, when one is made).
  auto Assign = [&](TePlatMaildirRole Role, const std::string& Override, const char* const* Names, size_t Count) {
    if (!Override.empty()) {
      for (size_t I = 2; I < F.size(); ++I)
        if (F[I].Role == pmrNone && !F[I].Missing &&
            TPlatText::SameIgnoringCase(PathOf(static_cast<int>(I)), Override)) {
          F[I].Role = Role;
          return;
        }
    }
    for (size_t K = 0; K < Count; ++K)
      for (int I : F[0].Children)
        if (I >= 2 && F[I].Role == pmrNone && !F[I].Missing &&
            TPlatText::SameIgnoringCase(F[I].Name, Names[K])) {
          F[I].Role = Role;
          return;
        }
  };
  Assign(pmrSent, FConfig.SentFolder, C_SentNames, std::size(C_SentNames));
  Assign(pmrDrafts, FConfig.DraftsFolder, C_DraftsNames, std::size(C_DraftsNames));
  Assign(pmrTrash, FConfig.TrashFolder, C_TrashNames, std::size(C_TrashNames));
  Assign(pmrJunk, FConfig.JunkFolder, C_JunkNames, std::size(C_JunkNames));
  Assign(pmrOutbox, FConfig.OutboxFolder, C_OutboxNames, std::size(C_OutboxNames));
  Assign(pmrContacts, FConfig.ContactsFolder, C_ContactsNames, std::size(C_ContactsNames));
  FFolders = std::move(F);
  FFolderByDir.clear();
  FFolderByUuid.clear();
  FFolderByRole.assign(static_cast<size_t>(pmrContacts) + 1, -1);
  for (size_t I = 0; I < FFolders.size(); ++I) {
    const TPlatMaildirFolder& Fo = FFolders[I];
    if (Fo.Role != pmrSubtree) FFolderByDir.emplace(Fo.Dir, static_cast<int>(I));
    FFolderByUuid.emplace(Fo.Uuid.Bytes(), static_cast<int>(I));
    if (Fo.Role < FFolderByRole.size() && FFolderByRole[Fo.Role] < 0) FFolderByRole[Fo.Role] = static_cast<int>(I);
  }
  FSharedFolders.reset();
  ++FTreeReads;
  FRootStamp = Stamp;
  FPendingDirs = std::move(Pending);
  FHoldersValid = false;
  FIndexWhole = false;
}

std::vector<TPlatMaildirFolder> TPlatMaildirStoreData::Folders() {
  std::lock_guard Lock(FMutex);
  ScanFolders();
  return FFolders;
}

std::shared_ptr<const std::vector<TPlatMaildirFolder>> TPlatMaildirStoreData::SharedFolders() {
  std::lock_guard Lock(FMutex);
  ScanFolders();
  return SharedFoldersLocked();
}

std::shared_ptr<const std::vector<TPlatMaildirFolder>> TPlatMaildirStoreData::SharedFoldersLocked() {
  if (!FSharedFolders) FSharedFolders = std::make_shared<const std::vector<TPlatMaildirFolder>>(FFolders);
  return FSharedFolders;
}

int TPlatMaildirStoreData::FolderOfDirLocked(const std::vector<TPlatMaildirFolder>& Folders,
                                             const std::string& Dir) const {
  if (IsListedTree(Folders)) {
    auto It = FFolderByDir.find(Dir);
    return It != FFolderByDir.end() ? It->second : -1;
  }
  for (size_t I = 1; I < Folders.size(); ++I)
    if (Folders[I].Dir == Dir) return static_cast<int>(I);
  return -1;
}

std::shared_ptr<const std::vector<TPlatMaildirFolder>> TPlatMaildirStoreData::ListedFolders() {
  {
    std::lock_guard Lock(FMutex);
    if (FSharedFolders && !FFolders.empty()) return FSharedFolders;
  }
  return SharedFolders();
}

int TPlatMaildirStoreData::FindFolder(const std::vector<TPlatMaildirFolder>& Folders, const GUID& Uuid) const {
  {
    std::lock_guard Lock(FMutex);
    if (IsListedTree(Folders)) {
      auto It = FFolderByUuid.find(Uuid.Bytes());
      return It != FFolderByUuid.end() ? It->second : -1;
    }
  }
  for (size_t I = 0; I < Folders.size(); ++I)
    if (Folders[I].Uuid == Uuid) return static_cast<int>(I);
  return -1;
}

int TPlatMaildirStoreData::FindFolderOfRole(const std::vector<TPlatMaildirFolder>& Folders, TePlatMaildirRole Role) const {
  {
    std::lock_guard Lock(FMutex);
    if (IsListedTree(Folders)) return Role < FFolderByRole.size() ? FFolderByRole[Role] : -1;
  }
  return FolderOfRole(Folders, Role);
}

int TPlatMaildirStoreData::FolderOfRole(const std::vector<TPlatMaildirFolder>& Folders, TePlatMaildirRole Role) {
  for (size_t I = 0; I < Folders.size(); ++I)
    if (Folders[I].Role == Role) return static_cast<int>(I);
  return -1;
}

TPlatMaildirFileList TPlatMaildirStoreData::ReadFolderFiles(const std::string& Dir, std::string& Error) {
  // The names as read, then the list in listing order: the list of a large folder is held
  // for as long as the store is open, so it is made once at its size.
  TPlatMaildirFileList Read;
  Error.clear();
  const std::string Path = Dir.empty() ? FRoot : FRoot + "/" + Dir;
  for (const char* Sub : {"cur", "new"}) {
    const std::string SubDir = Path + "/" + Sub;
    int Errno = FaultErrno("Directory", Dir.empty() ? std::string(Sub) : Dir + "/" + Sub);
    if (!Errno && !Dir.empty()) Errno = FaultErrno("Directory", Dir);
    DIR* D = Errno ? nullptr : ::opendir(SubDir.c_str());
    if (!D && !Errno) Errno = errno;
    // A folder may lack one of its two directories; any other failure hides its files.
    if (!D && Errno != ENOENT && Error.empty()) Error = "Cannot read the folder " + SubDir + ": " + std::strerror(Errno);
    if (!D) continue;
    while (dirent* E = ::readdir(D)) {
      if (E->d_name[0] == '.') continue;
      // A name with nothing before its ":" has no unique name, so no entry id can name it: it
      // was counted and then silently never filed. It is said, and not listed.
      if (E->d_name[0] == ':') {
        PlatMapiLog("Not a message file (no unique name before \":\"): " + SubDir + "/" + E->d_name);
        continue;
      }
      // Every other entry is a message to the listing, as to the folder's counts: one that is
      // not a regular file (a FIFO, a device, a directory; a link to one looks the same here)
      // is listed as an unreadable file is, and opening it says why (TPlatMaildirMessage::OpenFile).
      if (!Read.Add(E->d_name, Sub[0] == 'n')) {
        if (Error.empty()) Error = "Cannot read the folder " + SubDir + ": " + std::strerror(EOVERFLOW);
        break;
      }
    }
    ::closedir(D);
  }
  // Each name's time stamp is read once: read in the comparison, it was read again for every
  // one of a large folder's n log n comparisons (a tenth of a re-scan that lists 100,000 files).
  std::vector<std::pair<int64_t, uint32_t>> Order(Read.size());
  size_t NameBytes = 0;
  for (uint32_t I = 0; I < Read.size(); ++I) {
    Order[I] = {UniqueStamp(Read.Unique(I)), I};
    NameBytes += Read[I].FileName.size();
  }
  std::sort(Order.begin(), Order.end(), [&Read](const auto& KA, const auto& KB) {
    if (KA.first != KB.first) return KA.first < KB.first;
    const TPlatMaildirFileRef A = Read[KA.second], B = Read[KB.second];
    std::string_view UA = A.Unique(), UB = B.Unique();
    if (UA != UB) return UA < UB;
    if (A.InNew != B.InNew) return B.InNew;
    return A.FileName < B.FileName;
  });
  TPlatMaildirFileList Sorted;
  Sorted.Reserve(Read.size(), NameBytes);
  for (const auto& K : Order) Sorted.Add(Read[K.second].FileName, Read[K.second].InNew);
  return Sorted;
}

void TPlatMaildirStoreData::RefreshEntry(const std::string& Dir) {
  const int64_t Stamp = DirStamp(FRoot + "/" + Dir);
  auto& Entry = FIndex[Dir];
  if (Entry.Stamp != Stamp || Entry.Stamp == -1) {
    Entry.Files = std::make_shared<const TPlatMaildirFileList>(ReadFolderFiles(Dir, Entry.Error));
    Entry.Stamp = Stamp;
    FHoldersValid = false;
  }
}

void TPlatMaildirStoreData::RebuildHolders() {
  static const TPlatMaildirFileList C_NoFiles;
  std::vector<const TPlatMaildirFileList*> Lists;
  FHolderDirs.clear();
  for (const auto& [Dir, Entry] : FIndex) {
    Lists.push_back(Entry.Files ? Entry.Files.get() : &C_NoFiles);
    FHolderDirs.push_back(&Dir);
  }
  FHolders.Build(std::move(Lists));
  FHoldersValid = true;
}

void TPlatMaildirStoreData::RefreshIndex(const std::vector<TPlatMaildirFolder>& Folders, const std::string* Only) {
  if (Only && FIndexWhole && !FIndexStale && FIndex.count(*Only)) {
    RefreshEntry(*Only);
    if (!FHoldersValid) RebuildHolders();
    return;
  }
  std::set<std::string> Live;
  for (size_t I = 1; I < Folders.size(); ++I) {
    if (Folders[I].Missing) continue;
    const std::string& Dir = Folders[I].Dir;
    Live.insert(Dir);
    RefreshEntry(Dir);
  }
  for (auto It = FIndex.begin(); It != FIndex.end();) {
    if (!Live.count(It->first)) {
      It = FIndex.erase(It);
      FHoldersValid = false;
    } else {
      ++It;
    }
  }
  if (!FHoldersValid) RebuildHolders();
  FIndexStale = false;
  // A caller's copy of an older folder list leaves the index of the current one incomplete.
  FIndexWhole = Folders.size() == FFolders.size() &&
                std::equal(Folders.begin(), Folders.end(), FFolders.begin(),
                           [](const TPlatMaildirFolder& A, const TPlatMaildirFolder& B) { return A.Dir == B.Dir; });
}

TPlatMaildirNotifier& TPlatMaildirStoreData::Notifier() {
  std::lock_guard Lock(FNotifierMutex);
  if (!FNotifier) FNotifier = std::make_shared<TPlatMaildirNotifier>(*this);
  return *FNotifier;
}

void TPlatMaildirStoreData::NotifySideChange(const std::string& EntryId, const std::string& ParentId) {
  std::shared_ptr<TPlatMaildirNotifier> N;
  {
    std::lock_guard Lock(FNotifierMutex);
    N = FNotifier;
  }
  if (N) N->PostModified(EntryId, ParentId);
}

void TPlatMaildirStoreData::TreeChanged() {
  std::lock_guard Lock(FMutex);
  FRootStamp = -1;
  FIndexStale = true;
  ++FWrites;
}

void TPlatMaildirStoreData::AllFoldersChanged() {
  std::lock_guard Lock(FMutex);
  for (auto& [Dir, Entry] : FIndex) Entry.Stamp = -1;
  FIndexStale = true;
  ++FWrites;
}

void TPlatMaildirStoreData::ReadAllFolders(const std::atomic<bool>& Stop) {
  std::vector<std::string> Dirs;
  uint64_t WritesAtStart, TreeAtStart;
  {
    std::lock_guard Lock(FMutex);
    ScanFolders();
    for (size_t I = 1; I < FFolders.size(); ++I)
      if (!FFolders[I].Missing) Dirs.push_back(FFolders[I].Dir);
    // What is not read here (a stop) is read at its next listing.
    for (auto& [Dir, Entry] : FIndex) Entry.Stamp = -1;
    FIndexStale = true;
    WritesAtStart = ++FWrites;
    TreeAtStart = FTreeReads;
  }
  for (const std::string& Dir : Dirs) {
    if (Stop) return;
    uint64_t Writes;
    {
      std::lock_guard Lock(FMutex);
      Writes = FWrites;
    }
    // The stamp before the reading: a change during it leaves the stamp behind, and the next
    // listing reads the folder again.
    const int64_t Stamp = DirStamp(FRoot + "/" + Dir);
    std::string Error;
    auto Files = std::make_shared<const TPlatMaildirFileList>(ReadFolderFiles(Dir, Error));
    std::lock_guard Lock(FMutex);
    TIndexedFolder& Entry = FIndex[Dir];
    Entry.Files = std::move(Files);
    Entry.Error = std::move(Error);
    Entry.Stamp = Writes == FWrites ? Stamp : -1;
    FHoldersValid = false;
  }
  // Read whole as the tree stands, and nothing written since: the index is complete, and the
  // next listing stats its own folder alone (a full refresh would stat every folder again with
  // the lock held).
  std::lock_guard Lock(FMutex);
  if (FWrites != WritesAtStart || FTreeReads != TreeAtStart) return;
  const std::unordered_set<std::string> Live(Dirs.begin(), Dirs.end());
  for (auto It = FIndex.begin(); It != FIndex.end();) It = Live.count(It->first) ? std::next(It) : FIndex.erase(It);
  if (!FHoldersValid) RebuildHolders();
  FIndexStale = false;
  FIndexWhole = true;
}

void TPlatMaildirStoreData::FolderChanged(const std::string& FolderPath) {
  if (FolderPath.size() < FRoot.size() + 1 || FolderPath.compare(0, FRoot.size() + 1, FRoot + "/") != 0) return;
  std::lock_guard Lock(FMutex);
  auto It = FIndex.find(FolderPath.substr(FRoot.size() + 1));
  if (It != FIndex.end()) It->second.Stamp = -1;
  FIndexStale = true;
  ++FWrites;
}

std::string TPlatMaildirStoreData::RepeatKey(const std::string& FirstKey, uint32_t N) {
  return FirstKey + "/#" + std::to_string(N);
}

std::string TPlatMaildirStoreData::FirstKey(const std::vector<TPlatMaildirFolder>& All, const TPlatMaildirFolder& Folder,
                                            std::string_view Unique) {
  struct TShared {
    std::string Dir;
    uint32_t Index;  // of the file in the folder's listing
    int Folder;      // in All, -1 where All lacks it
  };
  std::vector<TShared> Shared;  // every holder
  {
    std::lock_guard Lock(FMutex);
    TPlatMaildirNameIndex::THolder First;
    std::span<const TPlatMaildirNameIndex::THolder> More;
    if (!FHolders.Find(Unique, First, More) || More.empty()) return std::string(Unique);
    auto Add = [&](const TPlatMaildirNameIndex::THolder& H) {
      const std::string& Dir = *FHolderDirs[H.Folder];
      Shared.push_back({Dir, H.Index, FolderOfDirLocked(All, Dir)});
    };
    Add(First);
    for (const auto& H : More) Add(H);
  }
  std::vector<TPlatMapiSideDb::THolder> Holders;
  std::vector<std::string> Paths;
  // A message that another program moves while the folders are listed one after the other
  // is seen in both: the folder it left no longer has the file. Only files still there are
  // shared, or a moment's double sighting would give the message a second id for good.
  size_t Gone = 0;
  for (const auto& [Dir, Index, FolderIndex] : Shared) {
    if (FolderIndex < 0) continue;
    const TPlatMaildirFolder& Fo = All[static_cast<size_t>(FolderIndex)];
    int64_t MTime = INT64_MAX;
    std::shared_ptr<const TPlatMaildirFileList> Theirs;
    {
      std::lock_guard Lock(FMutex);
      Theirs = FIndex[Dir].Files;
    }
    if (Theirs && Index < Theirs->size()) {
      const TPlatMaildirFileRef G = (*Theirs)[Index];
      struct stat St {};
      if (::stat((FRoot + "/" + Dir + "/" + G.Sub() + "/").append(G.FileName).c_str(), &St) == 0) {
        MTime = StampOf(St);
      } else if (errno == ENOENT) {
        ++Gone;
        continue;
      }
    }
    Holders.push_back({Fo.Uuid, MTime});
    Paths.push_back(Fo.Dir.empty() ? FRoot : FRoot + "/" + Fo.Dir);
  }
  if (Gone > 0 && Holders.size() < 2) {
    // One holder left: it keeps what it was given when the name really was shared.
    int Recorded = FDb.RecordedSuffix(std::string(Unique), Folder.Uuid);
    return Recorded > 0 ? std::string(Unique) + "/" + std::to_string(Recorded) : std::string(Unique);
  }
  int Suffix = FDb.DuplicateSuffix(std::string(Unique), Folder.Uuid, Holders);
  // Said once per name, whichever holder is listed or looked up first.
  std::sort(Paths.begin(), Paths.end());
  std::string Where;
  for (const auto& P : Paths) Where += (Where.empty() ? "" : ", ") + P;
  PlatMapiLog("The unique name \"" + std::string(Unique) + "\" is in several folders (" + Where +
              "): each file of it has an entry id of its own");
  return Suffix > 0 ? std::string(Unique) + "/" + std::to_string(Suffix) : std::string(Unique);
}

TPlatMaildirStoreData::TListing TPlatMaildirStoreData::ListMessages(const TPlatMaildirFolder& Folder) {
  TListing Out;
  if (Folder.Role == pmrSubtree) {
    Out.Files = std::make_shared<const TPlatMaildirFileList>();
    return Out;
  }
  // The tree is shared, not copied: a copy for each folder listed was quadratic in the folders
  // of a store (minutes for a store of 50,000 at every start of its notifications).
  std::shared_ptr<const std::vector<TPlatMaildirFolder>> All;
  {
    std::lock_guard Lock(FMutex);
    ScanFolders();
    // A missing parent lists nothing, and its name is not looked at on the disk (a bare
    // directory or a stray file there holds no folder's messages). The tree as it is now
    // decides: a caller's folder may have got its directory since.
    const int Now = FolderOfDirLocked(FFolders, Folder.Dir);
    if (Now >= 0 && FFolders[static_cast<size_t>(Now)].Missing) {
      Out.Files = std::make_shared<const TPlatMaildirFileList>();
      return Out;
    }
    // A folder that could not be read is tried again whenever it is listed: the user may have
    // mended its mode, which its directories' time stamps do not show.
    if (auto It = FIndex.find(Folder.Dir); It != FIndex.end() && !It->second.Error.empty()) It->second.Stamp = -1;
    RefreshIndex(FFolders, &Folder.Dir);
    const TIndexedFolder& Entry = FIndex[Folder.Dir];
    Out.Files = Entry.Files;
    Out.Error = Entry.Error;
    All = SharedFoldersLocked();
  }
  if (!Out.Files || !Out.Error.empty()) Out.Files = std::make_shared<const TPlatMaildirFileList>();
  const auto& Files = *Out.Files;
  std::string_view Previous;
  std::string PreviousKey;
  int Repeat = 0;
  for (uint32_t I = 0; I < Files.size(); ++I) {
    const TPlatMaildirFileRef F = Files[I];
    const std::string_view Unique = F.Unique();
    if (I > 0 && Unique == Previous) {
      // A second file of one unique name in one folder (a copy beside the original).
      std::string Key = RepeatKey(PreviousKey, ++Repeat);
      PlatMapiLog("Two files of the unique name \"" + std::string(Unique) + "\" in " + FolderPath(Folder) + ": " +
                  F.Sub() + "/" + std::string(F.FileName) + " gets the entry id of \"" + Key + "\"");
      Out.Keys[I] = std::move(Key);
      continue;
    }
    Repeat = 0;
    Previous = Unique;
    PreviousKey = FirstKey(*All, Folder, Unique);
    if (PreviousKey != Unique) Out.Keys[I] = PreviousKey;
  }
  return Out;
}

bool TPlatMaildirStoreData::LocateMessage(const std::vector<TPlatMaildirFolder>& Folders, const std::string& Key,
                                          int& FolderIndex, TPlatMaildirFile& File, int* ReadError, int* OpenedFd) {
  if (ReadError) *ReadError = -1;
  if (OpenedFd) *OpenedFd = -1;
  // A unique name never holds "/": what follows the first one tells the files of the name apart.
  size_t Cut = Key.find('/');
  std::string Unique = Key.substr(0, Cut);
  uint32_t OldRepeat = 0;  // N of an earlier "name#N" id of a second file in one folder
  // Each holder's files of the name: adjacent in its listing, the first at the holder's index.
  std::vector<std::pair<std::string, std::shared_ptr<const TPlatMaildirFileList>>> Holders;
  std::vector<uint32_t> Firsts;
  std::vector<int> HolderFolders;  // each holder's index in Folders, -1 where Folders lacks it
  // The common case first, from the index as it was last read: a name of one file in one
  // folder, whose file is still where the index saw it. Refreshing the index stats cur/ and
  // new/ of every folder of the store, which a store of many folders cannot afford for every
  // message it opens; the file itself tells whether the index is still right for it. A file
  // that was renamed (its flags) or moved away since is not there, and the index is read
  // again as before.
  if (Cut == std::string::npos) {
    std::string Path;
    {
      std::lock_guard Lock(FMutex);
      // A write of this process since the index was read (FolderChanged) is always seen.
      TPlatMaildirNameIndex::THolder First;
      std::span<const TPlatMaildirNameIndex::THolder> More;
      if (FHoldersValid && !FIndexStale && FHolders.Find(Unique, First, More) && More.empty()) {
        const std::string& Dir = *FHolderDirs[First.Folder];
        if (const int I = FolderOfDirLocked(Folders, Dir); I >= 0) {
          FolderIndex = I;
          File = FIndex[Dir].Files->File(First.Index);
          Path = (Dir.empty() ? FRoot : FRoot + "/" + Dir) + "/" + File.Sub() + "/" + File.FileName;
        }
      }
    }
    if (!Path.empty()) {
      if (ReadError) {
        // Whether the file may be read tells, when it may, that it is there; a name that is gone
        // (or a link to nothing, which the index read again finds as before) says no, and a
        // refusal is looked at as before.
        // A caller that reads the file at once has it opened here: the open is the check. A
        // file that is not a regular one (a FIFO, a link to a device) is there but unreadable.
        int E = 0;
        if (OpenedFd) {
          struct stat Opened {};
          const int Fd = TPlatMaildirMessage::OpenFile(Path, Opened);
          if (Fd >= 0) {
            *OpenedFd = Fd;
            *ReadError = 0;
            return true;
          }
          E = errno;
        } else if ((E = TPlatMaildirMessage::ReadError(Path)) == 0) {
          *ReadError = 0;
          return true;
        }
        struct stat St {};
        if (E != ENOENT && E != ENOTDIR && ::lstat(Path.c_str(), &St) == 0) {
          *ReadError = E;
          return true;
        }
      } else {
        struct stat St {};
        if (::lstat(Path.c_str(), &St) == 0) return true;
      }
    }
  }
  {
    std::lock_guard Lock(FMutex);
    RefreshIndex(Folders);
    TPlatMaildirNameIndex::THolder First;
    std::span<const TPlatMaildirNameIndex::THolder> More;
    bool Held = FHolders.Find(Unique, First, More);
    if (!Held && Cut == std::string::npos) {
      // Ids handed out before gave a further file of a name in one folder "name#N"; they keep
      // finding it where no file has that whole unique name.
      size_t Hash = Key.rfind('#');
      size_t Digits = Key.size() - Hash - 1;
      if (Hash != std::string::npos && Hash > 0 && Digits > 0 && Digits <= 9 &&
          Key.find_first_not_of("0123456789", Hash + 1) == std::string::npos) {
        OldRepeat = static_cast<uint32_t>(std::stoul(Key.substr(Hash + 1)));
        Unique = Key.substr(0, Hash);
        Held = FHolders.Find(Unique, First, More);
      }
    }
    if (!Held) return false;
    if (More.empty() && Cut == std::string::npos && OldRepeat == 0) {
      // The common case: the name in one folder; a second file of it there has a longer key.
      const std::string& Dir = *FHolderDirs[First.Folder];
      File = FIndex[Dir].Files->File(First.Index);
      FolderIndex = FolderOfDirLocked(Folders, Dir);
      return FolderIndex >= 0;
    }
    auto Add = [&](const TPlatMaildirNameIndex::THolder& H) {
      const std::string& Dir = *FHolderDirs[H.Folder];
      Holders.emplace_back(Dir, FIndex[Dir].Files);
      Firsts.push_back(H.Index);
      HolderFolders.push_back(FolderOfDirLocked(Folders, Dir));
    };
    Add(First);
    for (const auto& H : More) Add(H);
  }
  // Only the files of this name are keyed: a look-up never lists (nor reports) a whole folder.
  for (size_t H = 0; H < Holders.size(); ++H) {
    const auto& Files = Holders[H].second;
    const int I = HolderFolders[H];
    if (!Files || I < 0) continue;
    const std::string First = FirstKey(Folders, Folders[static_cast<size_t>(I)], Unique);
    for (uint32_t N = Firsts[H]; N < Files->size() && Files->Unique(N) == Unique; ++N) {
      const bool Found = OldRepeat > 0 ? N - Firsts[H] == OldRepeat
                                       : (N == Firsts[H] ? First : RepeatKey(First, N - Firsts[H])) == Key;
      if (Found) {
        FolderIndex = I;
        File = Files->File(N);
        return true;
      }
    }
  }
  return false;
}

HRESULT TPlatMaildirStoreData::GetIDsFromNames(const std::vector<MAPINAMEID>& Names, ULONG Flags, SPropTagArray& Tags) {
  Tags.clear();
  bool Missing = false;
  for (const auto& N : Names) {
    std::string Name = N.ulKind == MNID_STRING ? TPlatMapiValue::ToUtf8(N.lpwstrName) : std::to_string(N.lID);
    if (N.ulKind == MNID_STRING && Name.empty()) {
      Tags.push_back(PT_ERROR_TAG);
      Missing = true;
      continue;
    }
    uint16_t Id = FDb.NamedPropId(N.lpguid, N.ulKind, Name, (Flags & MAPI_CREATE) != 0);
    if (Id == 0) {
      Tags.push_back(PT_ERROR_TAG);
      Missing = true;
    } else {
      Tags.push_back(PROP_TAG(PT_UNSPECIFIED, Id));
    }
  }
  return Missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

uint16_t TPlatMaildirStoreData::NamedId(const GUID& Set, const std::string& Name) {
  return FDb.NamedPropId(Set, MNID_STRING, Name, false);
}

// ---- messages ----------------------------------------------------------------------------

namespace {

// What every message of one folder shares while a table or message object lives.
struct TFolderContext {
  std::shared_ptr<TPlatMaildirStoreData> Store;
  std::string FolderPath;   // directory of the folder
  std::string FolderName;
  std::string FolderEntryId;
  std::string SentEntryId;  // the store's Sent folder, else this folder
  bool IsSentFolder = false;
  std::unordered_map<std::string, std::vector<SPropValue>> SideProps;
  std::unordered_set<std::string> ReceiptsSent;
};

// Refines the class of a report from its body: a delivery report that delivered is not a
// non-delivery report, a disposition that was not "displayed" is a not-read notification.
// The report's first 5000 lines are looked at, as far as a message is read (its bound).
std::string RefineReportClass(const std::string& Path, const std::string& Class) {
  if (Class.rfind("REPORT.", 0) != 0) return Class;
  bool Delivered = false, Failed = false, NotRead = false;
  auto Look = [&](const std::string& Line) {
    std::string L = Lower(Line);
    if (L.rfind("action:", 0) == 0) {
      if (L.find("failed") != std::string::npos) Failed = true;
      else if (L.find("delivered") != std::string::npos || L.find("relayed") != std::string::npos ||
               L.find("expanded") != std::string::npos)
        Delivered = true;
    } else if (L.rfind("disposition:", 0) == 0) {
      if (L.find("deleted") != std::string::npos || L.find("denied") != std::string::npos ||
          L.find("failed") != std::string::npos || L.find("processed") != std::string::npos)
        NotRead = true;
    }
  };
  struct stat St {};
  const int Fd = TPlatMaildirMessage::OpenFile(Path, St);
  if (Fd >= 0) {
    const size_t Max = TPlatMaildirMessage::MaxMessageBytes();
    std::string Line;
    char Buffer[65536];
    size_t Total = 0;
    int Lines = 0;
    while (Lines < 5000 && Total < Max) {
      const ssize_t N = ::read(Fd, Buffer, std::min(sizeof Buffer, Max - Total));
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      Total += static_cast<size_t>(N);
      for (ssize_t I = 0; I < N && Lines < 5000; ++I) {
        if (Buffer[I] != '\n') {
          Line.push_back(Buffer[I]);
          continue;
        }
        Look(Line);
        Line.clear();
        ++Lines;
      }
    }
    if (!Line.empty() && Lines < 5000) Look(Line);
    ::close(Fd);
  }
  if (Class == "REPORT.IPM.Note.NDR" && Delivered && !Failed) return "REPORT.IPM.Note.DR";
  if (Class == "REPORT.IPM.Note.IPNRN" && NotRead) return "REPORT.IPM.Note.IPNNRN";
  return Class;
}

// Properties answered without reading the message.
bool IsFileProp(ULONG Id) {
  switch (Id) {
    case 0x0FFF: case 0x6670: case 0x0FF9: case 0x0FF6: case 0x0E09: case 0x0FFB: case 0x0FFE:
    case 0x3008: case 0x3007: case 0x0E08: case 0x0E17: case 0x1090: case 0x1081: case 0x0E69:
      return true;
    default: return Id >= 0x8000;
  }
}

// A recipient's row answers each property when it is asked: a reader of the recipients asks
// for a few columns of every message (the synchronisation for eight), and a row of all nine
// values made the search key and the one-off entry id of every recipient whether asked or not.
class TRecipientRow : public TPlatMapiRow {
 public:
  TRecipientRow(const TPlatMaildirRecipient& Recipient, int32_t RowId)
      : FRecipient(Recipient), FRowId(RowId) {}
  SPropValue Prop(ULONG Tag) override {
    const TPlatMaildirRecipient& R = FRecipient;
    switch (PROP_ID(Tag)) {
      case PROP_ID(PR_ROWID):
        return TPlatMapiValue::Adapt(SPropValue::Long(PR_ROWID, FRowId), Tag);
      case PROP_ID(PR_RECIPIENT_TYPE):
        return TPlatMapiValue::Adapt(
            SPropValue::Long(PR_RECIPIENT_TYPE, static_cast<int32_t>(R.Type)), Tag);
      case PROP_ID(PR_DISPLAY_NAME_A):
        return TPlatMapiValue::Adapt(
            SPropValue::Text(PR_DISPLAY_NAME_A, R.Name.empty() ? R.Address : R.Name), Tag);
      case PROP_ID(PR_EMAIL_ADDRESS_A):
        return TPlatMapiValue::Adapt(SPropValue::Text(PR_EMAIL_ADDRESS_A, R.Address), Tag);
      case PROP_ID(PR_ADDRTYPE_A):
        return TPlatMapiValue::Adapt(SPropValue::Text(PR_ADDRTYPE_A, "SMTP"), Tag);
      case PROP_ID(PR_SMTP_ADDRESS_A):
        return TPlatMapiValue::Adapt(SPropValue::Text(PR_SMTP_ADDRESS_A, R.Address), Tag);
      case PROP_ID(PR_ENTRYID):
        return TPlatMapiValue::Adapt(
            SPropValue::Binary(PR_ENTRYID, TPlatMapiEntryId::OneOff(R.Name, R.Address)), Tag);
      case PROP_ID(PR_SEARCH_KEY): {
        std::string Key = "SMTP:" + R.Address + std::string(1, '\0');
        for (size_t I = 5; I < Key.size(); ++I)
          Key[I] = static_cast<char>(std::toupper(static_cast<unsigned char>(Key[I])));
        return TPlatMapiValue::Adapt(SPropValue::Binary(PR_SEARCH_KEY, std::move(Key)), Tag);
      }
      case PROP_ID(PR_OBJECT_TYPE):
        return TPlatMapiValue::Adapt(SPropValue::Long(PR_OBJECT_TYPE, MAPI_MAILUSER), Tag);
      default:
        return SPropValue::Error(Tag, MAPI_E_NOT_FOUND);
    }
  }

 private:
  TPlatMaildirRecipient FRecipient;
  int32_t FRowId;
};

// A file descriptor that closes itself.
struct TFileDescriptor {
  int Fd = -1;
  TFileDescriptor() = default;
  TFileDescriptor(TFileDescriptor&& O) noexcept : Fd(O.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& O) noexcept {
    if (this != &O) {
      Close();
      Fd = O.Release();
    }
    return *this;
  }
  ~TFileDescriptor() { Close(); }
  int Release() { return std::exchange(Fd, -1); }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

class TMessageState {
 public:
  std::shared_ptr<const TFolderContext> Ctx;
  TPlatMaildirFile File;
  std::string Key;  // the message key when it is not the unique name
  bool StatDone = false, Missing = false;
  int64_t MTime = 0, Modified = 0, Size = 0;
  int64_t MTimeSeconds = 0;  // MTime in seconds since 1970
  std::unique_ptr<TPlatMaildirHeaders> Headers;

  std::string Path() const { return Ctx->FolderPath + "/" + File.Sub() + "/" + File.FileName; }
  std::string EntryId() const {
    return TPlatMapiEntryId::Message(Ctx->Store->FConfig.Guid, Key.empty() ? std::string(File.Unique()) : Key);
  }

  void LoadStat() {
    if (StatDone) return;
    struct stat St {};
    if (::stat(Path().c_str(), &St) != 0) {
      StatDone = Missing = true;
      return;
    }
    SetStat(St);
  }
  // The status of the file as a read of it found it (a message object's parse reads it).
  void SetStat(const struct stat& St) {
    StatDone = true;
    Missing = false;
    MTime = FileTimeFromUnix(St.st_mtim.tv_sec, St.st_mtim.tv_nsec);
    MTimeSeconds = St.st_mtim.tv_sec;
    Modified = LastChangeOf(St);
    Size = St.st_size;
  }

  // When the file was made, as a FILETIME: its name's time stamp, else the file's time; none
  // when neither is a time the catalog can hold (a name of twelve nines, a file dated in the
  // year 10000) or the file is gone.
  std::optional<int64_t> MadeAt() {
    const int64_t Stamp = UniqueStamp(File.Unique());
    if (Stamp >= 0 && PlatMaildirTimeInRange(Stamp)) return FileTimeFromUnix(Stamp);
    LoadStat();
    if (Missing || !PlatMaildirTimeInRange(MTimeSeconds)) return std::nullopt;
    return MTime;
  }

  // Wanted: the property ids a table will ask for (nullptr: every property).
  // The status of the file read answers the times and size too when none was read yet.
  void LoadHeaders(const std::vector<bool>* Wanted = nullptr) {
    if (Headers) return;
    Headers = std::make_unique<TPlatMaildirHeaders>();
    std::string Block, Error;
    const int Denied = FaultErrno("File", File.FileName);
    TPlatMaildirFileStat Read;
    const bool bRead = !Denied && TPlatMaildirMessage::ReadHeaderBlock(Path(), Block, Error, &Read);
    if (Read.Valid && !StatDone) SetStat(Read.St);
    if (!bRead) {
      // A file that opened but whose read failed (EIO: a failing disk, a network file system)
      // is there: unreadable, as one that cannot be opened, never a file that went.
      const int E = Denied ? Denied : Read.Valid && Read.ReadErrno ? Read.ReadErrno : FileOpenError(Path(), File.FileName);
      if (E && E != ENOENT) {
        // A message all the same: its class lets a reader open it and hear why it cannot.
        Headers->Props.push_back(SPropValue::Text(PR_MESSAGE_CLASS_A, "IPM.Note"));
        return;
      }
      PlatMapiLog(Error);
      return;
    }
    TPlatMaildirMessage::ParseHeaders(std::move(Block), *Headers, Wanted);
    if (Headers->AddressesBounded) PlatMapiLog(C_AddressesBoundedLog + std::string(Path()));
    for (auto& P : Headers->Props)
      if (PROP_ID(P.ulPropTag) == 0x001A && P.bin.rfind("REPORT.", 0) == 0) P.bin = RefineReportClass(Path(), P.bin);
  }

  // Headers first: their read gives the status without a look-up of the path of its own.
  void Load(bool NeedHeaders, const std::vector<bool>* Wanted) {
    if (NeedHeaders) LoadHeaders(Wanted);
    LoadStat();
  }

  bool FromMe() const {
    if (!Headers || Headers->FromAddress.empty()) return false;
    const auto& Ids = Ctx->Store->FIdentityAddresses;
    return std::find(Ids.begin(), Ids.end(), Headers->FromAddress) != Ids.end();
  }

  SPropValue Prop(ULONG Tag, bool HasAttach) {
    ULONG Id = PROP_ID(Tag);
    ULONG Type = PROP_TYPE(Tag);
    auto Bin = [&](const std::string& V) {
      if (Type != PT_BINARY && Type != PT_UNSPECIFIED) return SPropValue::Error(Tag, MAPI_E_NOT_FOUND);
      return SPropValue::Binary(CHANGE_PROP_TYPE(Tag, PT_BINARY), V);
    };
    auto Typed = [&](SPropValue V) { return TPlatMapiValue::Adapt(V, Tag); };
    // What the program wrote beside the message comes first.
    auto Side = Ctx->SideProps.empty() ? Ctx->SideProps.end() : Ctx->SideProps.find(std::string(File.Unique()));
    if (Side != Ctx->SideProps.end())
      for (const auto& P : Side->second)
        if (PROP_ID(P.ulPropTag) == Id) return TPlatMapiValue::Adapt(P, Tag);
    // The file name's flags are looked for only by the few properties they answer (a message
    // object is asked some fifty properties, each of which went through this).
    auto Flag = [&](char C) { return File.Flags().find(C) != std::string_view::npos; };
    switch (Id) {
      case 0x0FFF: case 0x6670: case 0x0FF9: case 0x0FF6: return Bin(EntryId());
      case 0x0E09: return Bin(Ctx->FolderEntryId);
      case 0x0FFB: return Bin(Ctx->Store->FEntryId);
      case 0x0FFE: return Typed(SPropValue::Long(PR_OBJECT_TYPE, MAPI_MESSAGE));
      case 0x3008:
        LoadStat();
        if (Missing) break;
        return Typed(SPropValue::SysTime(PR_LAST_MODIFICATION_TIME, Modified));
      case 0x0E06: {
        // A message with neither a Date nor a Received header (a draft, a hand-made file), or
        // with none the catalog can hold, was delivered when its file was: without a time of
        // its own a reader showed the moment it was looked at, another each time.
        LoadHeaders();
        SPropValue Delivered = PlatMapiFindProp(Headers->Props, Tag);
        if (PROP_TYPE(Delivered.ulPropTag) != PT_ERROR) return Delivered;
        if (PROP_TYPE(PlatMapiFindProp(Headers->Props, PR_CLIENT_SUBMIT_TIME).ulPropTag) != PT_ERROR) break;
        if (Headers->Props.empty()) break;  // unreadable: nothing is known of it
        if (const auto Made = MadeAt()) return Typed(SPropValue::SysTime(PR_MESSAGE_DELIVERY_TIME, *Made));
        break;
      }
      case 0x3007:
        if (const auto Made = MadeAt()) return Typed(SPropValue::SysTime(PR_CREATION_TIME, *Made));
        break;
      case 0x0E08:
        LoadStat();
        if (Missing) break;
        return Typed(SPropValue::Long(PR_MESSAGE_SIZE, static_cast<int32_t>(std::min<int64_t>(Size, INT32_MAX))));
      // The read state alone, from the file name: PR_MESSAGE_FLAGS holds it too, but its other
      // bits need the header block (a full synchronisation asks this of every message).
      case 0x0E69: return Typed(SPropValue::Bool(PR_READ, Flag('S')));
      case 0x0E17:
        return Typed(SPropValue::Long(PR_MSG_STATUS, (Flag('T') ? MSGSTATUS_DELMARKED : 0) |
                                                         (Flag('R') ? MSGSTATUS_ANSWERED : 0)));
      case 0x1090:
        if (!Flag('F')) break;
        return Typed(SPropValue::Long(PR_FLAG_STATUS, 2));
      case 0x1081:
        if (Flag('R')) return Typed(SPropValue::Long(PR_LAST_VERB_EXECUTED, 102));
        if (Flag('P')) return Typed(SPropValue::Long(PR_LAST_VERB_EXECUTED, 104));
        break;
      case 0x0E07: {
        LoadHeaders();
        ULONG F = 0;
        if (Flag('S')) F |= MSGFLAG_READ;
        if (Flag('D')) F |= MSGFLAG_UNSENT;
        if (HasAttach) F |= MSGFLAG_HASATTACH;
        if (FromMe()) F |= MSGFLAG_FROMME;
        // A requested receipt is pending both when the message is read and when it is deleted
        // unread, as a mail client flags it; the updater asks on read, the summaries on delete.
        if (Headers->WantsReadReceipt && !Ctx->ReceiptsSent.count(std::string(File.Unique())))
          F |= MSGFLAG_RN_PENDING | MSGFLAG_NRN_PENDING;
        return Typed(SPropValue::Long(PR_MESSAGE_FLAGS, static_cast<int32_t>(F)));
      }
      case 0x0E0A:
        LoadHeaders();
        if (Ctx->IsSentFolder || FromMe()) return Bin(Ctx->SentEntryId);
        break;
      case 0x0C19: case 0x0041: {
        LoadHeaders();
        SPropValue Name = PlatMapiFindProp(Headers->Props, Id == 0x0C19 ? PR_SENDER_NAME_A : PR_SENT_REPRESENTING_NAME_A);
        SPropValue Addr = PlatMapiFindProp(Headers->Props, Id == 0x0C19 ? PR_SENDER_EMAIL_ADDRESS_A
                                                                         : PROP_TAG(PT_STRING8, 0x0065));
        if (PROP_TYPE(Addr.ulPropTag) == PT_ERROR) break;
        return Bin(TPlatMapiEntryId::OneOff(Name.bin, Addr.bin));
      }
      default:
        if (Id >= 0x8000) break;
        LoadHeaders();
        return PlatMapiFindProp(Headers->Props, Tag);
    }
    return SPropValue::Error(Tag, MAPI_E_NOT_FOUND);
  }

  std::vector<std::shared_ptr<TPlatMapiRow>> RecipientRows() {
    LoadHeaders();
    std::vector<std::shared_ptr<TPlatMapiRow>> Rows;
    Rows.reserve(Headers->Recipients.size());
    int32_t N = 0;
    for (const auto& R : Headers->Recipients)
      Rows.push_back(std::make_shared<TRecipientRow>(R, N++));
    return Rows;
  }
};

class TMessageRow : public TPlatMapiRow {
 public:
  TMessageState S;
  SPropValue Prop(ULONG Tag) override {
    // A table row cannot afford to read bodies: a top-level multipart/mixed counts as a
    // message with attachments (the message object itself looks at its parts).
    bool HasAttach = false;
    if (PROP_ID(Tag) == 0x0E07 || PROP_ID(Tag) == 0x0E1B) {
      S.LoadHeaders();
      HasAttach = S.Headers->LooksMultipartMixed;
      if (PROP_ID(Tag) == 0x0E1B) return TPlatMapiValue::Adapt(SPropValue::Bool(PR_HASATTACH, HasAttach), Tag);
    }
    return S.Prop(Tag, HasAttach);
  }
  std::vector<std::shared_ptr<TPlatMapiRow>> SubRows(ULONG ObjectTag) override {
    if (PROP_ID(ObjectTag) == PROP_ID(PR_MESSAGE_RECIPIENTS)) return S.RecipientRows();
    return {};
  }
  void Release() override {
    S.Headers.reset();
    S.StatDone = false;
  }
};

// Reads rows ahead on a few threads; the caller then reads them in order.
void PrepareMessageRows(const std::vector<TPlatMapiRow*>& Rows, const std::vector<ULONG>& Tags) {
  bool NeedHeaders = false;
  std::vector<bool> Wanted(0x10000);
  for (ULONG T : Tags) {
    if (!IsFileProp(PROP_ID(T)) || PROP_ID(T) == 0x0E07) NeedHeaders = true;
    Wanted[PROP_ID(T)] = true;
  }
  int Threads = std::min<int>(PlatMapiParseThreads(), static_cast<int>(Rows.size() / 8) + 1);
  std::atomic<size_t> Next{0};
  auto Work = [&] {
    for (size_t I; (I = Next.fetch_add(1)) < Rows.size();) static_cast<TMessageRow*>(Rows[I])->S.Load(NeedHeaders, &Wanted);
  };
  std::vector<std::future<void>> Helpers;
  Helpers.reserve(Threads);
  for (int T = 1; T < Threads; ++T) {
    try {
      Helpers.push_back(TPlatMapiWorkers::Run(Work));
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer threads share the rows
    }
  }
  // Work refers to this frame: every helper is waited for, whatever raises.
  struct TJoin {
    std::vector<std::future<void>>& Helpers;
    ~TJoin() {
      for (auto& H : Helpers)
        if (H.valid()) H.wait();
    }
  } Join{Helpers};
  Work();
  for (auto& H : Helpers) H.get();
}

HRESULT CheckFault(const char* Kind, const std::string& Name, const char* Call) {
  return TPlatMapiFaultPlan::Instance().Check(Kind, Name, Call);
}

std::shared_ptr<TFolderContext> MakeContext(const std::shared_ptr<TPlatMaildirStoreData>& Store,
                                            const std::vector<TPlatMaildirFolder>& Folders, int Index, bool SideData) {
  auto C = std::make_shared<TFolderContext>();
  C->Store = Store;
  const auto& F = Folders[Index];
  C->FolderPath = Store->FolderPath(F);
  C->FolderName = F.Name;
  C->FolderEntryId = F.EntryId;
  C->IsSentFolder = F.Role == pmrSent;
  int Sent = Store->FindFolderOfRole(Folders, pmrSent);
  C->SentEntryId = Sent >= 0 ? Folders[Sent].EntryId : F.EntryId;
  if (SideData) {
    C->SideProps = Store->FDb.MessageProps();
    C->ReceiptsSent = Store->FDb.ReceiptsSent();
  }
  return C;
}

// ---- message object ----------------------------------------------------------------------

// The bytes of an attachment read whole from its file (TPlatMaildirWholeAttachment), as they
// are decoded: a save copies them without holding them all. A failing read is a failing Read,
// never an early end.
class TWholeAttachStream : public IStream {
 public:
  explicit TWholeAttachStream(std::shared_ptr<TPlatMaildirWholeAttachment> Whole) : FWhole(std::move(Whole)) {}
  HRESULT Read(void* Buffer, ULONG Count, ULONG& Done) override {
    Done = 0;
    std::string Error;
    const ptrdiff_t N = FWhole->Read(Buffer, Count, Error);
    if (N < 0) {
      PlatMapiLog(Error);
      return STG_E_READFAULT;
    }
    Done = static_cast<ULONG>(N);
    FPosition += static_cast<uint64_t>(N);
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG& Done) override {
    Done = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Seek(int64_t Move, ULONG Origin, uint64_t& NewPosition) override {
    int64_t Target = Move;
    if (Origin == 1) {
      Target += static_cast<int64_t>(FPosition);
    } else if (Origin == 2) {
      uint64_t Bytes = 0;
      if (HRESULT Hr = Size(Bytes); FAILED(Hr)) return Hr;
      Target += static_cast<int64_t>(Bytes);
    }
    if (Target < 0) return STG_E_INVALIDFUNCTION;
    // The decoded bytes are read forwards only: a seek back starts again from the first.
    if (static_cast<uint64_t>(Target) < FPosition) {
      if (!FWhole->Rewind()) return STG_E_READFAULT;
      FPosition = 0;
    }
    char Buffer[65536];
    while (FPosition < static_cast<uint64_t>(Target)) {
      ULONG Done = 0;
      const uint64_t Left = static_cast<uint64_t>(Target) - FPosition;
      if (HRESULT Hr = Read(Buffer, static_cast<ULONG>(std::min<uint64_t>(Left, sizeof Buffer)), Done); FAILED(Hr))
        return Hr;
      if (Done == 0) break;
    }
    NewPosition = FPosition;
    return S_OK;
  }
  HRESULT Size(uint64_t& Bytes) override {
    std::string Error;
    const uint64_t Position = FPosition;
    const int64_t N = FWhole->Size(Error);  // reads through and rewinds
    FPosition = 0;
    if (N < 0) {
      PlatMapiLog(Error);
      return STG_E_READFAULT;
    }
    Bytes = static_cast<uint64_t>(N);
    uint64_t Ignored = 0;
    return Seek(static_cast<int64_t>(Position), 0, Ignored);
  }

 private:
  std::shared_ptr<TPlatMaildirWholeAttachment> FWhole;
  uint64_t FPosition = 0;
};

class TAttachObject : public IMAPIProp {
 public:
  std::vector<SPropValue> FProps;
  std::string FData;
  bool FHasData = true;  // a reference has no data of its own to serve
  // An attachment the bounded read saw cut: its bytes and size come from the whole file.
  std::shared_ptr<TPlatMaildirWholeAttachment> FWhole;
  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    Values.clear();
    if (FWhole) KnowWholeSize();
    if (Tags.empty()) {
      for (const auto& P : FProps) Values.push_back(TPlatMapiValue::Adapt(P, CHANGE_PROP_TYPE(P.ulPropTag, PT_UNSPECIFIED)));
      return S_OK;
    }
    bool Missing = false;
    for (ULONG T : Tags) {
      Values.push_back(PROP_ID(T) == PROP_ID(PR_ATTACH_DATA_BIN) && FHasData ? DataValue() : PlatMapiFindProp(FProps, T));
      Missing |= PROP_TYPE(Values.back().ulPropTag) == PT_ERROR;
    }
    return Missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }
  HRESULT OpenProperty(ULONG Tag, ULONG, std::shared_ptr<IStream>& Stream) override {
    if (PROP_ID(Tag) != PROP_ID(PR_ATTACH_DATA_BIN) || !FHasData) return Fail(MAPI_E_NOT_FOUND, "No such property");
    if (FWhole) {
      if (!FWhole->Rewind()) return Fail(STG_E_READFAULT, "Cannot read the attachment's message file");
      Stream = std::make_shared<TWholeAttachStream>(FWhole);
    } else {
      Stream = std::make_shared<TPlatMapiMemoryStream>(FData);
    }
    return S_OK;
  }

 private:
  bool FSizeKnown = false;
  // PR_ATTACH_SIZE of the whole attachment (read through once), and no longer cut.
  void KnowWholeSize() {
    if (FSizeKnown) return;
    std::string Error;
    const int64_t Size = FWhole->Size(Error);
    if (Size < 0) {
      PlatMapiLog(Error);
      return;
    }
    FSizeKnown = true;
    for (SPropValue& P : FProps) {
      if (P.ulPropTag == PR_ATTACH_SIZE) P = SPropValue::Long(PR_ATTACH_SIZE, static_cast<int32_t>(std::min<int64_t>(Size, INT32_MAX)));
      if (P.ulPropTag == PR_ATTACH_READ_CUT) P = SPropValue::Bool(PR_ATTACH_READ_CUT, false);
    }
  }
  SPropValue DataValue() {
    if (!FWhole) return SPropValue::Binary(PR_ATTACH_DATA_BIN, FData);
    std::string Bytes, Error;
    char Buffer[65536];
    if (!FWhole->Rewind()) return SPropValue::Error(PR_ATTACH_DATA_BIN, STG_E_READFAULT);
    for (;;) {
      const ptrdiff_t N = FWhole->Read(Buffer, sizeof Buffer, Error);
      if (N < 0) {
        PlatMapiLog(Error);
        return SPropValue::Error(PR_ATTACH_DATA_BIN, STG_E_READFAULT);
      }
      if (N == 0) break;
      Bytes.append(Buffer, static_cast<size_t>(N));
    }
    FWhole->Rewind();
    return SPropValue::Binary(PR_ATTACH_DATA_BIN, std::move(Bytes));
  }
};

// PSETID_Common, where MAPI keeps whether a message's attachments are all shown in its body.
constexpr GUID C_PSETID_Common = {0x00062008, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr int32_t C_LidSmartNoAttach = 0x8514;

// An RTF body in the compressed-RTF value's uncompressed form ("MELA"): the header (size of
// what follows the first field, RTF size, magic, CRC 0), then the RTF as it is.
std::string UncompressedRtfValue(const std::string& Rtf) {
  std::string V;
  auto Le32 = [&V](uint32_t X) {
    for (int I = 0; I < 4; ++I) V.push_back(static_cast<char>((X >> (8 * I)) & 0xFF));
  };
  Le32(static_cast<uint32_t>(Rtf.size() + 12));
  Le32(static_cast<uint32_t>(Rtf.size()));
  Le32(0x414C454D);
  Le32(0);
  return V + Rtf;
}

// The bound of a message's read as the log says it ("64 MiB").
std::string MaxMessageText() { return TPlatMaildirMessage::MaxMessageBytesText(); }

bool IsBodyProp(ULONG Id) {
  return Id == 0x1000 || Id == 0x1013 || Id == 0x1009 || Id == 0x0E1F || Id == 0x6659;
}

class TMessageObject : public IMessage {
 public:
  TMessageState S;
  std::string FName;
  TFileDescriptor FHeld;  // the file opened when the object was, for its first read
  bool FBodyRead = false;
  TPlatMaildirBody FBody;
  struct stat FReadStat {};
  bool FReadStatValid = false;
  int FReadErrno = 0;  // the file opened, but its read failed with this errno
  int FContentReadErrno = 0;  // the same for the last read of the whole file (PR_INTERNET_CONTENT)

  // The failure of a message whose file opened but could not be read: its callers hear why,
  // as they do when the file cannot be opened, instead of an empty message.
  HRESULT ReadFailure() { return FReadErrno ? ReadFailure(FReadErrno) : S_OK; }
  HRESULT ReadFailure(int ReadErrno) {
    // Named as an open that fails names it (the Inbox's folder path ends in its "/").
    std::string Folder = S.Ctx->FolderPath;
    if (!Folder.empty() && Folder.back() == '/') Folder.pop_back();
    const std::string Path = Folder + "/" + std::string(S.File.Sub()) + "/" + S.File.FileName;
    return Fail(STG_E_READFAULT, "Cannot read the message file " + Path + ": " + TPlatMaildirMessage::ErrorText(ReadErrno));
  }

  // One read and one parse of the file gives the headers and the body: nearly every reader
  // of a message object asks for both (the body decides the editor format and code page).
  void ReadBody() {
    if (FBodyRead) return;
    FBodyRead = true;
    // Which file the parts were read from (its descriptor's status): a rewrite must find that
    // file still there. The same status answers the file's times and size.
    TPlatMaildirFileStat Read;
    std::string Error;
    const bool bParsedHeaders = !S.Headers;
    FReadErrno = 0;
    bool bParsed = false;
    if (S.Headers) {
      FHeld.Close();
      bParsed = TPlatMaildirMessage::ParseBody(S.Path(), FBody, Error, &Read);
    } else {
      auto Headers = std::make_unique<TPlatMaildirHeaders>();
      bParsed = TPlatMaildirMessage::ParseFile(S.Path(), *Headers, FBody, Error, &Read, FHeld.Release());
      if (bParsed)
        for (auto& P : Headers->Props)
          if (PROP_ID(P.ulPropTag) == 0x001A && P.bin.rfind("REPORT.", 0) == 0) P.bin = RefineReportClass(S.Path(), P.bin);
      S.Headers = std::move(Headers);
    }
    if (!bParsed && Read.Valid && Read.ReadErrno) {
      // Said by ReadFailure to whoever asks, and nothing of the read is kept: the next read
      // tries the file again, headers and all (those read before may be the stand-in of a
      // file whose headers could not be read either).
      FReadErrno = Read.ReadErrno;
      FBodyRead = false;
      FBody = TPlatMaildirBody{};
      S.Headers.reset();
      return;
    }
    if (!bParsed) PlatMapiLog(Error);
    FReadStatValid = Read.Valid;
    FReadStat = Read.St;
    if (Read.Valid && !S.StatDone) S.SetStat(Read.St);
    if (FBody.TooDeep) PlatMapiLog("Parts nested too deeply were left out: " + S.Path());
    if (FBody.Truncated)
      PlatMapiLog("The message file is larger than " + MaxMessageText() + " and was read up to there: " + S.Path());
    if (FBody.AddressesBounded || (bParsedHeaders && S.Headers->AddressesBounded))
      PlatMapiLog(C_AddressesBoundedLog + std::string(S.Path()));
  }
  // Shown apart from the body: neither inline in it nor hidden.
  static bool IsExternal(const TPlatMaildirAttachment& A) { return !A.IsInline && !A.IsHidden; }
  bool HasAttach() {
    ReadBody();
    for (const auto& A : FBody.Attachments)
      if (IsExternal(A)) return true;
    return false;
  }
  // Whether MAPI would mark the message's attachments as all shown in its body.
  bool HideAttachments() {
    ReadBody();
    return !FBody.Attachments.empty() && !HasAttach();
  }
  bool IsHideAttachmentsId(ULONG Id) {
    // Ids are never reused, so once the store has given one it is kept.
    std::atomic<uint16_t>& Own = S.Ctx->Store->FHideAttachmentsId;
    if (Own.load() == 0)
      Own = S.Ctx->Store->FDb.NamedPropId(C_PSETID_Common, MNID_ID, std::to_string(C_LidSmartNoAttach), false);
    return Own.load() != 0 && Id == Own.load();
  }

  SPropValue Prop(ULONG Tag) {
    ULONG Id = PROP_ID(Tag);
    if (IsBodyProp(Id)) {
      ReadBody();
      // An encrypted message's content cannot be read here: the mail client decrypts it.
      if (FBody.IsEncrypted && Id != 0x6659) return SPropValue::Error(Tag, MAPI_E_NOT_AVAILABLE);
    }
    switch (Id) {
      case 0x1000:  // PR_BODY
        if (!FBody.HasText) break;
        return TPlatMapiValue::Adapt(SPropValue::Text(PR_BODY_A, FBody.Text), Tag);
      case 0x1013:  // PR_HTML / PR_BODY_HTML
        if (!FBody.HasHtml) break;
        if (PROP_TYPE(Tag) == PT_BINARY) return SPropValue::Binary(PR_HTML, FBody.Html);
        return TPlatMapiValue::Adapt(SPropValue::Text(PROP_TAG(PT_STRING8, 0x1013), FBody.Html), Tag);
      case 0x1009:  // PR_RTF_COMPRESSED: a text/rtf body
        if (!FBody.HasRtf) break;
        if (PROP_TYPE(Tag) != PT_BINARY && PROP_TYPE(Tag) != PT_UNSPECIFIED) break;
        return SPropValue::Binary(PR_RTF_COMPRESSED, UncompressedRtfValue(FBody.Rtf));
      case 0x0E1F:  // PR_RTF_IN_SYNC: only a text/rtf body is rich text
        if (!FBody.HasRtf) break;
        return TPlatMapiValue::Adapt(SPropValue::Bool(PR_RTF_IN_SYNC, true), Tag);
      case 0x6659: {  // PR_INTERNET_CONTENT: the whole MIME file (a copy of it is whole)
        std::string Bytes;
        bool bReadFailed = false;
        if (const int Error = TPlatMaildirMessage::ReadWholeFile(S.Path(), Bytes, &bReadFailed); Error != 0) {
          // A file that opened but could not be read is not a message without content: a copy
          // of it would be cut, and its callers hear why.
          if (!bReadFailed) break;
          FContentReadErrno = Error;
          return SPropValue::Error(Tag, STG_E_READFAULT);
        }
        return SPropValue::Binary(PROP_TAG(PT_BINARY, 0x6659), std::move(Bytes));
      }
      case 0x5909:
        ReadBody();
        return TPlatMapiValue::Adapt(SPropValue::Long(PR_MSG_EDITOR_FORMAT, FBody.HasHtml ? 2 : 1), Tag);
      case 0x3FDE:
        // The 8-bit bodies are served in UTF-8, whatever charset the file used.
        ReadBody();
        if (!FBody.HasText && !FBody.HasHtml) break;
        return TPlatMapiValue::Adapt(SPropValue::Long(PR_INTERNET_CPID, 65001), Tag);
      case 0x0E1B: return TPlatMapiValue::Adapt(SPropValue::Bool(PR_HASATTACH, HasAttach()), Tag);
      case 0x0E07: return S.Prop(Tag, HasAttach());
      case PROP_ID(PR_MESSAGE_READ_CUT):
        ReadBody();
        return TPlatMapiValue::Adapt(SPropValue::Bool(PR_MESSAGE_READ_CUT, FBody.Truncated), Tag);
      case 0x65E2: {
        // The file the parts were read from: a flag change (a rename) keeps it, a file written
        // anew or put in its place under the same name (another inode, size or time) does not.
        ReadBody();
        if (!FReadStatValid) break;
        std::string Key;
        for (uint64_t V : {static_cast<uint64_t>(FReadStat.st_dev), static_cast<uint64_t>(FReadStat.st_ino),
                           static_cast<uint64_t>(FReadStat.st_size), static_cast<uint64_t>(FReadStat.st_mtim.tv_sec),
                           static_cast<uint64_t>(FReadStat.st_mtim.tv_nsec)})
          for (int I = 0; I < 8; ++I) Key += static_cast<char>((V >> (8 * I)) & 0xFF);
        return TPlatMapiValue::Adapt(SPropValue::Binary(PR_CHANGE_KEY, std::move(Key)), Tag);
      }
      default:
        if (Id >= 0x8000 && IsHideAttachmentsId(Id)) {
          SPropValue Written = S.Prop(Tag, false);
          if (PROP_TYPE(Written.ulPropTag) != PT_ERROR) return Written;
          return TPlatMapiValue::Adapt(SPropValue::Bool(PROP_TAG(PT_BOOLEAN, Id), HideAttachments()), Tag);
        }
        return S.Prop(Tag, false);
    }
    return SPropValue::Error(Tag, MAPI_E_NOT_FOUND);
  }

  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    if (HRESULT Hr = CheckFault("Message", FName, "GetProps"); FAILED(Hr)) return Fail(Hr, "GetProps failed (fault plan)");
    ReadBody();
    if (HRESULT Hr = ReadFailure(); FAILED(Hr)) return Hr;
    Values.clear();
    SPropTagArray Asked = Tags;
    if (Asked.empty()) {
      S.LoadHeaders();
      for (ULONG T : {PR_ENTRYID, PR_PARENT_ENTRYID, PR_STORE_ENTRYID, PR_OBJECT_TYPE, PR_MESSAGE_FLAGS,
                      PR_MSG_STATUS, PR_LAST_MODIFICATION_TIME, PR_CREATION_TIME, PR_MESSAGE_SIZE,
                      PR_MSG_EDITOR_FORMAT, PR_HASATTACH})
        Asked.push_back(T);
      for (const auto& P : S.Headers->Props) Asked.push_back(CHANGE_PROP_TYPE(P.ulPropTag, PT_UNSPECIFIED));
    }
    bool Missing = false;
    Values.reserve(Asked.size());
    for (ULONG T : Asked) {
      Values.push_back(Prop(T));
      if (PROP_TYPE(Values.back().ulPropTag) == PT_ERROR) Missing = true;
    }
    if (Tags.empty())
      Values.erase(std::remove_if(Values.begin(), Values.end(),
                                  [](const SPropValue& V) { return PROP_TYPE(V.ulPropTag) == PT_ERROR; }),
                   Values.end());
    return Missing && !Tags.empty() ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  HRESULT OpenProperty(ULONG Tag, ULONG, std::shared_ptr<IStream>& Stream) override {
    if (HRESULT Hr = CheckFault("Message", FName, "OpenProperty"); FAILED(Hr)) return Fail(Hr, "OpenProperty failed (fault plan)");
    ReadBody();
    if (HRESULT Hr = ReadFailure(); FAILED(Hr)) return Hr;
    SPropValue V = Prop(Tag);
    switch (PROP_TYPE(V.ulPropTag)) {
      case PT_BINARY:
      case PT_STRING8: Stream = std::make_shared<TPlatMapiMemoryStream>(V.bin); return S_OK;
      case PT_UNICODE: {
        std::string Bytes;
        for (char16_t C : V.lpszW) {
          Bytes.push_back(static_cast<char>(C & 0xFF));
          Bytes.push_back(static_cast<char>(C >> 8));
        }
        Stream = std::make_shared<TPlatMapiMemoryStream>(std::move(Bytes));
        return S_OK;
      }
      case PT_ERROR:
        if (V.err() == MAPI_E_NOT_AVAILABLE) return Fail(MAPI_E_NOT_AVAILABLE, "The message is encrypted");
        if (V.err() == STG_E_READFAULT) return ReadFailure(FContentReadErrno);
        [[fallthrough]];
      default: return Fail(MAPI_E_NOT_FOUND, "The message has no such property");
    }
  }

  HRESULT GetIDsFromNames(const std::vector<MAPINAMEID>& Names, ULONG Flags, SPropTagArray& Tags) override {
    return S.Ctx->Store->GetIDsFromNames(Names, Flags, Tags);
  }

  // ---- writes: flags go into the file name, everything else into the side database, both
  // at SaveChanges (SetReadFlag at once, as MAPI's does).
  std::vector<SPropValue> FPendingSet;
  SPropTagArray FPendingDelete;

  // Properties made from the file and its place: never written.
  static bool IsComputed(ULONG Id) {
    switch (Id) {
      case 0x0FFF: case 0x6670: case 0x0FF9: case 0x0FF6: case 0x0E09: case 0x0FFB: case 0x0FFE: case 0x3008:
      case 0x3007: case 0x0E08: case 0x0E07: case 0x0E1B: case 0x6659: case 0x0E17: case 0x0E69:
        return true;
      default: return false;
    }
  }
  HRESULT SetProps(const std::vector<SPropValue>& Values) override {
    if (HRESULT Hr = CheckFault("Message", FName, "SetProps"); FAILED(Hr)) return Fail(Hr, "SetProps failed (fault plan)");
    for (const auto& V : Values) {
      ULONG Id = PROP_ID(V.ulPropTag);
      if (IsComputed(Id) || PROP_TYPE(V.ulPropTag) == PT_ERROR) continue;
      std::erase_if(FPendingSet, [Id](const SPropValue& P) { return PROP_ID(P.ulPropTag) == Id; });
      std::erase_if(FPendingDelete, [Id](ULONG T) { return PROP_ID(T) == Id; });
      FPendingSet.push_back(V);
    }
    return S_OK;
  }
  HRESULT DeleteProps(const SPropTagArray& Tags) override {
    if (HRESULT Hr = CheckFault("Message", FName, "DeleteProps"); FAILED(Hr)) return Fail(Hr, "DeleteProps failed (fault plan)");
    for (ULONG T : Tags) {
      ULONG Id = PROP_ID(T);
      if (IsComputed(Id)) continue;
      std::erase_if(FPendingSet, [Id](const SPropValue& P) { return PROP_ID(P.ulPropTag) == Id; });
      FPendingDelete.push_back(T);
    }
    return S_OK;
  }
  // The side data after a write, for this object's later reads.
  void ReloadSide() {
    auto C = std::make_shared<TFolderContext>(*S.Ctx);
    std::string Unique(S.File.Unique());
    C->SideProps.erase(Unique);
    std::vector<SPropValue> Props;
    bool bReceiptSent = false;
    C->Store->FDb.MessageSideData(Unique, Props, bReceiptSent);
    if (!Props.empty()) C->SideProps[Unique] = std::move(Props);
    if (bReceiptSent) C->ReceiptsSent.insert(Unique);
    S.Ctx = std::move(C);
    S.StatDone = false;
  }
  HRESULT Rename(const std::string& Flags) {
    std::string Error;
    HRESULT Hr = TPlatMaildirWrite::SetFlags(S.Ctx->FolderPath, S.File, Flags, Error);
    if (FAILED(Hr)) return Fail(Hr, Error);
    S.Ctx->Store->FolderChanged(S.Ctx->FolderPath);
    S.StatDone = false;
    return S_OK;
  }
  HRESULT SaveChanges(ULONG) override {
    if (HRESULT Hr = CheckFault("Message", FName, "SaveChanges"); FAILED(Hr)) return Fail(Hr, "SaveChanges failed (fault plan)");
    struct stat St {};
    if (::stat(S.Path().c_str(), &St) != 0) return Fail(MAPI_E_OBJECT_CHANGED, "The message changed meanwhile: " + S.Path());
    // The contents first: when they cannot be written, nothing else changes either.
    if (HRESULT Hr = SaveDeletedAttachments(); FAILED(Hr)) return Hr;
    // The follow-up flag is the letter F; a completed flag (status 1) has no letter and is
    // kept beside the message.
    std::string Flags(S.File.Flags());
    std::vector<SPropValue> Set;
    SPropTagArray Delete;
    for (const auto& V : FPendingSet) {
      if (PROP_ID(V.ulPropTag) == 0x1090 && PROP_TYPE(V.ulPropTag) == PT_LONG) {
        Flags = TPlatMaildirWrite::ChangeFlagLetters(Flags, V.l == 2 ? "F" : "", V.l == 2 ? "" : "F");
        if (V.l == 1) Set.push_back(V);
        else Delete.push_back(V.ulPropTag);
        continue;
      }
      Set.push_back(V);
    }
    for (ULONG T : FPendingDelete) {
      if (PROP_ID(T) == 0x1090) Flags = TPlatMaildirWrite::ChangeFlagLetters(Flags, "", "F");
      Delete.push_back(T);
    }
    if (Flags != S.File.Flags())
      if (HRESULT Hr = Rename(Flags); FAILED(Hr)) return Hr;
    TPlatMapiSideDb& Db = S.Ctx->Store->FDb;
    std::string Unique(S.File.Unique());
    if (!Delete.empty() && !Db.DeleteMessageProps(Unique, Delete))
      return Fail(E_FAIL, "Cannot write the side database " + Db.FileName() + ": " + Db.WriteError());
    if (!Set.empty() && !Db.SetMessageProps(Unique, Set))
      return Fail(E_FAIL, "Cannot write the side database " + Db.FileName() + ": " + Db.WriteError());
    FPendingSet.clear();
    FPendingDelete.clear();
    ReloadSide();
    // A rename is seen by the store's watcher; the side database is not.
    if (!Set.empty() || !Delete.empty()) S.Ctx->Store->NotifySideChange(S.EntryId(), S.Ctx->FolderEntryId);
    return S_OK;
  }
  HRESULT SetReadFlag(ULONG Flags) override {
    if (HRESULT Hr = CheckFault("Message", FName, "SetReadFlag"); FAILED(Hr)) return Fail(Hr, "SetReadFlag failed (fault plan)");
    std::string Letters(S.File.Flags());
    bool ClearReceipt = false;
    if (Flags & CLEAR_READ_FLAG) {
      Letters = TPlatMaildirWrite::ChangeFlagLetters(Letters, "", "S");
    } else if (Flags & (CLEAR_RN_PENDING | CLEAR_NRN_PENDING)) {
      ClearReceipt = true;
    } else {
      // Marking read would send a pending receipt: this program never sends one, it only
      // records it as sent.
      ClearReceipt = true;
      if (!(Flags & GENERATE_RECEIPT_ONLY)) Letters = TPlatMaildirWrite::ChangeFlagLetters(Letters, "S", "");
    }
    if (Letters != S.File.Flags()) {
      if (HRESULT Hr = Rename(Letters); FAILED(Hr)) return Hr;
    } else {
      struct stat St {};
      if (::stat(S.Path().c_str(), &St) != 0) return Fail(MAPI_E_OBJECT_CHANGED, "The message changed meanwhile: " + S.Path());
    }
    if (ClearReceipt) {
      S.LoadHeaders();
      std::string Unique(S.File.Unique());
      if (S.Headers->WantsReadReceipt && !S.Ctx->ReceiptsSent.count(Unique) && !S.Ctx->Store->FDb.SetReceiptSent(Unique))
        return Fail(E_FAIL, "Cannot write the side database " + S.Ctx->Store->FDb.FileName() + ": " +
                                S.Ctx->Store->FDb.WriteError());
    }
    ReloadSide();
    return S_OK;
  }

  HRESULT GetRecipientTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    if (HRESULT Hr = CheckFault("Message", FName, "GetRecipientTable"); FAILED(Hr)) return Fail(Hr, "fault plan");
    ReadBody();
    if (HRESULT Hr = ReadFailure(); FAILED(Hr)) return Hr;
    Table = std::make_shared<TPlatMapiTable>(
        "RecipientTable", FName, S.RecipientRows(),
        SPropTagArray{PR_ROWID, PR_RECIPIENT_TYPE, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_ENTRYID});
    return S_OK;
  }

  std::vector<SPropValue> AttachProps(size_t I) {
    const auto& A = FBody.Attachments[I];
    ULONG Method = A.Method == pamByReference ? ATTACH_BY_REFERENCE
                   : A.Method == pamEmbeddedMessage ? ATTACH_EMBEDDED_MSG
                                                    : ATTACH_BY_VALUE;
    std::vector<SPropValue> P = {
        SPropValue::Long(PR_ATTACH_NUM, static_cast<int32_t>(I)),
        SPropValue::Long(PR_ATTACH_METHOD, static_cast<int32_t>(Method)),
        SPropValue::Long(PR_ATTACH_SIZE, static_cast<int32_t>(std::min<size_t>(A.Data.size(), INT32_MAX))),
        SPropValue::Text(PROP_TAG(PT_STRING8, 0x3704), A.FileName),
        SPropValue::Text(PROP_TAG(PT_STRING8, 0x3707), A.FileName),
        // The display name every reader shows and stores (the attachment menu, the save dialog
        // when the part has no file name, the catalog's attachment information): the part's
        // file name, or the name it is given where it has none.
        SPropValue::Text(PROP_TAG(PT_STRING8, 0x3001), TPlatMaildirMessage::AttachmentName(A)),
        SPropValue::Text(PROP_TAG(PT_STRING8, 0x370E), A.MimeType),
        SPropValue::Long(PROP_TAG(PT_LONG, 0x370B), A.IsInline ? -1 : 0),  // PR_RENDERING_POSITION
        // PR_ATTACH_FLAGS: ATT_MHTML_REF for a part the HTML body refers to.
        SPropValue::Long(PROP_TAG(PT_LONG, 0x3714), A.IsInline ? 4 : 0),
        SPropValue::Bool(PROP_TAG(PT_BOOLEAN, 0x7FFE), A.IsHidden),  // PR_ATTACHMENT_HIDDEN
        SPropValue::Long(PR_OBJECT_TYPE, MAPI_ATTACH)};
    // The listing stays a bounded read (the catalog's filing lists every message); only the
    // attachment object reads the file past the bound.
    if (A.Cut) P.push_back(SPropValue::Bool(PR_ATTACH_READ_CUT, true));
    auto Text = [&P](ULONG Id, const std::string& V) {
      if (!V.empty()) P.push_back(SPropValue::Text(PROP_TAG(PT_STRING8, Id), V));
    };
    Text(0x3711, A.ContentBase);
    Text(0x3712, A.ContentId);
    Text(0x3713, A.ContentLocation);
    Text(0x3716, A.Disposition);  // PR_ATTACH_CONTENT_DISPOSITION
    Text(0x370D, A.PathName);     // PR_ATTACH_LONG_PATHNAME
    return P;
  }

  HRESULT GetAttachmentTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    if (HRESULT Hr = CheckFault("Message", FName, "GetAttachmentTable"); FAILED(Hr)) return Fail(Hr, "fault plan");
    ReadBody();
    if (HRESULT Hr = ReadFailure(); FAILED(Hr)) return Hr;
    if (FBody.IsEncrypted) return Fail(MAPI_E_NOT_AVAILABLE, "The message is encrypted");
    std::vector<std::shared_ptr<TPlatMapiRow>> Rows;
    for (size_t I = 0; I < FBody.Attachments.size(); ++I)
      if (!AttachDeleted(I)) Rows.push_back(std::make_shared<TPlatMapiBagRow>(AttachProps(I)));
    Table = std::make_shared<TPlatMapiTable>("AttachmentTable", FName, std::move(Rows),
                                             SPropTagArray{PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME});
    return S_OK;
  }

  HRESULT OpenAttach(ULONG Num, ULONG, std::shared_ptr<IMAPIProp>& Attach) override {
    if (HRESULT Hr = CheckFault("Message", FName, "OpenAttach"); FAILED(Hr)) return Fail(Hr, "fault plan");
    ReadBody();
    if (HRESULT Hr = ReadFailure(); FAILED(Hr)) return Hr;
    if (FBody.IsEncrypted) return Fail(MAPI_E_NOT_AVAILABLE, "The message is encrypted");
    if (Num >= FBody.Attachments.size() || AttachDeleted(Num))
      return Fail(MAPI_E_NOT_FOUND, "No attachment " + std::to_string(Num));
    auto A = std::make_shared<TAttachObject>();
    A->FProps = AttachProps(Num);
    A->FHasData = FBody.Attachments[Num].Method != pamByReference;
    if (FBody.Attachments[Num].Cut && A->FHasData) {
      // What the bounded read holds is the attachment's beginning: a copy of it would be a cut
      // file. The attachment is read whole from the file, or not served.
      auto Whole = std::make_shared<TPlatMaildirWholeAttachment>();
      std::string Error;
      bool bChanged = false;
      if (!Whole->Open(S.Path(), TPlatMaildirFileStat{FReadStatValid, FReadStat}, Num, FBody.Attachments[Num], Error,
                       &bChanged)) {
        if (const int E = Whole->ReadErrno()) return ReadFailure(E);
        return Fail(bChanged ? MAPI_E_OBJECT_CHANGED : MAPI_E_NOT_AVAILABLE,
                    "The attachment cannot be read whole (the message file is larger than " + MaxMessageText() +
                        "): " + Error);
      }
      A->FWhole = std::move(Whole);
    } else {
      A->FData = FBody.Attachments[Num].Data;
    }
    Attach = A;
    return S_OK;
  }

  // Attachments deleted since the last save, by number.
  std::vector<bool> FAttachDeleted;
  bool AttachDeleted(size_t Num) const { return Num < FAttachDeleted.size() && FAttachDeleted[Num]; }

  HRESULT DeleteAttach(ULONG Num, uintptr_t, void*, ULONG) override {
    if (HRESULT Hr = CheckFault("Message", FName, "DeleteAttach"); FAILED(Hr)) return Fail(Hr, "fault plan");
    ReadBody();
    if (HRESULT Hr = ReadFailure(); FAILED(Hr)) return Hr;
    if (FBody.IsEncrypted) return Fail(MAPI_E_NOT_AVAILABLE, "The message is encrypted");
    // Written anew from what was read, it would lose what lies past the bound.
    if (FBody.Truncated)
      return Fail(MAPI_E_NOT_AVAILABLE, "The message file is larger than " + MaxMessageText() +
                                            ": its attachments are not deleted, as it would be written back without "
                                            "what lies past that size: " + S.Path());
    if (Num >= FBody.Attachments.size() || AttachDeleted(Num))
      return Fail(MAPI_E_NOT_FOUND, "No attachment " + std::to_string(Num));
    FAttachDeleted.resize(FBody.Attachments.size());
    FAttachDeleted[Num] = true;
    return S_OK;
  }

  // Writes the message file again without the deleted attachments, under its own name.
  HRESULT SaveDeletedAttachments() {
    if (std::find(FAttachDeleted.begin(), FAttachDeleted.end(), true) == FAttachDeleted.end()) return S_OK;
    const std::string Path = S.Path();
    // The numbers name parts of the file this object read: another version (another program
    // wrote the message meanwhile) may hold other parts under them.
    struct stat Now {};
    if (!FReadStatValid || ::stat(Path.c_str(), &Now) != 0 || Now.st_dev != FReadStat.st_dev ||
        Now.st_ino != FReadStat.st_ino || Now.st_size != FReadStat.st_size ||
        Now.st_mtim.tv_sec != FReadStat.st_mtim.tv_sec || Now.st_mtim.tv_nsec != FReadStat.st_mtim.tv_nsec)
      return Fail(MAPI_E_OBJECT_CHANGED, "The message changed meanwhile: " + Path);
    if (FaultErrno("File", S.File.FileName)) return Fail(E_ACCESSDENIED, "Cannot read the message file " + Path);
    std::string Bytes, Error;
    size_t Listed = 0;
    if (!TPlatMaildirMessage::WithoutAttachments(Path, FAttachDeleted, Bytes, Listed, Error)) {
      if (::stat(Path.c_str(), &Now) != 0) return Fail(MAPI_E_OBJECT_CHANGED, Error);
      return Fail(::access(Path.c_str(), R_OK) != 0 ? E_ACCESSDENIED : E_FAIL, Error);
    }
    if (Listed != FBody.Attachments.size()) return Fail(MAPI_E_OBJECT_CHANGED, "The message changed meanwhile: " + Path);
    if (!Bytes.empty()) {
      if (HRESULT Hr = TPlatMaildirWrite::Replace(S.Ctx->FolderPath, S.File, Bytes, FReadStat, Error); FAILED(Hr))
        return Fail(Hr, Error);
      S.Ctx->Store->FolderChanged(S.Ctx->FolderPath);
    }
    // Read again at the next use: numbers start afresh.
    FAttachDeleted.clear();
    FBodyRead = false;
    FBody = TPlatMaildirBody{};
    S.Headers.reset();
    S.StatDone = false;
    return S_OK;
  }
};

// ---- folders -----------------------------------------------------------------------------

// Without bCounts, the properties that look into the folder's directories (its counts, read
// from cur/ and new/, and its access) are left out.
std::vector<SPropValue> FolderProps(TPlatMaildirStoreData& Store, const std::vector<TPlatMaildirFolder>& Folders,
                                    int Index, bool InTable, bool bCounts = true) {
  const TPlatMaildirFolder& F = Folders[Index];
  std::vector<SPropValue> P;
  P.push_back(SPropValue::Binary(PR_ENTRYID, F.EntryId));
  if (InTable) P.push_back(SPropValue::Binary(PR_LONGTERM_ENTRYID_FROM_TABLE, F.EntryId));
  P.push_back(SPropValue::Binary(PR_RECORD_KEY, F.EntryId));
  if (F.Parent >= 0) P.push_back(SPropValue::Binary(PR_PARENT_ENTRYID, Folders[F.Parent].EntryId));
  P.push_back(SPropValue::Binary(PR_STORE_ENTRYID, Store.FEntryId));
  P.push_back(SPropValue::Text(PR_DISPLAY_NAME_A, F.Name));
  P.push_back(SPropValue::Long(PR_OBJECT_TYPE, MAPI_FOLDER));
  P.push_back(SPropValue::Long(PR_FOLDER_TYPE, 1));
  P.push_back(SPropValue::Bool(PR_SUBFOLDERS, !F.Children.empty()));
  P.push_back(SPropValue::Text(PR_CONTAINER_CLASS_A, F.Role == pmrContacts ? "IPF.Contact" : "IPF.Note"));
  if (F.Role != pmrSubtree && bCounts) {
    int32_t Count = 0, Unread = 0;
    for (const char* Sub : {"cur", "new"}) {
      if (F.Missing) break;
      if (DIR* D = ::opendir((Store.FolderPath(F) + "/" + Sub).c_str())) {
        while (dirent* E = ::readdir(D)) {
          if (E->d_name[0] == '.') continue;
          ++Count;
          const char* Info = std::strstr(E->d_name, ":2,");
          if (!Info || !std::strchr(Info + 3, 'S')) ++Unread;
        }
        ::closedir(D);
      }
    }
    P.push_back(SPropValue::Long(PR_CONTENT_COUNT, Count));
    P.push_back(SPropValue::Long(PR_CONTENT_UNREAD, Unread));
  } else if (F.Role == pmrSubtree) {
    P.push_back(SPropValue::Long(PR_CONTENT_COUNT, 0));
    P.push_back(SPropValue::Long(PR_CONTENT_UNREAD, 0));
    if (uint16_t Id = Store.NamedId(C_KepNamedPropGuid, "StoreGuid"))
      P.push_back(SPropValue::Guid(PROP_TAG(PT_CLSID, Id), Store.FConfig.Guid));
  }
  ULONG Access = MAPI_ACCESS_READ;
  // A missing parent is written by making its directory in the root.
  if (bCounts && F.Role != pmrSubtree &&
      ::access((F.Missing ? Store.FRoot : Store.FolderPath(F)).c_str(), W_OK) == 0)
    Access |= MAPI_ACCESS_MODIFY | MAPI_ACCESS_DELETE | MAPI_ACCESS_CREATE_HIERARCHY | MAPI_ACCESS_CREATE_CONTENTS;
  if (bCounts) P.push_back(SPropValue::Long(PR_ACCESS, static_cast<int32_t>(Access)));
  if (F.Role == pmrInbox) {
    // The Inbox tells where the other default folders are, as MAPI's Inbox does.
    if (int D = TPlatMaildirStoreData::FolderOfRole(Folders, pmrDrafts); D >= 0)
      P.push_back(SPropValue::Binary(PR_IPM_DRAFTS_ENTRYID, Folders[D].EntryId));
    if (int C = TPlatMaildirStoreData::FolderOfRole(Folders, pmrContacts); C >= 0)
      P.push_back(SPropValue::Binary(PR_IPM_CONTACT_ENTRYID, Folders[C].EntryId));
  }
  return P;
}

// A folder's row of a hierarchy table. Its counts and access look into the folder's
// directories, and are read only when a column asks for them: a check of the top folders'
// classes at a catalog's open read 100,000 directories of a store of 50,000 folders, on the
// window's thread.
class TFolderTableRow : public TPlatMapiRow {
 public:
  TFolderTableRow(std::shared_ptr<TPlatMaildirStoreData> Store,
                  std::shared_ptr<const std::vector<TPlatMaildirFolder>> Folders, int Index)
      : FStore(std::move(Store)), FFolders(std::move(Folders)), FIndex(Index) {}
  SPropValue Prop(ULONG Tag) override {
    const ULONG Id = PROP_ID(Tag);
    const bool bCounts = Id == PROP_ID(PR_CONTENT_COUNT) || Id == PROP_ID(PR_CONTENT_UNREAD) || Id == PROP_ID(PR_ACCESS);
    std::optional<std::vector<SPropValue>>& Props = bCounts ? FWhole : FPlain;
    if (!Props) Props = FolderProps(*FStore, *FFolders, FIndex, true, bCounts);
    return PlatMapiFindProp(*Props, Tag);
  }
  void Release() override {
    FPlain.reset();
    FWhole.reset();
  }

 private:
  std::shared_ptr<TPlatMaildirStoreData> FStore;
  std::shared_ptr<const std::vector<TPlatMaildirFolder>> FFolders;
  int FIndex;
  std::optional<std::vector<SPropValue>> FPlain, FWhole;
};

class TFolderObject : public IMAPIFolder {
 public:
  // The folder objects of a store share its folder list: a list of its own in every object
  // made a walk over a store of 3,000 folders hold 3,000 lists of 3,000 folders.
  TFolderObject(std::shared_ptr<TPlatMaildirStoreData> Store,
                std::shared_ptr<const std::vector<TPlatMaildirFolder>> Folders, int Index)
      : FStore(std::move(Store)), FFolderList(std::move(Folders)), FIndex(Index) {}

  std::shared_ptr<TPlatMaildirStoreData> FStore;
  std::shared_ptr<const std::vector<TPlatMaildirFolder>> FFolderList;
  const std::vector<TPlatMaildirFolder>& FFolders = *FFolderList;
  int FIndex = 0;

  const std::string& Name() const { return FFolders[FIndex].Name; }

  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "GetProps"); FAILED(Hr)) return Fail(Hr, "GetProps failed (fault plan)");
    std::vector<SPropValue> Props = FolderProps(*FStore, FFolders, FIndex, false);
    Values.clear();
    if (Tags.empty()) {
      for (const auto& P : Props) Values.push_back(TPlatMapiValue::Adapt(P, CHANGE_PROP_TYPE(P.ulPropTag, PT_UNSPECIFIED)));
      return S_OK;
    }
    bool Missing = false;
    for (ULONG T : Tags) {
      Values.push_back(PlatMapiFindProp(Props, T));
      Missing |= PROP_TYPE(Values.back().ulPropTag) == PT_ERROR;
    }
    return Missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  HRESULT GetIDsFromNames(const std::vector<MAPINAMEID>& Names, ULONG Flags, SPropTagArray& Tags) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "GetIDsFromNames"); FAILED(Hr)) return Fail(Hr, "fault plan");
    return FStore->GetIDsFromNames(Names, Flags, Tags);
  }

  // The file of a message of this folder; false (with the result) when it is not here.
  HRESULT FindHere(const std::vector<TPlatMaildirFolder>& Folders, const SBinary& EntryId, TPlatMaildirFile& File,
                   std::string& Error) {
    char Kind = 0;
    GUID StoreGuid;
    std::string Key;
    if (!TPlatMapiEntryId::Parse(EntryId, Kind, StoreGuid, Key) || Kind != TPlatMapiEntryId::eiMessage ||
        !(StoreGuid == FStore->FConfig.Guid)) {
      Error = "The entry id is not a message of store " + FStore->FConfig.DisplayName;
      return MAPI_E_INVALID_ENTRYID;
    }
    int Index = -1;
    if (!FStore->LocateMessage(Folders, Key, Index, File) || Folders[Index].Dir != FFolders[FIndex].Dir) {
      Error = "The message is not in folder " + Name();
      return MAPI_E_NOT_FOUND;
    }
    return S_OK;
  }

  HRESULT CopyMessages(const std::vector<SBinary>& EntryIds, IMAPIFolder* Destination, ULONG Flags) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "CopyMessages"); FAILED(Hr)) return Fail(Hr, "CopyMessages failed (fault plan)");
    auto* To = dynamic_cast<TFolderObject*>(Destination);
    if (!To) return Fail(E_INVALIDARG, "The destination is not a folder of this provider");
    const TPlatMaildirFolder& Target = To->FFolders[To->FIndex];
    if (Target.Role == pmrSubtree || FFolders[FIndex].Role == pmrSubtree)
      return Fail(MAPI_E_NO_SUPPORT, "The top of a store holds no messages");
    const bool Move = (Flags & MESSAGE_MOVE) != 0;
    const bool SameStore = To->FStore == FStore;
    const std::string FromPath = FStore->FolderPath(FFolders[FIndex]);
    const std::string ToPath = To->FStore->FolderPath(Target);
    if (Move && SameStore && Target.Dir == FFolders[FIndex].Dir) return S_OK;
    std::vector<TPlatMaildirFolder> Folders = FStore->Folders();
    HRESULT First = S_OK;
    std::string FirstError;
    // A missing parent gets its directory with the first message filed into it, as a Maildir++
    // server makes a folder's directory when mail first arrives; it keeps its entry id (the side
    // database knows it by its name).
    bool NeedsDirectory = Target.Missing;
    // A move within the store keeps the unique name, and with it the side data; a copy, or a
    // move to another store, writes the message's side data for the new file.
    const bool bCarries = !(Move && SameStore);
    for (const auto& Id : EntryIds) {
      TPlatMaildirFile File, Written;
      std::string Error;
      HRESULT Hr = FindHere(Folders, Id, File, Error);
      const std::string Unique(File.Unique());
      std::vector<SPropValue> Props;
      bool bReceiptSent = false;
      if (SUCCEEDED(Hr) && bCarries) {
        FStore->FDb.MessageSideData(Unique, Props, bReceiptSent);
        // Categories that cannot be written would be lost with the move's original, or be
        // missing from the copy: the message stays as it is instead, and the caller hears why.
        if ((!Props.empty() || bReceiptSent) && To->FStore->FDb.RefusesMessageWrites()) {
          Hr = E_FAIL;
          Error = To->FStore->FDb.WriteFailureText();
        }
      }
      if (SUCCEEDED(Hr) && NeedsDirectory) {
        Hr = TPlatMaildirFolderWrite::MakeDirectory(To->FStore->FRoot, Target.Dir, Error);
        To->FStore->TreeChanged();
        if (FAILED(Hr)) return Fail(Hr, Error);
        NeedsDirectory = false;
      }
      if (SUCCEEDED(Hr)) Hr = Move ? TPlatMaildirWrite::Move(FromPath, File, ToPath, Written, Error)
                                   : TPlatMaildirWrite::Copy(FromPath, File, ToPath, Written, Error);
      if (SUCCEEDED(Hr) && bCarries) {
        const std::string NewUnique(Written.Unique());
        if (To->FStore->FDb.SetCopiedMessageData(NewUnique, Props, bReceiptSent)) {
          if (Move) FStore->FDb.DeleteMessageProps(Unique, {});
        } else {
          // The write failed after the file was written (the disk filled meanwhile): the copy
          // goes again, a moved message goes back where it was, to its side data.
          Hr = E_FAIL;
          Error = To->FStore->FDb.WriteFailureText();
          std::string UndoError;
          TPlatMaildirFile Back;
          const HRESULT Undo = Move ? TPlatMaildirWrite::Move(ToPath, Written, FromPath, Back, UndoError)
                                    : TPlatMaildirWrite::Delete(ToPath, Written, UndoError);
          if (FAILED(Undo)) Error += "; the message could not be taken back from " + ToPath + ": " + UndoError;
        }
      }
      if (FAILED(Hr) && First == S_OK) {
        First = Hr;
        FirstError = Error;
      }
    }
    FStore->FolderChanged(FromPath);
    To->FStore->FolderChanged(ToPath);
    return First == S_OK ? S_OK : Fail(First, FirstError);
  }

  HRESULT DeleteMessages(const std::vector<SBinary>& EntryIds, ULONG) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "DeleteMessages"); FAILED(Hr)) return Fail(Hr, "DeleteMessages failed (fault plan)");
    std::vector<TPlatMaildirFolder> Folders = FStore->Folders();
    const std::string Path = FStore->FolderPath(FFolders[FIndex]);
    HRESULT First = S_OK;
    std::string FirstError;
    std::vector<std::string> Gone;
    for (const auto& Id : EntryIds) {
      TPlatMaildirFile File;
      std::string Error;
      HRESULT Hr = FindHere(Folders, Id, File, Error);
      if (SUCCEEDED(Hr)) Hr = TPlatMaildirWrite::Delete(Path, File, Error);
      if (SUCCEEDED(Hr)) Gone.emplace_back(File.Unique());
      else if (First == S_OK) {
        First = Hr;
        FirstError = Error;
      }
    }
    FStore->FolderChanged(Path);
    // Side data goes with the last file of its unique name.
    for (const auto& Unique : Gone) {
      int Index = -1;
      TPlatMaildirFile Other;
      if (!FStore->LocateMessage(Folders, Unique, Index, Other)) FStore->FDb.DeleteMessageProps(Unique, {});
    }
    return First == S_OK ? S_OK : Fail(First, FirstError);
  }

  // ---- folder writes (PlatMaildirFolderWrite) ----
  HRESULT CreateFolder(ULONG, const std::u16string& FolderName, const std::u16string&, ULONG Flags,
                       std::shared_ptr<IMAPIFolder>& Folder) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "CreateFolder"); FAILED(Hr)) return Fail(Hr, "CreateFolder failed (fault plan)");
    return PlatMaildirCreateChild(FStore, FFolders, FIndex, TPlatMapiValue::ToUtf8(FolderName), Flags, Folder,
                                  [this](HRESULT Hr, std::string Text) { return Fail(Hr, std::move(Text)); });
  }
  HRESULT CopyFolder(const SBinary& EntryId, IMAPIFolder* Destination, const std::u16string& NewName,
                     ULONG Flags) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "CopyFolder"); FAILED(Hr)) return Fail(Hr, "CopyFolder failed (fault plan)");
    auto* To = dynamic_cast<TFolderObject*>(Destination);
    if (!To) return Fail(E_INVALIDARG, "The destination is not a folder of this provider");
    return PlatMaildirCopyChild(FStore, FFolders, FIndex, EntryId, To->FStore, To->FFolders, To->FIndex,
                                TPlatMapiValue::ToUtf8(NewName), Flags,
                                [this](HRESULT Hr, std::string Text) { return Fail(Hr, std::move(Text)); });
  }
  HRESULT DeleteFolder(const SBinary& EntryId, ULONG Flags) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "DeleteFolder"); FAILED(Hr)) return Fail(Hr, "DeleteFolder failed (fault plan)");
    return PlatMaildirDeleteChild(FStore, FFolders, FIndex, EntryId, Flags,
                                  [this](HRESULT Hr, std::string Text) { return Fail(Hr, std::move(Text)); });
  }
  // A folder's changes take effect at once; its display name is the one it can change.
  HRESULT SetProps(const std::vector<SPropValue>& Values) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "SetProps"); FAILED(Hr)) return Fail(Hr, "SetProps failed (fault plan)");
    for (const SPropValue& V : Values) {
      if (PROP_ID(V.ulPropTag) != PROP_ID(PR_DISPLAY_NAME)) return Fail(MAPI_E_NO_SUPPORT, "Only a folder's name can change");
      const std::string NewName = PROP_TYPE(V.ulPropTag) == PT_UNICODE ? TPlatMapiValue::ToUtf8(V.lpszW) : V.lpszA();
      if (HRESULT Hr = PlatMaildirRenameFolder(FStore, FFolders, FIndex, NewName,
                                               [this](HRESULT Hr, std::string Text) { return Fail(Hr, std::move(Text)); });
          FAILED(Hr))
        return Hr;
    }
    return S_OK;
  }
  HRESULT SaveChanges(ULONG) override { return S_OK; }

  HRESULT GetHierarchyTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "GetHierarchyTable"); FAILED(Hr)) return Fail(Hr, "fault plan");
    std::vector<std::shared_ptr<TPlatMapiRow>> Rows;
    for (int C : FFolders[FIndex].Children) Rows.push_back(std::make_shared<TFolderTableRow>(FStore, FFolderList, C));
    Table = std::make_shared<TPlatMapiTable>("HierarchyTable", Name(), std::move(Rows),
                                             SPropTagArray{PR_ENTRYID, PR_DISPLAY_NAME, PR_SUBFOLDERS});
    return S_OK;
  }

  HRESULT GetContentsTable(ULONG, std::shared_ptr<IMAPITable>& Table) override {
    if (HRESULT Hr = CheckFault("Folder", Name(), "GetContentsTable"); FAILED(Hr)) return Fail(Hr, "fault plan");
    std::shared_ptr<const TFolderContext> Ctx = MakeContext(FStore, FFolders, FIndex, true);
    // Rows are made for the batch being read only: the table holds the folder's file names
    // (shared with the store's index), not a row per message.
    auto Listing = std::make_shared<TPlatMaildirStoreData::TListing>(FStore->ListMessages(FFolders[FIndex]));
    if (!Listing->Error.empty()) return Fail(E_ACCESSDENIED, Listing->Error);
    // The contacts folder serves its vCard files as contacts (PlatVCard).
    const bool Contacts = FFolders[FIndex].Role == pmrContacts;
    auto Make = [Ctx, Listing, Contacts](size_t I) -> std::shared_ptr<TPlatMapiRow> {
      if (Contacts && TPlatVCardReader::IsVCardFile((*Listing->Files)[I].FileName))
        return PlatVCardRow(PlatVCardItemProps(*Ctx->Store, Ctx->FolderPath, Ctx->FolderEntryId, Listing->Files->File(I),
                                               TPlatMapiEntryId::Message(Ctx->Store->FConfig.Guid, Listing->KeyOf(I))));
      auto Row = std::make_shared<TMessageRow>();
      Row->S.Ctx = Ctx;
      Row->S.File = Listing->Files->File(I);
      if (auto It = Listing->Keys.find(static_cast<uint32_t>(I)); It != Listing->Keys.end()) Row->S.Key = It->second;
      return Row;
    };
    auto T = std::make_shared<TPlatMapiTable>("ContentsTable", Name(), Listing->Files->size(), Make,
                                              SPropTagArray{PR_ENTRYID, PR_MESSAGE_CLASS, PR_SUBJECT});
    if (!Contacts) {
      T->SetPrepare(PrepareMessageRows);
      // The fast synchronisation's restriction on the modification time reads the file's stat
      // data only: the messages it drops are never parsed.
      T->SetCheapTags([](ULONG Tag) { return IsFileProp(PROP_ID(Tag)) && PROP_ID(Tag) != 0x0E07; });
      // And the files of a directory that has not changed since then are not looked at at all
      // (new mail changes new/ alone).
      T->SetRowsThatMayPass([Dir = Ctx->FolderPath,
                             Listing](const SRestriction& R) -> TPlatMapiTable::TRowMayPass {
        const TSubdirsMayPass May = SubdirsChangedSince(Dir, R);
        if (May.Cur && May.New) return nullptr;
        return [Listing, May](size_t I) { return (*Listing->Files)[I].InNew ? May.New : May.Cur; };
      });
    }
    Table = T;
    return S_OK;
  }
};

// ---- the store ---------------------------------------------------------------------------

class TStoreObject : public IMsgStore {
 public:
  std::shared_ptr<TPlatMaildirStoreData> FData;

  const std::string& Name() const { return FData->FConfig.DisplayName; }

  HRESULT GetProps(const SPropTagArray& Tags, ULONG, std::vector<SPropValue>& Values) override {
    if (HRESULT Hr = CheckFault("Store", Name(), "GetProps"); FAILED(Hr)) return Fail(Hr, "GetProps failed (fault plan)");
    std::shared_ptr<const std::vector<TPlatMaildirFolder>> Shared = FData->SharedFolders();
    const std::vector<TPlatMaildirFolder>& Folders = *Shared;
    std::vector<SPropValue> P = {
        SPropValue::Binary(PR_ENTRYID, FData->FEntryId),
        SPropValue::Binary(PR_RECORD_KEY, FData->FEntryId),
        SPropValue::Binary(PR_STORE_ENTRYID, FData->FEntryId),
        SPropValue::Text(PR_DISPLAY_NAME_A, FData->FConfig.DisplayName),
        SPropValue::Long(PR_OBJECT_TYPE, MAPI_STORE),
        SPropValue::Binary(PR_MDB_PROVIDER, std::string(C_PstProviderUid, 16)),
        SPropValue::Long(PR_STORE_SUPPORT_MASK,
                         static_cast<int32_t>(STORE_ENTRYID_UNIQUE | STORE_HTML_OK | STORE_UNICODE_OK |
                                              STORE_MODIFY_OK | STORE_NOTIFY_OK)),
        SPropValue::Binary(PR_IPM_SUBTREE_ENTRYID, Folders[0].EntryId),
    };
    ULONG Mask = FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_INBOX_VALID;
    auto Special = [&](TePlatMaildirRole Role, ULONG Tag, ULONG Bit) {
      int I = FData->FindFolderOfRole(Folders, Role);
      if (I < 0) return;
      P.push_back(SPropValue::Binary(Tag, Folders[I].EntryId));
      Mask |= Bit;
    };
    Special(pmrOutbox, PR_IPM_OUTBOX_ENTRYID, FOLDER_IPM_OUTBOX_VALID);
    Special(pmrTrash, PR_IPM_WASTEBASKET_ENTRYID, FOLDER_IPM_WASTEBASKET_VALID);
    Special(pmrSent, PR_IPM_SENTMAIL_ENTRYID, FOLDER_IPM_SENTMAIL_VALID);
    P.push_back(SPropValue::Long(PR_VALID_FOLDER_MASK, static_cast<int32_t>(Mask)));
    Values.clear();
    if (Tags.empty()) {
      for (const auto& V : P) Values.push_back(TPlatMapiValue::Adapt(V, CHANGE_PROP_TYPE(V.ulPropTag, PT_UNSPECIFIED)));
      return S_OK;
    }
    bool Missing = false;
    for (ULONG T : Tags) {
      Values.push_back(PlatMapiFindProp(P, T));
      Missing |= PROP_TYPE(Values.back().ulPropTag) == PT_ERROR;
    }
    return Missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  HRESULT GetIDsFromNames(const std::vector<MAPINAMEID>& Names, ULONG Flags, SPropTagArray& Tags) override {
    if (HRESULT Hr = CheckFault("Store", Name(), "GetIDsFromNames"); FAILED(Hr)) return Fail(Hr, "fault plan");
    return FData->GetIDsFromNames(Names, Flags, Tags);
  }

  HRESULT Advise(const SBinary& EntryId, ULONG EventMask, std::shared_ptr<IMAPIAdviseSink> Sink,
                 ULONG& Connection) override {
    if (HRESULT Hr = CheckFault("Store", Name(), "Advise"); FAILED(Hr)) return Fail(Hr, "Advise failed (fault plan)");
    if (!EntryId.empty()) return Fail(MAPI_E_NO_SUPPORT, "Only the whole store can be watched");
    std::string Error;
    HRESULT Hr = FData->Notifier().Advise(EventMask, std::move(Sink), Connection, Error);
    return FAILED(Hr) ? Fail(Hr, Error) : S_OK;
  }
  HRESULT Unadvise(ULONG Connection) override {
    HRESULT Hr = FData->Notifier().Unadvise(Connection);
    return FAILED(Hr) ? Fail(Hr, "No such connection") : S_OK;
  }

  HRESULT GetReceiveFolder(const std::string&, ULONG, SBinary& EntryId, std::string& ExplicitClass) override {
    if (HRESULT Hr = CheckFault("Store", Name(), "GetReceiveFolder"); FAILED(Hr)) return Fail(Hr, "fault plan");
    EntryId = (*FData->SharedFolders())[1].EntryId;
    ExplicitClass.clear();
    return S_OK;
  }

  HRESULT OpenEntry(const SBinary& EntryId, const IID*, ULONG, ULONG& ObjType, LPUNKNOWN& Object) override {
    if (HRESULT Hr = CheckFault("Store", Name(), "OpenEntry"); FAILED(Hr)) return Fail(Hr, "OpenEntry failed (fault plan)");
    char Kind = 0;
    GUID StoreGuid;
    std::string Rest;
    if (!TPlatMapiEntryId::Parse(EntryId, Kind, StoreGuid, Rest) || Kind == TPlatMapiEntryId::eiAddress ||
        !(StoreGuid == FData->FConfig.Guid))
      return Fail(MAPI_E_INVALID_ENTRYID, "The entry id is not one of store " + Name());
    // Shared, not copied: every message opened passes here. A message is looked up in the
    // tree as last read, and again after reading it anew when it is not found there (a folder
    // made since, say).
    const bool bListed = Kind == TPlatMapiEntryId::eiMessage;
    std::shared_ptr<const std::vector<TPlatMaildirFolder>> SharedFolders =
        bListed ? FData->ListedFolders() : FData->SharedFolders();
    const std::vector<TPlatMaildirFolder>* FolderList = SharedFolders.get();
    if (Kind == TPlatMapiEntryId::eiStore) {
      auto S = std::make_shared<TStoreObject>();
      S->FData = FData;
      ObjType = MAPI_STORE;
      Object = S;
      return S_OK;
    }
    if (Kind == TPlatMapiEntryId::eiFolder) {
      int I = FData->FindFolder(*FolderList, GUID::FromBytes(Rest));
      if (I < 0) return Fail(MAPI_E_NOT_FOUND, "The folder no longer exists in store " + Name());
      auto F = std::make_shared<TFolderObject>(FData, SharedFolders, I);
      ObjType = MAPI_FOLDER;
      Object = F;
      return S_OK;
    }
    int FolderIndex = -1;
    TPlatMaildirFile File;
    int ReadError = -1;
    // A read asked for ahead (a synchronisation's reading threads) reads the message at once:
    // the file opened to see that it may be read is the one its parse reads.
    TFileDescriptor Held;
    int* HeldFd = TPlatMapiAskedAt::Current() != 0 ? &Held.Fd : nullptr;
    bool bFound = FData->LocateMessage(*FolderList, Rest, FolderIndex, File, &ReadError, HeldFd);
    if (!bFound && bListed) {
      SharedFolders = FData->SharedFolders();
      FolderList = SharedFolders.get();
      bFound = FData->LocateMessage(*FolderList, Rest, FolderIndex, File, &ReadError, HeldFd);
    }
    if (!bFound) return Fail(MAPI_E_NOT_FOUND, "The message no longer exists in store " + Name());
    const std::vector<TPlatMaildirFolder>& Folders = *FolderList;
    if (Folders[FolderIndex].Role == pmrContacts && TPlatVCardReader::IsVCardFile(File.FileName)) {
      if (HRESULT Hr = CheckFault("Message", std::string(File.Unique()), "Open"); FAILED(Hr)) return Fail(Hr, "fault plan");
      Object = PlatVCardMessage(PlatVCardItemProps(*FData, FData->FolderPath(Folders[FolderIndex]),
                                                   Folders[FolderIndex].EntryId, File,
                                                   TPlatMapiEntryId::Message(FData->FConfig.Guid, Rest)),
                                std::string(File.Unique()));
      ObjType = MAPI_MESSAGE;
      return S_OK;
    }
    // A file the user may not read (another user's, mode 000) cannot be opened: served, it
    // would be an empty message that nobody is told about.
    const std::string& Dir = Folders[FolderIndex].Dir;
    const std::string Path = (Dir.empty() ? FData->FRoot : FData->FRoot + "/" + Dir) + "/" + File.Sub() + "/" + File.FileName;
    int E = FaultErrno("File", File.FileName);
    if (!E) E = ReadError >= 0 ? ReadError : FileOpenError(Path, File.FileName);
    if (E && E != ENOENT)
      return Fail(E_ACCESSDENIED, "Cannot read the message file " + Path + ": " + TPlatMaildirMessage::ErrorText(E));
    auto M = std::make_shared<TMessageObject>();
    {
      // A message needs only its own side data, not the whole store's.
      auto Ctx = MakeContext(FData, Folders, FolderIndex, false);
      std::string Unique(File.Unique());
      std::vector<SPropValue> Props;
      bool bReceiptSent = false;
      FData->FDb.MessageSideData(Unique, Props, bReceiptSent);
      if (!Props.empty()) Ctx->SideProps[Unique] = std::move(Props);
      if (bReceiptSent) Ctx->ReceiptsSent.insert(Unique);
      M->S.Ctx = std::move(Ctx);
    }
    M->S.File = File;
    if (Rest != File.Unique()) M->S.Key = Rest;
    M->FName = std::string(File.Unique());
    if (HRESULT Hr = CheckFault("Message", M->FName, "Open"); FAILED(Hr)) return Fail(Hr, "fault plan");
    M->FHeld = std::move(Held);
    ObjType = MAPI_MESSAGE;
    Object = M;
    return S_OK;
  }
};

}  // namespace

std::shared_ptr<IMsgStore> PlatMaildirOpenStore(std::shared_ptr<TPlatMaildirStoreData> Data) {
  auto S = std::make_shared<TStoreObject>();
  S->FData = std::move(Data);
  return S;
}
