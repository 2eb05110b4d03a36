/*
 * Keeps the rows of the message list and decides their order; a widget shows them through FView.
 * FolderInitialize creates a placeholder row for each expected message, SortExecute has the
 * shortcuts (ids and sort keys) read into them, and summaries (the texts) follow in runs when a
 * row is needed. Server events then add, remove, change or move single rows. A hash index finds
 * rows by message and attachment id, and in conversation view further messages hang as children
 * under one root row. BeginUpdate and EndUpdate bracket changes so that the view hears of them
 * once.
 */
#include "ZuC/CltSummaryTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <unordered_set>

#include "Lum/LumEnvironment.h"
#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Lum/LumMainThread.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUnicode.h"
#include "Lum/LumUtf.h"
#include "Lum/LumUtils.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuRelativeDate.h"
#include "Zu/ZuResourceString.h"
#include "Zu/ZuSortKey.h"
#include "Zu/ZuUIState.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/CltQuickFile.h"
#include "Mdo/MdoStore.h"
#include "ZuC/CltTrayManager.h"
#include "Mdo/MdoItemUpdater.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolder.h"

namespace {

// Guards the four hooks below. Their users copy the function under the lock and call it
// afterwards, so a hook may itself call a setter without blocking.
std::mutex GSeamLock;
TCltSummaryTree::TfShortcutFilter GShortcutFilter;
std::function<TCltFolder*()> GActiveViewFolderQuery;
std::function<bool()> GFilterShowsOnlyUnread;
std::function<bool()> GDebuggerQuery;
// The live lists (main thread only), for the catalog rebuild's clear of the active one.
std::vector<TCltSummaryTree*> GLiveTrees;

// Zero and all ones mean that a message belongs to no conversation; such rows stay on their own
// instead of being grouped together.
bool IsConversationCrc(uint32_t Crc) { return Crc != 0 && Crc != 0xFFFFFFFFu; }

// Without a registered query this reads the TracerPid line of the Linux process status, where a
// number other than 0 is the process that traces this one. The label has ten characters, so the
// number is parsed from offset 10. If the file cannot be opened, the answer is false.
bool DebuggerAttached() {
  std::function<bool()> Query;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Query = GDebuggerQuery;
  }
  if (Query) return Query();
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("TracerPid:", 0) == 0) return std::atoi(Line.c_str() + 10) != 0;
  return false;
}

// The catalog's own sessions: the rows read on the read session, the stored sort order is
// written on the main session.
class TCatalogSummaryReader : public ICltSummaryReader {
 public:
  void ReadShortcuts(TTxnShortcutRead& Txn) override { Txn.Process(ReadSession, zuImmediateEvents); }
  void ReadSummaries(TTxnSummaryRead& Txn) override {
    // A run's summaries are read in one transaction: each lookup alone would take and give
    // back SQLite's read lock and check the file's change counter (system calls that cost more
    // than the lookup).
    TZuSqlBracket Bracket("TCltSummaryTree.ReadSummaries");
    Txn.Process(ReadSession, zuImmediateEvents);
    Bracket.Commit();
  }
  void UpdateSortKey(TTxnFolderUpdateSortKey& Txn) override {
    Txn.Process(MainSession, zuImmediateEvents);
  }
};
TCatalogSummaryReader GCatalogReader;

int Sign(int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

// Compares the first four bytes as unsigned values from the left, so the most significant byte of
// a key has to come first. Rows that tie here are told apart by their summaries in
// SummaryListCompare.
int CompareKeys(const TrZuShortcutSortKey& A, const TrZuShortcutSortKey& B) {
  return Sign(std::memcmp(A.Bytes.data(), B.Bytes.data(), 4));
}

// StrCompareW returns 0 when it fails; the plain code unit comparison then still gives a usable
// order. Otherwise its 1, 2 or 3 becomes -1, 0 or 1.
int CompareTexts(const std::u16string& A, const std::u16string& B) {
  const int R = StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A.c_str(),
                            static_cast<int>(A.size()), B.c_str(), static_cast<int>(B.size()));
  if (R == 0) return Sign(A.compare(B));
  return R - 2;  // CSTR_LESS_THAN 1, CSTR_EQUAL 2, CSTR_GREATER_THAN 3
}

int CompareDoubles(double A, double B) { return A < B ? -1 : (A > B ? 1 : 0); }

// The columns whose key is one byte followed by the date. When such a column is merely reversed,
// the byte can stay and just the date part has to be turned, which needs no summaries.
bool IsByteAndDateColumn(TeZuSummaryColumn C) {
  switch (C) {
    case zuscToDo: case zuscStatus: case zuscFlag: case zuscKeep: case zuscCorresp:
    case zuscAttach: case zuscDirection: case zuscImportance: case zuscIsFiled:
      return true;
    default:
      return false;
  }
}

// A key has room for the beginning of a text only, so ties in these columns are settled by the
// full texts. IncrementalSearch works in these columns alone.
bool IsTextColumn(TeZuSummaryColumn C) {
  return C == zuscAttachFilename || C == zuscName || C == zuscSubject || C == zuscCategories ||
         C == zuscFolderName;
}

// Ranks by urgency instead of by enum value: high is 0, low is 2, anything else 1, so an ascending
// sort shows high importance first.
uint8_t ImportanceRank(TeMdoImportance e) {
  switch (e) {
    case mdoImportanceHigh: return 0;
    case mdoImportanceLow: return 2;
    default: return 1;
  }
}

// The texts come as pointer and length and are copied by length; a null pointer gives an empty
// text.
std::u16string Text(const char16_t* p, uint16_t n) { return p ? std::u16string(p, n) : std::u16string(); }

std::string Hex(const TrMdoEntryId& Id) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string H;
  for (uint32_t I = 0; I < Id.cb && Id.p; ++I) {
    const uint8_t C = Id.p[I];
    H += Digits[C >> 4];
    H += Digits[C & 15];
  }
  return H;
}

int32_t Round(double V) { return static_cast<int32_t>(std::lround(V)); }

}  // namespace

// ---- Column settings ----------------------------------------------------------------------------

TrCltColumnSetting TCltColumnConfig::Parse(const std::string& Item) {
  TrCltColumnSetting S;
  int32_t* Fields[4] = {&S.Tag, &S.Position, &S.Width, &S.Visible};
  size_t Start = 0;
  for (int I = 0; I < 4; ++I) {
    const size_t Dot = Item.find('.', Start);
    const std::string Part = Item.substr(Start, Dot == std::string::npos ? std::string::npos : Dot - Start);
    bool Ok = !Part.empty() && Part.size() < 10;
    for (size_t K = 0; Ok && K < Part.size(); ++K)
      Ok = (Part[K] >= '0' && Part[K] <= '9') || (K == 0 && Part[K] == '-' && Part.size() > 1);
    *Fields[I] = Ok ? std::stoi(Part) : -1;
    if (Dot == std::string::npos) break;
    Start = Dot + 1;
  }
  return S;
}

std::string TCltColumnConfig::Format(const TrCltColumnSetting& S) {
  return std::to_string(S.Tag) + "." + std::to_string(S.Position) + "." + std::to_string(S.Width) +
         "." + std::to_string(S.Visible);
}

// Splits at the commas and keeps each item's text as it was, parsing just the tag. An empty text
// gives no items. A trailing comma gives an item with tag -1, which Encode and LoadHeaderColumns
// pass over.
void TCltColumnConfig::Decode(const std::string& Text) {
  FItems.clear();
  size_t Start = 0;
  while (Start <= Text.size() && !Text.empty()) {
    const size_t Comma = Text.find(',', Start);
    TItem Item;
    Item.Text = Text.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start);
    Item.Tag = Parse(Item.Text).Tag;
    FItems.push_back(std::move(Item));
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
}

// Walks from the back so that the last item of a tag wins, and drops tags outside 0 to 18, the
// range of the Seen array. The result is in reverse order: items with the tags 3, 5, 3 come out as
// the second 3, then 5.
std::string TCltColumnConfig::Encode() const {
  std::string Out;
  bool Seen[19] = {};
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It) {
    if (It->Tag < 0 || It->Tag > 18 || Seen[It->Tag]) continue;
    Seen[It->Tag] = true;
    if (!Out.empty()) Out += ",";
    Out += It->Text;
  }
  return Out;
}

// Replaces the setting in place where the tag is known, so that an item keeps its position in the
// list; a new tag goes to the end.
void TCltColumnConfig::Put(const TrCltColumnSetting& Setting) {
  for (TItem& Item : FItems)
    if (Item.Tag == Setting.Tag) {
      Item.Text = Format(Setting);
      return;
    }
  FItems.push_back({Format(Setting), Setting.Tag});
}

// ---- TCltSummaryTree ----------------------------------------------------------------------------

void TCltSummaryTree::SetShortcutFilter(TfShortcutFilter Filter) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GShortcutFilter = std::move(Filter);
}

void TCltSummaryTree::SetFilterShowsOnlyUnreadQuery(std::function<bool()> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GFilterShowsOnlyUnread = std::move(Query);
}

void TCltSummaryTree::SetDebuggerQuery(std::function<bool()> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GDebuggerQuery = std::move(Query);
}

std::string TCltSummaryTree::EventTraceFileName() {
  return TLumEnvironment::Instance().FLogDataPath + "/ShortcutEvent.log";
}

void TCltSummaryTree::Trace(TeZuEvent eEvent, const TrZuCid& Cid, bool bBulk,
                            const TrZuShortcutSortKey& Key, const TTxnDataSummary* Summary,
                            const char* Step) {
  // The flag is set once, in the constructor, from DebuggerAttached. A debugger that attaches
  // later does not switch the trace on.
  if (!FEventTraceActive) return;
  try {
    const std::string When = TLumLog::DateTimeText(TLumLog::Now());
    char Line[512];
    // snprintf cuts a line that is too long for the buffer and still terminates it, so a long step
    // text cannot overrun it.
    std::snprintf(Line, sizeof Line, "%s, Event %.2d, CID %.5d.%.8d.%.2d, Bulk %d, SortKey %.2d.%d.%s, %s",
                  When.c_str(), int(eEvent), Cid.FolderId, Cid.MessageId, Cid.OtherId, bBulk ? 1 : 0,
                  int(FSortColumn), int(FSortDirection), SortKeyToHexString2(Key).substr(2).c_str(), Step);
    const std::string File = EventTraceFileName();
    TLumLog Log(File, TLumLog::OldLogFilename(File), 100000, "KEP-ShortcutEventsMutex");
    Log.WriteLine("");
    Log.WriteLine(Line);
    if (Summary) {
      std::string Hex;
      static const char Digits[] = "0123456789ABCDEF";
      for (unsigned char C : Summary->GetEntryId()) {
        Hex += Digits[C >> 4];
        Hex += Digits[C & 15];
      }
      Log.WriteLine(std::string(When.size(), ' ') + "  EntryId " + Hex + ", \"" +
                    Utf16ToUtf8(Text(Summary->pcwSubject, Summary->SubjectLength)) + "\"");
    }
    Log.Close();
  } catch (...) {
    // The trace never disturbs the list.
  }
}

void TCltSummaryTree::TraceShortcut(const TZuShortcutEvent& E, const TTxnDataSummary* Summary,
                                    const char* Step) {
  if (!FEventTraceActive) return;
  Trace(E.Event, E.Data.ShortcutCid, E.Data.MailClass == zuMailClassBulk, E.Data.SortKey, Summary, Step);
}

void TCltSummaryTree::SetActiveViewFolderQuery(std::function<TCltFolder*()> Query) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GActiveViewFolderQuery = std::move(Query);
}

TCltSummaryTree::TCltSummaryTree() {
  FReader = &GCatalogReader;
  // Without a router the list still reads folders, but it does not follow changes made elsewhere.
  if (Router)
    FEventRegistration =
        Router->RegisterMessageEventHandler([this](TZuEvent& E) { HandleServerEvents(E); });
  CreateColumns();
  ResetFolderState();
  FIsReadTimer = TCltContent::CreateRefreshTimer([this] { IsReadTimerTimer(); });
  FEventTraceActive = DebuggerAttached();
  FListFileName = TCltConversationList::ListFileOfOpenCatalog();
  // ClearActiveConversationList goes through this list, so the destructor has to take the entry
  // out again.
  GLiveTrees.push_back(this);
  SetIsReadTimerInterval(Configuration && Configuration->AutoMarkUnread().AsBoolean()
                             ? Configuration->AutoMarkSeconds().AsInteger()
                             : 0);
}

// The event handler goes first, so that no event reaches a half-destroyed list, and FView is
// cleared before the rows are freed. The rows own their summaries, whose names lie in the memory
// managers, so the rows are emptied while those still exist.
TCltSummaryTree::~TCltSummaryTree() {
  if (FEventRegistration && Router) Router->UnregisterEventHandler(FEventRegistration);
  FEventRegistration = nullptr;
  std::erase(GLiveTrees, this);
  FView = nullptr;
  FFocused = nullptr;
  FSelection.clear();
  if (FConversationTimer) FConversationTimer->Stop();
  FConversationTimer.reset();
  for (auto& N : FRoot) EmptyRow(*N);
  FRoot.clear();
  EmptyLeftRows();
  // The full list writes or deletes its file as it goes.
  FConvList.reset();
}

void TCltSummaryTree::CreateColumns() {
  // The initial order; the user may drag columns, the tag names a column everywhere.
  struct TDef {
    TeZuSummaryColumn Tag;
    const char16_t* Caption;
    uint8_t Icon, LightIcon;
    int32_t Width;  // negative: icon columns, units of the font size / 8
    bool Visible, Resizable, Clickable, AutoSpring;
  };
  static const TDef Defs[] = {
      {zuscConversation, u"Conversations", 61, 69, -22, false, false, false, false},
      {zuscImportance, u"Importance", 54, 72, -12, true, false, true, false},
      {zuscStatus, u"Status", 6, 75, -22, true, false, true, false},
      {zuscFlag, u"Flag", 43, 71, -16, true, false, true, false},
      {zuscAttach, u"Attachment", 36, 68, -15, true, false, true, false},
      {zuscAttachFilename, u"Attachment Name", 255, 255, 150, false, true, true, true},
      {zuscDirection, u"Sent Message", 59, 74, -15, true, false, true, false},
      {zuscName, u"Name", 255, 255, 175, true, true, true, true},
      {zuscSubject, u"Subject", 255, 255, 300, true, true, true, true},
      {zuscCategories, u"Categories", 255, 255, 90, false, true, true, true},
      {zuscDateTime, u"Date/Time", 255, 255, 120, true, true, true, false},
      {zuscSize, u"Size", 255, 255, 45, false, true, true, false},
      {zuscFolderName, u"Folder name", 255, 255, 150, false, true, true, true},
  };
  FColumns.clear();
  // Icon columns scale with the font. At size 8 the unit is 1 and the width -22 becomes 22; at
  // size 12 the quotient 1.5 rounds to 2 and the width becomes 44. The minimum of 1 keeps tiny
  // fonts from giving columns of no width.
  const int32_t u = std::max(1, Round(FFontSize / 8.0));
  int32_t Pos = 0;
  for (const TDef& D : Defs) {
    TrCltSummaryColumn C;
    C.Tag = D.Tag;
    C.Caption = D.Caption;
    C.Position = Pos++;
    C.Width = D.Width < 0 ? -D.Width * u : D.Width;
    C.Visible = D.Visible;
    C.Resizable = D.Resizable;
    C.Clickable = D.Clickable;
    C.AutoSpring = D.AutoSpring;
    C.Icon = D.Icon;
    C.LightIcon = D.LightIcon;
    FColumns.push_back(C);
  }
}

void TCltSummaryTree::Initialize() {
  if (Configuration) {
    FFontSize = Configuration->KepPaneFontDef().AsInteger();
    if (FFontSize <= 0) FFontSize = 8;
  }
  // Done again after the constructor because the font size is known now and the widths of the icon
  // columns depend on it.
  CreateColumns();
  if (Configuration && Configuration->ConversationViewActive().AsBoolean()) SetConversationView(true);
  {
    FAttachColumnConfig.Decode(TZuUIState::Instance().GetAttachColumns());
    FDefaultColumnConfig.Decode(TZuUIState::Instance().GetDefaultColumns());
  }
}

// To be called while the catalog is still open, since a changed sort order is written to it. The
// columns of the current folder type go into their config object first; the encoded texts would
// otherwise miss the latest changes. Clearing the registration lets the destructor skip it.
void TCltSummaryTree::Finalize() {
  SortUpdateKeysInCatalog();
  if (Configuration) {
    Configuration->ConversationViewActive().SetAsBoolean(GetConversationView());
    Configuration->Write();
  }
  if (FFolderType != zuNoFolder) SaveHeaderColumnsFinal(FFolderType);
  {
    TZuUIState::Instance().SetAttachColumns(FAttachColumnConfig.Encode());
    TZuUIState::Instance().SetDefaultColumns(FDefaultColumnConfig.Encode());
  }
  if (FEventRegistration && Router) Router->UnregisterEventHandler(FEventRegistration);
  FEventRegistration = nullptr;
}

TrCltSummaryColumn* TCltSummaryTree::FindColumn(TeZuSummaryColumn Tag) {
  for (TrCltSummaryColumn& C : FColumns)
    if (C.Tag == Tag) return &C;
  return nullptr;
}

// The pointers lead into FColumns and hold until CreateColumns fills it again. Columns with equal
// positions keep the order they have there.
std::vector<TrCltSummaryColumn*> TCltSummaryTree::ColumnsInOrder() {
  std::vector<TrCltSummaryColumn*> Out;
  for (TrCltSummaryColumn& C : FColumns) Out.push_back(&C);
  std::stable_sort(Out.begin(), Out.end(),
                   [](auto* A, auto* B) { return A->Position < B->Position; });
  return Out;
}

// Position counts among the other columns, after this one has been taken out, and is clamped to
// the ends. All positions are then numbered anew from 0 without gaps: moving the column at 7 to 2
// shifts those at 2 to 6 one place on.
void TCltSummaryTree::MoveColumn(TeZuSummaryColumn Tag, int32_t Position) {
  std::vector<TrCltSummaryColumn*> Order = ColumnsInOrder();
  auto It = std::find_if(Order.begin(), Order.end(), [Tag](auto* C) { return C->Tag == Tag; });
  if (It == Order.end()) return;
  TrCltSummaryColumn* C = *It;
  Order.erase(It);
  Position = std::clamp<int32_t>(Position, 0, static_cast<int32_t>(Order.size()));
  Order.insert(Order.begin() + Position, C);
  for (size_t I = 0; I < Order.size(); ++I) Order[I]->Position = static_cast<int32_t>(I);
}

namespace {
// Folders in the attachment subtree have column settings of their own; all other types share the
// default ones.
TCltColumnConfig& ConfigOf(TCltSummaryTree& T, TeZuFolderType e) {
  return teZuAttachSubtree.Contains(e) ? T.FAttachColumnConfig : T.FDefaultColumnConfig;
}
}  // namespace

void TCltSummaryTree::SaveHeaderColumns(TeZuFolderType eFolderType) {
  if (eFolderType == zuNoFolder) return;
  TCltColumnConfig& Config = ConfigOf(*this, eFolderType);
  for (const TrCltSummaryColumn& C : FColumns)
    Config.Put({C.Tag, C.Position, C.Width, C.Visible ? 1 : 0});
}

void TCltSummaryTree::SaveHeaderColumnsFinal(TeZuFolderType eFolderType) {
  // The two-line layout hides Subject only for the moment: the setting keeps it shown.
  if (FMultiLine)
    if (TrCltSummaryColumn* S = FindColumn(zuscSubject)) S->Visible = true;
  SaveHeaderColumns(eFolderType);
  if (FMultiLine)
    if (TrCltSummaryColumn* S = FindColumn(zuscSubject)) S->Visible = false;
}

// Items are applied in their stored order, and each move renumbers the other columns, so the order
// of the items affects the result. A value of -1 leaves that property alone, and so do items with
// an unknown tag. Stored widths count for resizable columns only, as the icon columns take theirs
// from the font.
void TCltSummaryTree::LoadHeaderColumns(TeZuFolderType eFolderType) {
  if (eFolderType == zuNoFolder) return;
  for (const TCltColumnConfig::TItem& Item : ConfigOf(*this, eFolderType).FItems) {
    const TrCltColumnSetting S = TCltColumnConfig::Parse(Item.Text);
    TrCltSummaryColumn* C = S.Tag >= 0 ? FindColumn(static_cast<TeZuSummaryColumn>(S.Tag)) : nullptr;
    if (!C) continue;
    if (S.Position >= 0) MoveColumn(C->Tag, S.Position);
    if (S.Width >= 0 && C->Resizable) C->Width = S.Width;
    if (S.Visible >= 0) C->Visible = S.Visible != 0;
  }
  // The settings keep the Subject column shown; two-line rows draw it under the names.
  if (FMultiLine)
    if (TrCltSummaryColumn* S = FindColumn(zuscSubject)) S->Visible = false;
}

void TCltSummaryTree::ResizeColumns(int Width, int ScrollBarWidth) {
  // A setting of 1 forces two-line rows and 2 forces single lines. With any other value the width
  // decides: at font size 8 the limit is 460, and a narrower list gets two lines.
  const int32_t Compact = Configuration ? Configuration->CompactLayout().AsInteger() : 0;
  if (Compact == 1) SetMultiLine(true);
  else if (Compact == 2) SetMultiLine(false);
  else SetMultiLine(Width < Round(FFontSize * 57.5));
  if (Configuration && Configuration->NoResizeColumns().AsBoolean()) return;
  // Fixed columns are taken off the available space, and the resizable ones share the rest in
  // proportion. With widths of 175, 300 and 120 (total 595) and a space of 476, the factor is 0.8
  // and they become 140, 240 and 96.
  int32_t Space = Width - ScrollBarWidth - 2;
  int32_t Total = 0;
  for (const TrCltSummaryColumn& C : FColumns) {
    if (!C.Visible) continue;
    if (C.Resizable) Total += C.Width;
    else Space -= C.Width;
  }
  if (Space <= 0 || Total <= 0) return;
  if (Space != Total) {
    const double Factor = double(Space) / Total;
    for (TrCltSummaryColumn& C : FColumns)
      if (C.Visible && C.Resizable) C.Width = Round(C.Width * Factor);
  }
  // A date cut short hides the time: the other columns give up what it needs, each in
  // proportion to its width.
  TrCltSummaryColumn* Date = FindColumn(zuscDateTime);
  if (!Date || !Date->Visible || !Date->Resizable || Date->Width >= FDateTimeMinWidth) return;
  // Continuing that example with a date minimum of 120: 24 are needed, the others have 380, so 140
  // gives up 9 and 240 gives up 15. The result is 131, 225 and 120, again 476.
  const int32_t Needed = FDateTimeMinWidth - Date->Width;
  int32_t Others = 0;
  for (const TrCltSummaryColumn& C : FColumns)
    if (C.Visible && C.Resizable && &C != Date) Others += C.Width;
  Date->Width = FDateTimeMinWidth;
  // When the others cannot cover the need, they keep their widths and the date still gets its
  // minimum; the columns are then wider than the list.
  if (Others <= Needed) return;
  for (TrCltSummaryColumn& C : FColumns)
    if (C.Visible && C.Resizable && &C != Date) C.Width -= Round(double(C.Width) * Needed / Others);
}

// Texts to measure for the minimum width of the date column. Without a configuration relative
// dates are assumed, as CellText does.
std::vector<std::u16string> TCltSummaryTree::DateTimeSamples() const {
  // 28 December 2088, 23:58: two-digit day and month, the widest digits.
  constexpr double Wide = 69030 + (23 * 60 + 58) / 1440.0;
  std::vector<std::u16string> Out{Utf8ToUtf16(LumFormatDateTime("ddddd t", Wide))};
  if (!Configuration || Configuration->FormatRelativeDates().AsBoolean()) {
    const std::string Time = LumFormatDateTime("t", Wide);
    Out.push_back(Utf8ToUtf16(rsZuRelativeToday + Time));
    Out.push_back(Utf8ToUtf16(rsZuRelativeYesterday + Time));
    // Seven consecutive days bring in each weekday name, since which of them is widest depends on
    // language and font.
    for (int Day = 0; Day < 7; ++Day)
      Out.push_back(Utf8ToUtf16(rsZuRelativeLast + LumFormatDateTime("ddd t", Wide + Day)));
  }
  return Out;
}

// Widens a narrower date column at once but does not shrink a wider one. A negative width counts
// as 0, which means no minimum.
void TCltSummaryTree::SetDateTimeMinWidth(int32_t Width) {
  FDateTimeMinWidth = std::max<int32_t>(0, Width);
  if (TrCltSummaryColumn* Date = FindColumn(zuscDateTime); Date && Date->Width < FDateTimeMinWidth)
    Date->Width = FDateTimeMinWidth;
}

void TCltSummaryTree::SetMultiLine(bool bMultiLine) {
  // Even when the mode stays the same the Subject column may have been made visible again
  // meanwhile, so two-line mode hides it once more.
  if (FMultiLine == bMultiLine) {
    if (TrCltSummaryColumn* S = FindColumn(zuscSubject); S && bMultiLine) S->Visible = false;
    return;
  }
  FMultiLine = bMultiLine;
  // The subject is drawn under the names in two-line rows.
  if (TrCltSummaryColumn* S = FindColumn(zuscSubject)) S->Visible = !bMultiLine;
  NotifyStructure();
}

std::vector<TrCltHeaderPopupEntry> TCltSummaryTree::HeaderPopupEntries() {
  std::vector<TrCltHeaderPopupEntry> Out;
  int Visible = 0;
  int LastVisible = -1;
  for (TrCltSummaryColumn* C : ColumnsInOrder()) {
    if (!C->Enabled) continue;
    // Counted before the switch, so that a visible column which the menu does not offer counts as
    // well.
    if (C->Visible) ++Visible;
    switch (C->Tag) {
      case zuscToDo: case zuscKeep: case zuscCorresp: case zuscIsFiled: case zuscConversation:
        continue;  // never offered
      default: break;
    }
    Out.push_back({C->Tag, C->Caption, C->Visible, true});
    if (C->Visible) LastVisible = static_cast<int>(Out.size()) - 1;
  }
  // The last visible column cannot be switched off from the menu; otherwise the header would be
  // left without anything to click on.
  if (Visible == 1 && LastVisible >= 0) Out[static_cast<size_t>(LastVisible)].Enabled = false;
  return Out;
}

// ---- Folder state -------------------------------------------------------------------------------

void TCltSummaryTree::ResetReadState() {
  // Puts the reader back to the start of the folder: with no last row and empty last shortcut
  // data, the next read begins at the first row.
  FLastShortcutNode = nullptr;
  FLastShortcutData = TrTxnDataShortcut();
  FLastShortcutNodeData = TCltSummaryNode();
  FFirstFilteredNode = nullptr;
  FAllShortcutsRead = false;
  FAllSummariesRead = false;
}

void TCltSummaryTree::ResetFolderState() {
  // FFolders keeps one entry even without a folder, so FFolders[0] may be used unchecked. A folder
  // id of 0 stands for no folder.
  FFolders.assign(1, TrZuCid());
  FFolderSize = 0;
  FFolderType = zuNoFolder;
  FSourceFolderType = mdoFolderNotSpecified;
  ResetReadState();
}

void TCltSummaryTree::FolderInitialize(TCltFolder* Folder) {
  // Has to come first: it writes the sort order of the folder being left, and the lines below
  // replace that folder's id, pointer and sort column.
  SortUpdateKeysInCatalog();
  ResetFolderState();
  FFolder = Folder;
  if (!Folder) {
    Clear();
    return;
  }
  FFolders[0] = Folder->GetFolderCid();
  FFolderSize = std::max(0, Folder->VisibleShortcuts);
  FFolderType = Folder->FolderType;
  FSourceFolderType = Folder->SourceFolderType;
  // Only the state changes: the column and the tree's look stay as they are.
  FNoConversationFolder = IsNoConversationFolderType(FFolderType);
  // A folder type without conversations suspends the view, and FWantConversationView remembers to
  // switch it on again at the next folder that allows it. GetConversationView below is asked after
  // this switch.
  if (FConversationView && FNoConversationFolder) {
    FConversationView = false;
    FWantConversationView = true;
  } else if (FWantConversationView && !FNoConversationFolder) {
    FConversationView = true;
    FWantConversationView = false;
  }
  // The view went on before a catalog was open, or the catalog rebuild cleared the list.
  if (GetConversationView()) {
    if (FListFileName.empty()) FListFileName = TCltConversationList::ListFileOfOpenCatalog();
    if (!FConvList) FConvList = std::make_unique<TCltConversationList>(FListFileName);
    if (FConvList->FListFileName.empty()) FConvList->FListFileName = FListFileName;
    if (!FConvList->Exists()) FConvList->Build();
  }
  // The original pair records what the catalog holds. SortUpdateKeysInCatalog compares against it
  // and writes only when the user has changed the order.
  FOrigSortColumn = FSortColumn = Folder->SummarySortColumn;
  FOrigSortDirection = FSortDirection = Folder->SummarySortDirection;
  if (FFolderType != FPrevFolderType) {
    // The columns on screen still belong to the previous folder type and are saved under it before
    // the new type's settings overwrite them.
    if (FPrevFolderType != zuNoFolder) SaveHeaderColumns(FPrevFolderType);
    LoadHeaderColumns(FFolderType);
    const bool bAttach = teZuAttachSubtree.Contains(FFolderType);
    const bool bWasAttach = teZuAttachSubtree.Contains(FPrevFolderType);
    // Attachment folders show the attachment name in place of the attachment icon. This comes
    // after the settings are loaded, so it overrides a stored visibility, and the disabled column
    // also disappears from the header menu.
    if (bAttach || bWasAttach) {
      if (TrCltSummaryColumn* C = FindColumn(zuscAttach)) C->Visible = C->Enabled = !bAttach;
      if (TrCltSummaryColumn* C = FindColumn(zuscAttachFilename)) C->Visible = C->Enabled = bAttach;
    }
    FPrevFolderType = FFolderType;
  }
  FolderRefreshSummaries();
}

// Loads the current folder afresh. Old rows are set aside, placeholders are created, and the index
// is sized for them before SortExecute has the shortcuts read and sorts. The update bracket is
// closed on the error path too, as the view would otherwise hear of no further changes.
void TCltSummaryTree::FolderRefreshSummaries() {
  BeginUpdate();
  try {
    Clear();
    ResetReadState();
    FRoot.reserve(static_cast<size_t>(FFolderSize));
    // One placeholder for each visible shortcut gives the list its full length before anything is
    // read. Row objects are reused to save allocations: spare rows are empty already, while left
    // rows still hold summaries and children.
    for (int32_t I = 0; I < FFolderSize; ++I) {
      std::unique_ptr<TCltSummaryNode> N;
      if (!FSpareRows.empty()) {
        N = std::move(FSpareRows.back());
        FSpareRows.pop_back();
        *N = TCltSummaryNode();
      } else if (!FLeftRows.empty()) {
        N = std::move(FLeftRows.back());
        FLeftRows.pop_back();
        EmptyRow(*N);
      } else {
        N = std::make_unique<TCltSummaryNode>();
      }
      N->Index = I;
      FRoot.push_back(std::move(N));
    }
    // Every row left has been emptied: nothing refers to the names of those folders any more
    // (a quick run of switches never lets the widget's turn come).
    if (FLeftRows.empty()) FLeftMemory.clear();
    HashTableInitialize();
    SortInitialize(FSortColumn, FSortDirection);
    // TreeInitNode rethrows this many read errors for a load and keeps quiet about the rest.
    FExceptionQuota = 3;
    SortExecute(FSortColumn, FSortDirection);
    if (FFolderSize == 0) FAllShortcutsRead = true;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// The newest message for date order: with ascending dates that is the last visible row, and all
// shortcuts have to be read before the last row is known. Any other order takes the first visible
// row. Null when there is no visible row.
TCltSummaryNode* TCltSummaryTree::FolderGetDefaultNode() {
  TCltSummaryNode* First = nullptr;
  TCltSummaryNode* Last = nullptr;
  for (auto& N : FRoot)
    if (!N->IsHidden()) {
      if (!First) First = N.get();
      Last = N.get();
    }
  if (FSortColumn == zuscDateTime && FSortDirection == zuSortAscending) {
    if (!FAllShortcutsRead) DataReadShortcuts(nullptr, cltShortcutIncrementalReadAll, false);
    Last = nullptr;
    for (auto& N : FRoot)
      if (!N->IsHidden()) Last = N.get();
    return Last;
  }
  return First;
}

// Goes back to the sort order the catalog holds and loads the folder again, since the filter
// decides at reading time which shortcuts get a row. The focused message is looked up again
// afterwards.
void TCltSummaryTree::FilterChanged() {
  TCltNavigateState State;
  RememberNavigateState(State);
  FSortColumn = FOrigSortColumn;
  FSortDirection = FOrigSortDirection;
  FolderRefreshSummaries();
  RestoreNavigateState(State);
}

void TCltSummaryTree::Clear() {
  BeginUpdate();
  FFocused = nullptr;
  FSelection.clear();
  // The rows are kept for the next folder's placeholders, and so is the room of the hash
  // index. They are emptied later (EmptyLeftRows) when the widget asks for that, and the
  // summaries' names go with them.
  if (FLeftRows.empty()) {
    FLeftRows.swap(FRoot);
  } else {
    FLeftRows.reserve(FLeftRows.size() + FRoot.size());
    for (auto& N : FRoot) FLeftRows.push_back(std::move(N));
  }
  FRoot.clear();
  FConversationList.clear();
  FHashBuckets.clear();
  // The names of the summaries in the left rows lie in this memory, so it is set aside together
  // with them and a new manager serves the next folder.
  if (FMemoryManager->GetMemAlloc() > 0) {
    FLeftMemory.push_back(std::move(FMemoryManager));
    FMemoryManager = std::make_unique<TLumOneWayMemoryManager>();
  }
  FLastShortcutNode = nullptr;
  FFirstFilteredNode = nullptr;
  FReaderNode = nullptr;
  FLastTouched = nullptr;
  NotifyStructure();
  EndUpdate();
  if (FView) FView->SelectionChanged();
  // A view that answers true has taken on the call to EmptyLeftRows; in all other cases the rows
  // are emptied here.
  if (!FLeftRows.empty() && !(FView && FView->EmptyLeftRowsLater())) EmptyLeftRows();
}

// Frees what a row owns and makes it a blank placeholder. The children are not taken out of the
// hash index, because the callers have cleared that index before or are being destroyed.
void TCltSummaryTree::EmptyRow(TCltSummaryNode& Row) {
  if (!Row.Children.empty()) FreeChildren(&Row, false);
  delete Row.Data.Summary;
  Row = TCltSummaryNode();
}

// Emptied rows go to the spare list for reuse by FolderRefreshSummaries. The memory with the names
// is dropped last, when no summary refers to it any more.
void TCltSummaryTree::EmptyLeftRows() {
  FSpareRows.reserve(FSpareRows.size() + FLeftRows.size());
  for (auto& N : FLeftRows) {
    EmptyRow(*N);
    FSpareRows.push_back(std::move(N));
  }
  FLeftRows.clear();
  FLeftMemory.clear();
}

// ---- Rows ---------------------------------------------------------------------------------------

int32_t TCltSummaryTree::IndexOf(const TCltSummaryNode* Node) {
  // Index is a hint that may be stale after rows were inserted or removed. It is checked against
  // the list first; if it is wrong, a linear search finds the row and corrects it. This is what
  // lets the callers put off renumbering. Children are searched in their parent's list. The result
  // is -1 for null or a row that is not listed.
  if (!Node) return -1;
  if (Node->Parent) {
    const auto& C = Node->Parent->Children;
    const auto It = std::find(C.begin(), C.end(), Node);
    return It == C.end() ? -1 : static_cast<int32_t>(It - C.begin());
  }
  const int32_t I = Node->Index;
  if (I >= 0 && static_cast<size_t>(I) < FRoot.size() && FRoot[I].get() == Node) return I;
  for (size_t K = 0; K < FRoot.size(); ++K)
    if (FRoot[K].get() == Node) {
      FRoot[K]->Index = static_cast<int32_t>(K);
      return static_cast<int32_t>(K);
    }
  return -1;
}

// Siblings of a child are the other children of its conversation; for a root they are the other
// roots. Null gives index -1 and therefore null.
TCltSummaryNode* TCltSummaryTree::NextSibling(TCltSummaryNode* Node) {
  const int32_t I = IndexOf(Node);
  if (Node && Node->Parent) {
    const auto& C = Node->Parent->Children;
    return I >= 0 && static_cast<size_t>(I) + 1 < C.size() ? C[I + 1] : nullptr;
  }
  return I >= 0 && static_cast<size_t>(I) + 1 < FRoot.size() ? FRoot[I + 1].get() : nullptr;
}

TCltSummaryNode* TCltSummaryTree::PrevSibling(TCltSummaryNode* Node) {
  const int32_t I = IndexOf(Node);
  if (Node && Node->Parent) return I > 0 ? Node->Parent->Children[I - 1] : nullptr;
  return I > 0 ? FRoot[I - 1].get() : nullptr;
}

TCltSummaryNode* TCltSummaryTree::NextVisible(TCltSummaryNode* Node) {
  for (TCltSummaryNode* N = NextSibling(Node); N; N = NextSibling(N))
    if (!N->IsHidden()) return N;
  return nullptr;
}

TCltSummaryNode* TCltSummaryTree::PrevVisible(TCltSummaryNode* Node) {
  for (TCltSummaryNode* N = PrevSibling(Node); N; N = PrevSibling(N))
    if (!N->IsHidden()) return N;
  return nullptr;
}

// NewIndex counts with the row still in its old place, so it names the row to insert before.
// Moving row 2 to 5 takes it out first, which shifts the target to 4. The rows in between keep
// stale indexes until SortReindexTree runs. Children are not moved here.
void TCltSummaryTree::MoveRow(TCltSummaryNode* Node, int32_t NewIndex) {
  if (!Node || Node->Parent) return;
  const int32_t I = IndexOf(Node);
  if (I < 0 || I == NewIndex) return;
  std::unique_ptr<TCltSummaryNode> Keep = std::move(FRoot[I]);
  FRoot.erase(FRoot.begin() + I);
  if (NewIndex > I) --NewIndex;
  NewIndex = std::clamp<int32_t>(NewIndex, 0, static_cast<int32_t>(FRoot.size()));
  FRoot.insert(FRoot.begin() + NewIndex, std::move(Keep));
  Node->Index = NewIndex;
  FNeedReindex = true;
  NotifyStructure();
}

TCltSummaryNode* TCltSummaryTree::AddRow(std::unique_ptr<TCltSummaryNode> Node) {
  Node->Index = static_cast<int32_t>(FRoot.size());
  FRoot.push_back(std::move(Node));
  NotifyStructure();
  return FRoot.back().get();
}

void TCltSummaryTree::BuildNodeData(TCltSummaryNode& Node, const TrTxnDataShortcut& Shortcut) {
  // The ids are set once: the hash index files a row under them, so a row that has its shortcut
  // keeps its identity. Only the keys and the checksum below are refreshed by later calls. The low
  // 16 bits of OtherId are the attachment number.
  if (!(Node.States & C_CltNodeHasShortcut)) {
    Node.Data.MessageId = Shortcut.ShortcutCid.MessageId;
    Node.Data.AttachmentId = Shortcut.ShortcutCid.OtherId & 0xFFFF;
    Node.States |= C_CltNodeHasShortcut;
    Node.IntersectionMap = 1;
  }
  Node.SortKey = Shortcut.SortKey;
  Node.DateTimeKey = Shortcut.DateTimeKey;
  Node.ConversationCrc = static_cast<uint32_t>(Shortcut.ConversationCrc);
}

// True means that the shortcut is excluded. Without a registered filter nothing is.
bool TCltSummaryTree::IsShortcutFiltered(const TrTxnDataShortcut& Shortcut) const {
  TfShortcutFilter Filter;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Filter = GShortcutFilter;
  }
  return Filter && Filter(Shortcut, FFolderType, FSourceFolderType);
}

void TCltSummaryTree::InternalError(const std::string& Text) const {
  throw ELumException("Internal error: F=" + std::to_string(FIsFiltered ? 1 : 0) +
                      " SHR=" + std::to_string(FAllShortcutsRead ? 1 : 0) +
                      " SUR=" + std::to_string(FAllSummariesRead ? 1 : 0) +
                      " SC=" + std::to_string(int(FSortColumn)) +
                      " SD=" + std::to_string(int(FSortDirection)) +
                      " OSC=" + std::to_string(int(FOrigSortColumn)) +
                      " OSD=" + std::to_string(int(FOrigSortDirection)) + "\n" + Text);
}

void TCltSummaryTree::TreeInitNode(TCltSummaryNode* Node) {
  if (!Node || Node->Initialized || Node->IsHidden()) return;
  if (Node->Parent) {
    // Children are read together when their conversation is expanded.
    LoadChildSummaries(Node->Parent);
    return;
  }
  // Set before the reads, so that a row whose reading fails is not tried again each time it is
  // painted.
  Node->Initialized = true;
  try {
    if (!Node->HasShortcut())
      DataReadShortcuts(Node, cltShortcutIncrementalRead, false);
    if (!FIsConvRefreshing && !Node->Data.Summary && !Node->IsHidden())
      DataReadSummaries(Node, false, false);
  } catch (...) {
    // A broken folder would otherwise report once per visible row.
    if (FExceptionQuota > 0) {
      // The count starts at 3 for each load of a folder: the first three errors are passed on, and
      // after that the rows concerned just stay empty.
      --FExceptionQuota;
      throw;
    }
  }
}

// Reads the next part of the folder, continuing behind FLastShortcutNode. FLastShortcutData
// carries the place in the catalog from one call to the next. Incremental reading stops soon after
// the asked row; the other modes set no limit, and the forced one begins again from empty shortcut
// data.
void TCltSummaryTree::DataReadShortcuts(TCltSummaryNode* Node, TeCltShortcutReadMode eMode,
                                        bool bMaxReadCountSQL) {
  if (FFolderSize == 0) {
    DataFilterNodes(-1);
    FAllShortcutsRead = true;
    return;
  }
  if (FAllShortcutsRead && eMode != cltShortcutForceReadAll) return;
  if (eMode == cltShortcutForceReadAll) FLastShortcutData = TrTxnDataShortcut();
  TCltSummaryNode* Start = nullptr;
  if (FLastShortcutNode) {
    Start = NextSibling(FLastShortcutNode);
    // No row is left to fill, so the folder counts as read to the end and the placeholders that
    // stayed empty are hidden.
    if (!Start) {
      DataFilterNodes(-1);
      FAllShortcutsRead = true;
      return;
    }
  } else if (!FRoot.empty()) {
    Start = FRoot.front().get();
  }
  int32_t ReadCount = -1;
  if (eMode == cltShortcutIncrementalRead) {
    const int32_t Asked = Node ? IndexOf(Node) : 0;
    // Reads up to the asked row and one beyond it. If reading continues at row 20 and row 35 is
    // asked for, that makes 35 - 20 + 2 = 17 shortcuts. The value -1 above means no limit.
    ReadCount = Start ? Asked - IndexOf(Start) + 2 : Asked + 2;
  }
  TTxnShortcutRead Txn;
  Txn.FolderCid = FFolders[0];
  Txn.SummaryTree = this;
  Txn.SortDirection = FSortDirection;
  Txn.ReadCount = ReadCount;
  Txn.bMaxReadCount = bMaxReadCountSQL;
  Txn.PrevShortcutData = FLastShortcutData;
  // The cursor of the read: DataAssignShortcut fills this row and moves on. It is valid during the
  // transaction only and is cleared on both ways out.
  FReaderNode = Start;
  BeginUpdate();
  try {
    FReader->ReadShortcuts(Txn);
  } catch (const EZuErrorFolderNotFound&) {
    // A folder that was deleted meanwhile is treated as empty: the end mark hides its unfilled
    // placeholders and no error is shown.
    Txn.EOF_ = true;
  } catch (...) {
    FReaderNode = nullptr;
    EndUpdate();
    throw;
  }
  FReaderNode = nullptr;
  FLastShortcutData = Txn.PrevShortcutData;
  // A copy of the last shortcut's keys, not a pointer to its row, because that row may be moved or
  // deleted before SortsAfterLastRead compares with it.
  FLastShortcutNodeData = TCltSummaryNode();
  BuildNodeData(FLastShortcutNodeData, FLastShortcutData);
  FAllShortcutsRead = Txn.EOF_;
  // Each excluded shortcut leaves one placeholder too many. At the end of the folder all unfilled
  // rows are hidden; before that, just as many as the filter excluded. With 100 placeholders and
  // 10 excluded so far, the last 10 rows go.
  if (Txn.EOF_) DataFilterNodes(-1);
  else if (Txn.FilteredCount > 0) DataFilterNodes(Txn.FilteredCount);
  if (FConversationView) GroupConversations();
  NotifyContents();
  EndUpdate();
}

bool TCltSummaryTree::DataAssignShortcut(const TrTxnDataShortcut& Shortcut) {
  // Rows that already carry a shortcut (placed by an event) are passed over.
  while (FReaderNode && FReaderNode->HasShortcut()) FReaderNode = NextSibling(FReaderNode);
  // Puts one shortcut into the next free row. The result is true when the shortcut took no row
  // because the filter excludes it or the index already holds it.
  TCltSummaryNode* Row = FReaderNode;
  FLastTouched = Row;
  if (FStateToRestore && Shortcut.ShortcutCid.MessageId == int32_t(FStateToRestore->FMessageId) &&
      (Shortcut.ShortcutCid.OtherId & 0xFFFF) == int32_t(FStateToRestore->FAttachmentId)) {
    // The message that RestoreNavigateState looks for gets its row even if the filter excludes it,
    // so that the focus can be put there first. The flag tells the caller to delete the row
    // afterwards.
    FRestoreNodeFound = true;
    FRestoreNodeFiltered = IsShortcutFiltered(Shortcut);
  } else if (IsShortcutFiltered(Shortcut)) {
    return true;
  }
  if (!Row) return false;  // more shortcuts than placeholders: the surplus is not shown
  if (Row->IsHidden()) InternalError("the reader reached a hidden row");
  Row->Data.MessageId = Shortcut.ShortcutCid.MessageId;
  Row->Data.AttachmentId = Shortcut.ShortcutCid.OtherId & 0xFFFF;
  // The index refuses a message that is listed already. The ids are cleared again and the cursor
  // is not advanced, so the row stays a placeholder for the next shortcut.
  if (!HashAdd(Row)) {
    Row->Data.MessageId = 0;
    Row->Data.AttachmentId = 0;
    return true;
  }
  BuildNodeData(*Row, Shortcut);
  Row->States |= C_CltNodeHasShortcut;
  FLastShortcutNode = Row;
  FReaderNode = NextSibling(Row);
  return false;
}

void TCltSummaryTree::DataFilterNodes(int32_t Count) {
  if (Count == 0 || FRoot.empty()) return;
  BeginUpdate();
  // Hides unfilled rows from the end of the list upwards, continuing above those hidden before. A
  // negative Count means all. The loop ends at the first row that has a shortcut, so filled rows
  // are not hidden. Hidden rows stay in FRoot, which keeps the indexes as they are.
  int32_t I = FFirstFilteredNode ? IndexOf(FFirstFilteredNode) - 1 : static_cast<int32_t>(FRoot.size()) - 1;
  int32_t Hidden = 0;
  for (; I >= 0 && (Count < 0 || Hidden < Count); --I) {
    TCltSummaryNode* N = FRoot[I].get();
    if (N->HasShortcut()) break;
    if (N->IsHidden()) continue;
    N->States |= C_CltNodeHidden;
    FFirstFilteredNode = N;
    if (FFocused == N) FFocused = nullptr;
    RemoveFromSelection(N);
    ++Hidden;
  }
  if (Hidden) NotifyStructure();
  EndUpdate();
}

TCltSummaryNode* TCltSummaryTree::FindControlBreak(TCltSummaryNode* Anchor, bool bForward,
                                                   int32_t& RunSize) {
  // Walks from the anchor in one direction to find how far a read of summaries should reach. The
  // result is the last row to include, or the anchor itself when no row on the way lacks its
  // summary.
  int32_t Count = 0;
  int64_t Height = 0;
  bool bLacks = false;
  const int RowHeight = FView ? FView->RowHeight() : 0;
  const int TreeHeight = FView ? FView->ClientHeight() : 0;
  TCltSummaryNode* Walk = Anchor;
  for (;;) {
    TCltSummaryNode* Next = bForward ? NextSibling(Walk) : PrevSibling(Walk);
    if (!Next || Next->IsHidden()) break;
    if (!Next->HasShortcut()) {
      // Reading on may reveal that the remaining rows are filtered or that the folder ends here,
      // so the row is checked again afterwards.
      DataReadShortcuts(Next, cltShortcutIncrementalRead, true);
      if (Next->IsHidden() || !Next->HasShortcut()) break;
    }
    ++Count;
    Height += RowHeight * (FMultiLine ? 2 : 1);
    // A run covers more than 30 rows and more than the height of the view, but it ends only where
    // the sort key changes. Rows with the same key get their order from their summaries, so they
    // have to be read together: if 45 rows share one key, the run takes in all 45.
    if (Count > 30 && Height > TreeHeight &&
        (!bLacks || !(Next->SortKey == Walk->SortKey)))
      break;
    if (!Next->Data.Summary) bLacks = true;
    Walk = Next;
  }
  if (!bLacks) return Anchor;
  RunSize += Count;
  return Walk;
}

// Reads summaries into copies of the rows, sorts the copies and writes them back, so that messages
// change places among the rows of the run. With bAllSummaries the run is the whole list; otherwise
// it spreads around the given row. Children are left to LoadChildSummaries.
void TCltSummaryTree::DataReadSummaries(TCltSummaryNode* Node, bool bAllSummaries, bool IsChild) {
  if (IsChild) {
    if (Node && Node->Parent) LoadChildSummaries(Node->Parent);
    return;
  }
  if (FAllSummariesRead) return;
  std::vector<TCltSummaryNode*> Run;
  if (bAllSummaries) {
    for (auto& N : FRoot)
      if (!N->IsHidden() && N->HasShortcut()) Run.push_back(N.get());
  } else {
    if (!Node || Node->IsHidden() || Node->Data.Summary || !Node->HasShortcut()) return;
    int32_t RunSize = 1;
    TCltSummaryNode* First = FindControlBreak(Node, false, RunSize);
    TCltSummaryNode* Last = FindControlBreak(Node, true, RunSize);
    const int32_t From = IndexOf(First), To = IndexOf(Last);
    for (int32_t I = From; I >= 0 && I <= To; ++I) {
      TCltSummaryNode* N = FRoot[I].get();
      if (N->IsHidden() || !N->HasShortcut()) break;
      Run.push_back(N);
    }
  }
  if (Run.empty()) return;
  // Sized in advance because the transaction keeps pointers to the elements. If the read throws,
  // the rows themselves are still unchanged.
  std::vector<TCltSummaryNode> Copies(Run.size());
  TTxnSummaryRead Txn;
  Txn.MemoryManager = FMemoryManager.get();
  for (size_t I = 0; I < Run.size(); ++I) {
    Copies[I] = *Run[I];
    Txn.NodeDataList.push_back(&Copies[I].Data);
    Txn.NodeList.push_back(Run[I]);
  }
  FReader->ReadSummaries(Txn);
  // In conversation view a run keeps its rows; the root is sorted again below.
  if (!FSorting && !FConversationView) {
    // Until now rows with equal keys stood in catalog order; with their summaries known, texts and
    // dates decide. SortExecute sorts the whole list itself, so this step is left out while it
    // runs.
    std::vector<size_t> Order(Copies.size());
    for (size_t I = 0; I < Order.size(); ++I) Order[I] = I;
    std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) {
      return SummaryListCompare(Copies[A], Copies[B]) < 0;
    });
    std::vector<TCltSummaryNode> Sorted;
    Sorted.reserve(Copies.size());
    for (size_t I : Order) Sorted.push_back(Copies[I]);
    Copies.swap(Sorted);
  }
  // Rows whose message changes leave the index first, so that a message moving between two
  // rows of the run never meets itself there.
  std::vector<bool> Changes(Run.size());
  for (size_t I = 0; I < Run.size(); ++I) {
    Changes[I] = Run[I]->Data.MessageId != Copies[I].Data.MessageId ||
                 Run[I]->Data.AttachmentId != Copies[I].Data.AttachmentId;
    if (Changes[I] && !HashDelete(Run[I])) InternalError("a row of the run is not in the index");
  }
  for (size_t I = 0; I < Run.size(); ++I) {
    TCltSummaryNode* Row = Run[I];
    // The copy replaces the whole row, but some fields belong to the place in the list and not to
    // the message. They are saved here and put back: the hash link, index, view row, parent,
    // children and state of expansion.
    TCltSummaryNode* const Link = Row->NextHashNode;
    const int32_t Index = Row->Index;
    const int32_t ViewRow = Row->ViewRow;  // the row on screen stays where it is shown
    const bool Init = Row->Initialized;
    TCltSummaryNode* const Parent = Row->Parent;
    std::vector<TCltSummaryNode*> Children = std::move(Row->Children);
    const bool Expanded = Row->Expanded;
    const bool FromOther = Row->FromOtherFolder;
    *Row = Copies[I];
    Row->Parent = Parent;
    Row->Children = std::move(Children);
    Row->Expanded = Expanded;
    Row->FromOtherFolder = FromOther;
    Row->Index = Index;
    Row->ViewRow = ViewRow;
    Row->Initialized = Init || Copies[I].Initialized;
    if (Changes[I]) {
      Row->NextHashNode = nullptr;
      HashAdd(Row);
    } else {
      Row->NextHashNode = Link;
    }
    // The summary points back to its row and has to follow when it has changed rows. It is missing
    // when the message could not be read.
    if (Row->Data.Summary) {
      Row->Data.Summary->Node = Row;
      Row->Data.Summary->ConversationCrc = static_cast<int32_t>(Row->ConversationCrc);
    }
  }
  if (bAllSummaries) FAllSummariesRead = true;
  if (FConversationView && !FSorting) {
    // Must come before the sort, since the run is given by its first and last row and the sort may
    // tear these apart.
    CompleteConversations(Run.front(), Run.back());
    std::stable_sort(FRoot.begin(), FRoot.end(), [this](const auto& A, const auto& B) {
      return SummaryListCompare(*A, *B) < 0;
    });
    for (size_t I = 0; I < FRoot.size(); ++I) FRoot[I]->Index = static_cast<int32_t>(I);
    NotifyStructure();
  }
  NotifyContents();
}

std::unique_ptr<TTxnDataSummary> TCltSummaryTree::ReadSummary(const TrZuCid& MessageCid) {
  // Reads one message outside the rows. The caller owns the result, which is null when the message
  // was not found. Its names lie in the list's memory manager, so it must not outlive the current
  // folder's data.
  TrCltSummaryNodeData Data;
  Data.MessageId = MessageCid.MessageId;
  Data.AttachmentId = MessageCid.OtherId & 0xFFFF;
  TTxnSummaryRead Txn;
  Txn.MemoryManager = FMemoryManager.get();
  Txn.NodeDataList.push_back(&Data);
  Txn.NodeList.push_back(nullptr);
  FReader->ReadSummaries(Txn);
  return std::unique_ptr<TTxnDataSummary>(Data.Summary);
}

TTxnDataSummary* TCltSummaryTree::GetSummary(TCltSummaryNode* Node) const {
  // During shutdown no summary is given out, even if the row still has one.
  if (!Node || bKEPClosingDown) return nullptr;
  return Node->Data.Summary;
}

TTxnDataSummary* TCltSummaryTree::GetFirstSelectedSummary() const {
  return FSelection.empty() ? nullptr : GetSummary(FSelection.front());
}

// ---- Sorting ------------------------------------------------------------------------------------

int TCltSummaryTree::SummaryListCompare(const TCltSummaryNode& A, const TCltSummaryNode& B) const {
  // The keys decide first. On a tie with both summaries known, the date or the full text follows;
  // without summaries the rows count as equal and a stable sort keeps them in place. All
  // comparisons are made for ascending order and negated once at the end.
  int R = CompareKeys(A.SortKey, B.SortKey);
  if (R == 0 && &A != &B && A.Data.Summary && B.Data.Summary) {
    const TTxnDataSummary& SA = *A.Data.Summary;
    const TTxnDataSummary& SB = *B.Data.Summary;
    if (FSortColumn == zuscDateTime || FSortColumn == zuscToDoDateTime) {
      R = CompareDoubles(SA.MessageDateTime, SB.MessageDateTime);
    } else {
      if (IsTextColumn(FSortColumn)) R = CompareTexts(SortText(SA, FSortColumn), SortText(SB, FSortColumn));
      if (R == 0) {
        // Newest first in the list whichever the direction: the direction's negation below
        // is undone here.
        R = CompareDoubles(SB.MessageDateTime, SA.MessageDateTime);
        if (FSortDirection == zuSortDescending) R = -R;
      }
    }
  }
  return FSortDirection == zuSortDescending ? -R : R;
}

std::u16string TCltSummaryTree::SortText(const TTxnDataSummary& S, TeZuSummaryColumn eColumn) {
  switch (eColumn) {
    case zuscAttachFilename: return S.AttachFilename;
    case zuscName: return Text(S.pcwCombinedNames, S.CombinedNamesLength);
    case zuscSubject: {
      std::u16string T = Text(S.pcwSubject, S.SubjectLength);
      // The subject is compared without its prefix: "RE: Offer" with a prefix length of 4 sorts as
      // "Offer". The minimum keeps substr from throwing if the prefix is longer than the text.
      return T.substr(std::min<size_t>(S.SubjectPrefixLength, T.size()));
    }
    case zuscCategories: return Text(S.pcwCategories, S.CategoriesLength);
    case zuscFolderName:
      // Sorts by store and entry id, not by the folder's name: messages of one folder come
      // together, but the folders do not follow the alphabet.
      return Utf8ToUtf16(std::to_string(S.StoreId) + "\\" + Hex(S.rFolderEntryId));
    default: return std::u16string();
  }
}

void TCltSummaryTree::SortInitialize(TeZuSummaryColumn eColumn, TeZuSortDirection eDirection) {
  // A column this list does not have falls back to date order, newest first. zuscToDoDateTime has
  // no column but is a valid order.
  bool bKnown = false;
  for (const TrCltSummaryColumn& C : FColumns) bKnown |= C.Tag == eColumn;
  if (!bKnown && eColumn != zuscToDoDateTime) {
    eColumn = zuscDateTime;
    eDirection = zuSortDescending;
  }
  FSortColumn = eColumn;
  FSortDirection = eDirection;
}

void TCltSummaryTree::SortBuildKeyFromSummary(TCltSummaryNode& Node) {
  const TTxnDataSummary* S = Node.Data.Summary;
  if (!S) InternalError("NodeData.Summary not assigned");
  // The date part runs against the sort direction. Ascending sorts store it descending, so the
  // newest comes first among equal bytes; descending sorts store it ascending, and the negation in
  // SummaryListCompare turns that into newest first again.
  const TrZuShortcutDateTimeKey Date = DateTimeToKey(
      S->MessageDateTime, FSortDirection == zuSortAscending ? zuSortDescending : zuSortAscending);
  auto WithDate = [&](uint8_t B) { return ByteToSortKey(B, Date); };
  switch (FSortColumn) {
    case zuscToDo: Node.SortKey = WithDate(S->ImageToDo); break;
    case zuscStatus: Node.SortKey = WithDate(S->ImageStatus); break;
    case zuscFlag: Node.SortKey = WithDate(S->ImageFlag); break;
    case zuscKeep: Node.SortKey = WithDate(S->ImageKeep); break;
    case zuscCorresp: Node.SortKey = WithDate(S->ImageCorresp); break;
    case zuscAttach: Node.SortKey = WithDate(S->ImageAttach); break;
    case zuscDirection: Node.SortKey = WithDate(static_cast<uint8_t>(S->Direction)); break;
    case zuscImportance: Node.SortKey = WithDate(ImportanceRank(S->Importance)); break;
    case zuscIsFiled: Node.SortKey = WithDate(S->IsFiled ? 1 : 0); break;
    case zuscAttachFilename: case zuscName: case zuscSubject: case zuscCategories:
    case zuscFolderName:
      Node.SortKey = UnicodeToSortKey(SortText(*S, FSortColumn));
      break;
    case zuscSize: Node.SortKey = IntegerToSortKey(S->Size); break;
    default:
      // A column without a key of its own (the conversation column) sorts by date.
      FSortColumn = zuscDateTime;
      [[fallthrough]];
    case zuscDateTime:
      // Here the date is the order itself, so the key is ascending and the direction is left to
      // SummaryListCompare.
      Node.SortKey = ByteToSortKey(0, DateTimeToKey(S->MessageDateTime, zuSortAscending));
      break;
  }
}

void TCltSummaryTree::SortRebuildKeys(TeCltSortKeyRebuild eRebuild) {
  for (auto& P : FRoot) {
    TCltSummaryNode& N = *P;
    // All ones is the largest key in ascending order. For a descending sort all zeros takes its
    // place, because the comparison is negated and the smallest key then comes last.
    if (N.IsHidden() || !N.HasShortcut()) {
      // Rows without a shortcut stay at the end in either direction.
      N.SortKey.Bytes.fill(FSortDirection == zuSortAscending ? 0xFF : 0x00);
      continue;
    }
    switch (eRebuild) {
      case cltSortKeyRebuildDirection:
        // The leading byte stays as it is and just the date part is turned, so that the newest
        // message remains first within each group.
        N.SortKey.SetDateTimeSubKey(ChangeDateTimeKeyDirection(
            N.SortKey.DateTimeSubKey(),
            FSortDirection == zuSortAscending ? zuSortDescending : zuSortAscending));
        break;
      case cltSortKeyRebuildDateTime:
        // Built from the date key that came with the shortcut, so sorting by date needs no
        // summaries.
        N.SortKey = ByteToSortKey(0, ChangeDateTimeKeyDirection(N.DateTimeKey, zuSortAscending));
        break;
      case cltSortKeyRebuildFromSummary:
        SortBuildKeyFromSummary(N);
        break;
    }
  }
}

// Sorts the whole list. The rest of the shortcuts is read first, because a row that is not filled
// has no place in the new order. Then the cheapest way to new keys is chosen: reversing a byte
// column or sorting by date works from the shortcuts, any other case reads all the summaries.
void TCltSummaryTree::SortExecute(TeZuSummaryColumn eColumn, TeZuSortDirection eDirection) {
  FSorting = true;
  BeginUpdate();
  try {
    if (FRoot.empty()) {
      SortInitialize(eColumn, eDirection);
    } else {
      DataReadShortcuts(nullptr, cltShortcutIncrementalReadAll, false);
      TeCltSortKeyRebuild eRebuild;
      if (eColumn == FSortColumn && IsByteAndDateColumn(eColumn)) {
        eRebuild = cltSortKeyRebuildDirection;
      } else if (eColumn == zuscDateTime || eColumn == zuscToDoDateTime) {
        eRebuild = cltSortKeyRebuildDateTime;
      } else {
        const TeZuSummaryColumn Keep = FSortColumn;
        const TeZuSortDirection KeepDir = FSortDirection;
        SortInitialize(eColumn, eDirection);  // ties of the run reads use the new order
        // The expensive case: a text, size or newly chosen byte column needs the summary of each
        // filled row before a key can be built.
        DataReadSummaries(nullptr, true, false);
        FSortColumn = Keep;
        FSortDirection = KeepDir;
        eRebuild = cltSortKeyRebuildFromSummary;
      }
      SortInitialize(eColumn, eDirection);
      SortRebuildKeys(eRebuild);
      // A stable sort: rows with equal keys whose summaries are unknown keep the catalog's order.
      std::stable_sort(FRoot.begin(), FRoot.end(), [this](const auto& A, const auto& B) {
        return SummaryListCompare(*A, *B) < 0;
      });
      // The sort leaves the old indexes in the rows. They are numbered at once, so nothing is left
      // for SortReindexTree to do.
      for (size_t I = 0; I < FRoot.size(); ++I) FRoot[I]->Index = static_cast<int32_t>(I);
      FNeedReindex = false;
      NotifyStructure();
      if (FView && FFocused) FView->ScrollIntoView(FFocused);
    }
  } catch (...) {
    FSorting = false;
    EndUpdate();
    throw;
  }
  FSorting = false;
  EndUpdate();
}

void TCltSummaryTree::TreeHeaderClick(TeZuSummaryColumn eColumn, bool bLeftButton) {
  if (!bLeftButton) return;
  TeZuSortDirection eDirection;
  // A click on the current column reverses it. A new column starts ascending, except the date,
  // which starts with the newest message.
  if (eColumn == FSortColumn)
    eDirection = FSortDirection == zuSortAscending ? zuSortDescending : zuSortAscending;
  else
    eDirection = eColumn == zuscDateTime ? zuSortDescending : zuSortAscending;
  SortExecute(eColumn, eDirection);
}

// Moves a root row to where its key belongs and tells whether it moved. The other rows have to be
// in order already. The cheap cases come first: the row fits between its neighbours, or it belongs
// behind the last row.
bool TCltSummaryTree::SortNode(TCltSummaryNode* Node) {
  // A conversation's children are ordered by SortConversation.
  if (FRoot.size() <= 1 || !Node || Node->Parent) return false;
  const int32_t I = IndexOf(Node);
  TCltSummaryNode* Next = NextSibling(Node);
  TCltSummaryNode* Prev = PrevSibling(Node);
  if (Next && Prev && Next->HasShortcut() && Prev->HasShortcut() &&
      SummaryListCompare(*Next, *Node) >= 0 && SummaryListCompare(*Prev, *Node) <= 0)
    return false;
  if (FAllShortcutsRead && !FIsFiltered) {
    TCltSummaryNode* Last = FRoot.back().get();
    // When the row itself is the last one, it is compared with the row before it. The list has at
    // least two rows here, so the index is valid.
    if (Last == Node) Last = FRoot[FRoot.size() - 2].get();
    if (!Last->IsHidden() && SummaryListCompare(*Last, *Node) <= 0) {
      if (NextSibling(Last) == Node) return false;
      MoveRow(Node, IndexOf(Last) + 1);
      return true;
    }
  }
  // Looks for the first row that does not sort before this one. Placeholders and hidden rows also
  // end the search, so the row lands in front of them.
  int32_t Target = static_cast<int32_t>(FRoot.size());
  for (size_t K = 0; K < FRoot.size(); ++K) {
    TCltSummaryNode* N = FRoot[K].get();
    if (N == Node) continue;
    if (N->HasShortcut() && !N->IsHidden() && SummaryListCompare(*N, *Node) < 0) continue;
    Target = static_cast<int32_t>(K);
    break;
  }
  // Target counts with the row still in its place, so I + 1 means in front of the next row, which
  // is where it already stands.
  if (Target == I || Target == I + 1) return false;
  MoveRow(Node, Target);
  return true;
}

// Chooses who gets the focus when a row goes: the next visible row, else the previous one, else
// the conversation root of a child. Null when nothing is left.
TCltSummaryNode* TCltSummaryTree::GetAnotherNode(TCltSummaryNode* Node) {
  if (TCltSummaryNode* N = NextVisible(Node)) return N;
  if (TCltSummaryNode* N = PrevVisible(Node)) return N;
  if (Node) return Node->Parent;
  return nullptr;
}

bool TCltSummaryTree::SortNodeAndManageFocus(TCltSummaryNode* Node) {
  if (Node != FFocused) return SortNode(Node);
  // Taken before the move, as the row has different neighbours afterwards.
  TCltSummaryNode* Other = GetAnotherNode(Node);
  const bool bMoved = SortNode(Node);
  // The focus stays at the place in the list; it does not travel with the moved message.
  if (bMoved && Other) SetFocusedNode(Other);
  return bMoved;
}

// Writes the order to the catalog when the user has changed it. The original pair is updated after
// the write has succeeded, so a failure leaves the difference in place for the next attempt. The
// cached folder gets the new order too, since FolderInitialize reads it from there.
void TCltSummaryTree::SortUpdateKeysInCatalog() {
  if (FFolders.empty() || FFolders[0].FolderId == 0) return;
  if (FSortColumn == FOrigSortColumn && FSortDirection == FOrigSortDirection) return;
  try {
    TTxnFolderUpdateSortKey Txn;
    Txn.FolderCid = FFolders[0];
    Txn.SummarySortColumn = FSortColumn;
    Txn.SummarySortDirection = FSortDirection;
    FReader->UpdateSortKey(Txn);
    FOrigSortColumn = FSortColumn;
    FOrigSortDirection = FSortDirection;
    if (FFolder) {
      FFolder->SummarySortColumn = FSortColumn;
      FFolder->SummarySortDirection = FSortDirection;
    }
  } catch (...) {
    // Tried again the next time the folder is left.
  }
}

// Brings the indexes up to date after inserts, moves and deletions. While shortcuts are still
// unread it also finds the last filled row again, from which the next read continues; events may
// have moved or removed the former one.
void TCltSummaryTree::SortReindexTree() {
  if (!FNeedReindex) return;
  for (size_t I = 0; I < FRoot.size(); ++I) {
    FRoot[I]->Index = static_cast<int32_t>(I);
    if (!FAllShortcutsRead && FRoot[I]->HasShortcut()) FLastShortcutNode = FRoot[I].get();
  }
  FNeedReindex = false;
}

// ---- Index --------------------------------------------------------------------------------------

size_t TCltSummaryTree::HashBucketOf(uint32_t MessageId) const {
  // Unsigned: message ids of 2^31 and above would give a negative bucket as signed numbers.
  return FHashBuckets.empty() ? 0 : MessageId % FHashBuckets.size();
}

// Sizes and empties the index. A folder of 300 rows gets 1000 buckets and one of 5000 rows gets
// 5000. The links in the rows are cleared as well; a stale link would lead into a chain that no
// longer exists.
void TCltSummaryTree::HashTableInitialize() {
  // Conversation view adds the other folders' messages: twice the buckets.
  FHashBuckets.assign(std::max<size_t>(1000, FRoot.size()) * (FConversationView ? 2 : 1), nullptr);
  for (auto& N : FRoot) N->NextHashNode = nullptr;
}

// Appends the row to the chain of its bucket. The link lies in the row itself, so a row can be in
// the index just once. False means that a row with the same message and attachment is there
// already and nothing was changed.
bool TCltSummaryTree::HashAdd(TCltSummaryNode* Node) {
  if (FHashBuckets.empty()) HashTableInitialize();
  TCltSummaryNode** Link = &FHashBuckets[HashBucketOf(Node->MessageId())];
  while (*Link) {
    if ((*Link)->Data.MessageId == Node->Data.MessageId &&
        (*Link)->Data.AttachmentId == Node->Data.AttachmentId)
      return false;
    Link = &(*Link)->NextHashNode;
  }
  *Link = Node;
  Node->NextHashNode = nullptr;
  return true;
}

// Finds the entry by its ids, not by its address. The row must therefore still carry the ids it
// was added with, which is why callers remove it before they change or free it.
bool TCltSummaryTree::HashDelete(TCltSummaryNode* Node) {
  if (FHashBuckets.empty()) return false;
  TCltSummaryNode** Link = &FHashBuckets[HashBucketOf(Node->MessageId())];
  while (*Link) {
    if ((*Link)->Data.MessageId == Node->Data.MessageId &&
        (*Link)->Data.AttachmentId == Node->Data.AttachmentId) {
      TCltSummaryNode* Found = *Link;
      *Link = Found->NextHashNode;
      Found->NextHashNode = nullptr;
      return true;
    }
    Link = &(*Link)->NextHashNode;
  }
  return false;
}

TCltSummaryNode* TCltSummaryTree::HashFind(uint32_t MessageId, int32_t AttachmentId) {
  if (FHashBuckets.empty()) HashTableInitialize();
  for (TCltSummaryNode* N = FHashBuckets[HashBucketOf(MessageId)]; N; N = N->NextHashNode)
    if (N->MessageId() == MessageId && N->Data.AttachmentId == AttachmentId) return N;
  return nullptr;
}

// Goes through all rows of one message, such as several attachments of it. Null starts the search
// and the last result continues it. The bucket depends on the message id alone, so all of them are
// in one chain.
TCltSummaryNode* TCltSummaryTree::HashFindNextInMessage(uint32_t MessageId, TCltSummaryNode* Node) {
  if (FHashBuckets.empty()) return nullptr;
  TCltSummaryNode* N = Node ? Node->NextHashNode : FHashBuckets[HashBucketOf(MessageId)];
  for (; N; N = N->NextHashNode)
    if (N->MessageId() == MessageId) return N;
  return nullptr;
}

// ---- Navigation ---------------------------------------------------------------------------------

void TCltSummaryTree::RememberNavigateState(TCltNavigateState& State) {
  // A focused row without a summary is recorded as no focus, with message id 0 and index -1.
  // RestoreNavigateState then chooses the default row.
  TTxnDataSummary* S = GetFocusedSummary();
  if (S && FFocused) {
    State.FMessageId = FFocused->MessageId();
    State.FAttachmentId = static_cast<uint32_t>(FFocused->Data.AttachmentId);
    State.FSummaryIndex = IndexOf(FFocused);
  } else {
    State.FMessageId = 0;
    State.FAttachmentId = 0;
    State.FSummaryIndex = -1;
  }
  State.FSummaryOffsetY = FView ? FView->ScrollOffsetY() : 0;
}

// Finds the remembered message again after a reload. It asks the index first, then reads on until
// the message turns up. If it is gone, the row that now has the old index is taken, and failing
// that the folder's default row.
void TCltSummaryTree::RestoreNavigateState(TCltNavigateState& State) {
  try {
    TCltSummaryNode* Row = nullptr;
    bool bFiltered = false;
    if (State.FMessageId != 0) {
      Row = HashFind(State.FMessageId, static_cast<int32_t>(State.FAttachmentId));
      if (!Row) {
        // While this is set, DataAssignShortcut watches for the message and reports through the
        // two flags below. It has to be cleared again afterwards, on the error path as well, since
        // it points to the caller's object.
        FStateToRestore = &State;
        FRestoreNodeFound = false;
        FRestoreNodeFiltered = false;
        for (size_t I = 0; I < FRoot.size() && !Row; ++I) {
          TCltSummaryNode* N = FRoot[I].get();
          // Hidden rows stand at the end of the list, so nothing useful follows the first one.
          if (N->IsHidden()) break;
          if (!N->HasShortcut()) DataReadShortcuts(N, cltShortcutIncrementalRead, false);
          if (FRestoreNodeFound)
            Row = HashFind(State.FMessageId, static_cast<int32_t>(State.FAttachmentId));
        }
        bFiltered = FRestoreNodeFiltered;
        FStateToRestore = nullptr;
        if (!Row && State.FSummaryIndex >= 0) {
          for (size_t I = 0; I < FRoot.size(); ++I) {
            TCltSummaryNode* N = FRoot[I].get();
            if (N->IsHidden()) break;
            if (!N->HasShortcut()) DataReadShortcuts(N, cltShortcutIncrementalRead, false);
            if (static_cast<int32_t>(I) >= State.FSummaryIndex) {
              Row = N->IsHidden() ? nullptr : N;
              break;
            }
          }
        }
      }
    }
    if (Row) {
      if (FView) FView->SetScrollOffsetY(State.FSummaryOffsetY);
      FocusNode(Row);
      // The message is excluded by the filter now. It was given the focus first so that NodeDelete
      // passes the focus on to a neighbour, and the user stays at the same place in the list.
      if (bFiltered) NodeDelete(Row, true);
    } else {
      TCltSummaryNode* Default = FolderGetDefaultNode();
      if (Default) FocusNode(Default);
      else RefreshContent(cltImmediateRefresh);  // the reading pane empties
    }
    RememberNavigateState(State);
  } catch (...) {
    FStateToRestore = nullptr;
  }
}

// ---- Events -------------------------------------------------------------------------------------

void TCltSummaryTree::HandleServerEvents(TZuEvent& Event) {
  // The list and its view are the main thread's: an event on another thread is refused (the
  // router delivers on the main thread only).
  if (!TLumMainThread::CheckMainThread("a message event handled by the message list")) return;
  // During a batch the rows do not follow single events; everything up to the end mark is dropped.
  if (FBatchUpdate) {
    if (Event.Event == zuEventBatchUpdateEnd) FBatchUpdate = false;
    return;
  }
  switch (Event.Event) {
    case zuEventShortcutAdd:
    case zuEventShortcutDelete:
    case zuEventShortcutModify: {
      auto& E = static_cast<TZuShortcutEvent&>(Event);
      if (IsTreeEmpty()) return;
      bool bInFolder = E.Data.ShortcutCid.FolderId == FFolders[0].FolderId;
      if (!bInFolder) {
        // A message of a valid conversation folder may belong to a conversation shown here.
        if (!FConversationView || !FConvList || !FConvList->Exists() ||
            !IsValidConversationFolder(E.Data.ShortcutCid.FolderId))
          return;
      }
      if (Event.Event == zuEventShortcutAdd) {
        if (bInFolder) HandleServerShortcutAdd(E, true);
        else HandleServerConversationAdd(E);
      } else if (Event.Event == zuEventShortcutDelete) {
        HandleServerShortcutDelete(E, bInFolder);
      } else {
        HandleServerShortcutModify(E, bInFolder);
      }
      return;
    }
    case zuEventSummaryModify:
      if (!IsTreeEmpty()) HandleServerSummaryModify(static_cast<TZuSummaryEvent&>(Event));
      return;
    case zuEventSummaryDelete:
      // Only noted here. ConversationRefreshTimer makes its next refresh a forced one because of
      // this flag.
      FForceRefresh = true;
      return;
    case zuEventFolderMove:
      FForceRefresh = true;
      return;
    case zuEventBeginUpdate:
      BeginUpdate();
      return;
    case zuEventEndUpdate:
      // The events of the batch may have moved rows between the root list and the children, so
      // conversation view renumbers in any case.
      if (FConversationView) FNeedReindex = true;
      SortReindexTree();
      // An end without a matching begin must not close a bracket that somebody else has opened.
      if (FUpdateCount > 0) EndUpdate();
      if (FConversationView) StartConversationRefresh();
      return;
    case zuEventBatchUpdateBegin:
      FBatchUpdate = true;
      return;
    default:
      return;
  }
}

bool TCltSummaryTree::SortsAfterLastRead(const TrTxnDataShortcut& Shortcut) {
  // The temporary row has no summary, so the keys alone decide. Equal keys count as not after,
  // which assigns the message to the part already read.
  TCltSummaryNode N;
  BuildNodeData(N, Shortcut);
  return SummaryListCompare(N, FLastShortcutNodeData) > 0;
}

TCltSummaryNode* TCltSummaryTree::AddSummaryRow(const TrTxnDataShortcut& Shortcut,
                                                std::unique_ptr<TTxnDataSummary> Summary) {
  // Creates a filled row and takes over the summary. The row gets a provisional place in front of
  // the trailing placeholders; callers then call SortNode or a method that does. It must be in the
  // index and have its key before that.
  auto Fresh = std::make_unique<TCltSummaryNode>();
  BuildNodeData(*Fresh, Shortcut);
  Fresh->Initialized = true;
  TCltSummaryNode* Row = nullptr;
  // The new row goes before the trailing placeholders, where a fresh read would have put it.
  int32_t Pos = static_cast<int32_t>(FRoot.size());
  while (Pos > 0 && !FRoot[Pos - 1]->HasShortcut()) --Pos;
  Fresh->Index = Pos;
  FRoot.insert(FRoot.begin() + Pos, std::move(Fresh));
  Row = FRoot[Pos].get();
  FNeedReindex = true;
  Row->Data.Summary = Summary.release();
  Row->Data.Summary->Node = Row;
  Row->Data.Summary->ConversationCrc = static_cast<int32_t>(Row->ConversationCrc);
  HashAdd(Row);
  SortBuildKeyFromSummary(*Row);
  NotifyStructure();
  return Row;
}

// A message has arrived in the shown folder. It may be known already, excluded by the filter, or
// lie in the part not yet read; then no filled row results. Otherwise its summary is read and the
// row is sorted in, or it becomes the new root of its conversation.
void TCltSummaryTree::HandleServerShortcutAdd(const TZuShortcutEvent& E, bool) {
  const TrTxnDataShortcut& S = E.Data;
  if (TCltSummaryNode* Known =
          HashFind(static_cast<uint32_t>(S.ShortcutCid.MessageId), S.ShortcutCid.OtherId & 0xFFFF)) {
    if (!FConversationView || !Known->Parent) {
      TraceShortcut(E, nullptr, "Add - already exists, not added");
      return;
    }
    // The row came from another folder's part of the conversation: it is filed anew as this
    // folder's own.
    TraceShortcut(E, Known->Data.Summary, "Add - already exists, Deleted for adding to Own folder");
    NodeDelete(Known, false);
  }
  ++FFolderSize;
  if (IsShortcutFiltered(S)) {
    TraceShortcut(E, nullptr, "Add - excluded by filter");
    return;
  }
  // The place of the message has not been read yet, so one more placeholder is enough. Reading its
  // summary now would be wasted, since the reader delivers the shortcut later.
  if (!FAllShortcutsRead && SortsAfterLastRead(S)) {
    // The reader will deliver it into this placeholder.
    AddRow(std::make_unique<TCltSummaryNode>());
    TraceShortcut(E, nullptr, "Add - after last incremental read");
    return;
  }
  TrZuCid Cid = S.ShortcutCid;
  std::unique_ptr<TTxnDataSummary> Summary = ReadSummary(Cid);
  if (!Summary) {
    TraceShortcut(E, nullptr, "Add - summary not found");
    return;
  }
  if (FConvList) FConvList->AddToConversationIndex(S);
  const uint32_t Crc = static_cast<uint32_t>(S.ConversationCrc);
  TCltSummaryNode* OldRoot = FConversationView ? GetFolderConversation(Crc) : nullptr;
  TCltSummaryNode* Row = AddSummaryRow(S, std::move(Summary));
  if (OldRoot) {
    // The new message becomes the conversation's root; the old root and its children follow
    // under it.
    TraceShortcut(E, Row->Data.Summary, "Add Conv - to existing conversation");
    DeleteFolderConversation(Crc);
    FConversationList[Crc] = Row;
    const bool bFocus = FFocused == OldRoot;
    std::vector<TCltSummaryNode*> Former = std::move(OldRoot->Children);
    OldRoot->Children.clear();
    // Both flags describe the conversation, not the single row, so they move to the new root.
    // Otherwise the other folders' messages would be looked up a second time.
    Row->States |= OldRoot->States & (C_CltNodeCompleted | C_CltNodeChildrenLoaded);
    OldRoot->States &= static_cast<uint8_t>(~(C_CltNodeCompleted | C_CltNodeChildrenLoaded));
    Row->Expanded = OldRoot->Expanded;
    OldRoot->Expanded = false;
    const int32_t I = IndexOf(OldRoot);
    // The old root leaves the list of owned pointers. From here on the new root's Children hold it
    // as a plain pointer, and FreeChildren or NodeDelete has to delete it.
    std::unique_ptr<TCltSummaryNode> Keep = std::move(FRoot[I]);
    FRoot.erase(FRoot.begin() + I);
    // A child cannot be the place where reading continues. SortReindexTree below finds the last
    // filled row again while shortcuts are still unread.
    if (OldRoot == FLastShortcutNode) FLastShortcutNode = nullptr;
    AttachChild(Row, Keep.release());
    for (TCltSummaryNode* C : Former) {
      C->Parent = nullptr;
      AttachChild(Row, C);
    }
    // The old root was keyed by the list's sort column, whereas children are ordered by date, so
    // the keys are built anew.
    for (TCltSummaryNode* C : Row->Children)
      if (C->Data.Summary) SortBuildConversationKey(*C);
    SortConversation(Row);
    FNeedReindex = true;
    SortReindexTree();
    SortNode(Row);
    if (bFocus) SetFocusedNode(Row);
    NotifyStructure();
    return;
  }
  TraceShortcut(E, Row->Data.Summary,
                FConversationView && IsConversationCrc(Crc) ? "Add Conv - new conversation"
                                                            : "Add - among existing summaries");
  if (FConversationView && IsConversationCrc(Crc)) {
    FConversationList[Crc] = Row;
    CompleteConversations(Row, Row);
  }
  SortNode(Row);
}

void TCltSummaryTree::HandleServerConversationAdd(const TZuShortcutEvent& E) {
  const TrTxnDataShortcut& S = E.Data;
  const uint32_t Crc = static_cast<uint32_t>(S.ConversationCrc);
  // The message lies in another folder and is shown only as a child of a conversation that has a
  // root here. The conversation index takes it up even when no such root exists.
  if (!IsConversationCrc(Crc)) return;
  if (FConvList) FConvList->AddToConversationIndex(S);
  if (HashFind(static_cast<uint32_t>(S.ShortcutCid.MessageId), S.ShortcutCid.OtherId & 0xFFFF)) {
    TraceShortcut(E, nullptr, "Add Convers - Hash already exists, not added");
    return;
  }
  if (IsShortcutFiltered(S)) return;
  TCltSummaryNode* Root = GetFolderConversation(Crc);
  if (!Root) return;
  std::unique_ptr<TTxnDataSummary> Summary = ReadSummary(S.ShortcutCid);
  if (!Summary) {
    TraceShortcut(E, nullptr, "Add Conv - summary not found");
    return;
  }
  auto* Child = new TCltSummaryNode;
  BuildNodeData(*Child, S);
  Child->Initialized = true;
  // Marks the message as not belonging to this folder. HandleServerShortcutDelete therefore does
  // not make it the root when the present root goes.
  Child->FromOtherFolder = true;
  Child->Data.Summary = Summary.release();
  Child->Data.Summary->Node = Child;
  Child->Data.Summary->ConversationCrc = static_cast<int32_t>(Crc);
  AttachChild(Root, Child);
  HashAdd(Child);
  SortBuildConversationKey(*Child);
  TraceShortcut(E, Child->Data.Summary, "Add Conv - to existing conversation");
  if (Root->Expanded) SortConversation(Root);
  NotifyStructure();
}

// Removes a row and everything that refers to it: focus, selection, index entry and the markers of
// the reader. The focus goes first, while the neighbours can still be found. bRenumber says
// whether the indexes are corrected at once or left to a later SortReindexTree.
void TCltSummaryTree::NodeDelete(TCltSummaryNode* Node, bool bRenumber) {
  const int32_t I = IndexOf(Node);
  if (I < 0) return;
  if (Node->Parent) {
    if (Node == FFocused) SetFocusedNode(GetAnotherNode(Node));
    RemoveFromSelection(Node);
    HashDelete(Node);
    DetachChild(Node);
    delete Node->Data.Summary;
    delete Node;
    NotifyStructure();
    if (FView) FView->SelectionChanged();
    return;
  }
  if (GetFolderConversation(Node->ConversationCrc) == Node) DeleteFolderConversation(Node->ConversationCrc);
  // Focus on a child goes to the root first, without changing the selection, because the children
  // are freed in the next step. If the root is focused, it then passes the focus on to a
  // neighbour.
  if (FFocused && FFocused->Parent == Node) SetFocusedNode(Node, false);
  FreeChildren(Node, true);
  if (Node == FFocused) SetFocusedNode(GetAnotherNode(Node));
  // Reading must continue after a row that still exists; the previous one takes over. The mark of
  // the first hidden row moves in the other direction.
  if (Node == FLastShortcutNode) FLastShortcutNode = PrevSibling(Node);
  if (Node == FFirstFilteredNode) FFirstFilteredNode = NextSibling(Node);
  RemoveFromSelection(Node);
  HashDelete(Node);
  delete Node->Data.Summary;
  FRoot.erase(FRoot.begin() + I);
  FNeedReindex = true;
  if (bRenumber) SortReindexTree();
  NotifyStructure();
  if (FView) FView->SelectionChanged();
}

void TCltSummaryTree::HandleServerShortcutDelete(const TZuShortcutEvent& E, bool bInFolder) {
  if (bInFolder) --FFolderSize;
  const uint32_t Crc = static_cast<uint32_t>(E.Data.ConversationCrc);
  if (FConvList)
    FConvList->DeleteFromConversation(Crc, static_cast<uint32_t>(E.Data.ShortcutCid.MessageId));
  if (!FConversationView && !bInFolder) return;
  TCltSummaryNode* Row =
      HashFind(static_cast<uint32_t>(E.Data.ShortcutCid.MessageId), E.Data.ShortcutCid.OtherId & 0xFFFF);
  if (!Row) {
    TraceShortcut(E, nullptr, "Delete - does not exist, not deleted");
    return;
  }
  // The simple case: without conversation view, or for a child or a root with no children, just
  // this one row goes.
  if (!FConversationView || Row->Parent || Row->Children.empty()) {
    TraceShortcut(E, Row->Data.Summary, FConversationView && GetFolderConversation(Row->ConversationCrc) == Row
                                            ? "Delete Conv - delete conversation"
                                            : "Delete");
    NodeDelete(Row, false);
    return;
  }
  // A conversation root goes: the next member that lies in this folder takes its place, with
  // the remaining members under it.
  FIsConvRefreshing = true;
  try {
    TraceShortcut(E, Row->Data.Summary, "Delete Conv - restore conversation");
    const uint32_t RowCrc = Row->ConversationCrc;
    if (GetFolderConversation(RowCrc) == Row) DeleteFolderConversation(RowCrc);
    TCltSummaryNode* NewRoot = nullptr;
    // Looks for the first child that lies in this folder. If there is none, NodeDelete below
    // removes the whole conversation together with the children from other folders.
    for (TCltSummaryNode* C : Row->Children)
      if (!C->FromOtherFolder) {
        NewRoot = C;
        break;
      }
    // A child that has not been shown yet has no summary, but the root needs one for its sort key.
    // If the message can no longer be read, there is no new root.
    if (NewRoot && !NewRoot->Data.Summary) {
      TrZuCid Cid = FFolders[0];
      Cid.MessageId = NewRoot->Data.MessageId;
      Cid.OtherId = NewRoot->Data.AttachmentId;
      if (std::unique_ptr<TTxnDataSummary> S = ReadSummary(Cid)) {
        NewRoot->Data.Summary = S.release();
        NewRoot->Data.Summary->Node = NewRoot;
        NewRoot->Data.Summary->ConversationCrc = static_cast<int32_t>(NewRoot->ConversationCrc);
      } else {
        NewRoot = nullptr;
      }
    }
    if (NewRoot) {
      const bool bFocus = FFocused == Row || (FFocused && FFocused->Parent == Row);
      // The children are taken off the old root before it is deleted, as NodeDelete would free
      // them with it. The new root leaves the list too, since FRoot owns it from now on.
      std::vector<TCltSummaryNode*> Rest = std::move(Row->Children);
      Row->Children.clear();
      std::erase(Rest, NewRoot);
      NewRoot->Parent = nullptr;
      NewRoot->Initialized = true;
      // Cleared so that CompleteConversations below looks through the conversation index once more
      // for this root.
      NewRoot->States &= static_cast<uint8_t>(~C_CltNodeCompleted);
      NewRoot->States |= Row->States & C_CltNodeChildrenLoaded;
      NewRoot->Expanded = Row->Expanded && !Rest.empty();
      // As a child it was keyed by date; as a root it needs the key of the current sort column.
      SortBuildKeyFromSummary(*NewRoot);
      const int32_t I = IndexOf(Row);
      FRoot.insert(FRoot.begin() + I + 1, std::unique_ptr<TCltSummaryNode>(NewRoot));
      FNeedReindex = true;
      SortReindexTree();
      for (TCltSummaryNode* C : Rest) {
        C->Parent = nullptr;
        AttachChild(NewRoot, C);
      }
      FConversationList[RowCrc] = NewRoot;
      if (bFocus) SetFocusedNode(NewRoot);
      CompleteConversations(NewRoot, NewRoot);
    }
    NodeDelete(Row, false);
    if (NewRoot) SortNode(NewRoot);
  } catch (...) {
    FIsConvRefreshing = false;
    throw;
  }
  FIsConvRefreshing = false;
}

// A changed shortcut may leave the list, change its place or appear for the first time. A known
// row is deleted, turned back into a placeholder or given new keys. For an unknown one the filter
// and the limit of the part read so far decide whether it is added.
void TCltSummaryTree::HandleServerShortcutModify(const TZuShortcutEvent& E, bool bInFolder) {
  const TrTxnDataShortcut& S = E.Data;
  TCltSummaryNode* Row =
      HashFind(static_cast<uint32_t>(S.ShortcutCid.MessageId), S.ShortcutCid.OtherId & 0xFFFF);
  if (Row) {
    if (IsShortcutFiltered(S)) {
      TraceShortcut(E, Row->Data.Summary, "Modify - excluded by filter & deleted");
      NodeDelete(Row, false);
      return;
    }
    BuildNodeData(*Row, S);
    if (!FAllShortcutsRead && SortsAfterLastRead(S)) {
      // Back to a placeholder behind the read part; the reader fills it again.
      TraceShortcut(E, Row->Data.Summary, "Modify - moved after last incremental read");
      if (Row == FFocused) SetFocusedNode(GetAnotherNode(Row));
      RemoveFromSelection(Row);
      if (Row == FLastShortcutNode) FLastShortcutNode = PrevSibling(Row);
      HashDelete(Row);
      delete Row->Data.Summary;
      // The row moves to the end and becomes a placeholder, so the number of rows still matches
      // what the reader will deliver. The index entry had to go before the ids are cleared below.
      MoveRow(Row, static_cast<int32_t>(FRoot.size()));
      const int32_t Index = Row->Index, ViewRow = Row->ViewRow;
      *Row = TCltSummaryNode();
      Row->Index = Index;
      Row->ViewRow = ViewRow;
    } else {
      TraceShortcut(E, Row->Data.Summary, "Modify");
      // A child gets back its date key, because BuildNodeData has just overwritten it with the
      // shortcut's own key.
      if (Row->Parent) SortBuildConversationKey(*Row);
      NotifyContents();
    }
    return;
  }
  if (IsShortcutFiltered(S)) {
    TraceShortcut(E, nullptr, "Modify - excluded by filter & ignored");
    return;
  }
  // With everything read, a message without a row was excluded by the filter before and passes it
  // now, so it is added like a new one.
  if (FAllShortcutsRead) {
    TraceShortcut(E, nullptr, "Modify - no longer filtered & fed to Add logic");
    if (!bInFolder) {
      HandleServerConversationAdd(E);
      return;
    }
    ++FFolderSize;
    if (bInFolder) {
      std::unique_ptr<TTxnDataSummary> Summary = ReadSummary(S.ShortcutCid);
      if (!Summary) return;
      SortNodeAndManageFocus(AddSummaryRow(S, std::move(Summary)));
    }
    return;
  }
  // Its place is in the part not yet read; the reader will bring it.
  if (SortsAfterLastRead(S)) return;
  std::unique_ptr<TTxnDataSummary> Summary = ReadSummary(S.ShortcutCid);
  if (!Summary) return;
  TraceShortcut(E, Summary.get(), "Modify - moved before last incremental read");
  // The message now sorts into the part already read, so the reader will not deliver it any more.
  // It gets a row of its own, and a placeholder at the end is given up for it to keep the number
  // of rows.
  TCltSummaryNode* Last = FRoot.empty() ? nullptr : FRoot.back().get();
  if (Last && !Last->HasShortcut()) {
    if (Last == FFirstFilteredNode) FFirstFilteredNode = nullptr;
    Last->States &= static_cast<uint8_t>(~C_CltNodeHidden);
    FRoot.pop_back();  // the placeholder's place is taken by the row added below
  } else {
    ++FFolderSize;
  }
  SortNodeAndManageFocus(AddSummaryRow(S, std::move(Summary)));
}

// A message may have several rows, one for each attachment listed. They are collected first, so
// that the walk through the hash chain is finished before rows are changed and moved.
void TCltSummaryTree::HandleServerSummaryModify(const TZuSummaryEvent& E) {
  const uint32_t Id = static_cast<uint32_t>(E.MessageCid.MessageId);
  std::vector<TCltSummaryNode*> Rows;
  for (TCltSummaryNode* N = HashFindNextInMessage(Id, nullptr); N; N = HashFindNextInMessage(Id, N))
    Rows.push_back(N);
  for (TCltSummaryNode* Row : Rows) {
    // Changed texts mean that the summary has to be read again; otherwise the event carries the
    // fixed fields and they are copied without a read.
    if (E.VDataChanged || !Row->Data.Summary) {
      TrZuCid Cid = E.MessageCid;
      Cid.OtherId = Row->Data.AttachmentId;
      std::unique_ptr<TTxnDataSummary> Fresh = ReadSummary(Cid);
      if (!Fresh) return;
      delete Row->Data.Summary;
      Row->Data.Summary = Fresh.release();
      Row->Data.Summary->Node = Row;
      Row->Data.Summary->ConversationCrc = static_cast<int32_t>(Row->ConversationCrc);
    } else {
      Row->Data.Summary->AssignFixedFields(E.Data);
    }
    if (Row->Parent) {
      SortBuildConversationKey(*Row);
      if (Row->Parent->Expanded) SortConversation(Row->Parent);
    } else {
      SortBuildKeyFromSummary(*Row);
      // The new data may change the sort key and thus the place. The focus stays where it was in
      // the list, even if the row moves away.
      SortNodeAndManageFocus(Row);
    }
    if (E.PreviewChanged && Row == FFocused) RefreshContent(cltForcedRefresh);
  }
  NotifyContents();
}

// ---- Conversation view --------------------------------------------------------------------------

bool TCltSummaryTree::IsNoConversationFolderType(TeZuFolderType eType) {
  switch (eType) {
    case zuRecycledFolder: case zuSyncRecycleRootFolder: case zuSyncRecycleFolder:
    case zuSyncSpamFolder: case zuSyncExcludedFolder:
      return true;
    default:
      return false;
  }
}

void TCltSummaryTree::ClearActiveConversationList() {
  bool bAnyActive = false;
  for (TCltSummaryTree* T : GLiveTrees) bAnyActive |= T->FActiveTree;
  // A lone list (no list pane marks one active) is the active one.
  for (TCltSummaryTree* T : GLiveTrees)
    if (T->FActiveTree || !bAnyActive) T->ClearConversationList();
}

// A registered handler takes over completely, including the decision what a weaker refresh means.
void TCltSummaryTree::RefreshFolder(TeCltRefresh eRefresh) {
  if (FOnRefreshFolder) {
    FOnRefreshFolder(eRefresh);
    return;
  }
  // The rows follow the events themselves; only a forced refresh reads the folder again.
  if (eRefresh == cltForcedRefresh && FFolder) FolderRefreshSummaries();
}

void TCltSummaryTree::SetConversationView(bool bOn) {
  // Nothing to do if the state is the same, unless a suspended view is waiting: then the call has
  // to settle that wish as well.
  if (bOn == FConversationView && !FWantConversationView) return;
  FWantConversationView = false;
  FConversationView = bOn;
  // In a folder type without conversations the wish is remembered and FolderInitialize switches
  // the view on later. The conversation list is built here in any case.
  if (bOn && FNoConversationFolder) {
    FConversationView = false;
    FWantConversationView = true;
  }
  if (!FConvList) FConvList = std::make_unique<TCltConversationList>(FListFileName);
  if (!FConvList->Exists()) FConvList->Build();
  if (TrCltSummaryColumn* C = FindColumn(zuscConversation)) C->Visible = bOn;
  if (FView) FView->ConversationViewChanged(bOn);
  TCltNavigateState State;
  // The reload below replaces all rows, so the focus is kept by message id and not by row.
  RememberNavigateState(State);
  RefreshFolder(cltForcedRefresh);
  RestoreNavigateState(State);
}

void TCltSummaryTree::SetTreeFullExpanded(bool bExpand) {
  if (!FConversationView) return;
  BeginUpdate();
  // Keeps TreeExpanding from setting the focus on each root in turn, which would refresh the
  // message shown every time.
  FIsFullExpanding = true;
  try {
    for (auto& R : FRoot) {
      if (R->Children.empty()) continue;
      if (bExpand) TreeExpanding(R.get());
      else TreeCollapsing(R.get());
    }
  } catch (...) {
    FIsFullExpanding = false;
    EndUpdate();
    throw;
  }
  FIsFullExpanding = false;
  NotifyStructure();
  EndUpdate();
}

void TCltSummaryTree::ReBuildConversationList(bool bRefresh) {
  if (!FConvList) FConvList = std::make_unique<TCltConversationList>(FListFileName);
  FConvList->Clear();
  TCltNavigateState State;
  // Has to come before Clear, which drops the focus.
  RememberNavigateState(State);
  if (bRefresh && GetConversationView()) Clear();
  FConvList->Build();
  if (Configuration && Configuration->UseConversationFileIndex().AsBoolean()) FConvList->WriteListFile();
  RefreshFolder(cltForcedRefresh);
  RestoreNavigateState(State);
}

void TCltSummaryTree::ClearConversationList() {
  if (FConvList) FConvList->Clear();
}

bool TCltSummaryTree::IsValidConversationFolder(int32_t FolderId) {
  return FConvList && FConvList->IsValidConversationFolder(FolderId);
}

TCltSummaryNode* TCltSummaryTree::GetFolderConversation(uint32_t Crc) const {
  // A checksum that stands for no conversation is answered with null, so callers may pass any
  // row's value.
  if (!IsConversationCrc(Crc)) return nullptr;
  const auto It = FConversationList.find(Crc);
  return It == FConversationList.end() ? nullptr : It->second;
}

void TCltSummaryTree::DeleteFolderConversation(uint32_t Crc) { FConversationList.erase(Crc); }

// From here on the root's plain pointer list owns the child. The caller must have released it from
// FRoot or from its former parent.
void TCltSummaryTree::AttachChild(TCltSummaryNode* Root, TCltSummaryNode* Child) {
  Child->Parent = Root;
  Child->Index = static_cast<int32_t>(Root->Children.size());
  Root->Children.push_back(Child);
}

// Only undoes the link: the child is not freed, and the caller has to delete it or attach it
// elsewhere.
void TCltSummaryTree::DetachChild(TCltSummaryNode* Child) {
  if (!Child->Parent) return;
  std::erase(Child->Parent->Children, Child);
  Child->Parent = nullptr;
}

// Deletes the children with their summaries and clears the pointers that might still lead to them.
// bIndexed is false when the hash index has been cleared already, so there is nothing to take out
// of it.
void TCltSummaryTree::FreeChildren(TCltSummaryNode* Root, bool bIndexed) {
  for (TCltSummaryNode* C : Root->Children) {
    if (FFocused == C) FFocused = nullptr;
    if (FLastTouched == C) FLastTouched = nullptr;
    RemoveFromSelection(C);
    if (bIndexed) HashDelete(C);
    delete C->Data.Summary;
    delete C;
  }
  Root->Children.clear();
  Root->Expanded = false;
}

// Files one root row under its checksum. The first row becomes the conversation's root, and a
// later one leaves the root list and is attached to it.
void TCltSummaryTree::AddFolderConversation(TCltSummaryNode* Node) {
  if (!Node || Node->Parent || !IsConversationCrc(Node->ConversationCrc)) return;
  TCltSummaryNode* Root = GetFolderConversation(Node->ConversationCrc);
  if (!Root) {
    FConversationList[Node->ConversationCrc] = Node;
    return;
  }
  if (Root == Node) return;
  const int32_t I = IndexOf(Node);
  if (I < 0) return;
  // Determined before the row is taken out, because it replaces the row as the point where reading
  // continues.
  TCltSummaryNode* Prev = PrevSibling(Node);
  std::unique_ptr<TCltSummaryNode> Keep = std::move(FRoot[I]);
  FRoot.erase(FRoot.begin() + I);
  if (FLastShortcutNode == Node) FLastShortcutNode = Prev;
  if (FReaderNode == Node) FReaderNode = I < static_cast<int32_t>(FRoot.size()) ? FRoot[I].get() : nullptr;
  FLastTouched = Prev;
  AttachChild(Root, Keep.release());
  FNeedReindex = true;
  SortReindexTree();
  NotifyStructure();
}

void TCltSummaryTree::GroupConversations() {
  // One pass in list order: the first row of a checksum is its conversation's root, later rows
  // move under it. The shortcuts come in list order, so this is the order a row-by-row filing
  // would give.
  std::vector<std::unique_ptr<TCltSummaryNode>> Kept;
  // Builds the list anew in one go. Erasing the moved rows one by one would shift the rest of a
  // long list each time.
  Kept.reserve(FRoot.size());
  bool bMoved = false;
  for (auto& P : FRoot) {
    TCltSummaryNode* N = P.get();
    if (N->HasShortcut() && !N->IsHidden() && IsConversationCrc(N->ConversationCrc)) {
      TCltSummaryNode* Root = GetFolderConversation(N->ConversationCrc);
      if (!Root) {
        FConversationList[N->ConversationCrc] = N;
      } else if (Root != N) {
        // release passes the ownership from the root list to the parent's children; the emptied
        // pointer is left behind and disappears with the old vector.
        AttachChild(Root, P.release());
        N->Initialized = false;
        bMoved = true;
        continue;
      }
    }
    Kept.push_back(std::move(P));
  }
  // Every row that stays went into Kept, also when none moved.
  FRoot.swap(Kept);
  if (!bMoved) return;
  // The last filled row may have become a child, so the row after which reading continues is
  // determined again during renumbering.
  FLastShortcutNode = nullptr;
  for (size_t I = 0; I < FRoot.size(); ++I) {
    FRoot[I]->Index = static_cast<int32_t>(I);
    if (FRoot[I]->HasShortcut()) FLastShortcutNode = FRoot[I].get();
  }
  FLastTouched = nullptr;
  FNeedReindex = false;
  NotifyStructure();
}

void TCltSummaryTree::ConversationCounts(int32_t& Roots, int32_t& Rows) const {
  Roots = static_cast<int32_t>(FRoot.size());
  Rows = Roots;
  for (const auto& Root : FRoot) Rows += static_cast<int32_t>(Root->Children.size());
}

void TCltSummaryTree::CompleteConversations(TCltSummaryNode* Start, TCltSummaryNode* End) {
  // Adds to each root in the range the messages of its conversation that lie in other folders,
  // taken from the full conversation list. No catalog is read for this.
  if (!FConvList || !FConvList->Exists() || FRoot.empty()) return;
  const int32_t From = Start ? IndexOf(Start) : 0;
  const int32_t To = End ? IndexOf(End) : static_cast<int32_t>(FRoot.size()) - 1;
  bool bAdded = false;
  for (int32_t I = std::max(0, From); I <= To && I < static_cast<int32_t>(FRoot.size()); ++I) {
    TCltSummaryNode* Root = FRoot[I].get();
    if ((Root->States & C_CltNodeCompleted) || !Root->HasShortcut() ||
        !IsConversationCrc(Root->ConversationCrc))
      continue;
    int32_t K = 0;
    TIntList& Full = FConvList->FFullConversationList;
    // The walk goes forward from K only, so it relies on K being the first entry of this checksum
    // and on equal checksums standing next to each other.
    if (Full.Vazo(static_cast<int32_t>(Root->ConversationCrc), K)) {
      for (; K < Full.Count() && Full.Get(K) == static_cast<int32_t>(Root->ConversationCrc); ++K) {
        const TConversationItem& Item = *FConvList->Item(K);
        // Messages of this folder that are listed, as well as children added before, are in the
        // index and are skipped.
        if (HashFind(Item.MessageId, Item.AttachmentId)) continue;
        // The child gets its ids and keys but no summary. That is read by LoadChildSummaries when
        // the conversation is expanded.
        auto* Child = new TCltSummaryNode;
        Child->Data.MessageId = static_cast<int32_t>(Item.MessageId);
        Child->Data.AttachmentId = Item.AttachmentId;
        Child->ConversationCrc = Item.ConversationCrc;
        Child->SortKey = Item.SortKey;
        Child->DateTimeKey = Item.DateTimeKey;
        Child->States |= C_CltNodeHasShortcut;
        Child->IntersectionMap = 1;
        Child->FromOtherFolder = true;
        AttachChild(Root, Child);
        HashAdd(Child);
        bAdded = true;
      }
    }
    // Set even when nothing was found, so that a root is looked up just once.
    Root->States |= C_CltNodeCompleted;
  }
  if (bAdded) NotifyStructure();
}

// Children are ordered by date whatever column the list is sorted by, so they get a pure date key.
// Without a summary the existing key stays.
void TCltSummaryTree::SortBuildConversationKey(TCltSummaryNode& Node) {
  if (!Node.Data.Summary) return;
  Node.SortKey = ByteToSortKey(0, DateTimeToKey(Node.Data.Summary->MessageDateTime, zuSortAscending));
}

void TCltSummaryTree::SortConversation(TCltSummaryNode* Root) {
  if (!Root) return;
  // Newest first, regardless of the list's direction: the larger key comes first, and on equal
  // keys the exact date decides.
  std::stable_sort(Root->Children.begin(), Root->Children.end(),
                   [](const TCltSummaryNode* A, const TCltSummaryNode* B) {
                     const int R = CompareKeys(A->SortKey, B->SortKey);
                     if (R == 0 && A->Data.Summary && B->Data.Summary)
                       return A->Data.Summary->MessageDateTime > B->Data.Summary->MessageDateTime;
                     return R > 0;
                   });
  for (size_t I = 0; I < Root->Children.size(); ++I) Root->Children[I]->Index = static_cast<int32_t>(I);
  NotifyStructure();
}

void TCltSummaryTree::LoadChildSummaries(TCltSummaryNode* Root) {
  if (!Root || Root->Parent || (Root->States & C_CltNodeChildrenLoaded)) return;
  // Set before the read, so that the children are read once per conversation and a failed read is
  // not repeated on each repaint.
  Root->States |= C_CltNodeChildrenLoaded;
  TTxnSummaryRead Txn;
  Txn.MemoryManager = FMemoryManager.get();
  for (TCltSummaryNode* C : Root->Children)
    if (!C->Data.Summary) {
      // The transaction writes straight into the children. Copies as in DataReadSummaries are not
      // needed, because the sort follows after the read.
      Txn.NodeDataList.push_back(&C->Data);
      Txn.NodeList.push_back(C);
    }
  if (!Txn.NodeDataList.empty()) FReader->ReadSummaries(Txn);
  // Collected first and deleted after the loop, as NodeDelete takes entries out of the very list
  // the loop runs over.
  std::vector<TCltSummaryNode*> Gone;
  for (TCltSummaryNode* C : Root->Children) {
    C->Initialized = true;
    if (!C->Data.Summary) {
      Gone.push_back(C);  // its message no longer exists
      continue;
    }
    C->Data.Summary->Node = C;
    C->Data.Summary->ConversationCrc = static_cast<int32_t>(C->ConversationCrc);
    SortBuildConversationKey(*C);
  }
  for (TCltSummaryNode* C : Gone) NodeDelete(C, false);
  SortConversation(Root);
  NotifyContents();
}

TCltSummaryNode* TCltSummaryTree::NextConversationNode(TCltSummaryNode* Node) {
  // Walks the conversation view as if everything were expanded: from a root to its first child,
  // through the children, and from the last child to the next root. Without conversation view it
  // is the plain next row.
  if (!Node) return nullptr;
  if (!FConversationView) return NextSibling(Node);
  if (Node->Parent) {
    if (TCltSummaryNode* N = NextSibling(Node)) return N;
    return NextSibling(Node->Parent);
  }
  if (!Node->Children.empty()) return Node->Children.front();
  return NextSibling(Node);
}

TCltSummaryNode* TCltSummaryTree::PrevConversationNode(TCltSummaryNode* Node) {
  if (!Node) return nullptr;
  if (!FConversationView) return PrevSibling(Node);
  if (Node->Parent) {
    if (TCltSummaryNode* N = PrevSibling(Node)) return N;
    return PrevSibling(Node->Parent);
  }
  if (!Node->Children.empty()) return Node->Children.back();
  return PrevSibling(Node);
}

bool TCltSummaryTree::TreeExpanding(TCltSummaryNode* Node) {
  if (!Node) return true;
  if (FConversationView && !Node->Parent) {
    // Expanding by hand moves the focus to the root; expanding all conversations leaves it alone.
    if (!FIsFullExpanding) SetFocusedNode(Node);
    LoadChildSummaries(Node);
  }
  Node->Expanded = true;
  return true;
}

void TCltSummaryTree::TreeCollapsing(TCltSummaryNode* Node) {
  if (!Node) return;
  Node->Expanded = false;
  // A focused child disappears from sight with its conversation, so the root takes the focus.
  if (FFocused && FFocused->Parent == Node) SetFocusedNode(Node);
}

void TCltSummaryTree::StartConversationRefresh() {
  // About 100 ms after the last batch of events; every end of a batch starts it again.
  if (!FConversationTimer)
    FConversationTimer = TCltContent::CreateRefreshTimer([this] { ConversationRefreshTimer(); });
  if (!FConversationTimer) return;
  FConversationTimer->Start(100);
  FConversationTimerRunning = true;
}

void TCltSummaryTree::ConversationRefreshTimer() {
  if (FConversationTimer) FConversationTimer->Stop();
  FConversationTimerRunning = false;
  TCltNavigateState State;
  RememberNavigateState(State);
  // Forced if folders or summaries were changed by an event since the last run. The flag is
  // cleared after the refresh, so if that throws, the next run is forced again.
  RefreshFolder(FForceRefresh ? cltForcedRefresh : cltImmediateRefresh);
  FForceRefresh = false;
  RestoreNavigateState(State);
}

// ---- Focus and selection ------------------------------------------------------------------------

void TCltSummaryTree::RemoveFromSelection(TCltSummaryNode* Node) {
  std::erase(FSelection, Node);
}

bool TCltSummaryTree::IsSelected(const TCltSummaryNode* Node) const {
  return std::find(FSelection.begin(), FSelection.end(), Node) != FSelection.end();
}

void TCltSummaryTree::SetSelection(const std::vector<TCltSummaryNode*>& Nodes) { FSelection = Nodes; }

// Sets the focus and, with bSelect, makes the row the whole selection. A hidden row counts as
// none. The view is told in either case, but the content refresh and the read timer follow only
// when the focus has really changed.
void TCltSummaryTree::SetFocusedNode(TCltSummaryNode* Node, bool bSelect) {
  if (Node && Node->IsHidden()) Node = nullptr;
  const bool bChanged = Node != FFocused;
  FFocused = Node;
  if (bSelect) {
    FSelection.clear();
    if (Node) FSelection.push_back(Node);
  }
  if (FView) FView->SelectionChanged();
  if (!bChanged) return;
  // The focus change: a mouse click shows the message at once, keyboard moves after a pause.
  RefreshContent(FView && FView->LeftButtonDown() ? cltImmediateRefresh : cltDelayedRefresh);
  try {
    // Applies to the main list alone and only while it does not have the keyboard focus itself.
    if (Configuration && Configuration->KeepMessageFocus().AsBoolean() && !FIsTree2 &&
        !(FView && FView->HasKeyboardFocus())) {
      if (FOnFocusMessage) FOnFocusMessage();
      // A protected message is shown at once.
      if (FFocused && FFocused->Data.Summary &&
          (FFocused->Data.Summary->IsEncrypted || FFocused->Data.Summary->IsSigned))
        RefreshContent(cltImmediateRefresh);
    }
  } catch (...) {
  }
  // The time until a message counts as read starts again with each change of focus.
  HandleIsUnread();
}

void TCltSummaryTree::FocusNode(TCltSummaryNode* Node) {
  if (!Node) return;
  // The row has to have its summary before the focus changes, because the focus handlers look at
  // the message.
  TreeInitNode(Node);
  SetFocusedNode(Node, true);
  if (FView) FView->ScrollIntoView(Node);
  RefreshContent(cltDelayedRefresh);
}

bool TCltSummaryTree::CanMoveFocus(int Delta) {
  if (!FFocused) return false;
  // Only the sign of Delta counts: negative asks for the visible row above, anything else for the
  // one below.
  return (Delta < 0 ? PrevVisible(FFocused) : NextVisible(FFocused)) != nullptr;
}

void TCltSummaryTree::MoveFocus(int Delta) {
  if (!FFocused) return;
  if (TCltSummaryNode* N = Delta < 0 ? PrevVisible(FFocused) : NextVisible(FFocused)) FocusNode(N);
}

void TCltSummaryTree::TreeClick() { RefreshContent(cltImmediateRefresh); }

void TCltSummaryTree::RefreshContent(TeCltRefresh eRefresh) {
  if (FOnRefreshContent) FOnRefreshContent(eRefresh);
}

namespace {
// bValue is the state wanted: the unread filter with false accepts the messages already read. A
// filter not listed here accepts everything.
bool PassesFilter(const TTxnDataSummary& S, TeZuListFilter eFilter, bool bValue) {
  switch (eFilter) {
    case zuListFilterActive: return (S.Active == mdoActiveEnabled) == bValue;
    case zuListFilterUnread: return S.IsUnread == bValue;
    case zuListFilterFlag: return (S.Flag != mdoFlagNone) == bValue;
    case zuListFilterKeep: return S.Keep == bValue;
    default: return true;
  }
}
}  // namespace

int32_t TCltSummaryTree::BuildCidList(TeZuScope eScope, TZuCidList& List) {
  List.Clear();
  int32_t Kept = 0;
  // Only the two scopes of the selection are served; any other gives an empty list. The result is
  // the number of messages left out because of their Keep mark.
  if (eScope != zuScopeSelected && eScope != zuScopeSelectedExceptKeep) return 0;
  for (TCltSummaryNode* N : FSelection) {
    TTxnDataSummary* S = N->Data.Summary;
    if (!S) continue;  // a row whose summary could not be read carries no message
    if (eScope == zuScopeSelectedExceptKeep && S->Keep) {
      ++Kept;
      continue;
    }
    List.Add(new TrZuCid(S->ShortcutCid));
  }
  return Kept;
}

int32_t TCltSummaryTree::BuildSummaryList(TeZuScope eScope, std::vector<TTxnDataSummary*>& List) {
  List.clear();
  int32_t Kept = 0;
  if (eScope != zuScopeSelected && eScope != zuScopeSelectedExceptKeep) return 0;
  for (TCltSummaryNode* N : FSelection) {
    TTxnDataSummary* S = N->Data.Summary;
    if (!S) continue;
    if (eScope == zuScopeSelectedExceptKeep && S->Keep) {
      ++Kept;
      continue;
    }
    List.push_back(S);
  }
  return Kept;
}

int32_t TCltSummaryTree::CollectUpdateSummaries(TeZuScope eScope, TeZuListFilter eListFilter,
                                                bool bFilterValue,
                                                std::vector<TTxnDataSummary*>& List) {
  // Adds to the list without clearing it. The scope and the list filter are applied before the
  // Keep mark, so the returned count covers only messages that would otherwise have been taken.
  int32_t Kept = 0;
  for (TCltSummaryNode* N : FSelection) {
    TTxnDataSummary* S = N->Data.Summary;
    if (!S) continue;
    bool bAdd = true;
    switch (eScope) {
      case zuScopeSelected: break;
      case zuScopeSelectedExceptKeep: break;
      case zuScopeSearchResultsToDelete: bAdd = S->IsRecycled; break;
      case zuScopeSearchResultsToRecycle: bAdd = !S->IsRecycled; break;
      default: InternalError("scope not supported by the selection");
    }
    if (!bAdd || !PassesFilter(*S, eListFilter, bFilterValue)) continue;
    // Only zuScopeSelected includes messages marked Keep; the other scopes count them and leave
    // them out.
    if (eScope != zuScopeSelected && S->Keep) {
      ++Kept;
      continue;
    }
    List.push_back(S);
  }
  return Kept;
}

int32_t TCltSummaryTree::BuildUpdateList(TeZuScope eScope, TMdoItemUpdater* Updater,
                                         std::vector<TTxnDataSummary*>* SubmittedList,
                                         TeZuListFilter eListFilter, bool bFilterValue,
                                         TeZuSelectionType) {
  auto AddOne = [&](TTxnDataSummary* S) {
    // Without an updater the call still fills the list of submitted messages.
    if (!Updater) return;
    Updater->AddItem(S->StoreId, S->GetEntryId(), S->GetFolderEntryId());
    if (S->NoteId != 0) {
      // The note follows its message only within a store: a move elsewhere, or a delete, keeps
      // it as a .temp file (taken back by undo); a permanent delete removes it.
      const std::string& D = Updater->GetDescription();
      TMdoStore* Dest = Updater->GetDestStore();
      if ((D == "Move" && Dest && (Dest->FStoreId != S->StoreId || Dest->GetIsExchangeStore())) ||
          D == "Delete")
        DeleteMessageNote(S->NoteId, false);
      else if (D == "Permanent Delete")
        DeleteMessageNote(S->NoteId, true);
    }
  };
  if (eScope == zuScopeAll || eScope == zuScopeSnoozedItems) {
    // These scopes read their messages from the catalog, not from the rows.
    TrZuCid Folder = FFolders[0];
    std::vector<std::string> Only;
    if (eScope == zuScopeSnoozedItems) {
      TCltFolder* DoLater = TCltQuickFile::Instance().FDefaultFolderDoLater.Resolve();
      if (!DoLater) return 0;
      Folder = DoLater->GetFolderCid();
      // Restricts the read of the Do-Later folder to the one message that is due.
      Only.push_back(std::to_string(FUnSnoozeMessageId));
    }
    // The summaries read here have their names in this local memory and end with this block, so
    // nothing may keep a pointer to them. It is declared before the transaction, so the
    // transaction is destroyed first.
    TLumOneWayMemoryManager Memory;
    TTxnSummaryReadFolder Txn;
    Txn.FolderCid = Folder;
    Txn.MemoryManager = &Memory;
    Txn.MessageIdList = Only;
    if (MainSession) Txn.Process(MainSession, zuImmediateEvents);
    for (const auto& S : Txn.DataList) {
      if (!PassesFilter(*S, eListFilter, bFilterValue)) continue;
      AddOne(S.get());
    }
    return 0;
  }
  std::vector<TTxnDataSummary*> List;
  const int32_t Kept = CollectUpdateSummaries(eScope, eListFilter, bFilterValue, List);
  for (TTxnDataSummary* S : List) {
    AddOne(S);
    if (S->Submitted && SubmittedList) SubmittedList->push_back(S);
  }
  return Kept;
}

void TCltSummaryTree::SetUnreadSelected(
    bool bIsUnread, const std::function<void(std::vector<TTxnDataSummary*>&)>& OnSubmitted) {
  // Released on both ways out, after Process or after an error. OnSubmitted is called before
  // Process and may change its list.
  auto* Updater = new TMdoItemUpdater(bIsUnread ? "Mark Unread" : "Mark Read", mdoCanUndo);
  try {
    Updater->SetIsUnread(bIsUnread);
    std::vector<TTxnDataSummary*> Submitted;
    // Only the messages whose state changes are written.
    BuildUpdateList(zuScopeSelected, Updater, &Submitted, zuListFilterUnread, !bIsUnread,
                    zuSelectSetUnRead);
    if (OnSubmitted && !Submitted.empty()) OnSubmitted(Submitted);
    Updater->Process();
  } catch (...) {
    Updater->Release();
    throw;
  }
  Updater->Release();
  if (!bIsUnread) TCltTrayManager::MailRead(TrayManager);
}

// ---- Read marking -------------------------------------------------------------------------------

void TCltSummaryTree::SetIsReadTimerInterval(int32_t Seconds) {
  // Stored in milliseconds; zero or less switches automatic marking off and stops a timer that is
  // running.
  FIsReadInterval = Seconds > 0 ? static_cast<uint32_t>(Seconds) * 1000 : 0;
  if (FIsReadTimer && FIsReadInterval == 0) FIsReadTimer->Stop();
}

// Starts the wait anew for the focused message. It runs only if an interval is set, the message is
// unread and the preview is visible, because a message that is not shown cannot have been read. A
// registered query is asked before the docking manager.
void TCltSummaryTree::HandleIsUnread() {
  if (!FIsReadTimer) return;
  FIsReadTimer->Stop();
  if (FIsReadInterval == 0) return;
  bool bPreview = false;
  if (FPreviewVisibleQuery) bPreview = FPreviewVisibleQuery();
  else if (ICltDockingManager* M = TCltContent::DockingManager()) bPreview = M->IsPreviewVisible();
  TTxnDataSummary* S = GetFocusedSummary();
  if (bPreview && S && S->IsUnread) FIsReadTimer->Start(FIsReadInterval);
}

void TCltSummaryTree::IsReadTimerTimer() {
  if (FIsReadTimer) FIsReadTimer->Stop();
  // A list that shows only unread messages would lose the row under the reader's eyes.
  std::function<bool()> UnreadOnly;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    UnreadOnly = GFilterShowsOnlyUnread;
  }
  if (FIsFiltered && UnreadOnly && UnreadOnly()) return;
  TCltFolder* Shown = FFolder;
  {
    std::function<TCltFolder*()> Query;
    {
      std::lock_guard<std::mutex> G(GSeamLock);
      Query = GActiveViewFolderQuery;
    }
    if (Query) Shown = Query();
  }
  // In the folder of unread messages, marking would remove the row being read.
  if (Shown && Shown->FolderType == zuUnreadFolder) return;
  // Sorted by status, the row would jump to another place once it is marked.
  if (FSortColumn == zuscStatus) return;
  // With several rows selected, marking the selection would also touch messages the user has not
  // looked at.
  if (FSelection.size() != 1) return;
  if (FOnMarkSelectionRead) FOnMarkSelectionRead();
}

// ---- Texts --------------------------------------------------------------------------------------

std::u16string TCltSummaryTree::CellText(const TCltSummaryNode& Node, TeZuSummaryColumn eColumn) const {
  const TTxnDataSummary* S = Node.Data.Summary;
  // A row that is not loaded yet shows empty cells until its summary arrives.
  if (!S) return std::u16string();
  switch (eColumn) {
    case zuscDateTime: {
      if (S->MessageDateTime == 0) return std::u16string();
      TLumTimestamp T;
      // The catalog holds UTC, and the display uses local time.
      T.PutUTCDateTime(S->MessageDateTime);
      if (!Configuration || Configuration->FormatRelativeDates().AsBoolean())
        return Utf8ToUtf16(FormatRelativeDate(T.GetLocalDateTime(), false));
      return Utf8ToUtf16(T.FormatDateTime("ddddd t"));
    }
    case zuscAttachFilename: return S->AttachFilename;
    case zuscName: return Text(S->pcwCombinedNames, S->CombinedNamesLength);
    case zuscSubject: {
      // For a conversation root the root itself is counted too: "Offer" with three children
      // becomes "Offer (4)".
      std::u16string T = Text(S->pcwSubject, S->SubjectLength);
      // A conversation's row says how many messages it holds.
      if (FConversationView && !Node.Parent && !Node.Children.empty())
        T += u" (" + Utf8ToUtf16(std::to_string(Node.Children.size() + 1)) + u")";
      return T;
    }
    case zuscCategories: {
      std::u16string T = Text(S->pcwCategories, S->CategoriesLength), Out;
      // Categories are separated by line breaks. Each becomes a comma and a space, and a CR LF
      // pair counts as one: "Work", CR LF, "Home" gives "Work, Home".
      for (size_t I = 0; I < T.size(); ++I) {
        if (T[I] == u'\r' || T[I] == u'\n') {
          if (T[I] == u'\r' && I + 1 < T.size() && T[I + 1] == u'\n') ++I;
          Out += u", ";
        } else {
          Out += T[I];
        }
      }
      return Out;
    }
    case zuscSize: return Utf8ToUtf16(FormatIntegerAsKbMb(S->Size));
    default: return std::u16string();
  }
}

TCltSummaryNode* TCltSummaryTree::IncrementalSearch(const std::u16string& Typed, TCltSummaryNode* Start) {
  if (!IsTextColumn(FSortColumn) || Typed.empty() || FRoot.empty()) return nullptr;
  // Begins at the given row itself and wraps around at the end, so each row is looked at once and
  // continued typing can stay on the same row.
  const int32_t From = Start ? std::max(0, IndexOf(Start)) : 0;
  const size_t n = FRoot.size();
  for (size_t K = 0; K < n; ++K) {
    TCltSummaryNode* N = FRoot[(From + K) % n].get();
    if (N->IsHidden()) continue;
    TreeInitNode(N);
    if (!N->Data.Summary) InternalError("the incremental search met a row without summary");
    const std::u16string T = SortText(*N->Data.Summary, FSortColumn);
    // Only the length of the shorter text is compared. A row therefore matches if it begins with
    // the typed text, or if its own non-empty text is the beginning of what was typed. The 2 below
    // is the result for equal.
    const size_t Len = std::min(T.size(), Typed.size());
    if (StrCompareW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, T.c_str(), static_cast<int>(Len),
                    Typed.c_str(), static_cast<int>(Len)) == 2 && (Len == Typed.size() || !T.empty()))
      return N;
  }
  return nullptr;
}

bool TCltSummaryTree::FolderHasMessageColor(const TTxnDataSummary& S) {
  if (!S.pcCombinedFolderIds) return false;
  for (uint16_t I = 0; I < S.CombinedFolderIdCount; ++I) {
    // The ids are stored as four bytes each, lowest byte first, and are put together by shifting:
    // 2C 01 00 00 gives 300. Reading them byte by byte needs no alignment.
    uint32_t U = 0;
    for (int B = 0; B < 4; ++B) U |= uint32_t(S.pcCombinedFolderIds[I * 4 + B]) << (8 * B);
    const int32_t Id = static_cast<int32_t>(U);
    if (Id <= 0) continue;  // a group mark or no folder
    if (TCltFolder* F = TCltFolders::Instance().HashFindFolder(Id, 0); F && F->SummaryColor) return true;
  }
  return false;
}

// Splits the path into the name of the store and the rest behind it, so that FitFolderName can
// shorten each part. Both stay empty when the folder is not in the cache.
void TCltSummaryTree::FolderNameParts(const TTxnDataSummary& S, std::u16string& Store,
                                      std::u16string& Path) {
  Store.clear();
  Path.clear();
  TCltFolder* F = TCltFolders::Instance().FindFolderByEntryId(S.StoreId, S.GetFolderEntryId());
  if (!F) return;
  if (TCltFolder* Root = TCltFolders::Instance().GetRootFolder(F->FolderId, 0)) Store = Root->FolderName;
  Path = TCltFolders::Instance().GetFolderPath(F->FolderId, 0, true, false);
  if (!Store.empty()) {
    // The store name is cut off only where the path begins with it; the same name further down is
    // left alone.
    const size_t At = Path.find(Store);
    if (At == 0) Path.erase(0, Store.size());
  }
}

std::u16string TCltSummaryTree::FitFolderName(std::u16string Store, std::u16string Path, int Width,
                                              const std::function<int(const std::u16string&)>& Measure) {
  // Four units are kept free as a margin. Each part may claim half of the rest, so a part that
  // fits its half is left whole and the other one is shortened.
  const int Avail = Width - 4;
  const std::u16string Dots = u"...";
  auto ShortenStore = [&] {
    if (Measure(Store) <= Avail / 2) return false;
    // The dots are added once, and then each call takes the character in front of them: "Mailbox"
    // becomes "Mailbo...", then "Mailb...". It ends when the dots alone are left.
    if (Store.size() < 3 || Store.compare(Store.size() - 3, 3, Dots) != 0) Store += Dots;
    if (Store.size() <= 3) return false;
    Store.erase(Store.size() - 4, 1);
    return true;
  };
  auto ShortenPath = [&] {
    if (Measure(Path) <= Avail / 2) return false;
    // The first backslash is replaced by a mark of four characters, and each call removes the
    // character behind it: "\Inbox\Work" becomes "\...nbox\Work" and then "\...box\Work". The end
    // of the path, with the folder itself, survives longest.
    size_t Mark = Path.find(u"\\...");
    if (Mark == std::u16string::npos) {
      Mark = Path.find(u'\\');
      if (Mark == std::u16string::npos) Mark = 0, Path.insert(0, u"\\...");
      else Path.replace(Mark, 1, u"\\...");
    }
    // The character after the mark goes.
    if (Path.size() <= Mark + 4) return false;
    Path.erase(Mark + 4, 1);
    return true;
  };
  // Even the marks may not fit: the loop ends when nothing more can go.
  while (Measure(Store) + Measure(Path) > Avail && (ShortenStore() || ShortenPath())) {
  }
  return Store + Path;
}

// ---- Update bracket -----------------------------------------------------------------------------

void TCltSummaryTree::BeginUpdate() { ++FUpdateCount; }

void TCltSummaryTree::EndUpdate() {
  // NotifyStructure and NotifyContents also call this with a count of zero to report at once; the
  // count then stays at zero.
  if (FUpdateCount > 0 && --FUpdateCount > 0) return;
  if (!FView) {
    FStructureDirty = FContentsDirty = false;
    return;
  }
  // A structure change includes the contents, so one call covers both. The flags are cleared
  // before the view is called, so that a change made during the call is not lost.
  if (FStructureDirty) {
    FStructureDirty = false;
    FContentsDirty = false;
    FView->StructureChanged();
  } else if (FContentsDirty) {
    FContentsDirty = false;
    FView->ContentsChanged();
  }
}

// Outside a bracket the view is told immediately; inside one the flag waits for the outermost
// EndUpdate.
void TCltSummaryTree::NotifyStructure() {
  FStructureDirty = true;
  if (FUpdateCount == 0) EndUpdate();
}

void TCltSummaryTree::NotifyContents() {
  FContentsDirty = true;
  if (FUpdateCount == 0) EndUpdate();
}
