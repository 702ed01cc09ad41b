// Shared-object loading through the dynamic loader.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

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

// The bytes go into an anonymous memory file that nobody else can name or
// change, and the loader maps that file: what runs is what the caller
// checked.
void* plat_dl_open_bytes(const void* data, size_t size, const char* name, std::string* error) {
  if (!data || size == 0) {
    if (error) *error = "no image";
    return nullptr;
  }
  const int fd = memfd_create(name && *name ? name : "module", MFD_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "memfd_create failed";
    return nullptr;
  }
  const char* p = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n <= 0) {
      close(fd);
      if (error) *error = "cannot write the image to memory";
      return nullptr;
    }
    done += static_cast<size_t>(n);
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  void* h = plat_dl_open(path, error);
  close(fd);
  return h;
}
