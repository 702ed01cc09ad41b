// The display and rendering rows' operations: each steps, clamps or labels
// one setting of the model's working settings, and only when the game
// record offered it. Labels go to static buffers so a frame allocates
// nothing.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_settings.h"
#include "mods/mod_provider.h"

namespace {

// Both bounds are inclusive and lo must not exceed hi: clamp(0, 0, -1) gives -1. Callers that pass
// count - 1 therefore make sure the count is above zero first.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Ids take precedence over labels wherever both are tested. The count is not part of this test, so
// a model with ids and a zero count needs its own check before an id is read.
bool has_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }
bool has_labels(const LauncherModel* m) { return m->renderer_labels && m->renderer_count > 0; }

// A label from a list by an index clamped into it (negative: the first).
const char* list_label(const char* const* labels, int count, int index) {
  // Needs a count of at least 1. With three labels, index 9 shows the last one and -1 the first,
  // so a stale setting still gets a readable label.
  const char* text = labels[clamp(index, 0, count - 1)];
  return text ? text : "";
}

// Indexed by aspect_mode. The same number picks the bit of aspect_choices that offers the mode:
// mode 1 is bit value 2, mode 2 is bit value 4, and mode 0 needs no bit.
const char* const kFixedAspect[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};

}  // namespace

// Window and scaling.

void launcher_model_cycle_scale(LauncherModel* m) {
  if (!m || m->settings.fullscreen != 0) return;
  int& s = m->settings.window_scale;
  // The range is 1 to 6: 5 goes to 6 and 6 wraps to 1. A negative or larger stored value also
  // restarts at 1.
  s = s >= 0 && s <= 5 ? s + 1 : 1;
}

void launcher_model_set_scale(LauncherModel* m, int scale) {
  if (m && m->settings.fullscreen == 0) m->settings.window_scale = clamp(scale, 1, 6);
}

const char* launcher_model_scale_label(const LauncherModel* m) {
  // The text lives in one static buffer that the next call overwrites, so a caller that keeps it
  // must copy it. A scale below 1 is shown as 1x without changing the setting.
  static char buf[16];
  const int s = m ? m->settings.window_scale : 1;
  std::snprintf(buf, sizeof buf, "%dx", s < 1 ? 1 : s);
  return buf;
}

int launcher_model_cycle_window_size(LauncherModel* m) {
  if (!m) return 0;
  int& w = m->settings.window_width;
  // The ring is 960, 1280, 1600, 1920 and back to 960. A width outside it, such as 1024, joins at
  // 1280.
  w = w == 960 ? 1280 : w == 1280 ? 1600 : w == 1600 ? 1920 : w == 1920 ? 960 : 1280;
  return w;
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
  static char buf[32];
  int w = m ? m->settings.window_width : 960;
  if (w <= 0) w = 960;
  const int mode = m ? m->settings.aspect_mode : 0;
  // The height is derived from the width by integer division, rounding down: a width of 1280 gives
  // 960 at mode 0, 720 at mode 1 and 548 at mode 2 or above.
  const int h = mode == 1 ? w * 9 / 16 : mode >= 2 ? w * 9 / 21 : w * 3 / 4;
  std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", w, h);
  return buf;
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
  if (!m) return;
  // Clamping comes before the step, so a stored 7 counts as 2 and goes to 0, and a stored -1
  // counts as 0 and goes to 1.
  const int mode = clamp(m->settings.fullscreen, 0, 2);
  m->settings.fullscreen = (mode + 1) % 3;
}

void launcher_model_set_fullscreen(LauncherModel* m, int mode) {
  if (m) m->settings.fullscreen = clamp(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
  // Either fullscreen mode turns off, but turning on gives mode 1: from Exclusive, two presses end
  // at Borderless.
  if (m) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
  static const char* const kNames[3] = {"Off", "Borderless", "Exclusive"};
  return kNames[m ? clamp(m->settings.fullscreen, 0, 2) : 0];
}

// Filters.

void launcher_model_toggle_filter(LauncherModel* m) {
  if (!m) return;
  m->settings.linear_filter = m->settings.linear_filter ? 0 : 1;
  // Linear and sharp fractional exclude each other. The label tests sharp_fractional first, so
  // leaving it set here would go on showing "Sharp fractional" after linear was switched on.
  if (m->settings.linear_filter && m->scaling_filter_offered) m->settings.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
  if (!m || !m->scaling_filter_offered) return;
  KelvaneLauncherCSettings& s = m->settings;
  // The ring is nearest, linear, sharp fractional, nearest. Sharp is tested first, as in the
  // label, so a stored state with both flags set counts as sharp and goes to nearest with both
  // cleared.
  if (s.sharp_fractional) {
    s.sharp_fractional = 0;
    s.linear_filter = 0;
  } else if (s.linear_filter) {
    s.linear_filter = 0;
    s.sharp_fractional = 1;
  } else {
    s.linear_filter = 1;
  }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
  if (m && m->settings.sharp_fractional) return "Sharp fractional";
  if (m && m->settings.linear_filter) return "Linear";
  return "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
  if (m && m->affine_filter_offered) m->settings.affine_filter = m->settings.affine_filter ? 0 : 1;
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
  if (m && m->frame_blend_offered) m->settings.frame_blend = m->settings.frame_blend ? 0 : 1;
}

int launcher_model_toggle_texture_filter(LauncherModel* m) {
  if (!m) return 0;
  int& v = m->settings.texture_filter;
  // With a value list the setting holds one of the listed values, not an index; without one it is
  // a plain 0 or 1.
  if (m->texture_filter_count > 0 && m->texture_filter_values) {
    int at = -1;
    for (int i = 0; i < m->texture_filter_count && at < 0; ++i)
      if (m->texture_filter_values[i] == v) at = i;
    // An unlisted value restarts at the first entry. With values 0, 2, 5: 2 goes to 5, 5 wraps to
    // 0, and an unlisted 3 goes to 0.
    v = m->texture_filter_values[at < 0 ? 0 : (at + 1) % m->texture_filter_count];
  } else {
    v = v ? 0 : 1;
  }
  return v;
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
  if (m && m->texture_filter_count > 0 && m->texture_filter_labels) {
    // An unlisted value shows the first label, matching the entry that
    // launcher_model_normalize_texture_filter would pick. Labels and values are parallel arrays
    // that share texture_filter_count.
    int at = 0;
    if (m->texture_filter_values)
      for (int i = 0; i < m->texture_filter_count; ++i)
        if (m->texture_filter_values[i] == m->settings.texture_filter) {
          at = i;
          break;
        }
    return m->texture_filter_labels[at] ? m->texture_filter_labels[at] : "";
  }
  return m && m->settings.texture_filter ? "Bilinear" : "Nearest";
}

int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
  // Without a list any nonzero value becomes 1. With a list a listed value is kept and any other
  // becomes the first entry. The result is only returned; the model is not changed.
  if (!m || m->texture_filter_count <= 0 || !m->texture_filter_values) return value != 0;
  for (int i = 0; i < m->texture_filter_count; ++i)
    if (m->texture_filter_values[i] == value) return value;
  return m->texture_filter_values[0];
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
  if (!m || !m->fmv_filter_offered) return;
  int& f = m->settings.fmv_filter;
  // The ring is 1, 2, 3, 4 and back to 1. Both 0 and 4 are labelled "Bicubic", so a press from
  // either gives "Nearest".
  f = f >= 1 && f <= 3 ? f + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
  const int f = m ? m->settings.fmv_filter : 0;
  return f == 1 ? "Nearest" : f == 2 ? "Bilinear" : f == 3 ? "Sharp" : "Bicubic";
}

// View, aspect and layout.

void launcher_model_toggle_widescreen(LauncherModel* m) {
  if (m && m->widescreen_offered) m->settings.widescreen = m->settings.widescreen ? 0 : 1;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
  if (m && m->adaptive_offered) m->settings.adaptive_view = m->settings.adaptive_view ? 0 : 1;
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
  if (!m) return;
  KelvaneLauncherCSettings& s = m->settings;
  const bool adaptive_on = s.adaptive_view != 0;
  // With neither an aspect list nor aspect choices, the view is made of the widescreen and
  // adaptive flags alone. If both are offered, the presses go native, widescreen, adaptive,
  // native; a view that is not offered is passed over.
  if (!(m->aspect_labels && m->aspect_count > 0) && !m->aspect_choices) {
    if (adaptive_on) {
      if (m->adaptive_offered) {
        s.adaptive_view = 0;
        s.widescreen = 0;
      } else {
        // The adaptive flag is set but not offered, and the label ignores it. It is left as it is,
        // and only widescreen is switched, so each press still changes what the row shows.
        s.widescreen = m->widescreen_offered && !s.widescreen ? 1 : 0;
      }
    } else if (m->widescreen_offered && !s.widescreen) {
      s.widescreen = 1;
    } else if (m->adaptive_offered) {
      s.widescreen = 0;
      s.adaptive_view = 1;
    } else {
      s.widescreen = 0;
    }
    return;
  }
  // Adaptive is the last stop of the ring, after the highest aspect, so leaving it goes back to
  // aspect 0.
  if (adaptive_on && m->adaptive_offered) {
    s.adaptive_view = 0;
    s.aspect_mode = 0;
    return;
  }
  int next = -1;
  if (m->aspect_labels && m->aspect_count > 0) {
    if (s.aspect_mode + 1 < m->aspect_count) next = s.aspect_mode + 1;
  } else {
    // Looks for the next offered mode above the current one. With aspect_choices 4, mode 0 passes
    // over 1 and lands on 2; from mode 2 the loop does not run and next stays -1. Negative stored
    // modes are walked up to 1 before a bit is tested, since a shift by a negative count is
    // undefined.
    for (int k = s.aspect_mode + 1; k <= 2 && next < 0; ++k) {
      if (k < 1) continue;
      if (m->aspect_choices & (1 << k)) next = k;
      else if (k == 2) break;
    }
  }
  // Past the last aspect the ring enters adaptive if it is offered, else wraps to 0. On entering
  // adaptive, aspect_mode keeps its value until the next press resets it.
  if (next >= 0) s.aspect_mode = next;
  else if (m->adaptive_offered) s.adaptive_view = 1;
  else s.aspect_mode = 0;
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
  if (!m) return "Native";
  // The tests follow the same order as launcher_model_cycle_view_mode, and adaptive counts only
  // while offered, so a saved flag from a game that had it does not hide the aspect in use.
  if (m->adaptive_offered && m->settings.adaptive_view) return "Adaptive";
  if (m->aspect_labels && m->aspect_count > 0) return list_label(m->aspect_labels, m->aspect_count, m->settings.aspect_mode);
  if (!m->aspect_choices) return m->settings.widescreen ? "16:9 fixed" : "Native";
  return kFixedAspect[clamp(m->settings.aspect_mode, 0, 2)];
}

void launcher_model_cycle_aspect(LauncherModel* m) {
  if (!m) return;
  KelvaneLauncherCSettings& s = m->settings;
  // The aspect does not step while an offered adaptive view is on in either fullscreen mode; in a
  // window it still steps.
  if (m->adaptive_offered && s.adaptive_view && s.fullscreen != 0) return;
  if (m->aspect_labels && m->aspect_count > 0) {
    const int n = m->aspect_count;
    // A negative mode counts as entry 0 and an overlarge one as the last. With three entries, -1
    // goes to 1 and 9 goes to 0. With one entry the result stays 0.
    s.aspect_mode = s.aspect_mode < 0 ? 1 % n : (clamp(s.aspect_mode, 0, n - 1) + 1) % n;
    return;
  }
  if (!m->aspect_choices) return;
  // r is the wished next mode, and the lines below replace it when it is not offered. With only
  // bit value 4, mode 0 wishes for 1 and gets 2; with only bit value 2, mode 1 wishes for 2 and
  // gets 0.
  const int r = (clamp(s.aspect_mode, 0, 2) + 1) % 3;
  const bool wide = m->aspect_choices & 2, ultra = m->aspect_choices & 4;
  if (r == 0) s.aspect_mode = 0;
  else if (r == 1) s.aspect_mode = wide ? 1 : ultra ? 2 : 0;
  else s.aspect_mode = ultra ? 2 : 0;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
  if (m && m->aspect_labels && m->aspect_count > 0)
    return list_label(m->aspect_labels, m->aspect_count, m->settings.aspect_mode);
  return kFixedAspect[m ? clamp(m->settings.aspect_mode, 0, 2) : 0];
}

bool launcher_model_aspect_offered(const LauncherModel* m, int choice) {
  // Native needs no offer, so choice 0 is true even for a null model.
  if (choice == 0) return true;
  if (!m) return false;
  return (choice == 1 && (m->aspect_choices & 2)) || (choice == 2 && (m->aspect_choices & 4));
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
  if (!m || !m->layout_labels || m->layout_count <= 0) return;
  const int n = m->layout_count;
  int& l = m->settings.display_layout;
  l = l < 0 ? 1 % n : (clamp(l, 0, n - 1) + 1) % n;
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
  if (!m || !m->layout_labels || m->layout_count <= 0) return "Default";
  return list_label(m->layout_labels, m->layout_count, m->settings.display_layout);
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
  if (!m || !m->profile || !m->profile->ws_cells_offered) return;
  // A stored 0 stands for the default of 8, so a delta of +1 from 0 gives 9. The clamp to 1 to 16
  // means that 0 is not written back.
  const int cells = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  m->settings.ws_cells = clamp(cells + delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
  static char buf[16];
  int cells = m ? m->settings.ws_cells : 8;
  if (cells == 0) cells = 8;
  std::snprintf(buf, sizeof buf, "%d cells", clamp(cells, 1, 16));
  return buf;
}

// Renderer.

void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (!m || !m->renderer_offered) return;
  KelvaneLauncherCSettings& s = m->settings;
  // Where ids exist the id is the authority and the index is derived from it, so a saved choice
  // survives a reordered list. An empty or unknown id falls to entry 0, and both fields are then
  // rewritten to agree.
  if (has_ids(m)) {
    int at = 0;
    if (s.renderer_id[0])
      for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
          at = i;
          break;
        }
    s.renderer_index = at;
    const char* id = m->renderer_count > 0 ? m->renderer_ids[at] : nullptr;
    kelvane_copy_text(s.renderer_id, sizeof s.renderer_id, id);
  } else if (has_labels(m)) {
    // With labels only, an index in range is kept. One out of range goes to the first label
    // containing "OpenGL", or to 0 when there is none.
    if (s.renderer_index < 0 || s.renderer_index >= m->renderer_count) {
      int at = 0;
      for (int i = 0; i < m->renderer_count; ++i)
        if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
          at = i;
          break;
        }
      s.renderer_index = at;
    }
  } else {
    s.renderer_index = s.renderer_index ? 1 : 0;
  }
}

int launcher_model_renderer_count(const LauncherModel* m) {
  if (!m) return 0;
  if (has_ids(m)) return m->renderer_count > 0 ? m->renderer_count : 0;
  // With neither ids nor labels there are two built-in choices, indexes 0 and 1.
  return has_labels(m) ? m->renderer_count : 2;
}

bool launcher_model_renderer_offered(const LauncherModel* m) {
  return m && m->renderer_offered && (!has_ids(m) || m->renderer_count > 0);
}

void launcher_model_set_renderer(LauncherModel* m, int index) {
  if (!m || !m->renderer_offered) return;
  KelvaneLauncherCSettings& s = m->settings;
  if (has_ids(m)) {
    if (m->renderer_count <= 0) return;
    s.renderer_index = clamp(index, 0, m->renderer_count - 1);
    // Index and id change together; otherwise launcher_model_apply_renderer_settings, which trusts
    // the id, would put the old renderer back.
    kelvane_copy_text(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[s.renderer_index]);
    return;
  }
  s.renderer_index = index < 0 ? 0 : clamp(index, 0, has_labels(m) ? m->renderer_count - 1 : 1);
  // Without an id list no id can belong to the new index, so the old one is cleared.
  s.renderer_id[0] = 0;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
  if (!m) return;
  KelvaneLauncherCSettings& s = m->settings;
  if (has_ids(m)) {
    if (m->renderer_count <= 0) return;
    // Clamped before the step, so a stale index cannot read past the ids: with three entries, a
    // stored 8 counts as 2 and goes to 0.
    s.renderer_index = (clamp(s.renderer_index, 0, m->renderer_count - 1) + 1) % m->renderer_count;
    kelvane_copy_text(s.renderer_id, sizeof s.renderer_id, m->renderer_ids[s.renderer_index]);
  } else if (has_labels(m)) {
    s.renderer_index = (clamp(s.renderer_index, 0, m->renderer_count - 1) + 1) % m->renderer_count;
  } else {
    s.renderer_index = s.renderer_index ? 0 : 1;
  }
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
  if (!m || !m->renderer_offered || !has_ids(m) || !id || !*id) return;
  // An id that is not in the list changes nothing: the index and id of the earlier choice both
  // stay.
  for (int i = 0; i < m->renderer_count; ++i)
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
      m->settings.renderer_index = i;
      kelvane_copy_text(m->settings.renderer_id, sizeof m->settings.renderer_id, id);
      return;
    }
}

const char* launcher_model_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer_id : ""; }

const char* launcher_model_renderer_label_at(const LauncherModel* m, int index) {
  if (!m) return "";
  if (has_ids(m)) {
    if (index < 0 || index >= m->renderer_count) return "";
    // With ids the label is optional: a missing or empty one falls back to the id itself. An index
    // out of range gives an empty text.
    if (m->renderer_labels && m->renderer_labels[index] && m->renderer_labels[index][0]) return m->renderer_labels[index];
    return m->renderer_ids[index] ? m->renderer_ids[index] : "";
  }
  if (has_labels(m)) {
    if (index < 0 || index >= m->renderer_count) return "";
    return m->renderer_labels[index] ? m->renderer_labels[index] : "";
  }
  if (m->profile && m->profile->renderer_names) return m->profile->renderer_names[index == 0 ? 0 : 1];
  return index == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
  if (!m) return "";
  int index = m->settings.renderer_index;
  // Only the labels case clamps the index for display. With ids an index out of range gives an
  // empty label until launcher_model_apply_renderer_settings has matched the two.
  if (!has_ids(m) && has_labels(m)) index = clamp(index, 0, m->renderer_count - 1);
  return launcher_model_renderer_label_at(m, index);
}

const char* launcher_model_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

bool launcher_model_renderer_is_opengl(const LauncherModel* m) {
  if (!m) return false;
  const int i = m->settings.renderer_index;
  // An id must equal "opengl" exactly, while a label only has to contain "OpenGL", since labels
  // are display text that may say more. With neither, index 1 is the OpenGL entry.
  if (has_ids(m)) return i >= 0 && i < m->renderer_count && m->renderer_ids[i] && !std::strcmp(m->renderer_ids[i], "opengl");
  if (has_labels(m)) return i >= 0 && i < m->renderer_count && m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL");
  return i == 1;
}

bool launcher_model_render_pipeline_offered(const LauncherModel* m) {
  return m && m->render_pipeline_offered && m->settings.renderer_index == 1;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
  // A saved render_thread enables the child rows only while the pipeline row itself is offered, so
  // choosing another renderer index disables them without losing the setting.
  return launcher_model_render_pipeline_offered(m) && m->settings.render_thread;
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
  if (!m || !m->shader_offered) return;
  KelvaneLauncherCSettings& s = m->settings;
  kelvane_copy_text(s.shader_path, sizeof s.shader_path, path);
  // An empty path only clears the shader and leaves the renderer alone. A path that is set also
  // moves the renderer to index 1.
  if (!s.shader_path[0]) return;
  s.renderer_kind = 2;
  s.renderer_index = 1;
  // The second id is stored with index 1 so that launcher_model_apply_renderer_settings, which
  // looks the index up by id, finds the same entry again.
  kelvane_copy_text(s.renderer_id, sizeof s.renderer_id,
                    has_ids(m) && m->renderer_count >= 2 ? m->renderer_ids[1] : nullptr);
}

void launcher_model_clear_shader_path(LauncherModel* m) {
  if (m && m->shader_offered) m->settings.shader_path[0] = 0;
}

// Resolution and quality.

int launcher_model_cycle_supersampling(LauncherModel* m) {
  if (!m) return 0;
  int& f = m->settings.supersampling;
  // The ring is 1, 2, 3, 4 and back to 1. Zero and negative values are labelled 1x, so they step
  // to 2 just as 1 does.
  f = f <= 0 ? 2 : f >= 4 ? 1 : f + 1;
  return f;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
  static char buf[24];
  const int f = m ? m->settings.supersampling : 1;
  if (f > 1) std::snprintf(buf, sizeof buf, "%dx", f > 4 ? 4 : f);
  else std::snprintf(buf, sizeof buf, "1x");
  return buf;
}

void launcher_model_cycle_aa(LauncherModel* m) {
  if (!m) return;
  int& a = m->settings.antialiasing;
  // The ring is 0, 2, 4, 8 and back to 0. Any other stored value, labelled "On", goes to 0.
  a = a == 0 ? 2 : a == 2 ? 4 : a == 4 ? 8 : 0;
}

const char* launcher_model_aa_label(const LauncherModel* m) {
  const int a = m ? m->settings.antialiasing : 0;
  return a == 0 ? "Off" : a == 2 ? "2x" : a == 4 ? "4x" : a == 8 ? "8x" : "On";
}

void launcher_model_toggle_automatic_quality(LauncherModel* m) {
  if (m && m->auto_quality_offered) m->settings.automatic_quality = m->settings.automatic_quality ? 0 : 1;
}

bool launcher_model_internal_resolution_offered(const LauncherModel* m) {
  return m && m->ir_offered && m->ir_labels && m->ir_values && m->ir_count > 0;
}

int launcher_model_internal_resolution_count(const LauncherModel* m) {
  // Zero stands for a null model, a row that is not offered or missing lists. The functions below
  // rely on this as their only guard: an index below this count proves that the model and both
  // arrays can be read.
  if (!m || !m->ir_offered || !m->ir_labels || !m->ir_values) return 0;
  return m->ir_count > 0 ? m->ir_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int index) {
  if (index < 0 || index >= launcher_model_internal_resolution_count(m)) return "";
  return m->ir_labels[index] ? m->ir_labels[index] : "";
}

int launcher_model_internal_resolution_index(const LauncherModel* m) {
  const int n = launcher_model_internal_resolution_count(m);
  for (int i = 0; i < n; ++i)
    if (m->ir_values[i] == m->settings.internal_resolution) return i;
  // A stored resolution that matches no entry gives -1, which the label function turns into an
  // empty text.
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
  return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel* m, int index) {
  if (index >= 0 && index < launcher_model_internal_resolution_count(m))
    m->settings.internal_resolution = m->ir_values[index];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
  return launcher_model_internal_resolution_offered(m) ? m->ir_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
  // Replaces a stored value that is not in the list by the first entry; a listed value stays, and
  // without a list nothing changes.
  if (launcher_model_internal_resolution_count(m) > 0 && launcher_model_internal_resolution_index(m) < 0)
    m->settings.internal_resolution = m->ir_values[0];
}

// Screen, scanlines and frame timing.

int launcher_model_screen_kind_count(const LauncherModel* m) {
  if (m && m->profile && m->profile->screen_kind_names && m->profile->screen_kind_count >= 1)
    return m->profile->screen_kind_count;
  return 4;
}

int launcher_model_cycle_screen_kind(LauncherModel* m) {
  if (!m) return 0;
  const int n = launcher_model_screen_kind_count(m);
  int& k = m->settings.screen_kind;
  k = (clamp(k, 0, n - 1) + 1) % n;
  // Returns 1 when the step landed on kind 0, not whether anything changed. With four kinds, 3 to
  // 0 returns 1 and 0 to 1 returns 0; with a single kind it returns 1 on each press.
  return k == 0 ? 1 : 0;
}

const char* launcher_model_screen_kind_name(const LauncherModel* m, int index) {
  if (m && m->profile && m->profile->screen_kind_names && m->profile->screen_kind_count >= 1)
    return list_label(m->profile->screen_kind_names, m->profile->screen_kind_count, index);
  return kScreenKindNames[clamp(index, 0, 3)];
}

void launcher_model_set_screen_kind(LauncherModel* m, int kind) {
  if (m && m->screen_kind_offered) m->settings.screen_kind = clamp(kind, 0, launcher_model_screen_kind_count(m) - 1);
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
  return launcher_model_screen_kind_name(m, m ? m->settings.screen_kind : 0);
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
  if (!m || !m->scanlines_offered) return;
  KelvaneLauncherCSettings& s = m->settings;
  s.scanlines = s.scanlines ? 0 : 1;
  // A strength of 0 means not set. Storing 50 keeps the setting equal to what
  // launcher_model_scanline_strength_pct reports for a value outside 1 to 100.
  if (s.scanlines && s.scanline_strength == 0) s.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int pct) {
  if (m && m->scanlines_offered) m->settings.scanline_strength = clamp(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel* m) {
  const int v = m ? m->settings.scanline_strength : 0;
  return v >= 1 && v <= 100 ? v : 50;
}

int launcher_model_toggle_frame_interp(LauncherModel* m) {
  if (!m) return 0;
  m->settings.frame_interp = m->settings.frame_interp ? 0 : 1;
  return m->settings.frame_interp;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
  if (!m) return;
  int& f = m->settings.interp_fps;
  for (int i = 0; i < 6; ++i)
    if (kInterpFpsTable[i] == f) {
      f = kInterpFpsTable[(i + 1) % 6];
      return;
    }
  // A rate that is not in the table joins the ring at 90.
  f = 90;
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
  static char buf[24];
  const int f = m ? m->settings.interp_fps : 0;
  if (f == 0) return "Display refresh";
  std::snprintf(buf, sizeof buf, "%d fps", f);
  return buf;
}

void launcher_model_set_vsync(LauncherModel* m, int mode) {
  if (!m || !m->vsync_offered) return;
  // A mode that is not offered is ignored, not clamped: 4 without VRR leaves the current mode in
  // place.
  if ((mode >= 1 && mode <= 3) || (mode == 4 && m->vrr_offered)) m->settings.vsync_mode = mode;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
  if (!m || !m->vsync_offered) return;
  const int top = m->vrr_offered ? 4 : 3;
  int& v = m->settings.vsync_mode;
  // Modes are 1 on, 2 off, 3 adaptive and 4 VRR. Without VRR the ring is 1, 2, 3, 1; a value
  // outside the range is treated as 1 and goes to 2.
  v = v < 1 || v > top ? 2 : v == top ? 1 : v + 1;
}

void launcher_model_toggle_vsync(LauncherModel* m) {
  // Every mode except off goes to off, and off goes to plain on, so adaptive or VRR is not
  // restored by a second press.
  if (m && m->vsync_offered) m->settings.vsync_mode = m->settings.vsync_mode == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
  const int v = m ? m->settings.vsync_mode : 1;
  return v == 3 ? "Adaptive" : v == 4 ? "VRR" : v == 2 ? "Off" : "On";
}

// The first enabled mod feature that turns vsync off, by its shown name
// (its id when it has none); null when no such feature is on.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* m) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p || !p->feature_count || !p->feature_get) return nullptr;
  // Static because the name is returned after the local feature record is gone; the next call that
  // finds a feature overwrites it.
  static char name[128];
  const int count = p->feature_count(p->context);
  for (int i = 0; i < count; ++i) {
    KelvaneLauncherCModFeature f;
    // Cleared for each feature, so a field the provider leaves unset reads as off or empty and not
    // as the previous feature's value.
    std::memset(&f, 0, sizeof f);
    if (!p->feature_get(p->context, i, &f) || !f.enabled || !f.vsync_off) continue;
    std::snprintf(name, sizeof name, "%s", f.name[0] ? f.name : f.id);
    return name;
  }
  return nullptr;
}

// Labels for measuring.

int launcher_model_each_cycle_label(const LauncherModel* m, void (*cycle)(LauncherModel*),
                                    const char* (*label)(const LauncherModel*), LauncherLabelEmitFn emit,
                                    void* user) {
  if (!m || !cycle || !label || !emit) return 0;
  enum { kSlots = 64, kSlotBytes = 64 };
  // The cycle runs on this copy, so the settings on show do not change. The copy and the seen
  // texts are static, so emit must not call this function again, and the texts it gets last only
  // until the next call.
  static LauncherModel scratch;
  static char seen[kSlots][kSlotBytes];
  scratch = *m;
  char next[kSlotBytes];
  const char* first = label(&scratch);
  // Copied at once because many label functions reuse one static buffer, which the next label call
  // would overwrite. Texts are cut to 63 bytes, so labels that differ only after that count as
  // equal.
  kelvane_copy_text(next, kSlotBytes, first ? first : "");
  int count = 0;
  while (count < kSlots) {
    std::memcpy(seen[count], next, kSlotBytes);
    emit(seen[count], user, std::strlen(seen[count]));
    ++count;
    cycle(&scratch);
    const char* text = label(&scratch);
    kelvane_copy_text(next, kSlotBytes, text ? text : "");
    bool repeat = false;
    // Compared with every label seen, not just the first, because a ring may not return to an odd
    // starting value. Antialiasing stored as 3 gives On, Off, 2x, 4x, 8x, then Off again, so five
    // labels are emitted. A cycle that changes nothing ends after one.
    for (int i = 0; i < count && !repeat; ++i) repeat = std::strcmp(seen[i], next) == 0;
    if (repeat) break;
  }
  return count;
}
