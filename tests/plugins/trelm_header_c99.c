/* trelm.h compiles as C99 with warnings as errors, links, and reports the
 * level of its setting. */
#include "trelm.h"

int main(void) {
  int msg = -1;
  int dbg = -1;
  if (sdk_log_get_level(&msg, &dbg) != 0) return 1;
  return (msg == 250 && dbg == 250) ? 0 : 2;
}
