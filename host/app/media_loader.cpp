// `vorn` itself: the media library is loaded from beside the executable on first use, and stays
// loaded (its threads and SDL's outlive any one call).
#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/app/media.h"

#ifndef VORN_MEDIA_FILE
#define VORN_MEDIA_FILE "vorn-media.so"
#endif

namespace host {

namespace {

std::string library_path() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without /proc the library is looked for in the current directory, which names it in the error.
  if (error) return VORN_MEDIA_FILE;
  return (self.parent_path() / VORN_MEDIA_FILE).string();
}

const MediaApi* load() {
  const std::string path = library_path();
  // All symbols bound now: a library that does not fit this executable fails here, not mid-run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  using Entry = const MediaApi* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, "vorn_media_api"));
  if (!entry) throw std::runtime_error("cannot load " + path + ": " + dlerror());
  return entry();
}

}  // namespace

const MediaApi& media() {
  static const MediaApi* const api = load();  // a failed load throws, and the next call tries again
  return *api;
}

}  // namespace host
