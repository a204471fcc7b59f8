/* The progress header is part of the C interface: it must compile as C. */
#include "ferrow_progress.h"

int ferrow_progress_header_compiles_as_c(void) {
  TqProgress progress;
  TqCounters counters = {0, 0, 0, 0, 0, 0, 0, 0, 0, TQ_PHASE_NONE};
  tqProgressStart(&progress, 1, 0, 0);
  tqProgressStep(&progress, &counters);
  return progress.ended;
}
