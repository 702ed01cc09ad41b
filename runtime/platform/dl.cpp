// Shared-object loading through the dynamic loader.
#include <dlfcn.h>

#include "platform/dl.h"

void* plat_dl_open(const char* path, std::string* error) {
  if (!path || !*path) {
    if (error) *error = "no path";
    return nullptr;
  }
  dlerror();
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const char* why = dlerror();
    *error = why ? why : "dlopen failed";
  }
  return h;
}

void* plat_dl_symbol(void* handle, const char* name) {
  if (!handle || !name) return nullptr;
  return dlsym(handle, name);
}

int plat_dl_close(void* handle) {
  if (!handle) return 0;
  return dlclose(handle) == 0 ? 1 : 0;
}
