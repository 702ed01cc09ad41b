// Keys typed through XTest one at a time, 30 ms of real time apart, from a
// loop that calls step() (a frame hook or a pause-loop observer): SDL takes
// a release and a press of the same key within 2 ms of server time for the
// keyboard's auto-repeat, so keys pressed back to back would reach the
// program as one held key. Real time only paces the typing; a test checks
// the program's own frames, pictures and files.
#pragma once

#include <chrono>
#include <initializer_list>
#include <vector>

#include "xvfb.h"

inline void x_press(XKeys* k, const char* keysym) {
  k->key(keysym, true);
  k->key(keysym, false);
}

struct XTypist {
  std::vector<const char*> queue;
  size_t next = 0;
  std::chrono::steady_clock::time_point last{};
  void type(std::initializer_list<const char*> keys) { queue.insert(queue.end(), keys); }
  bool idle() const { return next >= queue.size(); }
  void step(XKeys* k) {
    const auto now = std::chrono::steady_clock::now();
    if (idle() || now - last < std::chrono::milliseconds(30)) return;
    x_press(k, queue[next++]);
    last = now;
  }
};
