#pragma once

// A shared library opened at run time on first use rather than linked: for libraries that only
// some operations need, so that an idle process does not pay for loading and relocating them.

#include <expected>
#include <string>

namespace pravel {

class RuntimeLibrary {
 public:
  // dlopen with RTLD_NOW | RTLD_LOCAL. The library stays loaded for the life of the process.
  // Failure: the loader's text (e.g. "libcurl.so.4: cannot open shared object file: ...").
  static std::expected<RuntimeLibrary, std::string> open(const char* soname);

  // Points slot at the named function; a missing one leaves it null and makes complete() false.
  template <class Function>
  void bind(Function*& slot, const char* name) {
    slot = reinterpret_cast<Function*>(symbol(name));
    if (slot == nullptr) complete_ = false;
  }

  // Every bind() so far found its function.
  bool complete() const { return complete_; }

 private:
  explicit RuntimeLibrary(void* handle) : handle_(handle) {}
  void* symbol(const char* name) const;

  void* handle_;
  bool complete_ = true;
};

}  // namespace pravel
