// Texture banks: 16-bit images that mods hand to the mod runtime and that a
// textured draw samples in place of VRAM. Each bank becomes one R16UI
// texture holding its words unchanged, made on the bank's first selection
// and kept until its range is forgotten; the GPU core selects a bank just
// before the one draw it concerns and deselects it (bank 0) right after.
#include "gl_texture_banks.h"

#include <vector>

#include "core/netplay_profile.h"
#include "gl/gl_renderer.h"
#include "gl_funcs.h"
#include "gl_internal.h"

namespace tav_gl {
namespace {

constexpr uint32_t kBanks = 65536;
constexpr int kBankUnit = 3;  // the draw program's u_bank

struct BankTex {
  GLuint tex = 0;
  int w = 0, h = 0;
};

struct State {
  std::vector<BankTex> tex;  // indexed by the bank's low 16 bits; made on first use
  BankChoice selected;
  GlTextureBankSource source{};
  GLuint program = 0;
  GLint u_mode = -1, u_bank = -1, u_size = -1;
};
State s;

BankTex* slot(uint32_t bank) {
  if (s.tex.empty()) s.tex.resize(kBanks);
  return &s.tex[bank & 0xFFFFu];
}

// Under dual raster the software copy stays the authority and draws from
// VRAM: banks go only with a netplay profile that needs them.
bool banks_allowed() {
  if (!raster_ok() || hd_native_authority()) return false;
  if (!cpu_auth_dual()) return true;
  return psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks();
}

// The bank's texture, made from the mod runtime's pixels when there is
// none yet; 0 when it has no pixels or GL cannot hold it.
GLuint bank_texture(uint32_t bank, BankTex* t) {
  if (t->tex) return t->tex;
  uint32_t w = 0, h = 0;
  const uint16_t* px = s.source.pixels ? s.source.pixels(bank, &w, &h) : nullptr;
  if (!px || w == 0 || h == 0) return 0;
  while (p_glGetError() != GL_NO_ERROR) {
  }
  GLint align = 4, row = 0;
  p_glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
  p_glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
  p_glGenTextures(1, &t->tex);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, t->tex);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RED_INTEGER,
                 GL_UNSIGNED_SHORT, px);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, align);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
  const bool failed = p_glGetError() != GL_NO_ERROR;
  p_glBindTexture(GL_TEXTURE_2D, 0);
  if (failed) {
    p_glDeleteTextures(1, &t->tex);
    t->tex = 0;
    return 0;
  }
  t->w = static_cast<int>(w), t->h = static_cast<int>(h);
  return t->tex;
}

int select(int bank, int live, const char* reason) {
  s.selected.live_clut = 0;
  const uint32_t id = static_cast<uint32_t>(bank) & 0xFFFFu;
  if (id == 0) {
    s.selected = BankChoice{};
    return 1;
  }
  rth_take(reason);
  if (!banks_allowed()) return 0;
  BankTex* t = slot(id);
  if (!bank_texture(static_cast<uint32_t>(bank), t)) return 0;
  s.selected = BankChoice{t->tex, live, t->w, t->h};
  return 1;
}

}  // namespace

BankChoice bank_selected() { return s.selected; }

bool bank_batchable(int mask_check, int semi_on, int semi_mode) {
  if (!s.selected.tex || !s.source.batchable) return false;
  return s.source.batchable(1, mask_check, semi_on ? static_cast<uint32_t>(semi_mode) : 0u) != 0;
}

void bank_bind_uniforms(GLuint program, const BankChoice& bank, GLuint vram) {
  if (program != s.program) {
    s.program = program;
    s.u_mode = p_glGetUniformLocation(program, "u_bank_mode");
    s.u_bank = p_glGetUniformLocation(program, "u_bank");
    s.u_size = p_glGetUniformLocation(program, "u_bank_size");
  }
  p_glUniform1i(s.u_bank, kBankUnit);
  p_glUniform1i(s.u_mode, bank.tex == 0 ? 0 : bank.live_clut ? 2 : 1);
  p_glUniform2i(s.u_size, bank.w, bank.h);
  // An integer sampler always has a texture of its kind behind it.
  p_glActiveTexture(GL_TEXTURE0 + kBankUnit);
  p_glBindTexture(GL_TEXTURE_2D, bank.tex ? bank.tex : vram);
  p_glActiveTexture(GL_TEXTURE0);
}

void bank_clear_selection() { s.selected = BankChoice{}; }

void banks_context_lost() {
  for (BankTex& t : s.tex) {
    if (t.tex) p_glDeleteTextures(1, &t.tex);
    t = BankTex{};
  }
  s.selected = BankChoice{};
  s.program = 0;
}

}  // namespace tav_gl

using namespace tav_gl;

extern "C" {

void gl_renderer_set_texture_bank_source(const GlTextureBankSource* source) {
  s.source = source ? *source : GlTextureBankSource{};
}

// Reads flags only: the mod runtime asks on behalf of mods.
int gl_renderer_texture_banks_supported(void) { return banks_allowed() ? 1 : 0; }

int gl_renderer_select_texture_bank(int bank) { return select(bank, 0, "select_texture_bank"); }

int gl_renderer_select_texture_bank_live_clut(int bank) {
  return select(bank, 1, "select_texture_bank_live_clut");
}

void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count) {
  const uint32_t id = first & 0xFFFFu;
  if (id == 0 || count == 0 || count > kBanks - id) return;
  rth_take("forget_texture_bank_range");
  const bool ctx = context() != nullptr;
  // No queued draw may still refer to a texture about to go.
  if (ctx) flush_pending();
  if (s.tex.empty()) return;
  for (uint32_t b = id; b < id + count; ++b) {
    BankTex& t = s.tex[b];
    if (!t.tex) continue;
    if (s.selected.tex == t.tex) s.selected = BankChoice{};
    if (ctx) p_glDeleteTextures(1, &t.tex);
    t = BankTex{};
  }
}

}  // extern "C"
