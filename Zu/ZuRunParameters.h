#pragma once
#include <string>
#include <vector>

// What the main program's command line asks for, read once at start:
//   -m...          (any argument beginning so, any case) start with the main window minimised
//   -i1            drive Outlook through late-bound automation
//   -i2            drive Outlook through the object model's interfaces
//   -p             show and enable the private (diagnostic) commands
//   -sendlogs      send the log files and end the start
//   -tName[.Flags] switch on the named trace, with an optional flags text
//   -o Name        open the named catalog; everything after the switch is the name
// The whole-argument switches ignore case; other arguments are ignored. Whether the program
// runs in command mode ("-c" or "-C" as the first argument, nothing else) is for the program
// body to decide; IsCommandMode answers it from the same arguments.
class TZuRunParameters {
 public:
  // The longest catalog name taken from the command line, in characters.
  static constexpr size_t C_MaxCatalogName = 260;

  // Args are the process's arguments as main receives them: Args[0] is the program's path.
  // bStartMinimized is the configured start state (Notify section, StartMinimized); a "-m"
  // switch can only add to it.
  TZuRunParameters(const std::vector<std::string>& Args, bool bStartMinimized);
  // As above, taking the start state from the global configuration.
  explicit TZuRunParameters(const std::vector<std::string>& Args);
  TZuRunParameters(const TZuRunParameters&) = delete;
  TZuRunParameters& operator=(const TZuRunParameters&) = delete;

  // Appends a trace name and its flags text (duplicates allowed).
  void AddTrace(const std::string& Name, const std::string& Flags);
  // True when a trace of this name (any case) was asked for.
  bool IsTraceActive(const std::string& Name) const;
  // The flags text of the first trace of this name (any case); empty when there is none.
  std::string GetTraceParams(const std::string& Name) const;

  const std::string& CatalogName() const { return FCatalogName; }
  bool MinimizeOnStartup() const { return FMinimizeOnStartup; }
  // The client clears the flag once it has shown the main window minimised.
  void SetMinimizeOnStartup(bool Value) { FMinimizeOnStartup = Value; }
  bool OutlookAutomation() const { return FOutlookAutomation; }
  bool OutlookVTable() const { return FOutlookVTable; }
  bool PrivateFeatures() const { return FPrivateFeatures; }
  bool SendLogs() const { return FSendLogs; }

  // The arguments as given, for the command mode: ParamStr(0) is the program's path, 1 to
  // ParamCount the arguments; out of range gives an empty text.
  int ParamCount() const { return FArgs.empty() ? 0 : static_cast<int>(FArgs.size()) - 1; }
  std::string ParamStr(int Index) const;
  // The whole command line as one text, program path first, arguments separated by a blank
  // and quoted when they hold a blank or are empty (as the installer reads it back).
  std::string CommandLine() const;
  // True when the first argument is exactly "-c" or "-C".
  bool IsCommandMode() const;

  std::string FCatalogName;
  bool FMinimizeOnStartup = false;
  bool FOutlookAutomation = false;
  bool FOutlookVTable = false;
  bool FPrivateFeatures = false;
  bool FSendLogs = false;
  std::vector<std::string> FTraceList;
  std::vector<std::string> FTraceParamList;  // same positions as FTraceList

 private:
  void Parse(bool bStartMinimized);

  std::vector<std::string> FArgs;
};

// The process's run parameters; null until InitializeZuRunParameters has run.
extern TZuRunParameters* RunParameters;

// Unit start-up: parses the process's arguments into RunParameters (replacing any earlier
// one). Runs after the configuration is created, since the start state comes from it.
void InitializeZuRunParameters(int argc, const char* const* argv);
void InitializeZuRunParameters(const std::vector<std::string>& Args);
// Unit shut-down: frees RunParameters (before the configuration is freed).
void FinalizeZuRunParameters();
