#include "Zu/ZuUIState.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "Lum/LumText.h"
#include "Zu/ZuConfiguration.h"

namespace {

constexpr char C_UIStateKey[] = C_ZuRegistryKey "\\UIState";
constexpr char C_ToolbarsKey[] = C_ZuRegistryKey "\\Toolbars";
constexpr char C_DefaultColumns[] = "DefaultColumns";
constexpr char C_AttachColumns[] = "AttachColumns";
constexpr char C_FilterBar[] = "FilterBar";
constexpr char C_Docking[] = "Docking";
constexpr int32_t C_StateMaximized = 2;

std::mutex GInstanceLock;
std::unique_ptr<TZuUIState> GInstance;

// Word Index (1-based) as an integer, when there is such a word and it reads as one.
std::optional<int32_t> IntegerWord(const std::vector<std::string>& Words, size_t Index) {
  if (Index == 0 || Index > Words.size()) return std::nullopt;
  const std::string& W = Words[Index - 1];
  const char* First = W.data();
  const char* Last = W.data() + W.size();
  if (First != Last && *First == '+') ++First;
  int32_t Value = 0;
  const auto [Ptr, Ec] = std::from_chars(First, Last, Value);
  if (Ec != std::errc() || Ptr != Last) return std::nullopt;
  return Value;
}

// A stored coordinate moved back onto the desktop: not past its far edge, not before its near
// edge (in that order, so a form larger than the desktop starts at the near edge).
int32_t FitOnDesktop(int32_t Position, int32_t Extent, int32_t DesktopStart, int32_t DesktopExtent) {
  const int64_t FarEdge = int64_t(DesktopStart) + DesktopExtent;
  if (int64_t(Position) + Extent > FarEdge) Position = int32_t(FarEdge - Extent);
  return std::max(Position, DesktopStart);
}

// A stored extent no larger than the desktop's: a window once stretched by a long text (32,767
// pixels wide) came back that wide at every start, its menus off the screen.
int32_t FitExtentOnDesktop(int32_t Extent, int32_t DesktopExtent) {
  return DesktopExtent > 0 ? std::min(Extent, DesktopExtent) : Extent;
}

std::string ControlValueName(const std::string& FormName, const std::string& ControlName,
                             int32_t TypeCode) {
  return FormName + "." + ControlName + "." + std::to_string(TypeCode);
}

// The class prefix is the upper-case "T" of the naming convention; a class whose name begins
// with a lower-case "t" keeps it.
std::string ShowValueName(const std::string& ClassName) {
  const bool HasT = !ClassName.empty() && ClassName[0] == 'T';
  return (HasT ? ClassName.substr(1) : ClassName) + ".Show";
}

}  // namespace

TZuUIState::TZuUIState() : FCurrentUser(std::make_unique<TStRegIni>(TStRegIni::RICUser, false)) {}

TZuUIState::~TZuUIState() = default;

TZuUIState& TZuUIState::Instance() {
  std::lock_guard<std::mutex> G(GInstanceLock);
  if (!GInstance) GInstance = std::make_unique<TZuUIState>();
  return *GInstance;
}

void TZuUIState::FreeInstance() {
  std::lock_guard<std::mutex> G(GInstanceLock);
  GInstance.reset();
}

// ---- Forms ----------------------------------------------------------------------------------

std::string TZuUIState::FormStateText(const TrZuFormPlacement& Form) {
  std::string Text;
  for (int32_t V : {Form.Left, Form.Top, Form.Width, Form.Height, Form.WindowState})
    Text += std::to_string(V) + ", ";
  return Text;
}

void TZuUIState::ApplyFormState(const std::string& Text, std::span<const TeZuRestore> Parts,
                                TrZuFormPlacement& Form, const TrZuDesktopRect& Desktop) {
  const std::vector<std::string> Words = LumSplitWords(Text, ", ");
  bool bPositioned = false;
  for (TeZuRestore Part : Parts) {
    switch (Part) {
      case zuRestoreSize:
        if (auto W = IntegerWord(Words, 3)) Form.Width = FitExtentOnDesktop(*W, Desktop.Width);
        if (auto H = IntegerWord(Words, 4)) Form.Height = FitExtentOnDesktop(*H, Desktop.Height);
        if (bPositioned) {
          // The position was fitted with the size the form had then: fit it again with this
          // one, so that the whole form is on the desktop.
          Form.Left = FitOnDesktop(Form.Left, Form.Width, Desktop.Left, Desktop.Width);
          Form.Top = FitOnDesktop(Form.Top, Form.Height, Desktop.Top, Desktop.Height);
        }
        break;
      case zuRestorePosition:
        if (auto L = IntegerWord(Words, 1))
          Form.Left = FitOnDesktop(*L, Form.Width, Desktop.Left, Desktop.Width);
        if (auto T = IntegerWord(Words, 2))
          Form.Top = FitOnDesktop(*T, Form.Height, Desktop.Top, Desktop.Height);
        bPositioned = true;
        break;
      case zuRestoreWindowState: {
        // A state the window layer does not know is treated as no state at all.
        const auto S = IntegerWord(Words, 5);
        Form.WindowState = (S && *S >= 0 && *S <= C_StateMaximized) ? *S : C_StateMaximized;
        break;
      }
    }
  }
}

std::string TZuUIState::ReadFormState(const std::string& FormName) {
  try {
    return FCurrentUser->ReadString(C_UIStateKey, FormName, "");
  } catch (const std::exception&) {
    return {};
  }
}

void TZuUIState::RememberFormPlacement(const std::string& FormName, const TrZuFormPlacement& Form,
                                       const TrZuDesktopRect& Desktop) {
  try {
    TrZuFormPlacement Normal = Form;
    if (Form.WindowState != 0) {
      // Size first: the position is fitted to the desktop with the normal width, not with
      // the maximised one (which would push every stored position to the desktop's edge).
      const TeZuRestore Parts[] = {zuRestoreSize, zuRestorePosition};
      ApplyFormState(ReadFormState(FormName), Parts, Normal, Desktop);
    }
    Normal.WindowState = Form.WindowState;
    FCurrentUser->WriteString(C_UIStateKey, FormName, FormStateText(Normal));
  } catch (const std::exception&) {
  }
}

void TZuUIState::RestoreFormPlacement(const std::string& FormName,
                                      std::span<const TeZuRestore> Parts, TrZuFormPlacement& Form,
                                      const TrZuDesktopRect& Desktop) {
  ApplyFormState(ReadFormState(FormName), Parts, Form, Desktop);
}

void TZuUIState::RestoreFormPlacement(const std::string& FormName,
                                      std::initializer_list<TeZuRestore> Parts,
                                      TrZuFormPlacement& Form, const TrZuDesktopRect& Desktop) {
  RestoreFormPlacement(FormName, std::span<const TeZuRestore>(Parts.begin(), Parts.size()), Form,
                       Desktop);
}

// ---- Controls -------------------------------------------------------------------------------

void TZuUIState::RememberControlValue(const std::string& FormName, const std::string& ControlName,
                                      const TLumRegIniValue& Value, int32_t TypeCode) {
  try {
    const std::string Name = ControlValueName(FormName, ControlName, TypeCode);
    switch (TypeCode) {
      case varInteger:
        FCurrentUser->WriteInteger(C_UIStateKey, Name, Value.ConvertTo(varInteger).AsInteger());
        break;
      case varBoolean:
        FCurrentUser->WriteBoolean(C_UIStateKey, Name, Value.ConvertTo(varBoolean).AsBoolean());
        break;
      case varString:
        FCurrentUser->WriteString(C_UIStateKey, Name, Value.ConvertTo(varString).AsString());
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
  }
}

TLumRegIniValue TZuUIState::RestoreControlValue(const std::string& FormName,
                                                const std::string& ControlName, int32_t TypeCode,
                                                const TLumRegIniValue& Default) {
  if (TypeCode != varInteger && TypeCode != varBoolean && TypeCode != varString)
    return TLumRegIniValue::Integer(0);
  TLumRegIniValue Fallback = Default;
  try {
    Fallback = Default.ConvertTo(TypeCode);
    const std::string Name = ControlValueName(FormName, ControlName, TypeCode);
    switch (TypeCode) {
      case varInteger:
        return TLumRegIniValue::Integer(
            FCurrentUser->ReadInteger(C_UIStateKey, Name, Fallback.AsInteger()));
      case varBoolean:
        return TLumRegIniValue::Boolean(
            FCurrentUser->ReadBoolean(C_UIStateKey, Name, Fallback.AsBoolean()));
      default:
        return TLumRegIniValue::String(
            FCurrentUser->ReadString(C_UIStateKey, Name, Fallback.AsString()));
    }
  } catch (const std::exception&) {
    return Fallback;
  }
}

// ---- Show flags, columns, filter bar, docking -------------------------------------------------

bool TZuUIState::GetShowForm(const std::string& ClassName) {
  return FCurrentUser->ReadBoolean(C_UIStateKey, ShowValueName(ClassName), true);
}

void TZuUIState::SetShowForm(const std::string& ClassName, bool Value) {
  FCurrentUser->WriteBoolean(C_UIStateKey, ShowValueName(ClassName), Value);
}

std::string TZuUIState::GetDefaultColumns() {
  return FCurrentUser->ReadString(C_UIStateKey, C_DefaultColumns, "");
}

void TZuUIState::SetDefaultColumns(const std::string& Value) {
  FCurrentUser->WriteString(C_UIStateKey, C_DefaultColumns, Value);
}

std::string TZuUIState::GetAttachColumns() {
  return FCurrentUser->ReadString(C_UIStateKey, C_AttachColumns, "");
}

void TZuUIState::SetAttachColumns(const std::string& Value) {
  FCurrentUser->WriteString(C_UIStateKey, C_AttachColumns, Value);
}

std::string TZuUIState::GetFilterBarConfig() {
  return FCurrentUser->ReadString(C_UIStateKey, C_FilterBar, "");
}

void TZuUIState::SetFilterBarConfig(const std::string& Value) {
  FCurrentUser->WriteString(C_UIStateKey, C_FilterBar, Value);
}

std::vector<uint8_t> TZuUIState::GetDockingConfig() {
  return FCurrentUser->ReadBinaryData(C_UIStateKey, C_Docking);
}

void TZuUIState::SetDockingConfig(const std::vector<uint8_t>& Data) {
  FCurrentUser->WriteBinaryData(C_UIStateKey, C_Docking, Data);
}

void TZuUIState::ResetUIConfig() {
  TLumRegIniEntry& Aborted = TZuConfiguration::Instance().UIStateAborted();
  const bool WasAborted = Aborted.AsBoolean();
  FCurrentUser->DeleteKey(C_UIStateKey, true);
  // A change-only write would skip the value (it equals the cached one) and leave it deleted.
  Aborted.SetAsBoolean(WasAborted);
  Aborted.Write();
  if (FCurrentUser->KeyExists(C_ToolbarsKey)) FCurrentUser->DeleteKey(C_ToolbarsKey, true);
}
