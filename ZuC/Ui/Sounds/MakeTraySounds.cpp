// Writes the wave files of the new-mail sound schemes into a folder: for each scheme the
// files <Scheme>_Hot.wav, <Scheme>_Corresp.wav and <Scheme>_Bulk.wav (blanks of the scheme's
// name written as "_"), as the alert manager looks them up. The tones are synthesised here,
// so the build needs no sound files from anywhere.
//
// Usage: MakeTraySounds <folder>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int C_Rate = 22050;
constexpr double C_Pi = 3.14159265358979323846;

// One struck note: a fundamental with two softer partials, decaying exponentially.
struct TNote {
  double Start;  // seconds
  double Frequency;
  double Length;  // seconds
  double Decay;   // per second
};

std::vector<int16_t> Render(const std::vector<TNote>& Notes, double Partial2, double Partial3) {
  double End = 0;
  for (const TNote& N : Notes) End = std::max(End, N.Start + N.Length);
  std::vector<double> Mix(static_cast<size_t>(End * C_Rate) + 1, 0.0);
  for (const TNote& N : Notes) {
    const size_t First = static_cast<size_t>(N.Start * C_Rate);
    const size_t Count = static_cast<size_t>(N.Length * C_Rate);
    for (size_t I = 0; I < Count && First + I < Mix.size(); ++I) {
      const double T = double(I) / C_Rate;
      const double Attack = std::min(1.0, T / 0.004);  // no click at the start
      const double Release = std::min(1.0, double(Count - I) / (0.01 * C_Rate));
      const double Env = Attack * Release * std::exp(-N.Decay * T);
      const double W = 2 * C_Pi * N.Frequency * T;
      Mix[First + I] += Env * (std::sin(W) + Partial2 * std::sin(2.76 * W) + Partial3 * std::sin(5.4 * W));
    }
  }
  double Peak = 1e-9;
  for (double V : Mix) Peak = std::max(Peak, std::fabs(V));
  std::vector<int16_t> Samples(Mix.size());
  for (size_t I = 0; I < Mix.size(); ++I)
    Samples[I] = static_cast<int16_t>(std::lround(Mix[I] / Peak * 0.6 * 32767));
  return Samples;
}

void Put16(std::ofstream& Out, uint16_t V) {
  const char B[2] = {char(V & 0xFF), char(V >> 8)};
  Out.write(B, 2);
}
void Put32(std::ofstream& Out, uint32_t V) {
  const char B[4] = {char(V & 0xFF), char((V >> 8) & 0xFF), char((V >> 16) & 0xFF), char(V >> 24)};
  Out.write(B, 4);
}

// A PCM wave file, 16-bit mono, written byte by byte in little-endian order.
bool WriteWave(const std::filesystem::path& Path, const std::vector<int16_t>& Samples) {
  const std::filesystem::path Temp = Path.string() + ".tmp";
  {
    std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
    if (!Out) return false;
    const uint32_t DataBytes = static_cast<uint32_t>(Samples.size() * 2);
    Out.write("RIFF", 4);
    Put32(Out, 36 + DataBytes);
    Out.write("WAVEfmt ", 8);
    Put32(Out, 16);
    Put16(Out, 1);  // PCM
    Put16(Out, 1);  // mono
    Put32(Out, C_Rate);
    Put32(Out, C_Rate * 2);
    Put16(Out, 2);
    Put16(Out, 16);
    Out.write("data", 4);
    Put32(Out, DataBytes);
    for (int16_t S : Samples) Put16(Out, static_cast<uint16_t>(S));
    if (!Out) return false;
  }
  std::error_code Ec;
  std::filesystem::rename(Temp, Path, Ec);  // a half-written file never carries the real name
  return !Ec;
}

struct TScheme {
  const char* Name;
  double Partial2, Partial3;
  std::vector<TNote> Hot, Corresp, Bulk;
};

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: MakeTraySounds <folder>\n");
    return 2;
  }
  const std::filesystem::path Folder = Argv[1];
  std::error_code Ec;
  std::filesystem::create_directories(Folder, Ec);
  const std::vector<TScheme> Schemes = {
      // Hot rings three rising bells, a correspondent two, bulk one low bell.
      {"Bells", 0.35, 0.12,
       {{0.0, 880, 0.7, 5}, {0.14, 1108.7, 0.7, 5}, {0.28, 1318.5, 0.9, 4}},
       {{0.0, 784, 0.7, 5}, {0.16, 987.8, 0.9, 4}},
       {{0.0, 587.3, 0.8, 5}}},
      {"Soft Chimes", 0.15, 0.05,
       {{0.0, 659.3, 0.9, 3}, {0.2, 830.6, 0.9, 3}, {0.4, 987.8, 1.1, 3}},
       {{0.0, 659.3, 0.9, 3}, {0.22, 987.8, 1.1, 3}},
       {{0.0, 493.9, 1.0, 3}}},
  };
  for (const TScheme& S : Schemes) {
    std::string Base = S.Name;
    for (char& C : Base)
      if (C == ' ') C = '_';
    const std::pair<const char*, const std::vector<TNote>*> Files[] = {
        {"_Hot.wav", &S.Hot}, {"_Corresp.wav", &S.Corresp}, {"_Bulk.wav", &S.Bulk}};
    for (const auto& [Suffix, Notes] : Files)
      if (!WriteWave(Folder / (Base + Suffix), Render(*Notes, S.Partial2, S.Partial3))) {
        std::fprintf(stderr, "MakeTraySounds: cannot write %s%s\n", Base.c_str(), Suffix);
        return 1;
      }
  }
  return 0;
}
