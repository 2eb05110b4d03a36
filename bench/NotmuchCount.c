/* The peer of `SearchBench CATALOG_DIR --runs=N`: counts the messages each notmuch query finds,
 * in one process with the database opened once (read only, no configuration file, so no tag
 * is excluded), W untimed counts (default 1) and then N timed ones per query: prints the count,
 * the query's first count in the process, and the median and 95th percentile of the N in wall
 * and in CPU time, in SearchBench's columns.
 *
 * Run: build/bench/NotmuchCount DATABASE_PATH --runs=N [--warmup=W] QUERY...
 *   DATABASE_PATH: the folder that holds .notmuch (the mail root `notmuch new` indexed).
 *   e.g. NotmuchCount /tmp/scratch/maildir-nm --runs=50 patch 'patch and thread'
 * Built only where libnotmuch and notmuch.h are found (bench/CMakeLists.txt). */
#include <notmuch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double ClockMs(clockid_t Clock) {
  struct timespec T;
  clock_gettime(Clock, &T);
  return (double)T.tv_sec * 1000.0 + (double)T.tv_nsec / 1e6;
}

/* One count as `notmuch count` makes it: query made, counted, freed; its wall and CPU (the
 * process's, every thread) milliseconds. -1 on an error. */
static long TimedCount(notmuch_database_t* Db, const char* Query, double* Ms, double* CpuMs) {
  const double Start = ClockMs(CLOCK_MONOTONIC), CpuStart = ClockMs(CLOCK_PROCESS_CPUTIME_ID);
  notmuch_query_t* Q = notmuch_query_create(Db, Query);
  unsigned Count = 0;
  long Result = -1;
  if (Q && notmuch_query_count_messages(Q, &Count) == NOTMUCH_STATUS_SUCCESS) Result = (long)Count;
  if (Q) notmuch_query_destroy(Q);
  *Ms = ClockMs(CLOCK_MONOTONIC) - Start;
  *CpuMs = ClockMs(CLOCK_PROCESS_CPUTIME_ID) - CpuStart;
  return Result;
}

static int CompareDoubles(const void* A, const void* B) {
  const double X = *(const double*)A, Y = *(const double*)B;
  return X < Y ? -1 : X > Y;
}

/* Nearest rank, as SearchBench's. Values are sorted. */
static double Quantile(const double* Values, long N, double Q) {
  long Rank = (long)(Q * (double)N + 0.999999);
  if (Rank < 1) Rank = 1;
  if (Rank > N) Rank = N;
  return N > 0 ? Values[Rank - 1] : 0;
}

int main(int argc, char** argv) {
  long Runs = 50, Warmup = 1;
  int First = 2;
  if (argc < 3) {
    fprintf(stderr, "usage: %s DATABASE_PATH [--runs=N] [--warmup=W] QUERY...\n", argv[0]);
    return 2;
  }
  for (; First < argc && strncmp(argv[First], "--", 2) == 0; ++First) {
    if (strncmp(argv[First], "--runs=", 7) == 0) Runs = atol(argv[First] + 7);
    else if (strncmp(argv[First], "--warmup=", 9) == 0) Warmup = atol(argv[First] + 9);
  }
  if (Runs < 1) Runs = 1;
  if (Warmup < 1) Warmup = 1;
  notmuch_database_t* Db = NULL;
  char* Message = NULL;
  /* An empty configuration path: no configuration file is read. */
  if (notmuch_database_open_with_config(argv[1], NOTMUCH_DATABASE_MODE_READ_ONLY, "", NULL, &Db,
                                        &Message) != NOTMUCH_STATUS_SUCCESS) {
    fprintf(stderr, "NotmuchCount: cannot open %s: %s\n", argv[1], Message ? Message : "");
    free(Message);
    return 1;
  }
  double* Ms = calloc((size_t)Runs, sizeof(double));
  double* CpuMs = calloc((size_t)Runs, sizeof(double));
  printf("%-32s %10s %10s %10s %10s %10s %10s   (ms; %ld runs after %ld warm-up)\n", "query", "messages",
         "first", "median", "p95", "cpu med", "cpu p95", Runs, Warmup);
  for (int I = First; I < argc; ++I) {
    double FirstMs = 0, Dummy = 0, DummyCpu = 0;
    const long Found = TimedCount(Db, argv[I], &FirstMs, &DummyCpu);
    for (long W = 1; W < Warmup; ++W) TimedCount(Db, argv[I], &Dummy, &DummyCpu);
    if (Found < 0) {
      printf("%-32s %10s\n", argv[I], "error");
      continue;
    }
    for (long R = 0; R < Runs; ++R) TimedCount(Db, argv[I], &Ms[R], &CpuMs[R]);
    qsort(Ms, (size_t)Runs, sizeof(double), CompareDoubles);
    qsort(CpuMs, (size_t)Runs, sizeof(double), CompareDoubles);
    printf("%-32s %10ld %10.3f %10.3f %10.3f %10.3f %10.3f\n", argv[I], Found, FirstMs,
           Quantile(Ms, Runs, 0.5), Quantile(Ms, Runs, 0.95), Quantile(CpuMs, Runs, 0.5),
           Quantile(CpuMs, Runs, 0.95));
  }
  free(Ms);
  free(CpuMs);
  notmuch_database_destroy(Db);
  return 0;
}
