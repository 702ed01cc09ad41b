// Pad frames exchanged with netplay and mods.
#include "app/psx_net_pad.h"

// Builds neutral pad frames and rewrites given frames in place, so that unknown types and small
// offsets of the stick bytes drop out.
static_assert(sizeof(PsxNetPad) == 8, "eight bytes on the wire");

namespace {

void snap(uint8_t& v) {
  if (v >= 105 && v <= 151) v = 128;
}

}  // namespace

extern "C" {

PsxNetPad psx_net_pad_neutral(uint8_t type) {
  PsxNetPad p{0xFFFF, 128, 128, 128, 128, type, 0};
  if (type == PAD_TYPE_NEGCON) p.ly = p.rx = p.ry = 0;
  return p;
}

void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (!pad) return;
  pad->flags = 1;
  if (pad->type > PAD_TYPE_NEGCON) pad->type = PAD_TYPE_DIGITAL;
  if (pad->type == PAD_TYPE_DIGITAL) {
    pad->lx = pad->ly = pad->rx = pad->ry = 128;
    return;
  }
  snap(pad->lx);
  // For a NeGcon these three bytes rest at 0 rather than 128, so a half press of 120 must stay
  // 120.
  if (pad->type != PAD_TYPE_NEGCON) {
    snap(pad->ly);
    snap(pad->rx);
    snap(pad->ry);
  }
}

}  // extern "C"
