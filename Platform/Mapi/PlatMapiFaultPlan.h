#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Mapi/PlatMapiDefs.h"

// A fault plan for tests: "this call of this object fails with this result from its Nth use
// on", so that every error location and retry rule of the MAPI layer can be driven without a
// broken disk. Objects are named by kind, optionally with their display name:
// "Session", "Store", "Store:Archive", "Folder", "Folder:Sent", "Table", "ContentsTable",
// "HierarchyTable", "StoresTable", "StatusTable", "Message", "AddrBook". Calls are the MAPI
// method names ("OpenEntry", "GetProps", "QueryRows", ...). Below the MAPI calls, the Maildir
// store asks "File:<file name>" and "Directory:<directory below the root>" (".Work",
// ".Work/cur", "cur" for the Inbox's) with the call "open" before it reads one: a rule with
// E_ACCESSDENIED stands for a file or folder the user may not read (tests run as root, who
// reads a file of mode 000). "File:<file name>" with the call "read" fails the reads of a file
// that opened (EIO; EACCES for E_ACCESSDENIED), as a failing disk or a network file system
// does; a Do rule there runs a test's action before a chosen read (a file shortened or grown
// by another program between the read of its status and a read of its bytes). A rule on
// "Folder" matches every
// folder; one on "Folder:Sent" only folders of that display name. Each rule counts its own
// matches. Empty in production: the provider asks it at every served call, which costs one
// relaxed atomic load while no rule is set.
class TPlatMapiFaultPlan {
 public:
  static TPlatMapiFaultPlan& Instance();

  void Fail(std::string_view Object, std::string_view Call, HRESULT Result, int Nth = 1);
  // Runs Action once, at the Nth use of the call, before the call goes on (outside the plan's
  // lock): what another program does to a file between two steps of a read (shortens it,
  // appends to it), at the very point a test needs it.
  void Do(std::string_view Object, std::string_view Call, std::function<void()> Action, int Nth = 1);
  // Forgets every rule (test fixtures call it in SetUp and TearDown).
  void Clear();

  // The result a served call must fail with, or S_OK. Kind and Name name the object.
  HRESULT Check(std::string_view Kind, std::string_view Name, std::string_view Call);
  // How often the rules on Object and Call matched so far: a rule whose Nth is never reached
  // counts the calls (which files a step read) without failing any.
  int Uses(std::string_view Object, std::string_view Call);

 private:
  struct TRule {
    std::string Object, Call;
    HRESULT Result;
    int Nth;
    int Uses = 0;
    std::function<void()> Action{};  // a Do rule's: run at its Nth use, then never again
  };
  std::mutex FMutex;
  std::vector<TRule> FRules;
};
