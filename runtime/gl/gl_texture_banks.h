// The OpenGL renderer's side of mods' texture banks (gl_texture_banks.cpp):
// one R16UI texture per bank, made from the mod runtime's pixels on first
// selection, and the selection the next textured draws sample.
#pragma once

#include <GL/glcorearb.h>
#include <stdint.h>

namespace tav_gl {

// The selected bank's texture (0: VRAM), whether its palette is read from
// VRAM instead of the bank, and its size.
struct BankChoice {
  GLuint tex = 0;
  int live_clut = 0;
  int w = 0, h = 0;
};
BankChoice bank_selected();
// Whether a draw with the selected bank may join the open batch.
bool bank_batchable(int mask_check, int semi_on, int semi_mode);
// Sets the draw program's bank uniforms for a batch drawn with `bank`
// (tex 0: VRAM); vram is the texture bound in its place then.
void bank_bind_uniforms(GLuint program, const BankChoice& bank, GLuint vram);
// Texture replacement takes authority: no bank stays selected.
void bank_clear_selection();
// The context is going (still current): every bank texture is deleted.
void banks_context_lost();

}  // namespace tav_gl
