// A post-processing chain (the launcher's shader presets, "pfx 1" files)
// read with the file loader from the preset's folder: any text gives a chain
// or a refusal with a reason and no passes; an accepted chain holds 1 to 16
// passes, each with its body, inputs of earlier passes or the fixed
// sources, a scale in (0, 4] and uniforms of 1 to 4 values; and no pass
// holds the file beside the folder, which a path climbing out or a link
// inside the folder would reach.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_temp_dir.h"
#include "gl/postfx_chain.h"

namespace fs = std::filesystem;

namespace {

constexpr char kOutside[] = "// OUTSIDE THE PRESET FOLDER\n";

const fs::path& folder() {
  static const fs::path f = [] {
    const fs::path& root = fuzzdir::dir("shader_preset");
    const fs::path presets = root / "shaders";
    fs::create_directories(presets / "_passes");
    const char amber[] = "void main() { o_color = texture(u_tex, v_uv); }\n";
    fuzzdir::write(presets / "_passes" / "amber.glsl", reinterpret_cast<const uint8_t*>(amber), sizeof amber - 1);
    fuzzdir::write(root / "outside.glsl", reinterpret_cast<const uint8_t*>(kOutside), sizeof kOutside - 1);
    std::error_code ec;
    fs::create_symlink("../../outside.glsl", presets / "_passes" / "link.glsl", ec);
    return presets;
  }();
  return f;
}

bool source_ok(int32_t source, int pass) {
  return (source >= PFX_SRC_HISTORY && source <= PFX_SRC_SOURCE) || (source >= 0 && source < pass);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PostFxChain chain;
  char error[256];
  if (!pfx_chain_parse(text.c_str(), "preset", pfx_file_loader, folder().c_str(), &chain, error, sizeof error)) {
    if (!error[0] || chain.pass_count != 0) std::abort();
    return 0;
  }
  if (chain.pass_count < 1 || chain.pass_count > PFX_MAX_PASSES) std::abort();
  for (int i = 0; i < chain.pass_count; ++i) {
    const PostFxPass& p = chain.passes[i];
    if (!p.shader || std::strstr(p.shader, kOutside)) std::abort();
    if (!(p.scale > 0.0f && p.scale <= 4.0f)) std::abort();
    if (p.input_count < 0 || p.input_count > PFX_MAX_INPUTS || p.uniform_count < 0 ||
        p.uniform_count > PFX_MAX_UNIFORMS)
      std::abort();
    for (int k = 0; k < p.input_count; ++k)
      if (!source_ok(p.inputs[k].source, i)) std::abort();
    for (int k = 0; k < p.uniform_count; ++k)
      if (p.uniforms[k].count < 1 || p.uniforms[k].count > 4) std::abort();
  }
  pfx_chain_free(&chain);
  return 0;
}
