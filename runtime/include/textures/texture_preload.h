// The preload pool both pack layouts use when a pack is opened, and the
// record their preloads fill.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

struct TexturePreloadStats {
  uint32_t total;          // usable images considered
  uint32_t preloaded;      // held in memory after the call (earlier calls included)
  uint32_t over_cap;       // refused because the byte cap was used up
  uint32_t failed;         // total - preloaded - over_cap
  uint32_t worker_errors;  // items whose work raised an exception
  uint64_t bytes;          // RGBA bytes held by preloaded images
};

namespace psx_texpreload {

// The process-wide fault mode (0 in normal operation): 1 the item of index
// 0 raises out-of-memory before its work, 2 starting the first extra
// thread fails, 3 installing the first preloaded image raises out-of-memory.
int& fault_mode();
// The hardware thread count the pool works with (the system's, unless a
// test replaced it; 0 means the system reports none).
unsigned hardware_threads();
void set_hardware_threads_for_test(int count);  // negative: the system's again

// Runs work(i) for every i below count on up to `workers` threads, the
// calling thread among them; every started thread is joined before it
// returns. Returns the number of items whose work raised an exception.
uint64_t run(uint64_t count, uint32_t workers, const std::function<void(uint64_t)>& work);

}  // namespace psx_texpreload
