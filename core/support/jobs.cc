/*
 * Turns a job count given as text into a checked int, and finds a default from the processors the
 * process may run on.
 */
#include "core/support/jobs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sched.h>
#include <unistd.h>

#include "core/support/error.h"

int parse_jobs(const char *text) {
  char *end;
  // On overflow strtol returns a limit value, so only errno, cleared first, tells that failure
  // apart.
  errno = 0;
  long n = strtol(text, &end, 10);
  // strtol alone would take blanks and a sign in front.
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || n < 1 ||
      n > INT_MAX) {
    report_error(0, 0, "invalid number of jobs: `%s'", text);
    usage_error();
  }
  return static_cast<int>(n);
}

int default_jobs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
