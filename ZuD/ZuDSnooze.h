#pragma once

// The snooze dialog's rules, free of any widget.

// The time of day (minutes after midnight) that Steps presses of the time box's arrows give:
// each press moves to the next (up) or previous (down) quarter hour, wrapping inside the day.
// A typed time that is not on a quarter hour stays as typed until an arrow moves it: up from
// 08:14 gives 08:15, down gives 08:00.
int ZuDSnoozeStep(int MinutesOfDay, int Steps);

// A local date-time (days since 1899-12-30, as the catalog stores dates) as UTC, by the local
// time zone's offset at that moment.
double ZuDSnoozeLocalToUtc(double LocalDateTime);
