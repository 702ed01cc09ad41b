// A hidden OpenGL window on a private X server (Xvfb) with Mesa's software
// rasteriser, made once for a test program: GL tests register it as their
// global environment and start the renderer on its window.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "gpu/gpu.h"

class Xvfb;

class GlWindowEnvironment : public ::testing::Environment {
 public:
  // before_init runs after the display is chosen and before SDL starts
  // (for the environment switches a test program reads once).
  explicit GlWindowEnvironment(const char* title, void (*before_init)() = nullptr)
      : title_(title), before_init_(before_init) {}
  void SetUp() override;
  void TearDown() override;

  // Null when the server or the window could not be had.
  static SDL_Window* window();
  // Host hooks that hand the GPU core the OpenGL backend.
  static GpuHostHooks* hooks();
  // Restarts the renderer on the window at a scale: false when it cannot.
  static bool start_gl(int scale);
  // A fresh GPU on the running OpenGL renderer (its surfaces seeded from
  // the cleared VRAM).
  static void select_gl();

 private:
  const char* title_;
  void (*before_init_)();
};
