/*
 * Constructing a task or a step draws a random GUID from one generator, which all threads share
 * under a lock.
 */
#include "Zu/ZuTaskTypes.h"

#include <mutex>
#include <random>

namespace {

TLumGuid NewGuid() {
  static std::mutex Lock;
  static std::mt19937_64 Engine{std::random_device{}()};
  std::lock_guard<std::mutex> Guard(Lock);
  TLumGuid G;
  const uint64_t A = Engine(), B = Engine();
  G.D1 = uint32_t(A);
  G.D2 = uint16_t(A >> 32);
  G.D3 = uint16_t(((A >> 48) & 0x0FFF) | 0x4000);  // version 4: random
  for (int I = 0; I < 8; ++I) G.D4[I] = uint8_t(B >> (8 * I));
  // Sets the top two bits to 10, the RFC variant: 80 to BF.
  G.D4[0] = uint8_t((G.D4[0] & 0x3F) | 0x80);
  return G;
}

}  // namespace

TCltTaskStep::TCltTaskStep() : FGuid(NewGuid()) {}

TZuTask::TZuTask() : FGuid(NewGuid()) {}
