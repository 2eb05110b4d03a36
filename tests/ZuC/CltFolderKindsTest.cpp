/*
 * Checks the answers of client folder objects against tables of expected values, without opening a
 * catalog. Make builds a folder of a given type, a test sets the record fields it cares about, and
 * the folder is then asked for its picture, captions, counts, colours or order. ExpectedKinds
 * holds the full expectation for each claimed type, with the command answers packed into strings
 * by the matrix helpers so that they compare directly with what Answers reads from a live folder.
 * Some answers also depend on static hooks, the quick-file singleton and the global configuration,
 * so these have to be put back after a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lum/LumDialogScript.h"
#include "Lum/LumException.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltQuickFile.h"

// The folder kinds as the views and commands see them: which class a folder type gets, and
// what that class answers (commands, pictures, names, counts, order). No catalog is needed:
// every answer comes from the folder record.

namespace {

// Names the dynamic class by trying one cast after another and returning at the first that
// succeeds. The TCltFolder test has to stay last: the specific classes pass it too, so placed
// earlier it would hide them. A null pointer fails each cast and ends as "not a client folder".
std::string ClassOf(TTxnDataFolder* F) {
  if (dynamic_cast<TCltCorrespFolder*>(F)) return "TCltCorrespFolder";
  if (dynamic_cast<TCltBulkFolder*>(F)) return "TCltBulkFolder";
  if (dynamic_cast<TCltCategoryFolder*>(F)) return "TCltCategoryFolder";
  if (dynamic_cast<TCltOutlookFolder*>(F)) return "TCltOutlookFolder";
  if (dynamic_cast<TCltAttachFolder*>(F)) return "TCltAttachFolder";
  if (dynamic_cast<TCltDateFolder*>(F)) return "TCltDateFolder";
  if (dynamic_cast<TCltToDoFolder*>(F)) return "TCltToDoFolder";
  if (dynamic_cast<TCltStatusFolder*>(F)) return "TCltStatusFolder";
  if (dynamic_cast<TCltSearchFolder*>(F)) return "TCltSearchFolder";
  if (dynamic_cast<TCltGroupFolder*>(F)) return "TCltGroupFolder";
  if (dynamic_cast<TCltSystemFolder*>(F)) return "TCltSystemFolder";
  if (dynamic_cast<TCltFolder*>(F)) return "TCltFolder";
  return "not a client folder";
}

// Returns null when the factory's object is not a TCltFolder; the object is then still owned by
// Data and is freed with it. Ownership is released only after the cast has succeeded, so there is
// one owner at the end either way.
std::unique_ptr<TCltFolder> Make(TeZuFolderType eType) {
  std::unique_ptr<TTxnDataFolder> Data = TCltFolder::Factory(eType);
  auto* Folder = dynamic_cast<TCltFolder*>(Data.get());
  if (!Folder) return nullptr;
  (void)Data.release();
  // The type is written to the record here, so answers that read FolderType see the requested type
  // whatever the factory stored.
  Folder->FolderType = eType;
  return std::unique_ptr<TCltFolder>(Folder);
}

// One letter per action, in action order: E offered, D shown greyed, H hidden.
std::string Answers(TCltFolder& Folder) {
  std::string Text;
  for (int A = 0; A < C_CltFolderActionCount; ++A) {
    // A new state for each action keeps one action's answer from leaking into the next, since
    // UpdateAction only has to change what differs from the defaults.
    TCltActionState State;  // as the commands prepare it: visible, not enabled
    Folder.UpdateAction(State, TeCltFolderAction(A));
    // Enabled is tested first, so E is given without looking at Visible; D and H tell the two
    // disabled cases apart.
    Text += State.Enabled ? 'E' : (State.Visible ? 'D' : 'H');
    // UpdateAction and IsPermitted are two ways to the same answer, and the check holds them
    // together: an action may be permitted exactly when it is shown enabled.
    EXPECT_EQ(Folder.IsPermitted(TeCltFolderAction(A)), State.Enabled) << "action " << A;
  }
  return Text;
}

// The answers of a kind: every action not listed is hidden.
std::string Matrix(std::initializer_list<std::pair<TeCltFolderAction, char>> Listed) {
  // The string has one position per action and the enum value is the index, so each listed action
  // must lie below C_CltFolderActionCount. The order of the list does not matter, and if an action
  // were listed twice the later letter would stand.
  std::string Text(C_CltFolderActionCount, 'H');
  for (auto [Action, Answer] : Listed) Text[Action] = Answer;
  return Text;
}

// An empty list leaves H in every position: the folder does not even show a greyed command.
const std::string C_Nothing = Matrix({});
// The kinds no view shows: only their count display may change (the folder properties dialog).
const std::string C_CountDisplayOnly = Matrix({{cltFolderSetCountDisplay, 'E'}});

// Describes a correspondent as Make leaves it, with nothing pending. That is why
// cltFolderSetNotPending is D here; the test for pending correspondents covers the change to E.
std::string CorrespMatrix() {
  return Matrix({{cltFolderCombine, 'E'},        {cltFolderDelete, 'E'},
                 {cltFolderMakeHot, 'D'},        {cltFolderMove, 'E'},
                 {cltFolderMoveInHot, 'D'},      {cltFolderMoveToBulk, 'D'},
                 {cltFolderNewChild, 'E'},       {cltFolderPromote, 'E'},
                 {cltFolderRename, 'E'},         {cltFolderSearchInFolder, 'E'},
                 {cltFolderSetCountDisplay, 'E'}, {cltFolderSetNotPending, 'D'},
                 {cltFolderNewMessageTo, 'D'},   {cltFolderOpenContact, 'E'}});
}
// Only promotion differs between group folders. Where it is not possible the command stays visible
// and greyed, so the letter is D and not H.
std::string GroupMatrix(bool bPromotes) {
  return Matrix({{cltFolderDelete, 'E'},
                 {cltFolderMove, 'E'},
                 {cltFolderNewChild, 'E'},
                 {cltFolderPromote, bPromotes ? 'E' : 'D'},
                 {cltFolderRename, 'E'},
                 {cltFolderSetAutoCreate, 'D'}});
}
// No action is enabled on these folders; four are shown greyed and the rest are hidden.
std::string SystemMatrix() {
  return Matrix({{cltFolderDelete, 'D'},
                 {cltFolderNewChild, 'D'},
                 {cltFolderSetAutoCleanup, 'D'},
                 {cltFolderSetAutoCreate, 'D'}});
}
std::string SearchMatrix(bool bSaved) {
  // Delete, remove and rename share this letter because all three need a saved search.
  // cltFolderNewSearch runs the other way: it is enabled on the search that is not saved and
  // greyed on the saved one.
  const char Saved = bSaved ? 'E' : 'D';
  return Matrix({{cltFolderDelete, Saved},
                 {cltFolderMakeHot, 'D'},
                 {cltFolderMove, 'D'},
                 {cltFolderMoveInHot, 'D'},
                 {cltFolderNewChild, 'D'},
                 {cltFolderNewSearch, bSaved ? 'D' : 'E'},
                 {cltFolderRemove, Saved},
                 {cltFolderRename, Saved},
                 {cltFolderRefreshSearch, 'E'},
                 {cltFolderSetCountDisplay, 'E'}});
}
// The two flags are independent inputs, each deciding a single action between E and D. Jump and
// the count display are enabled whatever the flags say.
std::string OutlookMatrix(bool bSearches, bool bSpam) {
  return Matrix({{cltFolderCopy, 'D'},
                 {cltFolderDelete, 'D'},
                 {cltFolderJump, 'E'},
                 {cltFolderMakeHot, 'D'},
                 {cltFolderMove, 'D'},
                 {cltFolderMoveInHot, 'D'},
                 {cltFolderNewChild, 'D'},
                 {cltFolderRename, 'D'},
                 {cltFolderSearchInFolder, bSearches ? 'E' : 'D'},
                 {cltFolderSetCountDisplay, 'E'},
                 {cltFolderSetSpamFolder, bSpam ? 'E' : 'D'},
                 {cltFolderSetNotActiveFolder, 'D'}});
}

// The expectation for one folder type. Answers has the same layout as the string returned by the
// function of that name, one letter per action, so the two can be compared whole.
struct TKind {
  std::string Class;
  int Picture;
  std::string TypeName;
  std::string Answers;
};

// What every claimed folder type must give; a type missing here is claimed by no set.
std::map<int, TKind> ExpectedKinds() {
  // The keys are the numeric folder types. Each assignment replaces an earlier one for the same
  // key, so a type should appear in one group only or the later group silently wins.
  std::map<int, TKind> K;
  K[zuCorrespFolder] = {"TCltCorrespFolder", 15, "Correspondent", CorrespMatrix()};
  for (int T : {56, 60}) K[T] = {"TCltBulkFolder", 17, "Bulk Mail", C_CountDisplayOnly};
  for (int T : {57, 58, 59}) K[T] = {"TCltBulkFolder", 33, "Bulk Mail", C_CountDisplayOnly};
  K[95] = {"TCltCategoryFolder", 18, "Category", C_CountDisplayOnly};
  K[96] = {"TCltCategoryFolder", 19, "Category", C_CountDisplayOnly};
  // Outlook folders with no source folder kind recorded: the plain picture, except for the
  // spam, excluded and not-in-active folders, which are told by their folder type.
  for (int T = 111; T <= 119; ++T) {
    // The flags and the picture do not follow one another. Type 117 has both flags and picture 34;
    // 118 has the same picture but neither flag; 115 has both flags yet keeps the plain 24; 116
    // has no flag and 24.
    const bool bSearches = (T >= 112 && T <= 115) || T == 117 || T == 119;
    const bool bSpam = T == 115 || T == 117 || T == 119;
    const int Picture = (T == 117 || T == 118) ? 34 : (T == 119 ? 38 : 24);
    K[T] = {"TCltOutlookFolder", Picture, "Outlook", OutlookMatrix(bSearches, bSpam)};
  }
  K[82] = {"TCltAttachFolder", 24, "Attachment", C_CountDisplayOnly};
  K[83] = {"TCltAttachFolder", 22, "Attachment", C_CountDisplayOnly};
  K[84] = {"TCltAttachFolder", 22, "Attachment", C_CountDisplayOnly};  // no icon source: generic
  for (int T = 72; T <= 77; ++T) K[T] = {"TCltDateFolder", 21, "Date", C_CountDisplayOnly};
  for (int T : {27, 28, 29, 34}) K[T] = {"TCltToDoFolder", 12, "Status", C_CountDisplayOnly};
  // Unlike the to-do types above, which share picture 12, each of these status types has a picture
  // of its own, so they are listed as pairs of type and picture.
  const std::map<int, int> StatusPictures = {{22, 13}, {23, 11}, {24, 10}, {25, 9}, {26, 14},
                                             {30, 29}, {31, 35}, {32, 36}, {33, 37}};
  for (auto [T, Picture] : StatusPictures) K[T] = {"TCltStatusFolder", Picture, "Status", C_CountDisplayOnly};
  // The two search types share class, picture and name; only the commands tell the saved one (103)
  // from the other (104).
  K[103] = {"TCltSearchFolder", 23, "Search", SearchMatrix(true)};
  K[104] = {"TCltSearchFolder", 23, "Search", SearchMatrix(false)};
  for (int T : {21, 44, 55, 71, 81, 94, 101})
    K[T] = {"TCltGroupFolder", 8, "Group", GroupMatrix(T == 44 || T == 55 || T == 94)};
  for (int T : {41, 42, 43, 51, 52, 53, 54, 91, 92, 93, 131, 132, 15, 20, 40, 50, 70, 80, 90, 100,
                110, 130})
    K[T] = {"TCltSystemFolder", 255, "Top-level", SystemMatrix()};
  return K;
}

class TCltFolderKindsTest : public testing::Test {
 protected:
  // Hooks and singleton are static and would outlive the test. The attachment query in particular
  // captures a local vector by reference, so leaving it installed would let a later test call into
  // a variable that is gone.
  void TearDown() override {
    TCltQuickFile::FreeSingleton();
    TCltQuickFile::SetEntryIdComparer(nullptr);
    TCltFolder::SetAttachmentImageQuery(nullptr);
  }
};

// Walks through the whole range of type numbers, not just the keys of the table. A type that gains
// or loses its class without a matching change in ExpectedKinds therefore fails here.
TEST_F(TCltFolderKindsTest, EveryFolderTypeGetsItsClassPictureNameAndCommands) {
  const std::map<int, TKind> Expected = ExpectedKinds();
  const TKind Unclaimed = {"TCltFolder", 24, "Unknown", C_Nothing};
  for (size_t T = 0; T < C_ZuFolderTypeCount; ++T) {
    std::unique_ptr<TCltFolder> Folder = Make(TeZuFolderType(T));
    // An assertion, not an expectation, because the checks below dereference the folder; a null
    // ends the test at that type.
    ASSERT_NE(Folder, nullptr) << "type " << T;
    auto It = Expected.find(int(T));
    // Both branches are const objects that live to the end of the test, so the reference binds to
    // one of them without a copy or a temporary.
    const TKind& Want = It == Expected.end() ? Unclaimed : It->second;
    EXPECT_EQ(ClassOf(Folder.get()), Want.Class) << "type " << T;
    EXPECT_EQ(int(Folder->GetImageIndex()), Want.Picture) << "type " << T;
    EXPECT_EQ(Folder->GetTypeName(), Want.TypeName) << "type " << T;
    EXPECT_EQ(Answers(*Folder), Want.Answers) << "type " << T;
  }
}

// Visibility and caption stay the same for both values of IsPending; only Enabled follows it. The
// command is thus greyed, not removed, once there is nothing left to change.
TEST_F(TCltFolderKindsTest, APendingCorrespondentOffersChangeToNonPending) {
  for (bool bPending : {false, true}) {
    auto Folder = Make(zuCorrespFolder);
    Folder->IsPending = bPending;
    TCltActionState State;
    Folder->UpdateAction(State, cltFolderSetNotPending);
    EXPECT_TRUE(State.Visible) << bPending;
    EXPECT_EQ(State.Enabled, bPending);
    EXPECT_EQ(Folder->GetActionText(cltFolderSetNotPending), "Change to non-pending");
  }
}

TEST_F(TCltFolderKindsTest, ARefusedActionShowsTheMessageAndEndsSilently) {
  // Has to exist before the first refused action, because it records the message boxes that the
  // refusals would otherwise show.
  TLumDialogScript Script;
  auto Folder = Make(zuPlaceholderFolder);
  // Every operation the property pages can run refuses on a folder that offers nothing.
  for (TeCltFolderAction A : {cltFolderCombine, cltFolderDelete, cltFolderJump, cltFolderRename,
                              cltFolderNewChild, cltFolderSearchInFolder}) {
    // EAbort ends the operation without a further message, as the user has already been told by
    // the recorded one. The loop makes six such calls, and the count below expects exactly one
    // message for each.
    EXPECT_THROW(Folder->ExecuteAction(A), EAbort) << "action " << int(A);
  }
  ASSERT_EQ(Script.FMessages.size(), 6u);
  EXPECT_EQ(Script.FMessages[0].Request.Message,
            "The requested action is not permitted for this folder");
  EXPECT_EQ(Script.FMessages[0].Request.Kind, mtInformation);
  // The refusals that name the folder's reason are messages of their own, not the silent end.
  EXPECT_THROW(
      {
        try {
          Folder->ExecuteAction(cltFolderMove);
        } catch (const ELumMessage& E) {
          // The text is checked here and the exception then thrown on, so that the surrounding
          // EXPECT_THROW can still check its type.
          EXPECT_STREQ(E.what(), "This folder cannot be moved.");
          throw;
        }
      },
      ELumMessage);
  // Actions that no caption or command belongs to are programming errors.
  EXPECT_THROW(Folder->GetActionText(cltFolderPromote), ELumException);
  // SearchMatrix expects this action to be enabled on an unsaved search, yet executing it here
  // raises ELumException and not the EAbort of the refusals above.
  EXPECT_THROW(Folder->ExecuteAction(cltFolderNewSearch), ELumException);
}

// The caption names what the command would do next, not the present state. A dormant hot folder
// counts as hot for this purpose and offers removal.
TEST_F(TCltFolderKindsTest, MakeHotCaptionFollowsTheHotState) {
  auto Folder = Make(zuCorrespFolder);
  const std::pair<TeZuHotType, const char*> Cases[] = {
      {zuNotHot, "Show in Hot view"}, {zuHot, "Remove from Hot view"},
      {zuHotDormant, "Remove from Hot view"}};
  for (auto [Hot, Caption] : Cases) {
    Folder->HotType = Hot;
    EXPECT_EQ(Folder->GetActionText(cltFolderMakeHot), Caption) << int(Hot);
  }
}

TEST_F(TCltFolderKindsTest, OutlookPicturesFollowTheSourceFolderAndTheQuickFileDefault) {
  struct Case {
    TeZuFolderType Type;
    TeMdoFolderType Source;
    int Picture;
  };
  // The same folder type can give different pictures, as zuSyncSystemFolder does with 255, 25, 26,
  // 27 and 28, so the source kind is what decides there. The last two rows show types whose own
  // mark is stronger than the source.
  const Case Cases[] = {
      {zuSyncMessageStoreFolder, mdoFolderMessageStore, 255}, {zuSyncSystemFolder, mdoFolderRoot, 255},
      {zuSyncSystemFolder, mdoFolderDrafts, 25},  {zuSyncSystemFolder, mdoFolderInbox, 26},
      {zuSyncSystemFolder, mdoFolderOutbox, 27},  {zuSyncSystemFolder, mdoFolderSentItems, 28},
      {zuSyncRecycleRootFolder, mdoFolderDeletedItems, 29},
      {zuSyncNonEmailFolder, mdoFolderCalendar, 31}, {zuSyncNonEmailFolder, mdoFolderTasks, 31},
      {zuSyncUserFolder, mdoFolderMail, 24},
      {zuSyncSpamFolder, mdoFolderInbox, 34},  // the spam mark wins over the Inbox
      {zuNotInActiveFolder, mdoFolderMail, 38}};
  for (const Case& C : Cases) {
    auto Folder = Make(C.Type);
    Folder->SourceFolderType = C.Source;
    // All rows carry this id, but the test has not set a quick-file default yet, so the Inbox row
    // gives its ordinary 26.
    Folder->EntryId = "inbox-id";
    EXPECT_EQ(int(Folder->GetImageIndex()), C.Picture) << int(C.Type) << "/" << int(C.Source);
  }
  // The Inbox that is also the quick-file default folder shows the quick-file picture.
  auto Inbox = Make(zuSyncSystemFolder);
  Inbox->SourceFolderType = mdoFolderInbox;
  Inbox->EntryId = "inbox-id";
  // A default folder with another id must leave the Inbox at 26. The picture changes to 32 only
  // when the ids match, which shows that having a default is not enough.
  TCltQuickFile::Instance().FDefaultFolder.SetEntryId("other-id");
  EXPECT_EQ(int(Inbox->GetImageIndex()), 26);
  TCltQuickFile::Instance().FDefaultFolder.SetEntryId("inbox-id");
  EXPECT_EQ(int(Inbox->GetImageIndex()), 32);
  // The comparison is MAPI's (it may see two spellings of one id as the same folder).
  TCltQuickFile::Instance().FDefaultFolder.SetEntryId("INBOX-ID");
  // The ids now differ in letter case only, so the match depends on this comparer. The form of
  // std::equal with four iterators also compares the lengths, so a prefix does not count as the
  // same id.
  TCltQuickFile::SetEntryIdComparer([](const std::string& A, const std::string& B) {
    return std::equal(A.begin(), A.end(), B.begin(), B.end(),
                      [](char X, char Y) { return std::tolower(X) == std::tolower(Y); });
  });
  EXPECT_EQ(int(Inbox->GetImageIndex()), 32);
}

TEST_F(TCltFolderKindsTest, AttachmentExtensionsTakeTheImageFormsPicture) {
  auto Pdf = Make(zuAttachFolder);
  Pdf->AttachExtension = u"pdf";
  std::vector<std::string> Asked;
  // The hook records each extension before answering, which lets the test check how often and in
  // what order the folders ask. A result of -1 stands for no picture.
  TCltFolder::SetAttachmentImageQuery([&](const std::string& Ext) {
    Asked.push_back(Ext);
    return Ext == "pdf" ? 42 : -1;
  });
  EXPECT_EQ(int(Pdf->GetImageIndex()), 42);
  auto Odd = Make(zuAttachFolder);
  Odd->AttachExtension = u"zzz";
  EXPECT_EQ(int(Odd->GetImageIndex()), cltImageAttachMessage) << "no picture: the generic one";
  // One entry per folder shows that a single GetImageIndex call asks once, and that the extension
  // arrives as it was stored, converted to a narrow string.
  EXPECT_EQ(Asked, (std::vector<std::string>{"pdf", "zzz"}));
  // The message and all-attachments folders have fixed pictures and never ask.
  EXPECT_EQ(int(Make(zuAttachMessageFolder)->GetImageIndex()), 22);
  // Still two entries, so asking the message folder for its picture did not reach the hook.
  EXPECT_EQ(Asked.size(), 2u);
}

// Every number comes from four counters on the record. Bulk mail has no counter of its own and is
// found by subtraction: with 10 visible, 6 unread, 4 from correspondents and 1 of those unread,
// bulk has 10 - 4 = 6 messages and 6 - 1 = 5 unread, hence "(5 of 6)".
TEST_F(TCltFolderKindsTest, CountTextsAndColoursFollowTheCountDisplay) {
  struct Case {
    TeZuCountDisplay Display;
    int32_t Visible, Unread, Corresp, UnreadCorresp;
    TteZuMailClass Class;
    const char16_t* Text;
    TCltColor Colour;
    const char* Why;
  };
  // The colour depends on the display mode alone, blue for unread and green for the others, even
  // where the text is empty. A zero total gives no text, but zero unread out of 5 is still written
  // out when both counts are shown.
  const Case Cases[] = {
      {zuDisplayUnreadCount, 0, 0, 0, 0, {}, u"", clBlue, "nothing to count"},
      {zuDisplayUnreadCount, 5, 3, 0, 0, {}, u"(3)", clBlue, "unread only"},
      {zuDisplayUnreadCount, 5, 0, 0, 0, {}, u"", clBlue, "no unread"},
      {zuDisplayTotalCount, 5, 3, 0, 0, {}, u"[5]", clGreen, "total only"},
      {zuDisplayTotalCount, 0, 0, 0, 0, {}, u"", clGreen, "empty total"},
      {zuDisplayBothCounts, 5, 0, 0, 0, {}, u"(0 of 5)", clGreen, "0 unread of 5"},
      {zuDisplayBothCounts, 0, 0, 0, 0, {}, u"", clGreen, "both empty"},
      {zuDisplayBothCounts, 10, 6, 4, 1, teZuMailClassCorresp, u"(1 of 4)", clGreen,
       "correspondent mail only"},
      {zuDisplayBothCounts, 10, 6, 4, 1, teZuMailClassBulk, u"(5 of 6)", clGreen,
       "bulk: the visible ones less the correspondents'"},
      {zuDisplayBothCounts, 10, 6, 4, 1, teZuMailClassCorresp + teZuMailClassBulk, u"(6 of 10)",
       clGreen, "any other set counts everything"},
  };
  for (const Case& C : Cases) {
    auto Folder = Make(zuCorrespFolder);
    Folder->CountDisplay = C.Display;
    Folder->VisibleShortcuts = C.Visible;
    Folder->UnreadShortcuts = C.Unread;
    Folder->CorrespondentShortcuts = C.Corresp;
    Folder->UnreadCorrespShortcuts = C.UnreadCorresp;
    EXPECT_EQ(Folder->GetUnreadCountText(C.Class), C.Text) << C.Why;
    EXPECT_EQ(Folder->GetUnreadCountColor(), C.Colour) << C.Why;
  }
  auto Bulk = Make(zuCorrespFolder);
  Bulk->VisibleShortcuts = 10;
  Bulk->CorrespondentShortcuts = 4;
  // The total is worked out the same way when asked for directly: 10 - 4 = 6.
  EXPECT_EQ(Bulk->GetTotalCount(teZuMailClassBulk), 6);
}

TEST_F(TCltFolderKindsTest, NameColourStyleExpansionAndOverlay) {
  struct Case {
    TeZuFolderType Type;
    int32_t Unread;
    TeZuFolderTreeContext Context;
    TCltColor Colour;
    bool Bold, Expanded;
    const char* Why;
  };
  // Bold has two separate causes. Stores, system folders and roots are bold with no unread mail,
  // while ordinary folders are bold only with unread mail and only in a view, so the row with 2
  // unread loses it in a dialog. Dormant differs from New and Current in one value: it starts
  // collapsed.
  const Case Cases[] = {
      {zuSyncMessageStoreFolder, 0, zuFolderTreeInView, clHotLight, true, true, "a store"},
      {zuSyncUserFolder, 0, zuFolderTreeInView, clWindowText, false, false, "read folder"},
      {zuSyncUserFolder, 2, zuFolderTreeInView, clWindowText, true, false, "unread in a view"},
      {zuSyncUserFolder, 2, zuFolderTreeInDialog, clWindowText, false, false, "in a picker"},
      {zuCorrespNewSystemFolder, 0, zuFolderTreeInView, clHotLight, true, true, "New"},
      {zuCorrespCurrentSystemFolder, 0, zuFolderTreeInView, clHotLight, true, true, "Current"},
      {zuCorrespDormantSystemFolder, 0, zuFolderTreeInView, clHotLight, true, false, "Dormant"},
      {zuSearchRootFolder, 0, zuFolderTreeInDialog, clHotLight, true, true, "exposed root"},
      {zuCorrespRootFolder, 0, zuFolderTreeInView, clHotLight, true, false, "hidden root"},
      {zuCorrespFolder, 1, zuFolderTreeInView, clWindowText, true, false, "correspondent"},
  };
  for (const Case& C : Cases) {
    auto Folder = Make(C.Type);
    Folder->UnreadShortcuts = C.Unread;
    EXPECT_EQ(Folder->GetFolderNameColor(C.Context), C.Colour) << C.Why;
    EXPECT_EQ(Folder->GetFolderNameStyle(C.Context).Contains(fsBold), C.Bold) << C.Why;
    EXPECT_EQ(Folder->GetIsExpandedDefault(C.Context), C.Expanded) << C.Why;
  }
  // The argument selects the tree the mark is drawn in. A hot folder gives 1 for argument 0 but
  // 255 for argument 1, the same value that a folder that is not hot gives.
  auto Hot = Make(zuCorrespFolder);
  Hot->HotType = zuHot;
  EXPECT_EQ(int(Hot->GetOverlayIndex(0)), 1);
  EXPECT_EQ(int(Hot->GetOverlayIndex(1)), 255) << "the hot tree shows no hot mark";
  Hot->HotType = zuNotHot;
  EXPECT_EQ(int(Hot->GetOverlayIndex(0)), 255);
}

TEST_F(TCltFolderKindsTest, FoldersOrderByNameDateAndTreePosition) {
  auto A = Make(zuCorrespFolder), B = Make(zuCorrespFolder);
  // The names are chosen so that a plain comparison of code units would fail: 'B' (66) comes
  // before 'a' (97), which would put Bob first.
  A->FolderName = u"alice";
  B->FolderName = u"Bob";
  EXPECT_LT(A->CompareAlpha(*B), 0) << "letter case is ignored";
  B->FolderName = u"ALICE";
  EXPECT_EQ(A->CompareAlpha(*B), 0);
  B->FolderName = u"Bob";
  A->MruDateTime = 100;
  B->MruDateTime = 200;
  EXPECT_LT(A->CompareDate(*B), 0) << "the folder used longer ago first";
  EXPECT_GT(B->CompareDate(*A), 0);
  // With equal times the result is the reverse of CompareAlpha: alice comes before Bob by name, so
  // here the sign turns positive.
  B->MruDateTime = 100;
  EXPECT_GT(A->CompareDate(*B), 0) << "same time: reverse alphabetical order";
  // The tree: the type's position first (group 5 before correspondent 75), then the name.
  auto Group = Make(zuCorrespGroupFolder);
  // By name zebra would follow alice, so a negative result can only come from the position of the
  // type.
  Group->FolderName = u"zebra";
  EXPECT_LT(Group->CompareTree(*A), 0);
  EXPECT_LT(A->CompareTree(*B), 0);
}

// By name Archive precedes Inbox, so the plain order gives 1, and -1 shows that the Inbox rule
// took effect. The rule needs the setting, the state of the hot tree and two hot folders; the
// table changes them in turn.
TEST_F(TCltFolderKindsTest, AHotInboxSortsFirstAsInboxHotSortSays) {
  // Remembers who created the global configuration, so that the end of the test finalizes it only
  // if this test initialized it.
  const bool bHadConfiguration = Configuration != nullptr;
  if (!bHadConfiguration) InitializeZuConfiguration();
  auto Inbox = Make(zuSyncSystemFolder), Other = Make(zuSyncUserFolder);
  Inbox->FolderId = 500;
  Inbox->FolderName = u"Inbox";
  Inbox->HotType = zuHot;
  Other->FolderId = 501;
  Other->FolderName = u"Archive";
  Other->HotType = zuHot;
  // Has to equal the FolderId given to Inbox above, as this id is what marks a folder as the
  // Inbox.
  TCltFolder::iInboxFolderId = 500;
  struct Case {
    int32_t InboxHotSort;
    bool ActiveInHot;
    bool OtherHot;
    int Sign;  // of Inbox against Archive
    const char* Why;
  };
  const Case Cases[] = {
      {0, false, true, 1, "off: plain name order"},
      {1, false, true, -1, "on while the hot tree is not the active view"},
      {1, true, true, 1, "1 leaves the hot tree alone"},
      {2, true, true, -1, "2 sorts it first in the hot tree too"},
      {2, false, false, 1, "only when both are hot"},
  };
  for (const Case& C : Cases) {
    Configuration->InboxHotSort().SetAsInteger(C.InboxHotSort);
    Configuration->InboxHotSort().Write();
    TCltFolder::bActiveInHot = C.ActiveInHot;
    Other->HotType = C.OtherHot ? zuHot : zuNotHot;
    const int R = Inbox->CompareTree(*Other);
    // Only the sign of a comparison has meaning, so the result is reduced to -1, 0 or 1; a result
    // of -7, for instance, gives 0 - 1 = -1.
    EXPECT_EQ((R > 0) - (R < 0), C.Sign) << C.Why;
  }
  // These two are static members that TearDown does not touch. Left as they are, they would change
  // how later tests sort.
  TCltFolder::iInboxFolderId = 0;
  TCltFolder::bActiveInHot = false;
  if (!bHadConfiguration) FinalizeZuConfiguration();
}

TEST_F(TCltFolderKindsTest, ViewsAndOutlookItemClasses) {
  // The hot root is the counterexample: it belongs to no view, so it gives cltContentNoId and the
  // name "Unknown".
  const std::pair<TeZuFolderType, TeCltContentId> Views[] = {
      {zuCorrespFolder, cltViewCorresp}, {zuSavedSearchFolder, cltViewSearch},
      {zuSyncUserFolder, cltViewOutlook}, {zuUnreadFolder, cltViewStatus},
      {zuBulkFolder, cltViewBulk},         {zuTodayFolder, cltViewDate},
      {zuAttachFolder, cltViewAttach},     {zuCategoryPublicFolder, cltViewCategory},
      {zuHotRootFolder, cltContentNoId}};
  for (auto [Type, View] : Views) EXPECT_EQ(Make(Type)->GetViewId(), View) << int(Type);
  EXPECT_EQ(Make(zuHotRootFolder)->GetViewName(), "Unknown");

  struct Item {
    TeMdoFolderType Source;
    int32_t FolderType, ItemType;
    const char* Name;
  };
  // All rows use the same folder type, so only SourceFolderType can cause the differences. The
  // Inbox row shows the result for a source that is none of the five special kinds: 0, 0 and
  // "Message".
  const Item Items[] = {{mdoFolderCalendar, 9, 1, "Appointment"}, {mdoFolderContacts, 10, 2, "Contact"},
                        {mdoFolderJournal, 11, 4, "Journal Entry"}, {mdoFolderNotes, 12, 5, "Note"},
                        {mdoFolderTasks, 13, 3, "Task"},           {mdoFolderInbox, 0, 0, "Message"}};
  for (const Item& I : Items) {
    auto Folder = Make(zuSyncNonEmailFolder);
    Folder->SourceFolderType = I.Source;
    EXPECT_EQ(Folder->OutlookFolderType(), I.FolderType) << I.Name;
    EXPECT_EQ(Folder->OutlookItemType(), I.ItemType) << I.Name;
    EXPECT_EQ(Folder->OutlookItemTypeAsString(), I.Name);
  }
}

}  // namespace
