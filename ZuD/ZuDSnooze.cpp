/*
 * Rounds a clock time to quarter hours and converts a local date-time to UTC.
 */
#include "ZuD/ZuDSnooze.h"

#include "Lum/LumTimestamp.h"

int ZuDSnoozeStep(int MinutesOfDay, int Steps) {
  constexpr int C_Day = 24 * 60;
  constexpr int C_Quarter = 15;
  int M = ((MinutesOfDay % C_Day) + C_Day) % C_Day;
  for (; Steps > 0; --Steps) M = (M / C_Quarter + 1) * C_Quarter;
  for (; Steps < 0; ++Steps) M = M % C_Quarter ? M / C_Quarter * C_Quarter : M - C_Quarter;
  // M may lie outside the day here: one step down from 0 gives -15, which becomes 1425.
  return ((M % C_Day) + C_Day) % C_Day;
}

double ZuDSnoozeLocalToUtc(double LocalDateTime) {
  TLumTimestamp T;
  T.PutLocalDateTime(LocalDateTime);
  return T.GetUTCDateTime();
}
