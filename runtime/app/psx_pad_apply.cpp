// Writing a pad frame to the serial port (console port 1 only).
#include "app/pad_sampling.h"
#include "devices/sio.h"

namespace {

void write_frame(int slot, const PsxNetPad* pad) {
  sio_set_pad_state_slot(slot, pad->buttons);
  if (pad->type == PAD_TYPE_NEGCON) {
    // The NeGcon's twist travels as the left stick x; I, II and L as bytes.
    sio_set_pad_sticks(slot, pad->lx, 128, 128, 128);
    sio_set_pad_negcon(slot, pad->rx, pad->ry, pad->ly);
  } else {
    sio_set_pad_sticks(slot, pad->lx, pad->ly, pad->rx, pad->ry);
    sio_set_pad_negcon(slot, 0, 0, 0);
  }
}

}  // namespace

extern "C" {

void psx_pad_apply_to_sio(int slot, const PsxNetPad* pad) {
  if (slot != 0 || !pad) return;
  if (sio_pad_on_multitap(0) && !sio_get_multitap_analog()) sio_set_pad_config_capable(0, 0);
  write_frame(slot, pad);
  sio_request_pad_type(slot, pad->type > PAD_TYPE_NEGCON ? 0 : static_cast<int>(pad->type));
}

void psx_pad_update_input(int slot, const PsxNetPad* pad) {
  if (slot != 0 || !pad) return;
  write_frame(slot, pad);
}

}  // extern "C"
