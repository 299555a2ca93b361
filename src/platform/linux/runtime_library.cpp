#include "platform/linux/runtime_library.hpp"

#include <dlfcn.h>

namespace pravel {

std::expected<RuntimeLibrary, std::string> RuntimeLibrary::open(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected(why ? std::string(why) : std::string(soname) + " is missing");
  }
  return RuntimeLibrary(handle);
}

void* RuntimeLibrary::symbol(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace pravel
