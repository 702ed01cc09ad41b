// Shared-object loading through the dynamic loader.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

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
  // The dynamic loader knows an object by the path it was opened with, and
  // a closed descriptor's number comes back: "/proc/self/fd/5" of a second
  // image would be taken for the first one still loaded. So every image
  // gets a path of its own: 32 steps that each stay in the folder ("./" or
  // "../fd/"), spelling a process-wide sequence number.
  static std::atomic<uint32_t> s_seq{0};
  const uint32_t seq = s_seq.fetch_add(1);
  std::string path = "/proc/self/fd/";
  for (int bit = 31; bit >= 0; --bit) path += ((seq >> bit) & 1u) ? "../fd/" : "./";
  path += std::to_string(fd);
  void* h = plat_dl_open(path.c_str(), error);
  close(fd);
  return h;
}

uintptr_t plat_dl_executable_base(void) {
  // The platform layer is linked into the program itself, so the image
  // holding this function is the executable.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&plat_dl_executable_base), &info)) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

int plat_dl_image_of(uintptr_t address, uintptr_t* base, char* name, size_t size, int* is_exe) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase) return 0;
  const uintptr_t b = reinterpret_cast<uintptr_t>(info.dli_fbase);
  if (base) *base = b;
  if (is_exe) *is_exe = b == plat_dl_executable_base() ? 1 : 0;
  if (name && size) {
    const char* f = info.dli_fname ? info.dli_fname : "";
    if (const char* slash = std::strrchr(f, '/')) f = slash + 1;
    std::snprintf(name, size, "%s", f);
  }
  return 1;
}
