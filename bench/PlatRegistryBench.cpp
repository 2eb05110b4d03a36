// The registry stand-in with very wide keys: reading a root file whose one key holds N values
// (and another N subkeys), and changing one value of such a key. Names are found through an
// index, so the read grows as N log N; a search of the key's list per name made it grow with
// the square of N (200,000 values took minutes).
//
// Run: build/bench/PlatRegistryBench (the root file is made in a temporary folder and removed).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/PlatRegistry.h"

namespace {

// A configuration folder of its own, with a root file of N values and N subkeys.
struct TWideRoot {
  std::filesystem::path Folder;

  explicit TWideRoot(int64_t N) {
    std::string Template = (std::filesystem::temp_directory_path() / "kfregbenchXXXXXX").string();
    Folder = mkdtemp(Template.data());
    setenv("XDG_CONFIG_HOME", Folder.c_str(), 1);
    std::filesystem::create_directories(Folder / "kepfind");
    std::string Text = "KepFind registry 1\n[Wide]\n";
    for (int64_t I = 0; I < N; ++I)
      Text += "\"v" + std::to_string(I) + "\"=integer:" + std::to_string(I) + "\n";
    for (int64_t I = 0; I < N; ++I) Text += "[Wide\\k" + std::to_string(I) + "]\n";
    std::ofstream(TPlatRegistry::RootFileName(prrCurrentUser), std::ios::binary) << Text;
    TPlatRegistry::ResetCache();
  }
  ~TWideRoot() {
    TPlatRegistry::ResetCache();
    std::error_code Ec;
    std::filesystem::remove_all(Folder, Ec);
  }
};

// Parses the whole file each time (the cache is dropped) and reads the last value.
void BM_ReadWideKey(benchmark::State& State) {
  TWideRoot Root(State.range(0));
  const std::string Last = "v" + std::to_string(State.range(0) - 1);
  for (auto _ : State) {
    TPlatRegistry::ResetCache();
    benchmark::DoNotOptimize(TPlatRegistry::ReadValue(prrCurrentUser, "Wide", Last));
  }
  State.SetItemsProcessed(State.iterations() * State.range(0) * 2);
}
BENCHMARK(BM_ReadWideKey)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Changes one value of the wide key: the lookup, then the whole root written and synced.
void BM_WriteWideKey(benchmark::State& State) {
  TWideRoot Root(State.range(0));
  uint32_t Round = 0;
  for (auto _ : State)
    TPlatRegistry::WriteValue(prrCurrentUser, "Wide", "v1", TPlatRegValue::Integer(++Round));
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_WriteWideKey)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
