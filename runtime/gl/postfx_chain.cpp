// The "pfx 1" chain parser, its shader loaders and the built-in chains and
// shader bodies (see gl/postfx_chain.h).
#include "gl/postfx_chain.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "config/read_limits.h"

namespace {

// --- built-in shader bodies -------------------------------------------------

const char* const kFxaaFs = R"(
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float lum_at(vec2 p) { return luma(textureLod(u_tex, p, 0.0).rgb); }
void main() {
  vec2 px = u_rcp;
  vec4 cm = textureLod(u_tex, v_uv, 0.0);
  float M = luma(cm.rgb);
  float N = lum_at(v_uv + vec2(0.0, px.y));
  float S = lum_at(v_uv - vec2(0.0, px.y));
  float E = lum_at(v_uv + vec2(px.x, 0.0));
  float W = lum_at(v_uv - vec2(px.x, 0.0));
  float lmax = max(M, max(max(N, S), max(E, W)));
  float lmin = min(M, min(min(N, S), min(E, W)));
  float range = lmax - lmin;
  float thr = u_quality > 0.5 ? 0.0417 : 0.0625;
  if (range < max(thr, 0.125 * lmax)) { o = vec4(cm.rgb, 1.0); return; }
  float NE = lum_at(v_uv + px);
  float SW = lum_at(v_uv - px);
  float NW = lum_at(v_uv + vec2(-px.x, px.y));
  float SE = lum_at(v_uv + vec2(px.x, -px.y));
  float eH = abs(NW + NE - 2.0 * N) + 2.0 * abs(W + E - 2.0 * M) + abs(SW + SE - 2.0 * S);
  float eV = abs(NW + SW - 2.0 * W) + 2.0 * abs(N + S - 2.0 * M) + abs(NE + SE - 2.0 * E);
  bool horiz = eH >= eV;
  float l1 = horiz ? S : W, l2 = horiz ? N : E;
  float g1 = abs(l1 - M), g2 = abs(l2 - M);
  bool side1 = g1 >= g2;
  float grad = 0.25 * max(g1, g2);
  float stepl = horiz ? px.y : px.x;
  if (side1) stepl = -stepl;
  float local = 0.5 * (M + (side1 ? l1 : l2));
  vec2 uv = v_uv;
  if (horiz) uv.y += 0.5 * stepl; else uv.x += 0.5 * stepl;
  vec2 along = horiz ? vec2(px.x, 0.0) : vec2(0.0, px.y);
  vec2 p1 = uv - along, p2 = uv + along;
  float d1l = lum_at(p1) - local, d2l = lum_at(p2) - local;
  bool r1 = abs(d1l) >= grad, r2 = abs(d2l) >= grad;
  int extra = u_quality > 0.5 ? 11 : 7;
  for (int i = 0; i < extra && !(r1 && r2); ++i) {
    float k = i == 0 ? 1.0 : (i < 4 ? 1.5 : (i < 7 ? 2.0 : 4.0));
    if (!r1) { p1 -= along * k; d1l = lum_at(p1) - local; r1 = abs(d1l) >= grad; }
    if (!r2) { p2 += along * k; d2l = lum_at(p2) - local; r2 = abs(d2l) >= grad; }
  }
  float d1 = horiz ? v_uv.x - p1.x : v_uv.y - p1.y;
  float d2 = horiz ? p2.x - v_uv.x : p2.y - v_uv.y;
  bool near1 = d1 < d2;
  float dn = min(d1, d2);
  float nearl = near1 ? d1l : d2l;
  bool good = (nearl < 0.0) != ((M - local) < 0.0);
  float off = good ? 0.5 - dn / (d1 + d2) : 0.0;
  float avg = (2.0 * (N + S + E + W) + NE + NW + SE + SW) / 12.0;
  float s = clamp(abs(avg - M) / range, 0.0, 1.0);
  s = (3.0 - 2.0 * s) * s * s;
  s = 0.75 * s * s;
  float f = max(off, s);
  vec2 fin = v_uv;
  if (horiz) fin.y += f * stepl; else fin.x += f * stepl;
  o = vec4(textureLod(u_tex, fin, 0.0).rgb, 1.0);
}
)";

// The body declares just u_thr; names such as v_uv, o, u_tex, u_mask and u_size must be declared
// by the text put before it. The threshold has a soft knee of 0.15 on either side: with u_thr
// 0.55, brightness up to 0.40 gives nothing, 0.55 gives about 0.0375, and from 0.70 on the result
// is the plain excess over the threshold. The 1e-4 floor keeps black from dividing by zero.
const char* const kBloomBrightFs = R"(
uniform float u_thr;
void main() {
  vec2 d = 0.25 / u_size;
  float m = 0.25 * (textureLod(u_mask, v_uv + vec2(d.x, d.y), 0.0).r + textureLod(u_mask, v_uv + vec2(-d.x, d.y), 0.0).r +
                    textureLod(u_mask, v_uv + vec2(d.x, -d.y), 0.0).r + textureLod(u_mask, v_uv - d, 0.0).r);
  vec3 c = textureLod(u_tex, v_uv, 0.0).rgb * m;
  float l = max(c.r, max(c.g, c.b));
  const float k = 0.15;
  float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
  s = s * s / (4.0 * k + 1e-5);
  o = vec4(c * max(s, l - u_thr) / max(l, 1e-4), 1.0);
}
)";

// A Gaussian blur along one axis in five fetches. The fractional offsets fall between two texels,
// so the weights hold only with linear filtering, where one fetch blends both. The weights add up
// to 1, which keeps the brightness unchanged. u_dir chooses the axis and also stretches the
// offsets: "2 0" samples twice as far out as "1 0".
const char* const kBlurFs = R"(
vec3 t(vec2 off) { return textureLod(u_tex, v_uv + off, 0.0).rgb; }
void main() {
  vec2 d = u_dir * u_rcp;
  vec3 c = 0.2270270 * t(vec2(0.0)) + 0.3162162 * (t(1.3846154 * d) + t(-1.3846154 * d)) +
           0.0702703 * (t(3.2307692 * d) + t(-3.2307692 * d));
  o = vec4(c, 1.0);
}
)";

// The mask is read by whole pixel, after subtracting u_org from the window position, so its edge
// is not smoothed here. Pixels with a mask under 0.5 are discarded and keep what the target
// already holds.
const char* const kBloomCompositeFs = R"(
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy) - u_org;
  if (texelFetch(u_mask, p, 0).r < 0.5) discard;
  o = vec4(clamp(textureLod(u_bloom, v_uv, 0.0).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Both pointers refer to string literals. The lookups hand them out as they are, so callers must
// not free them.
struct NamedText {
  const char* name;
  const char* text;
};
// The names are what a chain writes after "builtin:". A new entry here is at once usable from
// built-in chains and from chain files.
const NamedText kShaders[] = {
    {"fxaa", kFxaaFs}, {"bloom_bright", kBloomBrightFs}, {"blur", kBlurFs}, {"bloom_composite", kBloomCompositeFs}};

// Quality 0 makes the shader use the 0.0625 edge threshold and at most 7 further search steps
// along the edge.
const char* const kFxaaPfx =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 0\n";

// Quality 1 lowers the edge threshold to 0.0417 and allows 11 further search steps, so fainter and
// longer edges are smoothed at the price of more texture reads.
const char* const kFxaaHqPfx =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 1\n";

// The bright pass feeds three horizontal and vertical blur pairs with steps 1, 2 and 3, and the
// last blur feeds the composite. The passes are linked by "previous", so inserting or moving one
// changes what the next one reads. The text has eight passes, which PFX_MAX_PASSES must allow.
const char* const kBloomPfx =
    "pfx 1\n"
    "# Glow comes only from 3D and additive primitives, which the mask selects.\n"
    "# Generated frames reuse the real frame's bright and blur passes and run\n"
    "# only the masked composite over their own picture. Nothing copies the\n"
    "# full-size picture: the bright pass reads it already scaled down and the\n"
    "# composite blends onto the window.\n"
    "pass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\n"
    "scale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_thr 0.55\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 1 0\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 1\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 2 0\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 2\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 3 0\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\nuniform u_dir 0 3\n"
    "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\n"
    "blend screen\nuniform u_strength 1.0\n";

const NamedText kChains[] = {{"bloom", kBloomPfx}, {"fxaa", kFxaaPfx}, {"fxaa_hq", kFxaaHqPfx}};

// Declared apart from the definition because the format attribute is not accepted on a function
// definition there. It lets the compiler check each call's arguments against its format.
void put_error(char* error, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void put_error(char* error, size_t size, const char* fmt, ...) {
  // A null buffer or zero size means the caller wants no message. Otherwise vsnprintf cuts the
  // text to fit and terminates it.
  if (!error || !size) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(error, size, fmt, ap);
  va_end(ap);
}

void pfx_fail(char* error, size_t size, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void pfx_fail(char* error, size_t size, int line, const char* fmt, ...) {
  // The message is built first and then passed on as a "%s" argument, so a percent sign quoted
  // from the preset is not read as a format. Text past 199 characters is cut.
  char msg[200];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  put_error(error, size, "line %d: %s", line, msg);
}

// Uses malloc because free_passes releases shader texts with free. Returns null when memory runs
// out.
char* heap_copy(const char* s) {
  const size_t n = std::strlen(s);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

// One line's tokens: a cursor over [p, end) that stops at '#'.
struct Cursor {
  // The range is one line without its newline. Nothing in the text is modified, so it need not be
  // writable.
  const char* p;
  const char* end;
  void blanks() {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  }
  // Counting '\r' as a stop lets files with CRLF line ends parse like the others.
  static bool stop(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#'; }
  // The next token cut to cap - 1 characters; false when the line has none.
  bool token(char* out, size_t cap) {
    blanks();
    // The cursor is left standing on '#', so later calls on the same line also report no token.
    // For "input u_tex source # note" three calls succeed and the fourth fails.
    if (p >= end || stop(*p)) {
      out[0] = '\0';
      return false;
    }
    size_t n = 0;
    while (p < end && !stop(*p)) {
      // An overlong token is still consumed to its end, so its tail does not turn up as the next
      // token. One byte is kept for the NUL, which means cap must be at least 1.
      if (n + 1 < cap) out[n++] = *p;
      ++p;
    }
    out[n] = '\0';
    return true;
  }
};

bool parse_full_float(const char* s, float* out) {
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(s, &end);
  // The number must fill the whole token: "1.5x" and an empty string are refused, and *out is then
  // left unchanged.
  if (end == s || *end != '\0') return false;
  *out = v;
  return true;
}

void free_passes(PostFxChain* c) {
  // Walks the whole array, not just pass_count entries, so the chain must have been zeroed or
  // parsed before; an uninitialised pointer would be passed to free. Clearing each pointer makes a
  // second call harmless.
  for (int i = 0; i < PFX_MAX_PASSES; ++i) {
    std::free(c->passes[i].shader);
    c->passes[i].shader = nullptr;
  }
  c->pass_count = 0;
}

}  // namespace

extern "C" {

// The folder parameter has no name because built-in shaders need none; it is there to match the
// loader signature. The result is a heap copy, since the pass that receives it will free it.
char* pfx_builtin_only(const char* arg, const char*, char* error, size_t error_size) {
  if (std::strncmp(arg, "builtin:", 8) != 0) {
    put_error(error, error_size, "built-in presets take built-in shaders only: '%s'", arg);
    return nullptr;
  }
  // Skips the 8 characters of "builtin:", so "builtin:blur" looks up "blur".
  const char* body = pfx_builtin_shader(arg + 8);
  if (!body) {
    put_error(error, error_size, "unknown built-in shader '%s'", arg + 8);
    return nullptr;
  }
  char* p = heap_copy(body);
  if (!p) put_error(error, error_size, "out of memory");
  return p;
}

namespace {

// The whole file plus a NUL, within the bounds of its format; a file past
// them is named with the bound it breaks.
char* read_within(const char* path, const TavrunV4::ReadLimits& limits, char* error, size_t error_size) {
  std::string text;
  // The result is zero or an errno value. EFBIG is kept apart from the other errors so that the
  // message can name the limit instead of saying the file cannot be opened.
  const int err = TavrunV4::read_limited_text(path, limits.file_bytes, &text);
  std::string refused;
  if (err == EFBIG) refused = TavrunV4::too_large_text(path, path, limits);
  else if (!err) refused = TavrunV4::text_bounds_broken(path, text, limits);
  if (err && err != EFBIG) {
    put_error(error, error_size, "cannot open '%s'", path);
    return nullptr;
  }
  if (!refused.empty()) {
    // The text goes through "%s" because it may contain a path with percent signs.
    put_error(error, error_size, "%s", refused.c_str());
    return nullptr;
  }
  // The caller owns this buffer and must release it with free. The extra byte holds the NUL at
  // which the parser and the other string functions stop.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) {
    put_error(error, error_size, "out of memory");
    return nullptr;
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

// Applies the limits for shader sources; chain files are read under kShaderPresetLimits in
// pfx_chain_load_file.
char* pfx_read_file(const char* path, char* error, size_t error_size) {
  return read_within(path, TavrunV4::kShaderSourceLimits, error, error_size);
}

// A chain's shader files stay inside the chain's folder: an absolute path
// or a ".." part could otherwise make a downloaded chain read any file the
// player can read into a shader (and show it through the picture).
char* pfx_file_loader(const char* arg, const char* folder, char* error, size_t error_size) {
  // A built-in name is not a path, so it skips the folder checks.
  if (std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_only(arg, folder, error, error_size);
  const std::string a(arg);
  bool climbs = false;
  // Splits at both kinds of slash and compares whole parts: "a/../b" is caught, while "a..b" is an
  // ordinary name. After the last part, at becomes size + 1, which ends the loop.
  for (size_t at = 0; at <= a.size();) {
    size_t next = a.find_first_of("/\\", at);
    if (next == std::string::npos) next = a.size();
    if (a.compare(at, next - at, "..") == 0) climbs = true;
    at = next + 1;
  }
  // The colon test refuses drive prefixes such as "C:", which would not be relative to the folder.
  if (a.empty() || a[0] == '/' || a[0] == '\\' || (a.size() > 1 && a[1] == ':') || climbs) {
    put_error(error, error_size, "shader path '%s' leaves the chain's folder", arg);
    return nullptr;
  }
  const std::string path = folder && *folder ? std::string(folder) + "/" + a : a;
  // A link inside the folder may lead out of it: the file read is the one
  // the path reaches, which must lie in the folder too.
  std::error_code ec;
  // canonical resolves links and needs an existing path. An empty folder stands for the current
  // directory, matching the bare relative path built above.
  const std::filesystem::path base = std::filesystem::canonical(folder && *folder ? folder : ".", ec);
  const std::filesystem::path target = ec ? std::filesystem::path() : std::filesystem::canonical(path, ec);
  const std::filesystem::path rel = ec ? std::filesystem::path() : target.lexically_relative(base);
  // An empty relative path means that the two have no common root, and a leading ".." means that
  // the target lies outside the folder. The empty test must come first because begin() of an empty
  // path cannot be dereferenced. A missing file sets ec, which skips this test and leaves it to
  // pfx_read_file to report the failure.
  if (!ec && (rel.empty() || *rel.begin() == "..")) {
    put_error(error, error_size, "shader path '%s' leaves the chain's folder", arg);
    return nullptr;
  }
  return pfx_read_file(path.c_str(), error, error_size);
}

// Reads the text line by line; after the header, each directive applies to the pass opened last.
// Returns 1 with a filled chain that the caller must release with pfx_chain_free, or 0 with the
// shaders already freed and pass_count zero. Any chain already in c must be freed first, because
// it is overwritten without a look at its pointers.
int pfx_chain_parse(const char* text, const char* name, PostFxShaderLoader loader, const char* folder,
                    PostFxChain* c, char* error, size_t error_size) {
  if (error && error_size) error[0] = '\0';
  if (!c) return 0;
  // Zero is a working default for most settings: rgba8, linear, replace and run all have the value
  // 0 in the table below. It also makes the shader pointers null, which free_passes relies on.
  std::memset(c, 0, sizeof *c);
  std::snprintf(c->name, sizeof c->name, "%s", name ? name : "");
  if (!loader) loader = pfx_builtin_only;
  if (!folder) folder = "";
  if (!text) text = "";
  bool header = false;
  int line = 0;
  const char* at = text;
  // Each error exit goes through here once its message is written, so shaders loaded for earlier
  // passes are not leaked.
  auto fail = [&]() {
    free_passes(c);
    return 0;
  };
  while (*at) {
    const char* eol = std::strchr(at, '\n');
    const char* end = eol ? eol : at + std::strlen(at);
    // Blank and comment lines are counted too, so the number in a message matches what an editor
    // shows.
    ++line;
    Cursor cur{at, end};
    // Moves on before the line is parsed, because the branches below leave with continue.
    at = eol ? eol + 1 : end;
    char kw[32];
    if (!cur.token(kw, sizeof kw)) continue;  // blank, comment or CR-only line
    // The first line that has a token must be the header, though comments and blank lines may
    // precede it.
    if (!header) {
      char ver[16];
      if (std::strcmp(kw, "pfx") != 0 || !cur.token(ver, sizeof ver) || std::strcmp(ver, "1") != 0) {
        pfx_fail(error, error_size, line, "expected 'pfx 1' first");
        return fail();
      }
      header = true;
      continue;
    }
    if (std::strcmp(kw, "pass") == 0) {
      if (c->pass_count >= PFX_MAX_PASSES) {
        pfx_fail(error, error_size, line, "more than %d passes", PFX_MAX_PASSES);
        return fail();
      }
      char pn[32];
      if (!cur.token(pn, sizeof pn)) {
        pfx_fail(error, error_size, line, "pass needs a name");
        return fail();
      }
      // Names must be unique because later passes can use them as inputs.
      for (int i = 0; i < c->pass_count; ++i)
        if (std::strcmp(c->passes[i].name, pn) == 0) {
          pfx_fail(error, error_size, line, "duplicate pass '%s'", pn);
          return fail();
        }
      // The pass counts from here on, so later directives find it at pass_count - 1 and a failure
      // frees its shader.
      PostFxPass& p = c->passes[c->pass_count++];
      // Copies the full field from a 32-byte buffer, so the field and pn must keep the same size:
      // a larger field would read past pn, a smaller one could lose the NUL.
      std::memcpy(p.name, pn, sizeof p.name);
      // The one default that is not zero.
      p.scale = 1.0f;
      continue;
    }
    if (c->pass_count == 0) {
      pfx_fail(error, error_size, line, "'%s' outside a pass", kw);
      return fail();
    }
    PostFxPass& p = c->passes[c->pass_count - 1];
    if (std::strcmp(kw, "shader") == 0) {
      char arg[512];
      if (!cur.token(arg, sizeof arg)) {
        pfx_fail(error, error_size, line, "shader needs an argument");
        return fail();
      }
      // A repeated shader line replaces the earlier text. The pointer is cleared before the loader
      // runs, so a failed load does not leave a freed pointer for free_passes to free again.
      std::free(p.shader);
      p.shader = nullptr;
      char why[160] = "";
      // The returned text belongs to the pass and is released with free, so a custom loader must
      // allocate it with malloc. Its own message lands in why and gets the line number added
      // below.
      p.shader = loader(arg, folder, why, sizeof why);
      if (!p.shader) {
        pfx_fail(error, error_size, line, "%s", why);
        return fail();
      }
    } else if (std::strcmp(kw, "input") == 0) {
      char sampler[32], src[32];
      const bool a = cur.token(sampler, sizeof sampler);
      const bool b = a && cur.token(src, sizeof src);
      if (!b) {
        pfx_fail(error, error_size, line, "input <sampler> <source>");
        return fail();
      }
      if (p.input_count >= PFX_MAX_INPUTS) {
        pfx_fail(error, error_size, line, "more than %d inputs", PFX_MAX_INPUTS);
        return fail();
      }
      // The code is either a PFX_SRC_ constant or the index of an earlier pass, so those constants
      // must not coincide with pass indices. The fixed words are tested first and win over a pass
      // of the same name.
      int code = 0;
      bool found = true;
      if (!std::strcmp(src, "source")) code = PFX_SRC_SOURCE;
      else if (!std::strcmp(src, "source_down")) code = PFX_SRC_SOURCE_DOWN;
      else if (!std::strcmp(src, "mask")) code = PFX_SRC_MASK, c->mask_wanted = 1;
      else if (!std::strcmp(src, "depth")) code = PFX_SRC_DEPTH, c->depth_wanted = 1;
      else if (!std::strcmp(src, "history")) code = PFX_SRC_HISTORY;
      else if (!std::strcmp(src, "previous")) {
        if (c->pass_count < 2) {
          pfx_fail(error, error_size, line, "the first pass has no previous");
          return fail();
        }
        // The current pass is at pass_count - 1, so the one before it is at pass_count - 2. In the
        // second pass pass_count is 2 and the code is 0.
        code = c->pass_count - 2;
      } else {
        found = false;
        // The loop stops before the current pass, so a pass cannot name itself, and a pass defined
        // further down is reported as unknown.
        for (int i = 0; i < c->pass_count - 1; ++i)
          if (!std::strcmp(c->passes[i].name, src)) {
            code = i;
            found = true;
            break;
          }
      }
      if (!found) {
        pfx_fail(error, error_size, line,
                 "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)", src);
        return fail();
      }
      PostFxInput& in = p.inputs[p.input_count++];
      std::memcpy(in.sampler, sampler, sizeof in.sampler);
      in.source = code;
    } else if (std::strcmp(kw, "scale") == 0) {
      char num[32];
      float v = 0;
      bool ok = cur.token(num, sizeof num);
      if (ok) {
        char* e = nullptr;
        v = std::strtof(num, &e);
        // NaN fails both comparisons and is refused along with zero and negative numbers.
        ok = e != num && v > 0.0f && v <= 4.0f;  // text after the number is ignored ("2x" is 2)
      }
      if (!ok) {
        pfx_fail(error, error_size, line, "scale must be in (0, 4]");
        return fail();
      }
      p.scale = v;
    } else if (std::strcmp(kw, "format") == 0 || std::strcmp(kw, "filter") == 0 || std::strcmp(kw, "blend") == 0 ||
               std::strcmp(kw, "generated") == 0) {
      // One row describes a two-way setting: word a stores a_value and word b stores 1 - a_value,
      // so a_value must be 0 or 1. "generated" has 1 there, which is how "reuse" becomes 1 and
      // "run" becomes 0. A missing word gives the same error as an unknown one.
      struct Choice {
        const char* kw;
        const char* a;
        const char* b;
        int32_t PostFxPass::*field;
        int a_value;
        const char* msg;
      };
      static const Choice kChoices[] = {
          {"format", "rgba8", "rgba16f", &PostFxPass::format, 0, "format must be rgba8 or rgba16f"},
          {"filter", "linear", "nearest", &PostFxPass::filter, 0, "filter must be linear or nearest"},
          {"blend", "replace", "screen", &PostFxPass::blend, 0, "blend must be replace or screen"},
          {"generated", "reuse", "run", &PostFxPass::generated, 1, "generated must be reuse or run"},
      };
      for (const Choice& ch : kChoices) {
        if (std::strcmp(kw, ch.kw) != 0) continue;
        char v[16];
        const bool have = cur.token(v, sizeof v);
        if (have && !std::strcmp(v, ch.a)) p.*ch.field = ch.a_value;
        else if (have && !std::strcmp(v, ch.b)) p.*ch.field = 1 - ch.a_value;
        else {
          pfx_fail(error, error_size, line, "%s", ch.msg);
          return fail();
        }
      }
    } else if (std::strcmp(kw, "uniform") == 0) {
      if (p.uniform_count >= PFX_MAX_UNIFORMS) {
        pfx_fail(error, error_size, line, "more than %d uniforms", PFX_MAX_UNIFORMS);
        return fail();
      }
      char un[32];
      if (!cur.token(un, sizeof un)) {
        pfx_fail(error, error_size, line, "uniform needs a name");
        return fail();
      }
      // Values that are not given stay 0: "uniform u_dir 1 0" stores count 2 and the values 1, 0,
      // 0, 0.
      PostFxUniform u{};
      std::memcpy(u.name, un, sizeof u.name);
      char num[32];
      while (cur.token(num, sizeof num)) {
        float v = 0;
        if (!parse_full_float(num, &v)) {
          pfx_fail(error, error_size, line, "bad number '%s'", num);
          return fail();
        }
        // Numbers after the fourth are dropped, but they must still parse.
        if (u.count < 4) u.values[u.count++] = v;
      }
      if (u.count == 0) {
        pfx_fail(error, error_size, line, "uniform '%s' needs 1..4 values", un);
        return fail();
      }
      p.uniforms[p.uniform_count++] = u;
    } else {
      pfx_fail(error, error_size, line, "unknown directive '%s'", kw);
      return fail();
    }
  }
  if (!header) {
    pfx_fail(error, error_size, line, "empty preset");
    return fail();
  }
  if (c->pass_count == 0) {
    pfx_fail(error, error_size, line, "no passes");
    return fail();
  }
  // Checked after the whole text, since the shader line may stand anywhere within its pass.
  for (int i = 0; i < c->pass_count; ++i)
    if (!c->passes[i].shader) {
      put_error(error, error_size, "pass '%s' has no shader", c->passes[i].name);
      return fail();
    }
  PostFxPass& last = c->passes[c->pass_count - 1];
  // Overrides whatever the file says for the last pass: it is full scale and runs for generated
  // frames too.
  last.scale = 1.0f;
  last.generated = 0;
  // The last pass is left out of the loop, so it is the one place where "screen" is accepted.
  for (int i = 0; i + 1 < c->pass_count; ++i)
    if (c->passes[i].blend == 1) {
      put_error(error, error_size, "pass '%s': only the last pass may blend", c->passes[i].name);
      return fail();
    }
  return 1;
}

int pfx_chain_load_file(const char* path, PostFxChain* chain, char* error, size_t error_size) {
  if (!chain) return 0;
  // Zeroed before reading, so the caller can pass the chain to pfx_chain_free even if the file
  // cannot be read.
  std::memset(chain, 0, sizeof *chain);
  if (!path) path = "";
  char* text = read_within(path, TavrunV4::kShaderPresetLimits, error, error_size);
  if (!text) return 0;
  const char* a = std::strrchr(path, '/');
  const char* b = std::strrchr(path, '\\');
  const char* cut = a > b ? a : b;
  // The folder is all before the last slash of either kind: "fx/glow.pfx" gives "fx", and a bare
  // file name gives an empty string.
  const std::string folder = cut ? std::string(path, static_cast<size_t>(cut - path)) : std::string();
  const int ok = pfx_chain_parse(text, path, pfx_file_loader, folder.c_str(), chain, error, error_size);
  // The chain keeps copies of names and its own shader texts, so the file text can go once parsing
  // ends.
  std::free(text);
  return ok;
}

const char* pfx_builtin_chain_text(const char* name) {
  if (!name) return nullptr;
  for (const NamedText& t : kChains)
    if (!std::strcmp(t.name, name)) return t.text;
  return nullptr;
}

int pfx_chain_builtin(const char* name, PostFxChain* chain, char* error, size_t error_size) {
  const char* text = pfx_builtin_chain_text(name);
  if (!text) {
    // An unknown name also leaves an empty chain rather than the old contents, so a chain still in
    // use must be freed before this call.
    if (chain) std::memset(chain, 0, sizeof *chain);
    put_error(error, error_size, "unknown preset '%s'", name ? name : "");
    return 0;
  }
  return pfx_chain_parse(text, name, pfx_builtin_only, "", chain, error, error_size);
}

const char* pfx_builtin_shader(const char* name) {
  if (!name) return nullptr;
  for (const NamedText& t : kShaders)
    if (!std::strcmp(t.name, name)) return t.text;
  return nullptr;
}

void pfx_chain_free(PostFxChain* chain) {
  // Frees the shader texts and sets pass_count to 0; the chain structure itself belongs to the
  // caller.
  if (chain) free_passes(chain);
}

// Changes the uniform in each pass that declares it and returns how many did. It does not add one,
// so 0 means that no pass has that name.
int pfx_chain_set_uniform(PostFxChain* chain, const char* name, int count, const float* values) {
  if (!chain || !name) return 0;
  int matched = 0;
  for (int i = 0; i < chain->pass_count; ++i) {
    PostFxPass& p = chain->passes[i];
    for (int k = 0; k < p.uniform_count; ++k) {
      PostFxUniform& u = p.uniforms[k];
      if (std::strcmp(u.name, name) != 0) continue;
      u.count = count < 4 ? count : 4;
      // Components past the new count keep their old values, and with null values just the count
      // changes.
      if (count > 0 && values) std::memcpy(u.values, values, sizeof(float) * static_cast<size_t>(u.count));
      ++matched;
    }
  }
  return matched;
}

}  // extern "C"
