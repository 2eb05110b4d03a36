#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Lum/LumSet.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuMdoTypes.h"

class TTxnDataFolder;
struct TrTxnDataShortcut;

using TteMdoDirection = TLumSet<TeMdoDirection, 3>;

// The view filter: the criteria of the filter bar, and the answers the message list and the
// folder pane ask of it, row by row and folder by folder (whether to hide). It holds state and
// answers questions; it never refreshes a view itself: the filter commands (TActFilterGroup)
// change it and announce the change. Saved and restored as a small XML text (UIState
// "FilterBar"). No Qt here: tests reach it without a display. Main thread only.
//
// Dates: row dates are UTC (the shortcut's date key); ages are counted in the user's local
// days. The date range is compared as it was set (the date-range command sets the local
// date-times of its dialog).
class TActFilterLogic {
 public:
  TActFilterLogic();

  // The program's one filter (the command registry hands it to its groups).
  static TActFilterLogic& Instance();
  static void FreeInstance();

  // ---- Properties ----
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // Enabled := AreFiltersSet.
  void CheckEnabled();

  // Each setter: an unchanged value does nothing; otherwise it is stored and the filter is
  // switched on for a non-empty (non-zero) value, else CheckEnabled runs (clearing the last
  // criterion switches the filter off).
  const TteZuFolderFilter& FolderFilter() const { return FFolderFilter; }
  void SetFolderFilter(const TteZuFolderFilter& Value);
  const TteZuMailClass& MailClass() const { return FMailClass; }
  void SetMailClass(const TteZuMailClass& Value);
  const TteMdoDirection& Direction() const { return FDirection; }
  void SetDirection(const TteMdoDirection& Value);
  const TteZuStatusFlags& StatusFlags() const { return FStatusFlags; }
  void SetStatusFlags(const TteZuStatusFlags& Value);
  const TteZuRecipientType& RecipientType() const { return FRecipientType; }
  void SetRecipientType(const TteZuRecipientType& Value);
  int32_t AgeInDays() const { return FAgeInDays; }
  void SetAgeInDays(int32_t Value);
  int8_t Identity() const { return FIdentity; }
  void SetIdentity(int8_t Value);

  // The date range; in force only when both bounds are non-zero. A change switches the filter
  // on when both are non-zero, else runs CheckEnabled.
  void SetFromToDateFilter(double DateFrom, double DateTo);
  // Both bounds to zero; Enabled is not touched.
  void ClearFromToDateFilter();
  double AgeFrom() const { return FAgeFrom; }
  double AgeTo() const { return FAgeTo; }

  bool AreFiltersSet() const { return IsFolderFilterSet() || IsShortcutFilterSet(); }
  bool IsFolderFilterSet() const { return !FFolderFilter.Empty(); }
  bool IsShortcutFilterSet() const;
  bool IsDateFilterActive() const { return FAgeFrom != 0 && FAgeTo != 0; }
  bool IsFolderFilterEnabled() const { return FEnabled && IsFolderFilterSet(); }
  // The message list's unread-only question: the filter is on and asks for unread rows.
  bool ShowsOnlyUnread() const { return FEnabled && FStatusFlags.Contains(zuIsUnread); }
  bool IsLoading() const { return FIsLoading; }
  // The last change of Enabled switched the filter on from off; the commands clear it.
  bool WasDisabled() const { return FWasDisabled; }
  void SetWasDisabled(bool Value) { FWasDisabled = Value; }

  // ---- Questions of the views ----
  // Whether a row is hidden in a folder of that catalog type and source (mail-client) type.
  // Runs for every row the list reads: touches nothing but the filter's fields.
  bool IsShortcutFiltered(const TrTxnDataShortcut& Shortcut, TeZuFolderType eFolderType,
                          TeMdoFolderType eSourceFolderType) const;
  // Whether the folder pane hides a folder (no unread, or no active messages, when asked).
  bool IsFolderFiltered(const TTxnDataFolder& Folder) const;
  // Whether a row criterion in force can hide rows of the folder (the list marks its caption).
  bool DoesShortcutFilterApplyToFolder(const TTxnDataFolder& Folder) const;
  // The caption followed by "  [Filter on]".
  static std::u16string AppendFilterOnCaption(const std::u16string& Caption);

  // ---- Ages ----
  // The UTC instant of the local midnight that starts the day after tomorrow.
  double AgeBase() const { return FAgeBase; }
  // The age of a row dated DateTime (UTC) in local days: 1 for today (and for anything after
  // the age base), 2 for yesterday, ...
  int32_t CalcAgeInDays(double DateTime) const;

  // ---- Saved form ----
  // The XML text (UTF-8) of the criteria; the date range is not part of it.
  std::string GetAsXML() const;
  // Loads a saved text: an empty text changes nothing. Raises ELumError when the text is not
  // XML or an integer element holds something else; the elements read before keep their
  // values and IsLoading is cleared in every case. Absent elements keep their values.
  void SetAsXML(const std::string& Value);
  // Back to the zero state: off, no criterion, an empty age text.
  void Reset();

  // The text of the filter bar's age box, saved with the age. The box registers itself; with
  // none the filter keeps the text.
  void SetAgeTextHooks(std::function<std::u16string()> Get, std::function<void(const std::u16string&)> Set);
  std::u16string AgeText() const;
  void SetAgeText(const std::u16string& Text);

  // ---- The age box's entries ----
  static constexpr int C_AgeEntryCount = 20;
  // Entry 0 is empty (no age), then "1 day" ... "5 years".
  static const char16_t* AgeEntryText(int Index);
  // The days an entry selects (0 for the empty one; outside 0 to 18: five years).
  static int32_t AgeEntryDays(int Index);
  // The entry that typed text stands for: blanks removed, at least two characters, the first
  // entry (blanks removed too) that begins with it, letter case counting; -1 for none.
  static int LookupAgeEntry(std::u16string_view Text);

  // The instance's fields: public so the views and commands read them directly.
  bool FEnabled = false;
  TteZuFolderFilter FFolderFilter;
  TteZuMailClass FMailClass;
  TteMdoDirection FDirection;
  TteZuStatusFlags FStatusFlags;
  TteZuRecipientType FRecipientType;
  double FAgeBase = 0;
  int32_t FAgeInDays = 0;
  double FAgeFrom = 0;
  double FAgeTo = 0;
  int8_t FIdentity = 0;
  bool FIsLoading = false;
  bool FWasDisabled = false;

 private:
  void CalcAgeBase();
  void CalcAgeLimit();
  void Changed(bool bNonEmpty);

  // Rows dated before this UTC instant are older than the age criterion: the local midnight
  // that starts the oldest day the criterion still shows. Kept with the age base so that a row
  // costs one comparison and daylight-saving changes never shift a day by an hour.
  double FAgeLimit = 0;
  std::u16string FAgeText;
  std::function<std::u16string()> FAgeTextGet;
  std::function<void(const std::u16string&)> FAgeTextSet;
};
