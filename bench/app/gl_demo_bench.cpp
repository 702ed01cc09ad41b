// The OpenGL renderer against the software renderer on the demo: the built
// tavrun program runs the demo disc headless for 600 frames, once with the
// software renderer and once with the OpenGL renderer on a hidden context
// (Mesa's llvmpipe under a private X server), the two runs alternating.
// Frame times come from inside the program (demo_frame_stamps.h); each
// frame keeps the least time it took over the iterations, since load only
// ever adds time, so the ratio is taken between runs of the same moment.
//
//   gl_over_sw        the OpenGL run's x_realtime over the software run's,
//                     frames 1 to 600 (goal: 0.5 or more)
//   x_realtime        the OpenGL run's console seconds per host second over
//                     those frames; x_realtime_sw the software run's
//   scene_gl_over_sw  frames 60 to 250, the lit torus
//   movie_gl_over_sw  frames 280 to 400, the movie (MDEC frames uploaded
//                     through GP0(A0h) and drawn as a 15-bit sprite)
//   card_gl_over_sw   frames 420 to 600, the end card
//   pair_min, pair_max the spread of the iterations' own whole-run ratios
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/support/xvfb.h"
#include "demo_frame_stamps.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNtscFrameHz = 33868800.0 / 564480.0;  // the GPU's NTSC frame rate
constexpr int kFirst = 1, kLast = 600;

struct Window {
  const char* name;
  int first, last;
};
constexpr Window kWindows[] = {
    {"gl_over_sw", kFirst, kLast},
    {"scene_gl_over_sw", 60, 250},
    {"movie_gl_over_sw", 280, 400},
    {"card_gl_over_sw", 420, kLast},
};

std::vector<long long> run(const std::string& display, bool gl, std::string* out) {
  demo_stamps::Run r;
  r.args = gl ? std::vector<std::string>{"--headless-opengl", "--renderer", "opengl"}
              : std::vector<std::string>{"--headless", "--renderer", "software"};
  r.env = {{"DISPLAY", display}, {"SDL_AUDIODRIVER", "dummy"}};
  r.first = kFirst, r.last = kLast;
  return demo_stamps::run(TAVRUN_PROGRAM, TAVRUN_DEMO_CUE, r, out);
}

void BM_DemoOpenGlAgainstSoftware(benchmark::State& state) {
  if (!fs::exists(TAVRUN_PROGRAM) || !fs::exists(TAVRUN_DEMO_CUE)) {
    state.SkipWithError("the program or the demo disc is not built");
    return;
  }
  Xvfb x;
  if (!x.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  std::vector<long long> least_sw, least_gl;
  std::vector<double> pairs;
  for (auto _ : state) {
    std::string out;
    const std::vector<long long> sw = run(x.display(), false, nullptr), gl = run(x.display(), true, &out);
    if (sw.empty() || gl.empty()) {
      state.SkipWithError("a run did not end cleanly");
      return;
    }
    // A context that does not come up leaves the software renderer drawing.
    if (out.find("tavrun: hidden OpenGL context ready") == std::string::npos) {
      state.SkipWithError(("the OpenGL run has no context: " + out.substr(0, 400)).c_str());
      return;
    }
    demo_stamps::keep_least(least_sw, sw);
    demo_stamps::keep_least(least_gl, gl);
    double a = 0, b = 0;
    if (demo_stamps::window_sums(sw, gl, kFirst, kLast, &a, &b) && b > 0) pairs.push_back(a / b);
  }
  for (const Window& w : kWindows) {
    double a = 0, b = 0;
    state.counters[w.name] = demo_stamps::window_sums(least_sw, least_gl, w.first, w.last, &a, &b) && b > 0 ? a / b : 0;
  }
  double a = 0, b = 0;
  if (demo_stamps::window_sums(least_sw, least_gl, kFirst, kLast, &a, &b) && a > 0 && b > 0) {
    const double console_s = (kLast - kFirst + 1) / kNtscFrameHz;
    state.counters["x_realtime"] = console_s / (b / 1e6);
    state.counters["x_realtime_sw"] = console_s / (a / 1e6);
  }
  std::sort(pairs.begin(), pairs.end());
  state.counters["pair_min"] = pairs.empty() ? 0 : pairs.front();
  state.counters["pair_max"] = pairs.empty() ? 0 : pairs.back();
}
BENCHMARK(BM_DemoOpenGlAgainstSoftware)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
