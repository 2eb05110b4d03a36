// Hostile and damaged registry root files, and writers killed in the middle of a save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/PlatRegistry.h"
#include "tests/Support/KfTestEnv.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string ReadFile(const fs::path& Name) {
  std::ifstream In(Name, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

void WriteFile(const fs::path& Name, const std::string& Bytes) {
  std::ofstream(Name, std::ios::binary | std::ios::trunc) << Bytes;
}

std::string Describe(const TPlatRegValue& V) {
  switch (V.Kind) {
    case prkInteger:
      return std::to_string(V.Int);
    case prkString:
    case prkExpandString:
      return "'" + V.Text + "'";
    case prkBinary: {
      std::string Hex;
      for (uint8_t B : V.Data) {
        Hex += "0123456789abcdef"[B >> 4];
        Hex += "0123456789abcdef"[B & 15];
      }
      return "0x" + Hex;
    }
    case prkMultiString: {
      std::string List;
      for (const std::string& S : V.Strings) List += "'" + S + "',";
      return "[" + List + "]";
    }
    case prkNone:
      break;
  }
  return "none";
}

// Every key ("Key/") and value ("Key:Name=value") of a root as its readers see it, depth first.
void DumpKey(TePlatRegRoot R, const std::string& Key, std::string& Out) {
  if (!Key.empty()) Out += Key + "/\n";
  for (const std::string& Name : TPlatRegistry::ValueNames(R, Key))
    Out += Key + ":" + Name + "=" + Describe(*TPlatRegistry::ReadValue(R, Key, Name)) + "\n";
  for (const std::string& Sub : TPlatRegistry::SubKeyNames(R, Key))
    DumpKey(R, Key.empty() ? Sub : Key + "\\" + Sub, Out);
}

std::string Dump(TePlatRegRoot R) {
  std::string Out;
  DumpKey(R, "", Out);
  return Out;
}

// Key paths of Depth components.
std::string DeepPath(size_t Depth) {
  std::string Path = "k";
  for (size_t I = 1; I < Depth; ++I) Path += "\\k";
  return Path;
}

// A sound root file with every kind of value, as the program writes it.
const std::string CSample =
    "KepFind registry 1\n"
    "[Software]\n"
    "[Software\\Vendor]\n"
    "\"Name\"=string:\"a text, with \\\"quotes\\\"\"\n"
    "\"Count\"=integer:42\n"
    "\"Data\"=binary:00ff10\n"
    "[Software\\Vendor\\Sub]\n"
    "\"List\"=multi:\"a\",\"b\"\n"
    "\"Path\"=expand:\"$HOME/x\"\n"
    "\"Marker\"=none:\n";

// Every case gets a configuration folder of its own (FreshConfig), so root files, kept copies
// and the registry's cache never leak between cases or tests.
class TPlatRegistryDamageTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* Old = std::getenv("XDG_CONFIG_HOME");
    FOldConfig = Old ? Old : "";
    FreshConfig();
  }
  void TearDown() override {
    setenv("XDG_CONFIG_HOME", FOldConfig.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  void FreshConfig() {
    FConfig = KfTestEnv::MakeTempDir("damage");
    setenv("XDG_CONFIG_HOME", FConfig.c_str(), 1);
    TPlatRegistry::ResetCache();
  }

  fs::path Folder() const { return FConfig / "kepfind"; }

  static std::string RootFile(TePlatRegRoot R) { return TPlatRegistry::RootFileName(R); }

  void Plant(TePlatRegRoot R, const std::string& Bytes) {
    fs::create_directories(Folder());
    WriteFile(RootFile(R), Bytes);
  }

  // Names in the registry's folder that begin with Prefix.
  std::vector<std::string> FilesStartingWith(const std::string& Prefix) const {
    std::vector<std::string> Names;
    std::error_code Ec;
    for (const auto& Entry : fs::directory_iterator(Folder(), Ec)) {
      std::string Name = Entry.path().filename().string();
      if (Name.rfind(Prefix, 0) == 0) Names.push_back(Name);
    }
    return Names;
  }

  std::vector<std::string> KeptCopies(TePlatRegRoot R) const {
    return FilesStartingWith(fs::path(RootFile(R)).filename().string() + ".damaged-");
  }

  // After the first call that met a damaged root: one report, naming the copy that holds the
  // damaged bytes; the root file is sound again and holds what was read (a fresh cache reads
  // the same and reports nothing).
  void ExpectRecovered(TePlatRegRoot R, const std::string& Damaged, const std::string& Why,
                       const std::string& Fault = {}) {
    std::vector<TPlatRegDamage> Reports = TPlatRegistry::TakeDamageReports();
    ASSERT_EQ(Reports.size(), 1u) << Why;
    EXPECT_EQ(Reports[0].Root, R) << Why;
    EXPECT_EQ(Reports[0].FileName, RootFile(R)) << Why;
    EXPECT_NE(Reports[0].Fault.find(Fault), std::string::npos) << Reports[0].Fault << ": " << Why;
    ASSERT_FALSE(Reports[0].KeptAs.empty()) << Reports[0].Fault << ": " << Why;
    EXPECT_EQ(ReadFile(Reports[0].KeptAs), Damaged) << Why;
    EXPECT_EQ(KeptCopies(R).size(), 1u) << Why;
    EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty()) << "told once: " << Why;
    const std::string Seen = Dump(R);
    TPlatRegistry::ResetCache();
    EXPECT_EQ(Dump(R), Seen) << "the file written back holds what was read: " << Why;
    EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty()) << Why;
    EXPECT_EQ(KeptCopies(R).size(), 1u) << Why;
  }

  fs::path FConfig;
  std::string FOldConfig;
};

TEST_F(TPlatRegistryDamageTest, ADamagedFileIsKeptAsideAndReadAsFarAsItGoes) {
  struct Case {
    TePlatRegRoot Root;
    std::string Text;
    const char* Seen;
    const char* Fault;
    const char* Why;
  };
  const Case Cases[] = {
      {prrCurrentUser, "[A]\n\"v\"=integer:1\n", "A/\nA:v=1\n",
       "line 1: not a KepFind registry file", "no signature: the lines after it still count"},
      {prrLocalMachine, "KepFind registry 2\n[A]\n\"v\"=integer:1\n", "A/\nA:v=1\n",
       "line 1: format 2 is not known", "another format version, in the machine's root"},
      {prrCurrentUser, "KepFind registry 1\n\"v\"=integer:1\n[A]\n\"w\"=integer:2\n",
       "A/\nA:w=2\n", "line 2: a value before the first key", "a value of no key"},
      {prrCurrentUser,
       "KepFind registry 1\n[A]\n\"w\"=integer:2\n\"v\"=string:\"open\n\"u\"=integer:3\n",
       "A/\nA:w=2\nA:u=3\n", "line 4: a bad quoted text", "one bad value costs only itself"},
      {prrCurrentUser, "KepFind registry 1\n[A]\n\"v\"=integer:4294967296\n", "A/\n",
       "a bad integer", "an integer beyond 32 bits"},
      {prrCurrentUser, "KepFind registry 1\n[A]\n\"v\"=binary:abc\n", "A/\n",
       "bad hexadecimal data", "an odd count of hexadecimal digits"},
      {prrCurrentUser, "KepFind registry 1\n[A]\n\"v\"=float:1\n", "A/\n",
       "unknown value kind \"float\"", "a kind of value this program does not know"},
      {prrCurrentUser, "KepFind registry 1\n[A\\\\B]\n\"v\"=integer:1\n[C]\n\"c\"=integer:5\n",
       "C/\nC:c=5\n", "line 2: an invalid key name (and 1 more damaged lines)",
       "the values of a damaged key line go with it, and no part of its path is made"},
      {prrCurrentUser, "KepFind registry 1\n[A%5CB]\n[C]\n", "C/\n", "an invalid key name",
       "an encoded separator in a key name"},
      {prrCurrentUser, "KepFind registry 1\n[A%zz]\n[C]\n", "C/\n", "bad %-escape",
       "a bad escape in a key name"},
      {prrCurrentUser, "KepFind registry 1\n[A\n[C]\n", "C/\n", "must end with \"]\"",
       "an unclosed key line"},
      {prrCurrentUser, "KepFind registry 1\n[A]\n\0\xff\xfe junk\n\"w\"=integer:2\n"s,
       "A/\nA:w=2\n", "line 3: neither a key nor a value", "binary junk in a line"},
      {prrCurrentUser, "KepFind registry 1\n[A]\n\"w\"=integer:2\n\"v\"=integer:4",
       "A/\nA:w=2\n", "line 4: the last line is cut short",
       "a cut last line is dropped even where what is left parses (4 of 42)"},
  };
  for (const Case& C : Cases) {
    FreshConfig();
    Plant(C.Root, C.Text);
    EXPECT_EQ(Dump(C.Root), C.Seen) << C.Why;
    ExpectRecovered(C.Root, C.Text, C.Why, C.Fault);
    // The recovered root takes changes as any other.
    TPlatRegistry::WriteValue(C.Root, "After", "x", TPlatRegValue::Integer(9));
    TPlatRegistry::ResetCache();
    EXPECT_EQ(TPlatRegistry::ReadValue(C.Root, "After", "x"), TPlatRegValue::Integer(9)) << C.Why;
    EXPECT_EQ(Dump(C.Root), std::string(C.Seen) + "After/\nAfter:x=9\n") << C.Why;
    const TePlatRegRoot Other = C.Root == prrCurrentUser ? prrLocalMachine : prrCurrentUser;
    EXPECT_TRUE(KeptCopies(Other).empty()) << "the other root is not touched: " << C.Why;
  }
}

TEST_F(TPlatRegistryDamageTest, SoundEmptyAndMissingFilesReportNothing) {
  const std::string Texts[] = {"", "KepFind registry 1\n", "\n; only a comment\n\n", CSample};
  for (const std::string& Text : Texts) {
    FreshConfig();
    EXPECT_EQ(Dump(prrCurrentUser), "") << "missing file";
    Plant(prrCurrentUser, Text);
    TPlatRegistry::ResetCache();
    Dump(prrCurrentUser);
    EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty()) << Text;
    EXPECT_TRUE(KeptCopies(prrCurrentUser).empty()) << Text;
    EXPECT_EQ(ReadFile(RootFile(prrCurrentUser)), Text) << "a read writes nothing";
  }
}

// A file cut at any byte keeps every line that it still holds whole; only a cut inside a line
// (the last one has no line break) counts as damage.
TEST_F(TPlatRegistryDamageTest, AFileCutAtAnyByteKeepsItsWholeLines) {
  for (size_t Length = 1; Length < CSample.size(); ++Length) {
    const std::string Cut = CSample.substr(0, Length);
    const std::string Whole = CSample.substr(0, Cut.rfind('\n') + 1);
    FreshConfig();
    Plant(prrCurrentUser, Whole);
    const std::string Expected = Dump(prrCurrentUser);
    ASSERT_TRUE(TPlatRegistry::TakeDamageReports().empty()) << Whole;

    FreshConfig();
    Plant(prrCurrentUser, Cut);
    EXPECT_EQ(Dump(prrCurrentUser), Expected) << "cut after " << Length << " bytes";
    if (Cut.back() == '\n')
      EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty()) << "cut after " << Length;
    else
      ExpectRecovered(prrCurrentUser, Cut, "cut after " + std::to_string(Length) + " bytes",
                      "the last line is cut short");
  }
}

// Random bytes, and sound files with random bytes changed or put in, with fixed seeds: a read
// never fails, and a damaged file is always kept and written back as it was read.
TEST_F(TPlatRegistryDamageTest, RandomBytesNeverStopARead) {
  // The format's own characters come often, so the reader's deeper paths are reached too.
  const std::string Alphabet = "[]\\\"=:,%;\n\n\nabcAB019 stringintegerbinarymultinoneexpand";
  for (unsigned Seed = 1; Seed <= 60; ++Seed) {
    std::mt19937 Rng(Seed);
    auto Below = [&](size_t N) { return size_t(Rng() % N); };
    auto Byte = [&]() -> char {
      return Below(3) == 0 ? char(Rng() & 0xff) : Alphabet[Below(Alphabet.size())];
    };
    std::string Text;
    switch (Seed % 3) {
      case 0:  // nothing but noise
        for (size_t N = Below(3000); N > 0; --N) Text += Byte();
        break;
      case 1:  // a sound file with a few bytes changed
        Text = CSample;
        for (size_t N = 1 + Below(5); N > 0; --N) Text[Below(Text.size())] = Byte();
        break;
      default:  // a sound file with noise put in
        Text = CSample;
        for (size_t N = 1 + Below(4); N > 0; --N) {
          std::string Noise;
          for (size_t M = 1 + Below(20); M > 0; --M) Noise += Byte();
          Text.insert(Below(Text.size()), Noise);
        }
        break;
    }
    FreshConfig();
    Plant(prrCurrentUser, Text);
    std::string Seen;
    ASSERT_NO_THROW(Seen = Dump(prrCurrentUser)) << "seed " << Seed;
    std::vector<TPlatRegDamage> Reports = TPlatRegistry::TakeDamageReports();
    if (Reports.empty()) {
      EXPECT_EQ(ReadFile(RootFile(prrCurrentUser)), Text) << "a sound file stays: seed " << Seed;
      continue;
    }
    ASSERT_EQ(Reports.size(), 1u) << "seed " << Seed;
    ASSERT_FALSE(Reports[0].KeptAs.empty()) << Reports[0].Fault;
    EXPECT_EQ(ReadFile(Reports[0].KeptAs), Text) << "seed " << Seed;
    TPlatRegistry::ResetCache();
    EXPECT_EQ(Dump(prrCurrentUser), Seen) << "seed " << Seed;
    EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty()) << "seed " << Seed;
    EXPECT_NO_THROW(TPlatRegistry::WriteValue(prrCurrentUser, "After", "x",
                                              TPlatRegValue::Integer(Seed)))
        << "seed " << Seed;
  }
}

TEST_F(TPlatRegistryDamageTest, AFolderInTheFilesPlaceIsMovedAside) {
  fs::create_directories(fs::path(RootFile(prrCurrentUser)) / "inside");
  WriteFile(fs::path(RootFile(prrCurrentUser)) / "inside" / "note", "kept");
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "A", "v"), std::nullopt);
  std::vector<TPlatRegDamage> Reports = TPlatRegistry::TakeDamageReports();
  ASSERT_EQ(Reports.size(), 1u);
  ASSERT_FALSE(Reports[0].KeptAs.empty()) << Reports[0].Fault;
  EXPECT_EQ(ReadFile(fs::path(Reports[0].KeptAs) / "inside" / "note"), "kept");
  EXPECT_TRUE(fs::is_regular_file(RootFile(prrCurrentUser)));
  TPlatRegistry::WriteValue(prrCurrentUser, "A", "v", TPlatRegValue::Integer(1));
  TPlatRegistry::ResetCache();
  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "A", "v"), TPlatRegValue::Integer(1));
  EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty());
}

TEST_F(TPlatRegistryDamageTest, AChangeMeetingADamagedFileRecoversItFirst) {
  const std::string Text = "KepFind registry 1\n[A]\n\"w\"=integer:2\njunk\n";
  Plant(prrCurrentUser, Text);
  TPlatRegistry::WriteValue(prrCurrentUser, "A", "v", TPlatRegValue::Integer(1));
  EXPECT_EQ(Dump(prrCurrentUser), "A/\nA:w=2\nA:v=1\n");
  std::vector<TPlatRegDamage> Reports = TPlatRegistry::TakeDamageReports();
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(ReadFile(Reports[0].KeptAs), Text);
  // A copy already kept under the dated name is never overwritten by a second recovery.
  Plant(prrCurrentUser, Text);
  TPlatRegistry::ResetCache();
  Dump(prrCurrentUser);
  ASSERT_EQ(TPlatRegistry::TakeDamageReports().size(), 1u);
  EXPECT_EQ(KeptCopies(prrCurrentUser).size(), 2u);
}

TEST_F(TPlatRegistryDamageTest, KeysNestAtMostFiveHundredAndTwelveLevels) {
  // In a file: a key line tens of thousands of levels deep is damage; its neighbours stay,
  // and the file written back stays small.
  const std::string Deep = "KepFind registry 1\n[B]\n\"b\"=integer:2\n[" + DeepPath(50000) +
                           "]\n\"v\"=integer:1\n[C]\n";
  Plant(prrCurrentUser, Deep);
  EXPECT_EQ(Dump(prrCurrentUser), "B/\nB:b=2\nC/\n");
  ExpectRecovered(prrCurrentUser, Deep, "50,000 levels", "line 4: a key nested deeper than 512");
  TPlatRegistry::WriteValue(prrCurrentUser, "B", "c", TPlatRegValue::Integer(3));
  EXPECT_LT(fs::file_size(RootFile(prrCurrentUser)), 200u);

  // 512 levels are read and written back; 513 are not.
  for (size_t Depth : {size_t(512), size_t(513)}) {
    FreshConfig();
    const std::string Text =
        "KepFind registry 1\n[" + DeepPath(Depth) + "]\n\"v\"=integer:7\n[C]\n";
    Plant(prrCurrentUser, Text);
    TPlatRegistry::WriteValue(prrCurrentUser, "C", "c", TPlatRegValue::Integer(1));
    EXPECT_EQ(TPlatRegistry::TakeDamageReports().size(), Depth == 512 ? 0u : 1u) << Depth;
    TPlatRegistry::ResetCache();
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "C", "c"), TPlatRegValue::Integer(1))
        << Depth;
    if (Depth == 512)
      EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, DeepPath(512), "v"),
                TPlatRegValue::Integer(7));
    else
      EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, "k"));
  }

  // Through the interface: paths deeper than 512 levels are refused, and so is a copy whose
  // keys would end up deeper.
  FreshConfig();
  EXPECT_NO_THROW(TPlatRegistry::CheckKeyPath(DeepPath(512)));
  EXPECT_THROW(TPlatRegistry::CheckKeyPath(DeepPath(513)), EPlatError);
  EXPECT_THROW(TPlatRegistry::CreateKey(prrCurrentUser, DeepPath(513)), EPlatError);
  EXPECT_THROW(TPlatRegistry::KeyExists(prrCurrentUser, DeepPath(50000)), EPlatError);
  TPlatRegistry::WriteValue(prrCurrentUser, "S\\a\\b", "v", TPlatRegValue::Integer(1));
  EXPECT_THROW(TPlatRegistry::CopyTree(prrCurrentUser, "S", prrLocalMachine, DeepPath(511)),
               EPlatError);
  EXPECT_FALSE(TPlatRegistry::KeyExists(prrLocalMachine, "k"));
  EXPECT_TRUE(TPlatRegistry::CopyTree(prrCurrentUser, "S", prrLocalMachine, DeepPath(510)));
  EXPECT_EQ(TPlatRegistry::ReadValue(prrLocalMachine, DeepPath(510) + "\\a\\b", "v"),
            TPlatRegValue::Integer(1));
}

// 200,000 values in one key and 200,000 subkeys of another: with a search of the key's list per
// name the read alone took minutes; through the index it takes a moment. Order, case-blind
// lookup and the index after a deletion are checked on the way.
TEST_F(TPlatRegistryDamageTest, AKeyOfTwoHundredThousandValuesReads) {
  const int CCount = 200000;
  std::string Text = "KepFind registry 1\n[Big]\n";
  for (int I = 0; I < CCount; ++I)
    Text += "\"v" + std::to_string(I) + "\"=integer:" + std::to_string(I) + "\n";
  for (int I = 0; I < CCount; ++I) Text += "[Wide\\k" + std::to_string(I) + "]\n";
  Plant(prrCurrentUser, Text);

  EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Big", "V199999"),
            TPlatRegValue::Integer(199999));
  std::vector<std::string> Names = TPlatRegistry::ValueNames(prrCurrentUser, "Big");
  ASSERT_EQ(Names.size(), size_t(CCount));
  EXPECT_EQ(Names[0], "v0");
  EXPECT_EQ(Names[123456], "v123456") << "file order";
  std::vector<std::string> Keys = TPlatRegistry::SubKeyNames(prrCurrentUser, "Wide");
  ASSERT_EQ(Keys.size(), size_t(CCount));
  EXPECT_EQ(Keys[CCount - 1], "k199999");
  EXPECT_TRUE(TPlatRegistry::KeyExists(prrCurrentUser, "wide\\K77777"));

  EXPECT_TRUE(TPlatRegistry::DeleteValue(prrCurrentUser, "Big", "v100"));
  EXPECT_TRUE(TPlatRegistry::DeleteKey(prrCurrentUser, "Wide\\k100"));
  TPlatRegistry::WriteValue(prrCurrentUser, "Big", "V101", TPlatRegValue::Integer(7));
  for (bool Fresh : {false, true}) {
    if (Fresh) TPlatRegistry::ResetCache();
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Big", "v100"), std::nullopt);
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Big", "v101"), TPlatRegValue::Integer(7));
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Big", "v150000"),
              TPlatRegValue::Integer(150000));
    Names = TPlatRegistry::ValueNames(prrCurrentUser, "Big");
    ASSERT_EQ(Names.size(), size_t(CCount - 1));
    EXPECT_EQ(Names[100], "v101") << "the first spelling stays, in its place";
    EXPECT_EQ(Names[CCount - 2], "v199999");
    EXPECT_FALSE(TPlatRegistry::KeyExists(prrCurrentUser, "Wide\\k100"));
    EXPECT_TRUE(TPlatRegistry::KeyExists(prrCurrentUser, "Wide\\k101"));
    EXPECT_EQ(TPlatRegistry::SubKeyNames(prrCurrentUser, "Wide").size(), size_t(CCount - 1));
  }
}

TEST_F(TPlatRegistryDamageTest, AWriteRemovesTemporaryFilesThatKilledWritersLeft) {
  TPlatRegistry::WriteValue(prrCurrentUser, "A", "v", TPlatRegValue::Integer(1));
  const std::string Stale[] = {".HKCU.reg.tmp-a1B2c3", ".HKCU.reg.tmp-zzzzzz"};
  const std::string Others[] = {".HKLM.reg.tmp-a1B2c3", ".HKCU.reg.tmp-toolong",
                                "HKCU.reg.tmp-a1B2c3", "HKCU.reg.keep"};
  for (const std::string& Name : Stale) WriteFile(Folder() / Name, "cut");
  for (const std::string& Name : Others) WriteFile(Folder() / Name, "other");
  TPlatRegistry::ReadValue(prrCurrentUser, "A", "v");
  EXPECT_EQ(FilesStartingWith(".HKCU.reg.tmp-").size(), 3u) << "reads leave them";
  TPlatRegistry::WriteValue(prrCurrentUser, "A", "v", TPlatRegValue::Integer(2));
  for (const std::string& Name : Stale) EXPECT_FALSE(fs::exists(Folder() / Name)) << Name;
  for (const std::string& Name : Others) EXPECT_TRUE(fs::exists(Folder() / Name)) << Name;
}

// The folders of the root files are private whatever the umask, and the files stay readable
// by their owner even under a umask that takes the owner's own rights.
TEST_F(TPlatRegistryDamageTest, TheFoldersAreMadePrivateWhateverTheUmask) {
  for (mode_t Mask : {mode_t(0), mode_t(022), mode_t(0777)}) {
    const fs::path Base = KfTestEnv::MakeTempDir("umask");
    setenv("XDG_CONFIG_HOME", (Base / "config" / "deeper").c_str(), 1);
    TPlatRegistry::ResetCache();
    const mode_t Old = umask(Mask);
    bool Wrote = true;
    try {
      TPlatRegistry::WriteValue(prrCurrentUser, "A", "v", TPlatRegValue::Integer(1));
    } catch (...) {
      Wrote = false;
    }
    umask(Old);
    ASSERT_TRUE(Wrote) << std::oct << Mask;
    for (const fs::path& P : {Base / "config", Base / "config" / "deeper",
                              Base / "config" / "deeper" / "kepfind"})
      EXPECT_EQ(fs::status(P).permissions(), fs::perms::owner_all)
          << P << " umask " << std::oct << Mask;
    EXPECT_EQ(fs::status(TPlatRegistry::RootFileName(prrCurrentUser)).permissions(),
              fs::perms::owner_read | fs::perms::owner_write)
        << "umask " << std::oct << Mask;
    TPlatRegistry::ResetCache();
    EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "A", "v"), TPlatRegValue::Integer(1));
  }
}

// A child saves again and again and is killed at a point chosen by a fixed seed: after some
// whole saves, or while a save's temporary file is there (after a random number of further
// looks). The file then always holds one whole save, the old or a newer one, and the next save
// of another process leaves no temporary file behind. The points are found by watching the
// child, not by the clock, so a slow build kills as well as a fast one.
TEST_F(TPlatRegistryDamageTest, AWriterKilledDuringASaveLeavesTheOldOrTheNewFile) {
  // A save's value tells by itself whether it is whole: Fill bytes, CPayload + Fill of them.
  const size_t CPayload = 300000;
  auto Payload = [&](uint32_t Round) {
    const uint8_t Fill = uint8_t(Round);
    return TPlatRegValue::Binary(std::vector<uint8_t>(CPayload + Fill, Fill));
  };
  auto Temporaries = [&] { return FilesStartingWith(".HKCU.reg.tmp-").size(); };
  int LeftTemporaries = 0;
  int Trials = 0;
  for (unsigned Seed = 1; Seed <= 3; ++Seed) {
    std::mt19937 Rng(Seed);
    for (int Kill = 0; Kill < 8; ++Kill, ++Trials) {
      const std::string Where = "seed " + std::to_string(Seed) + " kill " + std::to_string(Kill);
      const uint32_t Start = Seed * 1000 + uint32_t(Kill) * 100;
      TPlatRegistry::WriteValue(prrCurrentUser, "Trial", "round", TPlatRegValue::Integer(Start));
      TPlatRegistry::WriteValue(prrCurrentUser, "Trial", "data", Payload(Start));
      int Saved[2];  // the child writes one byte after each whole save
      ASSERT_EQ(pipe(Saved), 0);
      pid_t Pid = fork();
      ASSERT_GE(Pid, 0);
      if (Pid == 0) {
        close(Saved[0]);
        try {
          for (uint32_t Round = Start + 1;; ++Round) {
            TPlatRegistry::WriteValue(prrCurrentUser, "Trial", "data", Payload(Round));
            if (write(Saved[1], "s", 1) != 1) break;
          }
        } catch (...) {
        }
        _exit(1);
      }
      close(Saved[1]);
      if (Rng() % 3 == 0) {
        // Between saves, or early in the next one.
        char Byte;
        for (unsigned N = 1 + Rng() % 3; N > 0 && read(Saved[0], &Byte, 1) == 1; --N) {
        }
      } else {
        // Inside a save: once its temporary file is there, after some more looks.
        int Status = 0;
        while (Temporaries() == 0 && waitpid(Pid, &Status, WNOHANG) == 0) {
        }
        for (unsigned Looks = Rng() % 8; Looks > 0; --Looks) Temporaries();
      }
      kill(Pid, SIGKILL);
      int Status = 0;
      waitpid(Pid, &Status, 0);
      close(Saved[0]);
      ASSERT_TRUE(WIFSIGNALED(Status)) << Where;
      if (Temporaries() > 0) ++LeftTemporaries;

      TPlatRegistry::ResetCache();
      auto Data = TPlatRegistry::ReadValue(prrCurrentUser, "Trial", "data");
      ASSERT_TRUE(Data.has_value()) << Where;
      ASSERT_FALSE(Data->Data.empty()) << Where;
      const uint8_t Fill = Data->Data[0];
      bool Whole = true;
      for (uint8_t B : Data->Data) Whole = Whole && B == Fill;
      EXPECT_TRUE(Whole) << Where;
      EXPECT_EQ(Data->Data.size(), CPayload + Fill) << Where;
      EXPECT_TRUE(TPlatRegistry::TakeDamageReports().empty()) << Where;
      EXPECT_EQ(TPlatRegistry::ReadValue(prrCurrentUser, "Trial", "round"),
                TPlatRegValue::Integer(Start))
          << Where;

      TPlatRegistry::WriteValue(prrCurrentUser, "Trial", "after", TPlatRegValue::Integer(Start));
      EXPECT_EQ(Temporaries(), 0u) << Where;
    }
  }
  // The trial is only worth something when kills landed inside saves.
  EXPECT_GT(LeftTemporaries, 0) << "of " << Trials << " kills";
}

}  // namespace
