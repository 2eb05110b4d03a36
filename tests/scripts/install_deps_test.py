#!/usr/bin/env python3
"""scripts/install-deps against a package manager of stubs: which packages it asks for, and that
an optional package the mirror lacks is asked for once, not at every run."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "install-deps")

# dpkg-query answers "installed" unless the package is listed in missing.txt; apt-get logs each
# call, fails to install what unavailable.txt lists and marks the rest installed.
DPKG_QUERY = """#!/bin/sh
pkg=$(eval echo \\${$#})
grep -qx "$pkg" "$STUB_DIR/missing.txt" && exit 1
echo "install ok installed"
"""
APT_GET = """#!/bin/sh
echo "$*" >> "$STUB_DIR/apt.log"
[ "$1" = update ] && exit 0
for a in "$@"; do
  case "$a" in -*|install) continue;; esac
  grep -qx "$a" "$STUB_DIR/unavailable.txt" && { echo "E: Unable to locate package $a" >&2; exit 100; }
done
for a in "$@"; do
  case "$a" in -*|install) continue;; esac
  grep -vx "$a" "$STUB_DIR/missing.txt" > "$STUB_DIR/m.tmp"; mv "$STUB_DIR/m.tmp" "$STUB_DIR/missing.txt"
done
"""
SUDO = """#!/bin/sh
exec "$@"
"""


class InstallDepsTest(unittest.TestCase):

  def setUp(self):
    self.root = tempfile.mkdtemp(prefix="kf-install-deps-")
    self.addCleanup(shutil.rmtree, self.root)
    os.makedirs(os.path.join(self.root, "tree", "scripts"))
    shutil.copy(SCRIPT, os.path.join(self.root, "tree", "scripts", "install-deps"))
    self.bin = os.path.join(self.root, "bin")
    os.makedirs(self.bin)
    for name, text in (("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("sudo", SUDO)):
      path = os.path.join(self.bin, name)
      with open(path, "w") as f:
        f.write(text)
      os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)

  def write(self, name, lines):
    with open(os.path.join(self.root, name), "w") as f:
      f.write("".join(line + "\n" for line in lines))

  def run_script(self):
    env = dict(os.environ, STUB_DIR=self.root, PATH=self.bin + ":" + os.environ["PATH"])
    done = subprocess.run(["bash", os.path.join(self.root, "tree", "scripts", "install-deps")],
                          env=env, capture_output=True, text=True, timeout=60)
    log = os.path.join(self.root, "apt.log")
    calls = []
    if os.path.exists(log):
      with open(log) as f:
        calls = f.read().splitlines()
      os.remove(log)
    return done.returncode, calls, done.stderr

  def test_cases(self):
    # (why, missing, unavailable, installs asked on the first run, on the second run)
    cases = [
        ("everything present: the package manager is not asked", [], [], [], []),
        ("a missing required package is installed once", ["cmake"], [], [["cmake"]], []),
        ("an optional package the mirror lacks is tried once and remembered",
         ["ccache"], ["ccache"], [["ccache"]], []),
        ("one unavailable optional package keeps no other out",
         ["clang-14", "lld"], ["clang-14"], [["clang-14"], ["lld"]], []),
        ("a required package next to a remembered optional one is still installed",
         ["lld", "cmake"], ["lld"], [["cmake"], ["lld"]], []),
    ]
    for why, missing, unavailable, first, second in cases:
      with self.subTest(why):
        memory = os.path.join(self.root, "tree", ".install-deps-unavailable")
        if os.path.exists(memory):
          os.remove(memory)
        self.write("missing.txt", missing)
        self.write("unavailable.txt", unavailable)
        for expected in (first, second):
          rc, calls, err = self.run_script()
          self.assertEqual(rc, 0, err)
          installs = [c.split()[4:] for c in calls if " install " in " " + c + " "]
          self.assertEqual(installs, expected, calls)
          self.assertEqual(any(c.startswith("update") for c in calls), bool(expected), calls)

  def test_forgetting_the_memory_tries_again(self):
    self.write("missing.txt", ["ccache"])
    self.write("unavailable.txt", ["ccache"])
    self.assertEqual(len(self.run_script()[1]), 2)
    os.remove(os.path.join(self.root, "tree", ".install-deps-unavailable"))
    self.write("unavailable.txt", [])
    rc, calls, err = self.run_script()
    self.assertEqual(rc, 0, err)
    self.assertIn("install -y -qq --no-install-recommends ccache", calls)
    self.assertEqual(self.run_script()[1], [])


if __name__ == "__main__":
  unittest.main()
