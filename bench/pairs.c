/* Times two commands run by run, in pairs, for the benchmark's rows of processes that last a
 * millisecond or two. A shared machine's speed drifts within seconds: two commands timed each in
 * its own batch meet different drifts, while the two runs of one pair meet nearly the same. So
 * each pair gives a ratio A/B, and the median of those ratios is the figure; the order within a
 * pair alternates (A B, then B A) so that neither side always runs on the other's warm caches.
 *
 * Usage: bench-pairs PAIRS WARMUP A [ARG...] --vs B [ARG...]
 *
 * Each run starts the command directly (no shell), its input and outputs on /dev/null, and is
 * timed from just before fork to just after its end is reaped. Prints one line:
 *   MEDIAN_A MEDIAN_B MEDIAN_RATIO FIRST_QUARTILE_RATIO THIRD_QUARTILE_RATIO
 * times in seconds. Fails if a command cannot be started or is ended by a signal; its exit
 * status is not judged (a usage error is a case of its own). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* One run of a command; its wall time in seconds, or a negative value if it failed. */
static double run(char** argv) {
  double start = now();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  double elapsed = now() - start;
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) >= 126)) {
    fprintf(stderr, "bench-pairs: %s %s\n", argv[0],
            WIFSIGNALED(status) ? "was ended by a signal" : "could not be started");
    return -1;
  }
  return elapsed;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The value at quantile q of n sorted values, interpolated between the two nearest. */
static double quantile(double* sorted, int n, double q) {
  double at = q * (n - 1);
  int low = (int)at;
  if (low >= n - 1) return sorted[n - 1];
  return sorted[low] + (at - low) * (sorted[low + 1] - sorted[low]);
}

int main(int argc, char** argv) {
  int vs = 0;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--vs") == 0) {
      vs = i;
      break;
    }
  }
  int pairs = argc > 2 ? atoi(argv[1]) : 0;
  int warmup = argc > 2 ? atoi(argv[2]) : -1;
  if (vs == 0 || vs == 3 || vs == argc - 1 || pairs < 1 || warmup < 0) {
    fprintf(stderr, "usage: %s PAIRS WARMUP A [ARG...] --vs B [ARG...]\n", argv[0]);
    return 2;
  }
  argv[vs] = NULL;
  char** a = argv + 3;
  char** b = argv + vs + 1;

  double* times_a = malloc(sizeof(double) * (size_t)pairs);
  double* times_b = malloc(sizeof(double) * (size_t)pairs);
  double* ratios = malloc(sizeof(double) * (size_t)pairs);
  if (times_a == NULL || times_b == NULL || ratios == NULL) return 1;
  for (int i = -warmup; i < pairs; ++i) {
    double ta, tb;
    if (i % 2 == 0) {
      ta = run(a);
      tb = run(b);
    } else {
      tb = run(b);
      ta = run(a);
    }
    if (ta < 0 || tb < 0) return 1;
    if (i < 0) continue;
    times_a[i] = ta;
    times_b[i] = tb;
    ratios[i] = ta / tb;
  }
  qsort(times_a, (size_t)pairs, sizeof(double), by_value);
  qsort(times_b, (size_t)pairs, sizeof(double), by_value);
  qsort(ratios, (size_t)pairs, sizeof(double), by_value);
  printf("%.9f %.9f %.6f %.6f %.6f\n", quantile(times_a, pairs, 0.5), quantile(times_b, pairs, 0.5),
         quantile(ratios, pairs, 0.5), quantile(ratios, pairs, 0.25),
         quantile(ratios, pairs, 0.75));
  free(times_a);
  free(times_b);
  free(ratios);
  return 0;
}
