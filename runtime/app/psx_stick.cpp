// Stick and trigger conversion.
#include "app/psx_stick.h"

#include <cmath>

namespace {

// Turns signed 16-bit stick and trigger readings into bytes; the stick passes a radial dead zone
// whose single factor for both axes keeps the direction, then to_byte.
constexpr double kFull = 32767.0;

uint8_t to_byte(double v) {
  // Round half away from zero, clamp to the signed 16-bit range, then move
  // the centre to 128.
  double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  if (r < -32768.0) r = -32768.0;
  if (r > 32767.0) r = 32767.0;
  return static_cast<uint8_t>((static_cast<int>(r) + 32768) >> 8);
}

}  // namespace

extern "C" {

void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
  uint8_t ox = 128, oy = 128;
  // A dead zone of 32767 would make the divisor kFull - dz zero.
  if (deadzone <= 32766) {
    const double dz = deadzone > 0 ? deadzone : 0;
    const double r = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    if (r > dz) {
      const double ad = anti_deadzone < 0 ? 0 : (anti_deadzone > 32767 ? 32767 : anti_deadzone);
      double t = ((r < kFull ? r : kFull) - dz) / (kFull - dz);
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      // Here r is above 0, since it exceeded dz. With both zones 0, x = 16384 and y = 0 give
      // factor 1 and byte 192.
      const double scale = (ad + (kFull - ad) * t) / r;
      ox = to_byte(x * scale);
      oy = to_byte(y * scale);
    }
  }
  if (out_x) *out_x = ox;
  if (out_y) *out_y = oy;
}

uint8_t psx_trigger_byte(int v) {
  if (v <= 0) return 0;
  if (v >= 32767) return 255;
  return static_cast<uint8_t>((v * 255 + 16383) / 32767);
}

}  // extern "C"
