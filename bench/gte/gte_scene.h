// The triangle scene the geometry-engine benchmarks share: the commands of
// one triangle, a camera set up in the control registers and a ring of
// pseudo-random vertices in the words LWC2 loads (canonical, as the guest's
// own vertex data are).
#pragma once
#include <cstdint>
#include <cstring>

#include "psx_cpu.h"
#include "psx_gte.h"

namespace gtebench {

constexpr uint32_t kRTPT = 0x0280030;  // sf set, lm clear
constexpr uint32_t kNCLIP = 0x1400006;
constexpr uint32_t kAVSZ3 = 0x158002D;
constexpr int kVertices = 1024;  // a power of two: the ring index is masked

struct Scene {
  CPUState cpu;
  uint32_t xy[kVertices];  // VXY: x in the low half, y in the high half
  uint32_t z[kVertices];   // VZ, sign-extended

  Scene() {
    std::memset(&cpu, 0, sizeof cpu);
    // A rotation of about 30 degrees around y, a camera 0x800 away, a
    // 320x240 screen centred at (160, 120), the usual depth-cue setup.
    gte_write_ctrl(&cpu, 0, 0x00000DDB);  // RT11 0.866, RT12 0
    gte_write_ctrl(&cpu, 1, 0x00000800);  // RT13 0.5, RT21 0
    gte_write_ctrl(&cpu, 2, 0x00001000);  // RT22 1.0, RT23 0
    gte_write_ctrl(&cpu, 3, 0x0000F800);  // RT31 -0.5, RT32 0
    gte_write_ctrl(&cpu, 4, 0x00000DDB);  // RT33
    gte_write_ctrl(&cpu, 7, 0x800);       // TRZ
    gte_write_ctrl(&cpu, 24, 160u << 16);
    gte_write_ctrl(&cpu, 25, 120u << 16);
    gte_write_ctrl(&cpu, 26, 0x140);
    gte_write_ctrl(&cpu, 27, static_cast<uint32_t>(-0x1000));
    gte_write_ctrl(&cpu, 28, 0x1400000);
    gte_write_ctrl(&cpu, 29, 0x155);
    uint32_t seed = 12345;
    for (int i = 0; i < kVertices; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int16_t x = static_cast<int16_t>((seed >> 8) % 0x400) - 0x200;
      const int16_t y = static_cast<int16_t>((seed >> 18) % 0x400) - 0x200;
      seed = seed * 1103515245u + 12345u;
      const int16_t zz = static_cast<int16_t>((seed >> 8) % 0x400) - 0x200;
      xy[i] = static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
      z[i] = static_cast<uint32_t>(static_cast<int32_t>(zz));
    }
  }

  // Vertex n (0 to 2) of the triangle that starts at ring index v.
  uint32_t vxy(int v, int n) const { return xy[(v + n) & (kVertices - 1)]; }
  uint32_t vz(int v, int n) const { return z[(v + n) & (kVertices - 1)]; }
};

// Ring index of the next triangle's first vertex.
inline int next_triangle(int v) { return (v + 3) & (kVertices - 1); }

}  // namespace gtebench
