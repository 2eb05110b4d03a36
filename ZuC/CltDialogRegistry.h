#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// The program-level dialogs that commands open (catalog dialogs, the new-catalog wizard,
// options, the log viewer, the problem report, About, ...), each under a name of its own.
//
// The commands live above the dialogs' library and the dialogs must not know the commands, so
// the two meet here: the dialogs' initialiser registers each entry point once at start-up, and
// a command asks whether its dialog is there (a command whose dialog is missing is shown
// disabled) and opens it. Entry points run on the main thread; the registry itself may be read
// from any thread.
//
// Names in use (add one where a new dialog needs a command):
//   "NewCatalog", "OpenCatalog", "DeleteCatalog", "RebuildCatalog", "RestoreCatalog",
//   "ImportCatalog", "CatalogProperties", "Options", "LogViewer", "ReportProblem", "SendLogs",
//   "About", "YourAddresses", "MessageStores", "JumpToFolder", "MessageProperties", "TaskStatus",
//   "TaskLogViewer", "UpdateAvailable", "ImportCorrespondents".
class TCltDialogRegistry {
 public:
  using TfEntry = std::function<void()>;

  // Registers or replaces the entry point under Name; an empty Entry removes it.
  static void Register(std::string_view Name, TfEntry Entry);
  static bool IsRegistered(std::string_view Name);
  // Runs the entry point; false (and nothing runs) when none is registered.
  static bool Show(std::string_view Name);
  // Removes every entry point (tests).
  static void Clear();
};
