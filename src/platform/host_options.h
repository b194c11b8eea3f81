// Options the program that loads the library gives the whole process through
// a symbol of its own, where there is no call to carry them: a program that
// defines none gets the defaults.
#pragma once

namespace vnx::platform {

// True when the program defines `vnx_host_bulk_recording` as non-zero: its
// recordings are bulk jobs that can be run again (their output may be staged).
bool host_asks_bulk_recording();

}  // namespace vnx::platform
