// Where a fuzz target keeps the file of one input: a memory-backed folder when there is one, as
// the writer syncs each file it creates and a disk would make every input wait for that.
#pragma once

#include <unistd.h>

#include <string>

inline std::string fuzz_scratch_path(const std::string& name) {
  const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
  return dir + name + "_" + std::to_string(::getpid());
}
