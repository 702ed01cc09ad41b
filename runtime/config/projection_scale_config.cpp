// The projection scale of the game configuration: [video] fov_scale of
// game.toml, read once at start. A bad value never stops the start: it is
// reported and the faithful scale 1.0 is used.
#include "config/projection_scale_config.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "config/toml_text.h"

extern "C" double psx_projection_scale_load_config(const char* path) {
  try {
    if (!path) throw std::runtime_error("no configuration file");
    const toml::value root = TavrunV4::parse_toml_text(TavrunV4::read_text_file(path, TavrunV4::kGameConfigLimits), path);
    if (!root.is_table()) throw std::runtime_error("the configuration is not a table");
    const auto& top = root.as_table();
    const auto video = top.find("video");
    if (video == top.end()) return 1.0;
    if (!video->second.is_table()) throw std::runtime_error("[video] is not a table");
    const auto& t = video->second.as_table();
    const auto it = t.find("fov_scale");
    if (it == t.end()) return 1.0;
    double v;
    if (it->second.is_integer()) v = static_cast<double>(it->second.as_integer());
    else if (it->second.is_floating()) v = it->second.as_floating();
    else throw std::runtime_error("must be a number");
    if (!std::isfinite(v) || !(v > 0.0) || v > 8.0) throw std::runtime_error("must be > 0 and <= 8");
    return v;
  } catch (const std::exception& err) {
    std::fprintf(stderr, "tavrun: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", err.what());
    std::fflush(stderr);
    return 1.0;
  }
}
