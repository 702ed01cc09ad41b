// The built-in packages that ask for presentation features through the
// host enhancement requests: the CRT look, image filtering, enhanced audio,
// rewind, internal resolution and post-processing. Those with an
// option-changed callback make the same request again when the player
// changes an option in game, and ask the host to apply it at once.
#include <cctype>
#include <climits>
#include <cstdlib>

#include "app/mod_builtin_packages.h"
#include "mod_builtin_options.h"
#include "mods/mod_enhancement_requests.h"
#include "mods/mod_options.h"
#include "mods/mod_registry.h"

namespace {

using builtin::option;

constexpr int32_t kDefaultBloomStrength = 25;

void crt_request() {
  const char* pkg = "psx.enhancement.crt-filter";
  psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(option<32>(pkg, "crt-filter", "screen_model").c_str()),
                           psx_host_enh_parse_tristate(option<16>(pkg, "crt-filter", "scanlines").c_str()),
                           psx_host_enh_parse_strength(option<16>(pkg, "crt-filter", "scanline_strength").c_str()));
}

void image_request() {
  const char* pkg = "psx.enhancement.image-filtering";
  const char* f = "image-filtering";
  psx_host_enh_request_image(psx_host_enh_parse_smoothing(option<16>(pkg, f, "smoothing").c_str()),
                             psx_host_enh_parse_texture_filter(option<16>(pkg, f, "texture_filtering").c_str()),
                             psx_host_enh_parse_fmv_filter(option<16>(pkg, f, "fmv_filtering").c_str()));
  psx_host_enh_request_image_dithering(psx_host_enh_parse_dithering(option<16>(pkg, f, "dithering").c_str()));
}

void resolution_request() {
  const char* pkg = "psx.enhancement.internal-resolution";
  const char* f = "internal-resolution";
  psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(option<16>(pkg, f, "resolution").c_str()));
  // The tristate's -1 keep, 0 off, 1 on become the request's 0, 1, 2.
  psx_host_enh_request_resolution_options(
      psx_host_enh_parse_resolution_min(option<16>(pkg, f, "minimum").c_str()),
      psx_host_enh_parse_supersample(option<16>(pkg, f, "supersample").c_str()),
      psx_host_enh_parse_tristate(option<16>(pkg, f, "dynamic_resolution").c_str()) + 1);
}

// The leading decimal value of text (after spaces and a sign, whatever
// follows ignored) when it is 1 to 200, else the default.
int32_t bloom_strength(const std::string& text) {
  const char* s = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  const char* digits = (*s == '+' || *s == '-') ? s + 1 : s;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return kDefaultBloomStrength;
  const long value = std::strtol(s, nullptr, 10);
  return value >= 1 && value <= 200 ? static_cast<int32_t>(value) : kDefaultBloomStrength;
}

void post_request() {
  const char* pkg = "psx.enhancement.post-processing";
  const char* f = "post-processing";
  const int32_t antialiasing = psx_host_enh_parse_post_aa(option<32>(pkg, f, "antialiasing").c_str());
  const int32_t bloom = psx_host_enh_parse_tristate(option<32>(pkg, f, "bloom").c_str());
  const int32_t strength = bloom_strength(option<32>(pkg, f, "bloom_strength"));
  const int32_t shader = psx_host_enh_parse_tristate(option<32>(pkg, f, "shader").c_str());
  const std::string path = shader == 1 ? builtin::resource_path<4096>("shader") : std::string();
  psx_host_enh_request_post(antialiasing, bloom, strength, shader, path.c_str());
}

void enhanced_audio() { psx_host_enh_request_audio(); }

void rewind_request() {
  const char* pkg = "psx.feature.rewind";
  psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(option<16>(pkg, "rewind", "buffer").c_str()),
                              psx_host_enh_parse_rewind_interval(option<16>(pkg, "rewind", "interval").c_str()));
}

// A changed option is taken whatever it is: the request is made again from
// every option and the host applies it live.
template <void (*Request)(), int (*Apply)()>
int changed(const char*, const char*) {
  Request();
  Apply();
  return 1;
}

}  // namespace

void mod_register_builtin_picture_packages() {
  psx_mod_register_activation_plugin("psx.crt-filter", crt_request);
  psx_mod_register_option_changed_plugin("psx.crt-filter", changed<crt_request, psx_host_enh_apply_live>);
  psx_mod_register_activation_plugin("psx.image-filtering", image_request);
  psx_mod_register_option_changed_plugin("psx.image-filtering", changed<image_request, psx_host_enh_apply_live>);
  psx_mod_register_activation_plugin("psx.enhanced-audio", enhanced_audio);
  psx_mod_register_activation_plugin("psx.rewind", rewind_request);
  psx_mod_register_activation_plugin("psx.internal-resolution", resolution_request);
  psx_mod_register_option_changed_plugin("psx.internal-resolution",
                                         changed<resolution_request, psx_host_enh_apply_resolution_live>);
  psx_mod_register_activation_plugin("psx.post-processing", post_request);
  psx_mod_register_option_changed_plugin("psx.post-processing", changed<post_request, psx_host_enh_apply_live>);
}
