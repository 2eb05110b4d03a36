#!/usr/bin/env python3
"""The rules of scripts/check-seams, each on a scratch tree: a table row and the sources that
call (or only declare, clear or test) its setter."""

import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

# Nothing of the run goes into the source tree.
sys.dont_write_bytecode = True

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-seams")


def load_script():
  loader = importlib.machinery.SourceFileLoader("check_seams", SCRIPT)
  found = importlib.util.spec_from_loader("check_seams", loader)
  module = importlib.util.module_from_spec(found)
  loader.exec_module(module)
  return module


CheckSeams = load_script()

HEADER = ("# Notes\n\n## Seams and who fills them\nText above the table.\n\n"
          "| seam | where | who fills it |\n|---|---|---|\n")
# The setter's own unit: its declaration and definition never count as a caller.
OWN_UNIT = {
    "Zu/Hook.h": "class THook {\n public:\n  static void SetDialog(std::function<void()> D);\n"
                 "  static void SetQuery(std::function<int()> Q);\n  void SetMember(int);\n};\n"
                 "void KfSetFactory(TfFactory F);\n",
    "Zu/Hook.cpp": "void THook::SetDialog(std::function<void()> D) { GDialog = std::move(D); }\n"
                   "void\nTHook::SetQuery(std::function<int()> Q) { GQuery = Q; }\n"
                   "void KfSetFactory(TfFactory F) { GFactory = F; }\n",
}


def run(table_rows, sources):
  """The faults of the check on a tree with these rows and these files besides OWN_UNIT."""
  with tempfile.TemporaryDirectory() as root:
    files = dict(OWN_UNIT)
    files.update(sources)
    files["docs/development.md"] = HEADER + "".join(r + "\n" for r in table_rows) + \
        "\n## Next section\n| a | b |\n"
    for rel, text in files.items():
      path = os.path.join(root, rel)
      os.makedirs(os.path.dirname(path), exist_ok=True)
      with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return CheckSeams.check(root)


ROW_FILLED = "| `THook::SetDialog` (none: nothing) | Zu/Hook | filled: `InitializeApp` (app/App) |"


class CheckSeamsTest(unittest.TestCase):
  def test_filled_row_needs_a_real_call_in_the_program(self):
    cases = [
        # (why, sources, passes)
        ("a static call at start-up", {"app/App.cpp": "void InitializeApp() {\n"
                                       "  THook::SetDialog([] { Show(); });\n}\n"}, True),
        ("a call after a preprocessor line", {"app/App.cpp": "void InitializeApp() {\n#ifdef X\n"
                                              "  THook::SetDialog(&Show);\n#endif\n}\n"}, True),
        ("a call spread over lines", {"ZuD/Init.cpp": "void Init() {\n  THook::SetDialog(\n"
                                      "      [] {\n        Show();\n      });\n}\n"}, True),
        ("no caller at all", {}, False),
        ("only the unit's own declaration and definition", {"Zu/Other.h": "#include <x>\n"}, False),
        ("only a clearing call", {"app/App.cpp": "void FinalizeApp() {\n"
                                  "  THook::SetDialog(nullptr);\n  THook::SetDialog({});\n"
                                  "  THook::SetDialog(TfDialog());\n}\n"}, False),
        ("only tests call it", {"tests/Zu/HookTest.cpp": "TEST(A, B) { THook::SetDialog(&F); }\n",
                                "bench/B.cpp": "int main() { THook::SetDialog(&F); }\n",
                                "fuzz/F.cpp": "void G() { THook::SetDialog(&F); }\n",
                                "ZuC/tests/T.cpp": "void G() { THook::SetDialog(&F); }\n"}, False),
        ("only in a comment", {"app/App.cpp": "// THook::SetDialog(&Show) comes later\n"
                               "/* THook::SetDialog(&Show); */\n"}, False),
        ("another class's setter of the same name", {"app/App.cpp":
                                                     "void G() { TOther::SetDialog(&Show); }\n"},
         False),
    ]
    for why, sources, passes in cases:
      faults = run([ROW_FILLED], sources)
      if passes:
        self.assertEqual(faults, [], why)
      else:
        self.assertEqual(len(faults), 1, why)
        self.assertIn("THook::SetDialog", faults[0], why)
        self.assertIn("Zu/Hook", faults[0], why)

  def test_every_setter_of_a_filled_row_is_checked(self):
    row = ("| `THook::SetDialog` (none: `TOther::SetPlain`), `SetQuery`, `KfSetFactory` | Zu/Hook"
           " | filled: the program |")
    dialog_and_factory = {"app/App.cpp": "void G() {\n  THook::SetDialog(&Show);\n"
                          "  KfSetFactory(&Make);\n}\n"}
    faults = run([row], dialog_and_factory)
    self.assertEqual(len(faults), 1, faults)
    self.assertIn("THook::SetQuery", faults[0], "a bare name belongs to the row's class")
    faults = run([row], {"app/App.cpp": dialog_and_factory["app/App.cpp"] +
                         "void H() { THook::SetQuery([] { return 1; }); }\n"})
    self.assertEqual(faults, [], "TOther::SetPlain in parentheses names a default, no seam")

  def test_member_calls_count_where_the_class_is_named(self):
    row = "| `THook::SetMember` | Zu/Hook | filled: the form |"
    cases = [
        ("object.", {"ZuA/Form.cpp": "void F(THook& H) { H.SetMember(1); }\n"}, True),
        ("pointer->", {"ZuA/Form.cpp": "void F(THook* H) { H->SetMember(1); }\n"}, True),
        ("a file that never names the class", {"ZuA/Form.cpp": "void F(T* X) { X->SetMember(1); }\n"},
         False),
    ]
    for why, sources, passes in cases:
      self.assertEqual(run([row], sources) == [], passes, why)

  def test_statuses(self):
    caller = {"app/App.cpp": "void G() { THook::SetDialog(&Show); }\n"}
    cases = [
        # (why, who fills it, sources, fault text or None)
        ("tests only with a reason", "tests only: the default is the program's", {}, None),
        ("none needed with a reason", "none needed: a type", {}, None),
        ("a dead hook", "NOT FILLED: the button does nothing", {}, "the button does nothing"),
        ("a dead hook even with a caller", "NOT FILLED: half wired", caller, "half wired"),
        ("tests only without a reason", "tests only", {}, "must say why"),
        ("none needed without a reason", "none needed", {}, "must say why"),
        ("a stale tests-only row", "tests only: nothing sets it", caller, "mark it filled"),
        ("a status the check does not know", "main window", {}, "must begin with"),
    ]
    for why, who, sources, fault in cases:
      faults = run(["| `THook::SetDialog` | Zu/Hook | %s |" % who], sources)
      if fault is None:
        self.assertEqual(faults, [], why)
      else:
        self.assertEqual(len(faults), 1, (why, faults))
        self.assertIn(fault, faults[0], why)

  def test_table_shape(self):
    cases = [
        ("a blank line splits the table", [ROW_FILLED, "", ROW_FILLED], "after the table ended"),
        ("a row with two cells", ["| `THook::SetDialog` | filled: x |"], "three cells"),
    ]
    caller = {"app/App.cpp": "void G() { THook::SetDialog(&Show); }\n"}
    for why, rows, fault in cases:
      faults = run(rows, caller)
      self.assertTrue(any(fault in f for f in faults), (why, faults))
    self.assertEqual(run(["| `a | b` inside code | Zu/Hook | none needed: a type |"], {}), [],
                     "a bar inside backticks is no cell border")


if __name__ == "__main__":
  unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
