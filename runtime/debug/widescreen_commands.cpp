// Widescreen commands: the forced margin, the squash aspect of the geometry
// engine, the presented display aspect, native-wide rendering, HUD tagging,
// the backdrop stretch of the renderers and the background refill.
#include <cstdio>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"
#include "psx_gte.h"

namespace {

void handle_ws_margin(int id, const char* line) {
  const int value = json_get_int(line, "value", -2);
  if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
  gpu_ws_set_margin_override(value);
  GpuWsDebug d;
  gpu_ws_get_debug(&d);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                        id, value, d.x_margin, d.activation_margin, d.active);
}

void handle_ws_hud_mode(int id, const char* line) {
  const int tag_rects = json_get_int(line, "tag_rects", -1);
  if (tag_rects < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
  gpu_ws_set_nw_hud_tag_rects(tag_rects != 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects != 0);
}

void handle_ws_aspect(int id, const char* line) {
  const int num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
  if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_display_aspect(int id, const char* line) {
  const int num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
  const int adaptive = json_get_int(line, "adaptive", 0) != 0;
  const DebugHostHooks* h = debug_host();
  if (num <= 0 || den <= 0 || !h || !h->display_aspect ||
      !h->display_aspect(static_cast<unsigned>(num), static_cast<unsigned>(den), adaptive))
    return debug_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void handle_ws_nw(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  const DebugHostHooks* h = debug_host();
  const int now = h && h->native_wide ? h->native_wide(on) : 0;
  GpuWsDebug d;
  gpu_ws_get_debug(&d);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id, now, d.mode,
                        d.nw_extra);
}

void handle_ws_backdrop_stretch(int id, const char* line) {
  const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
  if (on >= 0) g_ws_bd_stretch_on = on;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d}", id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct);
}

void handle_strm_freshfix(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  if (on >= 0) gpu_ws_strm_set_freshfix(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":0,"
                        "\"validate_bad\":-1}",
                        id, gpu_ws_strm_freshfix_get(), gpu_ws_strm_refill_cols());
}

void handle_ws_status(int id, const char*) {
  char ws[1024];
  const int n = gpu_ws_debug_json(ws, sizeof ws);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%.*s}", id, n, ws);
}

}  // namespace

extern const DebugCommand kWidescreenCommands[] = {
    {"ws_margin", handle_ws_margin},
    {"ws_hud_mode", handle_ws_hud_mode},
    {"ws_aspect", handle_ws_aspect},
    {"display_aspect", handle_display_aspect},
    {"ws_nw", handle_ws_nw},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
    {"strm_freshfix", handle_strm_freshfix},
    {"ws_status", handle_ws_status},
    {nullptr, nullptr},
};
