#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Lum/LumRegIni.h"
#include "Lum/LumStRegIni.h"

// Window and control state, kept in the current user's registry under the program's key,
// sub-key "UIState":
//   <form name>                   "left, top, width, height, state, " (state 0 normal,
//                                 1 minimised, 2 maximised)
//   <form>.<control>.<type code>  a remembered control value (3 integer, 11 boolean, 256 text)
//   <class without "T">.Show      whether a form is shown (boolean)
//   DefaultColumns, AttachColumns, FilterBar   texts; Docking   the docking layout (binary)
//
// This unit knows nothing of windows: the window layer hands it a form's placement as numbers
// and applies the placement it gives back (hiding a form before its state is stored is the
// window layer's part). Fonts and the colour scheme belong to the window layer as well.

// What RestoreForm applies of the stored placement.
enum TeZuRestore : uint8_t { zuRestoreSize, zuRestorePosition, zuRestoreWindowState };

// The interface colours that follow the ribbon scheme (resolved by the window layer).
enum TeZuColorType : uint8_t {
  zuColorHeaderGradientStart,
  zuColorHeaderGradientEnd,
  zuColorHeaderFont,
  zuColorHeaderFontFocused,
  mcColorSearchPanel,
  zuColorTabGradientStart,
  zuColorTabGradientEnd,
  zuColorInactiveTab,
  zuColorTabPane,
  zuColorTabText,
};

// A form's bounds and window state. In a normal form the bounds are its own; a minimised or
// maximised form reports the bounds it has in that state.
struct TrZuFormPlacement {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t WindowState = 0;  // 0 normal, 1 minimised, 2 maximised
  bool operator==(const TrZuFormPlacement&) const = default;
};

// The desktop's work area.
struct TrZuDesktopRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

class TZuUIState {
 public:
  // Works on its own store of the current user's registry.
  TZuUIState();
  ~TZuUIState();
  TZuUIState(const TZuUIState&) = delete;
  TZuUIState& operator=(const TZuUIState&) = delete;

  static TZuUIState& Instance();
  static void FreeInstance();

  // ---- Forms ----
  // The text stored for a form, "L, T, W, H, S, " (empty when absent or unreadable).
  std::string ReadFormState(const std::string& FormName);
  // Stores the form's placement. A minimised or maximised form keeps the normal bounds stored
  // before (so restoring it later gives back its normal size and place) with its present
  // state. Failures are ignored: a lost placement only costs the user a resize.
  void RememberFormPlacement(const std::string& FormName, const TrZuFormPlacement& Form,
                             const TrZuDesktopRect& Desktop);
  // Applies the stored placement of the form to Form, part by part in the order given.
  // Failures are ignored (the form keeps its placement).
  void RestoreFormPlacement(const std::string& FormName, std::span<const TeZuRestore> Parts,
                            TrZuFormPlacement& Form, const TrZuDesktopRect& Desktop);
  void RestoreFormPlacement(const std::string& FormName, std::initializer_list<TeZuRestore> Parts,
                            TrZuFormPlacement& Form, const TrZuDesktopRect& Desktop);
  // The stored text of a placement.
  static std::string FormStateText(const TrZuFormPlacement& Form);
  // Applies a stored text: it is split into words at commas and blanks, and a word applies
  // only when it reads as an integer. Size: words 3 and 4, at most the desktop's. Position:
  // words 1 and 2, moved back onto the desktop when the form would stick out past its right or
  // bottom edge, and never before its left or top edge; a size restored after the position
  // moves the form back onto the desktop again. Window state: word 5; a text without one
  // maximises the form.
  static void ApplyFormState(const std::string& Text, std::span<const TeZuRestore> Parts,
                             TrZuFormPlacement& Form, const TrZuDesktopRect& Desktop);

  // ---- Controls ----
  // Stores a control's value by type code (varInteger, varBoolean, varString), the value
  // converted to that type; other codes store nothing. Failures are ignored.
  void RememberControlValue(const std::string& FormName, const std::string& ControlName,
                            const TLumRegIniValue& Value, int32_t TypeCode);
  // The stored value by type code, or Default converted to the type when there is none (or
  // it cannot be read); another type code gives the integer 0.
  TLumRegIniValue RestoreControlValue(const std::string& FormName,
                                      const std::string& ControlName, int32_t TypeCode,
                                      const TLumRegIniValue& Default);

  // ---- Show flags, column layouts, filter bar, docking ----
  // Whether the form of a class ("TFormSearch") is shown; true when never stored.
  bool GetShowForm(const std::string& ClassName);
  void SetShowForm(const std::string& ClassName, bool Value);
  std::string GetDefaultColumns();
  void SetDefaultColumns(const std::string& Value);
  std::string GetAttachColumns();
  void SetAttachColumns(const std::string& Value);
  std::string GetFilterBarConfig();
  void SetFilterBarConfig(const std::string& Value);
  // The docking layout's bytes; empty when none is stored.
  std::vector<uint8_t> GetDockingConfig();
  void SetDockingConfig(const std::vector<uint8_t>& Data);

  // Forgets every window and control state (the "UIState" key with its sub-keys, and the
  // "Toolbars" key). The UIState setting Aborted lives in that key too; it is written back at
  // once, so that the mark of an open catalog survives the reset.
  void ResetUIConfig();

 private:
  std::unique_ptr<TStRegIni> FCurrentUser;
};
