// Dynamic loading of the run-time libraries: by bare file name, through the
// system's search order (and the RUNPATH of the object that asks). Libraries
// are never unloaded, so resolved entries stay valid for the process's life.
#pragma once

namespace vnx::platform {

using LibraryHandle = void*;

// Loads a library by file name; null when it cannot be loaded.
LibraryHandle load_library(const char* file_name);
// Resolves a function of a loaded library by name; null when absent.
void* find_function(LibraryHandle library, const char* name);
// The loader's text for the last failure of this thread, or "".
const char* last_load_error();

// find_function cast to the entry's type.
template <class Fn>
Fn find_function_as(LibraryHandle library, const char* name) {
  return reinterpret_cast<Fn>(find_function(library, name));
}

}  // namespace vnx::platform
