// Input override and host-control commands: pad words injected into either
// emulated port for a number of frames, a scripted route of pad words
// played frame by frame, the host controller layer, and the host services
// (keys, pause, menus, save states) that start-up offers through the host
// table. The host frame reads the override once per frame through the
// getters; a command changes the state between two frames, so the next
// frame sees it whole.
//
// Pad words are the controller's 16-bit button words (a bit is 0 while its
// button is held): every word taken from a request is cut to 16 bits.
#include <cstring>

#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug_server_internal.h"
#include "devices/sio.h"
#include "psx_debug.h"

namespace {

// Holds the injected pad state and carries out the commands that set it, clear it or report it.
// Commands write file-level variables; the getters at the end hand them to the host. For a port's
// button word, a running route comes before the timed or held override, and fetching the word also
// counts down its frames, so those two getters must run once per frame. A route is appended step
// by step, then started at once, at a given frame, or after a load is released. Host services
// instead go straight through optional function pointers.
constexpr uint32_t kRouteSteps = 4096;

// -1 means no override. Injected words are cut to 0..0xFFFF, so a real word can never look like
// -1.
int32_t s_input_override = -1;
// Frames left for the word; 0 beside an active word means it is held until replaced or cleared.
int32_t s_input_frames = 0;
int32_t s_input_override_p2 = -1;
int32_t s_input_frames_p2 = 0;
// Indexed by port number minus one; -1 leaves the connection automatic.
int32_t s_pad_connected_override[2] = {-1, -1};
int32_t s_pad_type_override = -1;
// A separate flag is needed because every byte, 0x80 (centred) included, is a legal stick
// position.
int s_axis_override = 0;
uint8_t s_axis_st[4] = {0x80, 0x80, 0x80, 0x80};
int s_trigger_override = 0;
uint8_t s_trigger_lt = 0, s_trigger_rt = 0;
// The host layer is a second, independent pad state, fetched through its own getter. Its idle
// values are no button held, centred sticks and released triggers.
int s_host_layer = 0;
uint16_t s_host_buttons = 0xFFFF;
uint8_t s_host_axes[4] = {0x80, 0x80, 0x80, 0x80};
uint8_t s_host_lt = 0, s_host_rt = 0;
int s_turbo_enabled = 0;

// One stretch of a route: the button word to give and for how many frames.
struct RouteStep {
  uint32_t frames;
  uint16_t buttons;
};
RouteStep s_input_route[kRouteSteps];
uint32_t s_input_route_count = 0;
// The step being played; the next variable counts the frames left in that step, the current one
// included.
uint32_t s_input_route_index = 0;
uint32_t s_input_route_remaining = 0;
int s_input_route_port = 1;
int s_input_route_active = 0;
// While set, an active route stands still until debug_input_route_release_load runs.
int s_input_route_wait_load = 0;
uint64_t s_input_route_start_frame = 0;

const char* b(int v) { return v ? "true" : "false"; }
// A negative input stands for an absent field and gives the caller's neutral value; larger ones
// saturate, so 300 becomes 255.
uint8_t clamp_byte(int v, uint8_t negative) { return v < 0 ? negative : v > 255 ? 255 : static_cast<uint8_t>(v); }

// Keeps the steps and their count, so a stopped route can be started again without being appended
// anew.
void route_stop() {
  s_input_route_active = 0;
  s_input_route_wait_load = 0;
  s_input_route_remaining = 0;
}

// Also drops the host layer, which clearing port 2 leaves alone.
void clear_port1() {
  s_input_override = -1;
  s_input_frames = 0;
  s_axis_override = 0;
  std::memset(s_axis_st, 0x80, sizeof s_axis_st);
  s_pad_type_override = -1;
  s_pad_connected_override[0] = -1;
  s_host_layer = 0;
  s_host_buttons = 0xFFFF;
  std::memset(s_host_axes, 0x80, sizeof s_host_axes);
  s_host_lt = s_host_rt = 0;
}

void clear_port2() {
  s_input_override_p2 = -1;
  s_input_frames_p2 = 0;
  s_pad_connected_override[1] = -1;
}

// The route's word for this frame on port, or -1 when the route does not
// drive that port now.
int32_t route_word(int port) {
  // These tests come before any counting, so a route that waits for a load or a start frame loses
  // none of its frames.
  if (!s_input_route_active || s_input_route_port != port || s_input_route_index >= s_input_route_count ||
      s_input_route_wait_load || s_frame_count < s_input_route_start_frame)
    return -1;
  // Taken before the step advances, so the last frame of a step still gives that step's word.
  const int32_t word = s_input_route[s_input_route_index].buttons;
  // Steps of 2 frames of A and 1 frame of B give A, A, B on three calls. The second call moves on
  // to B, the third ends the route but still returns B, and the fourth returns -1.
  if (s_input_route_remaining > 0 && --s_input_route_remaining == 0) {
    if (++s_input_route_index < s_input_route_count) s_input_route_remaining = s_input_route[s_input_route_index].frames;
    else s_input_route_active = 0;
  }
  return word;
}

// Returns the word for this frame and ages it. A word with 2 frames is returned twice and then
// gives -1; with 0 frames the countdown is skipped and the word stays.
int32_t timed_word(int32_t* word, int32_t* frames) {
  const int32_t w = *word;
  if (w >= 0 && *frames > 0 && --*frames == 0) *word = -1;  // this frame is the last
  return w;
}

// "connected" first: -1 automatic, 0 out, 1 in.
bool read_connected(int id, const char* line, int* out) {
  *out = json_get_int(line, "connected", -1);
  // On a bad value the error reply is sent here, so the caller must return without replying again.
  // A missing field counts as -1.
  if (*out < -1 || *out > 1) {
    debug_reply_error(id, "connected must be -1 (automatic), 0, or 1");
    return false;
  }
  return true;
}

// Same contract as read_connected: on false the reply has already gone out.
bool read_pad_type(int id, const char* line, int* out) {
  *out = json_get_int(line, "pad_type", -1);
  if (*out < -1 || *out > 2) {
    debug_reply_error(id, "pad_type must be -1 (automatic), 0, 1, or 2");
    return false;
  }
  return true;
}

void read_sticks(const char* line) {
  const int v[4] = {json_get_int(line, "lx", -1), json_get_int(line, "ly", -1), json_get_int(line, "rx", -1),
                    json_get_int(line, "ry", -1)};
  // With no stick field at all, an earlier stick override stays as it was.
  if (v[0] < 0 && v[1] < 0 && v[2] < 0 && v[3] < 0) return;
  s_axis_override = 1;
  // One given axis sets all four: lx = 0 alone yields 0, 128, 128, 128.
  for (int i = 0; i < 4; ++i) s_axis_st[i] = clamp_byte(v[i], 0x80);
}

void handle_set_input(int id, const char* line) {
  int connected;
  if (!read_connected(id, line, &connected)) return;
  char layer[16];
  // Any other layer name, or none, falls through to the emulated pad path below.
  if (json_get_str(line, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
    uint32_t buttons = 0xFFFF;
    // The result is ignored because buttons are optional on this layer, while the pad path refuses
    // a request without them.
    debug_get_hex(line, "buttons", &buttons);
    s_host_layer = 1;
    s_host_buttons = static_cast<uint16_t>(buttons);
    const char* keys[4] = {"lx", "ly", "rx", "ry"};
    // The whole host pad is replaced on each such request: an axis left out returns to the centre
    // and a trigger left out to 0.
    for (int i = 0; i < 4; ++i) s_host_axes[i] = clamp_byte(json_get_int(line, keys[i], -1), 0x80);
    s_host_lt = clamp_byte(json_get_int(line, "lt", -1), 0);
    s_host_rt = clamp_byte(json_get_int(line, "rt", -1), 0);
    return debug_reply_ok(id);
  }
  uint32_t buttons = 0;
  if (!debug_get_hex(line, "buttons", &buttons)) return debug_reply_error(id, "missing buttons");
  int pad_type;
  // The last check before the first store, so a refused request leaves the pad state unchanged.
  if (!read_pad_type(id, line, &pad_type)) return;
  if (json_get_int(line, "port", 1) == 2) {
    s_pad_connected_override[1] = connected;
    // The mask keeps the word non-negative: without it 0xFFFFFFFF would turn into -1 and read as
    // no override.
    s_input_override_p2 = static_cast<int32_t>(buttons & 0xFFFFu);
    s_input_frames_p2 = 0;
    return debug_reply_ok(id);
  }
  s_pad_type_override = pad_type;
  s_pad_connected_override[0] = connected;
  s_input_override = static_cast<int32_t>(buttons & 0xFFFFu);
  // Zero frames makes this a hold, where press sets a countdown. It also cancels the count left by
  // an earlier press.
  s_input_frames = 0;
  read_sticks(line);
  const int lt = json_get_int(line, "lt", -1), rt = json_get_int(line, "rt", -1);
  // Giving one trigger sets both; the one left out becomes 0.
  if (lt >= 0 || rt >= 0) {
    s_trigger_override = 1;
    s_trigger_lt = clamp_byte(lt, 0);
    s_trigger_rt = clamp_byte(rt, 0);
  }
  debug_reply_ok(id);
}

void handle_press(int id, const char* line) {
  int connected;
  if (!read_connected(id, line, &connected)) return;
  // Read as an integer field, not through the hex reader that set_input uses; a negative value
  // counts as missing.
  const int buttons = json_get_int(line, "buttons", -1);
  if (buttons < 0) return debug_reply_error(id, "missing buttons");
  int pad_type;
  if (!read_pad_type(id, line, &pad_type)) return;
  int frames = json_get_int(line, "frames", 2);
  // Zero or less does not mean no press: it holds the word until something replaces or clears it.
  if (frames < 0) frames = 0;
  if (json_get_int(line, "port", 1) == 2) {
    s_pad_connected_override[1] = connected;
    s_input_override_p2 = buttons & 0xFFFF;
    s_input_frames_p2 = frames;
    return debug_reply_ok(id);
  }
  s_pad_type_override = pad_type;
  s_pad_connected_override[0] = connected;
  s_input_override = buttons & 0xFFFF;
  s_input_frames = frames;
  read_sticks(line);
  debug_reply_ok(id);
}

void handle_clear_input(int id, const char* line) {
  // Without a port the request clears both ports and stops the route, whichever port it drives.
  const int port = json_get_int(line, "port", 0);
  if (port == 0) {
    route_stop();
    clear_port2();
    clear_port1();
  } else if (port == 2) {
    // A route is stopped only when it drives the port being cleared, so clearing port 2 does not
    // interrupt a route on port 1.
    if (s_input_route_port == 2) route_stop();
    clear_port2();
  } else {
    if (s_input_route_port == port) route_stop();
    clear_port1();
  }
  debug_reply_ok(id);
}

// Takes a zero-based slot, where the commands count ports from 1. The arrays start at zero so that
// defined values are printed even if a getter fills nothing in. The analog result serves twice, as
// a flag and as the type number.
void slot_json(char* out, size_t size, int port) {
  uint8_t sticks[4] = {}, negcon[3] = {};
  sio_get_pad_sticks(port, sticks);
  sio_get_pad_negcon(port, negcon);
  const int analog = sio_get_pad_analog(port);
  std::snprintf(out, size,
                "{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                sio_get_pad_buttons_slot(port), b(sio_get_pad_connected(port)), b(analog), analog, sticks[0],
                sticks[1], sticks[2], sticks[3], negcon[0], negcon[1], negcon[2], b(sio_get_pad_mode_locked(port)));
}

// Puts the emulated pads' state next to the stored overrides, so a client can compare what was
// requested with what the pads hold. Nothing is counted down by asking.
void handle_pad_status(int id, const char*) {
  char s0[256], s1[256];
  slot_json(s0, sizeof s0, 0);
  slot_json(s1, sizeof s1, 1);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
      "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
      "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
      "\"host_lt\":%u,\"host_rt\":%u}",
      id, sio_get_pad_buttons_slot(0), s0, s1, s_input_override, s_input_frames, s_pad_type_override,
      s_input_override_p2, s_input_frames_p2, s_axis_st[0], s_axis_st[1], s_axis_st[2], s_axis_st[3],
      b(s_axis_override), b(s_host_layer), s_host_buttons, s_host_axes[0], s_host_axes[1], s_host_axes[2],
      s_host_axes[3], s_host_lt, s_host_rt);
  debug_server_send_line("");
}

void handle_input_route_append(int id, const char* line) {
  // A waiting route also counts as active, so steps cannot be added between its start and the
  // load.
  if (s_input_route_active) return debug_reply_error(id, "input route is active");
  const int frames = json_get_int(line, "frames", -1);
  // A step of 0 frames would never end, because route_word only advances when a count drops from 1
  // to 0.
  if (frames <= 0) return debug_reply_error(id, "frames must be positive");
  const int buttons = json_get_int(line, "buttons", -1);
  // A word above 0xFFFF is refused here, where set_input and press would cut it.
  if (buttons < 0 || buttons > 0xFFFF) return debug_reply_error(id, "buttons must be a 16-bit pad word");
  if (s_input_route_count >= kRouteSteps) return debug_reply_error(id, "input route is full");
  s_input_route[s_input_route_count++] = {static_cast<uint32_t>(frames), static_cast<uint16_t>(buttons)};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}", id, s_input_route_count);
  debug_server_send_line("");
}

// Starts from the first step each time, even if a route is already playing. All checks come before
// the first change, so a refused start leaves a running route alone.
void handle_input_route_start(int id, const char* line) {
  if (s_input_route_count == 0) return debug_reply_error(id, "input route is empty");
  const int port = json_get_int(line, "port", 1);
  if (port != 1 && port != 2) return debug_reply_error(id, "port must be 1 or 2");
  const int at_frame = json_get_int(line, "at_frame", 0);
  const int after_load = json_get_int(line, "after_load", 0);
  if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
    return debug_reply_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
  s_input_route_port = port;
  // The port's own override is dropped, so an old held word does not come back when the route
  // ends.
  if (port == 2) {
    s_input_override_p2 = -1;
    s_input_frames_p2 = 0;
  } else {
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_pad_type_override = -1;
  }
  s_pad_connected_override[port - 1] = -1;
  s_input_route_index = 0;
  // Needed before the first fetch: route_word loads a count only when it moves on to a later step.
  s_input_route_remaining = s_input_route[0].frames;
  uint64_t reply_start;
  // Only a frame still ahead delays the start. With at_frame 600 at frame 900, the route begins at
  // once and the reply gives 900.
  if (at_frame > 0 && s_frame_count < static_cast<uint64_t>(at_frame)) {
    s_input_route_wait_load = 0;
    s_input_route_start_frame = static_cast<uint64_t>(at_frame);
    reply_start = s_input_route_start_frame;
  } else {
    s_input_route_start_frame = 0;
    s_input_route_wait_load = after_load;
    // The start frame is not known yet while waiting for a load, so 0 is reported.
    reply_start = after_load ? 0 : s_frame_count;
  }
  s_input_route_active = 1;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"steps\":%u,\"port\":%d,\"waiting_for_load\":%s,\"start_frame\":%llu}", id,
      s_input_route_count, port, b(s_input_route_wait_load), static_cast<unsigned long long>(reply_start));
  debug_server_send_line("");
}

void handle_input_route_stop(int id, const char*) {
  route_stop();
  debug_reply_ok(id);
}

void handle_input_route_clear(int id, const char*) {
  route_stop();
  // Resetting the count is enough to empty the route; old entries are overwritten by later
  // appends.
  s_input_route_count = 0;
  s_input_route_index = 0;
  debug_reply_ok(id);
}

// A route that has played to its end shows active false and an index equal to the number of steps;
// one that was stopped keeps the index it had reached.
void handle_input_route_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"port\":%d,\"waiting_for_load\":%s,\"index\":%u,"
      "\"remaining\":%u}",
      id, b(s_input_route_active), s_input_route_count, s_input_route_port, b(s_input_route_wait_load),
      s_input_route_index, s_input_route_remaining);
  debug_server_send_line("");
}

void handle_turbo(int id, const char* line) {
  int v = json_get_int(line, "enabled", -1);
  // "on" is a second spelling, read only when "enabled" is missing. Since -1 marks a missing
  // field, an explicit -1 is treated as missing too.
  if (v == -1) v = json_get_int(line, "on", -1);
  if (v == -1) return debug_reply_error(id, "missing enabled");
  s_turbo_enabled = v != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

// ---- Host services: answered through the host table, false without it ----

void handle_host_key(int id, const char* line) {
  char name[64] = "";
  json_get_str(line, "name", name, sizeof name);
  const DebugHostHooks* h = debug_host();
  // Both the host table and the single hook may be null, and an empty name is refused before the
  // hook is called. The other host handlers test their pointers the same way.
  const int ok = h && h->push_host_key && name[0] &&
                 h->push_host_key(name, json_get_int(line, "down", -1), json_get_int(line, "mod", 0));
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, b(ok));
}

void handle_host_button(int id, const char* line) {
  char name[64] = "";
  json_get_str(line, "name", name, sizeof name);
  const DebugHostHooks* h = debug_host();
  const int ok = h && h->push_host_button && name[0] && h->push_host_button(name, json_get_int(line, "down", -1));
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, b(ok));
}

void handle_host_mouse(int id, const char* line) {
  const DebugHostHooks* h = debug_host();
  const int ok = h && h->push_host_mouse &&
                 h->push_host_mouse(static_cast<float>(json_get_int(line, "x", 0)),
                                    static_cast<float>(json_get_int(line, "y", 0)), json_get_int(line, "wheel", 0));
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s}", id, b(ok));
}

void handle_host_pause(int id, const char* line) {
  const DebugHostHooks* h = debug_host();
  // With neither 0 nor 1 nothing changes: the reply has ok false but still gives the current
  // depth.
  const int on = json_get_int(line, "on", -1);
  int ok = 0;
  if (on == 1 && h && h->host_pause_push) ok = h->host_pause_push("debug");
  else if (on == 0 && h && h->host_pause_pop) {
    h->host_pause_pop();
    ok = 1;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, b(ok),
                        h && h->host_pause_depth ? h->host_pause_depth() : 0);
}

void handle_debug_key(int id, const char* line) {
  const int key = json_get_int(line, "key", -1);
  if (!((key >= 0 && key <= 9) || (key >= 110 && key <= 112)))
    return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"\"}", id);
  // This text is what the client sees when no hook overwrites it.
  char state[128] = "unavailable (debug tools not built)";
  const DebugHostHooks* h = debug_host();
  const int ok = h && h->toggle_key ? h->toggle_key(key, state, sizeof state) : 0;
  // The hook's text goes inside a JSON string, so quotes and backslashes become apostrophes and
  // control characters become spaces.
  for (char* p = state; *p; ++p)
    if (*p == '"' || *p == '\\') *p = '\'';
    else if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, b(ok), state);
}

void handle_menu_host(int id, const char*) {
  char fields[768] = "";
  const DebugHostHooks* h = debug_host();
  const int n = h && h->menu_host_json ? h->menu_host_json(fields, sizeof fields) : 0;
  // The hook supplies bare fields without braces, so the comma is added only when there is
  // something to follow it.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, n > 0 ? "," : "", n > 0 ? fields : "");
}

void handle_runtime_menu(int id, const char* line) {
  char op[32] = "";
  json_get_str(line, "op", op, sizeof op);
  const DebugHostHooks* h = debug_host();
  int ok = 1;
  // An empty op or "status" changes nothing and just reports the state gathered below.
  if (op[0] && std::strcmp(op, "status") != 0) {
    const int known = !std::strcmp(op, "open") || !std::strcmp(op, "close") || !std::strcmp(op, "select") ||
                      !std::strcmp(op, "insert") || !std::strcmp(op, "input");
    // An unknown op fails without reaching the host. For known ones the hook's result decides,
    // except that close and input count as done even when the hook is absent or reports nothing.
    if (!known) ok = 0;
    else if (h && h->runtime_menu_op)
      ok = h->runtime_menu_op(op, json_get_int(line, "n", 0), json_get_int(line, "button", -1)) > 0 ||
           !std::strcmp(op, "close") || !std::strcmp(op, "input");
    else ok = !std::strcmp(op, "close") || !std::strcmp(op, "input");
  }
  int last = 0;
  const uint64_t events = h && h->disc_tray_events ? h->disc_tray_events(&last) : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,\"last_result\":%d}", id,
      b(ok), b(h && h->runtime_menu_is_open && h->runtime_menu_is_open()),
      h && h->runtime_menu_selected_disc ? h->runtime_menu_selected_disc() : 0,
      h && h->disc_tray_mounted ? h->disc_tray_mounted() : 0, static_cast<unsigned long long>(events), last);
}

void handle_savestate(int id, const char* line) {
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0) return debug_reply_error(id, "missing slot");
  // Slots run from 0 to 11.
  if (slot > 11)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id, slot, 11);
  char op[16];
  if (!json_get_str(line, "op", op, sizeof op)) return debug_reply_error(id, "missing op");
  const bool save = std::strcmp(op, "save") == 0;
  if (!save && std::strcmp(op, "load") != 0) return debug_reply_error(id, "op must be save|load");
  const DebugHostHooks* h = debug_host();
  int accepted = 0;
  // When all three netplay hooks are present, the request goes only that way and a guest is
  // refused; the direct request is not tried as a fallback.
  if (h && h->netplay_status_json && h->netplay_is_host && h->netplay_request_state) {
    if (!h->netplay_is_host()) return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
    accepted = h->netplay_request_state(save, slot);
  } else if (h && h->savestate_request) {
    accepted = h->savestate_request(save, slot);
  }
  if (!accepted)
    return debug_reply_error(
        id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  // Confirms that the request was accepted; savestate_status is the command that reports on it
  // further.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void handle_savestate_status(int id, const char*) {
  char fields[256] = "";
  const DebugHostHooks* h = debug_host();
  const int n = h && h->savestate_status_json ? h->savestate_status_json(fields, sizeof fields) : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, n > 0 ? "," : "", n > 0 ? fields : "");
}

void handle_stack_profile(int id, const char*) {
  // Static storage keeps these 24 KB off the stack.
  static char sp[24576];
  const DebugHostHooks* h = debug_host();
  const int n = h && h->stack_profile_json ? h->stack_profile_json(sp, sizeof sp) : 0;
  // A length that does not fit the buffer means cut-off text, which would be broken JSON, so an
  // empty object is sent instead.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, n > 0 && n < static_cast<int>(sizeof sp) ? sp : "{}");
}

// No mod callbacks or resume-context snapshots exist in this build.
void handle_snapshot_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"callback_active\":false,\"host_call_depth\":0,\"site\":0,\"pc\":\"0x00000000\","
      "\"safe\":false}",
      id);
}

void handle_rewind_status(int id, const char*) {
  // The zeros are the answer when the hook is absent.
  int enabled = 0, open = 0, blocked = 0, snaps = 0;
  uint64_t hd = 0;
  const DebugHostHooks* h = debug_host();
  if (h && h->rewind_status) h->rewind_status(&enabled, &open, &blocked, &snaps, &hd);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%d,"
      "\"hd_residency_bytes\":%llu}",
      id, b(enabled), b(open), b(blocked), snaps, static_cast<unsigned long long>(hd));
  debug_server_send_line("");
}

}  // namespace

// A const array has internal linkage by default; extern lets the family table refer to this one by
// name.
extern const DebugCommand kInputCommands[] = {
    {"debug_key", handle_debug_key},
    {"host_pause", handle_host_pause},
    {"host_key", handle_host_key},
    {"host_button", handle_host_button},
    {"menu_host", handle_menu_host},
    {"host_mouse", handle_host_mouse},
    {"set_input", handle_set_input},
    {"press", handle_press},
    {"pad_status", handle_pad_status},
    {"rewind_status", handle_rewind_status},
    {"clear_input", handle_clear_input},
    {"input_route_clear", handle_input_route_clear},
    {"input_route_append", handle_input_route_append},
    {"input_route_start", handle_input_route_start},
    {"input_route_stop", handle_input_route_stop},
    {"input_route_status", handle_input_route_status},
    {"savestate", handle_savestate},
    {"savestate_status", handle_savestate_status},
    {"snapshot_status", handle_snapshot_status},
    {"turbo", handle_turbo},
    {"turbo_state", handle_turbo_state},
    {"runtime_menu", handle_runtime_menu},
    {"stack_profile", handle_stack_profile},
    {nullptr, nullptr},
};

// Does nothing unless a route is active and waiting, so it may be called on any load. It rewinds
// to the first step, and a start frame of 0 lets the frame test in route_word pass at once.
void debug_input_route_release_load() {
  if (!s_input_route_active || !s_input_route_wait_load) return;
  s_input_route_wait_load = 0;
  s_input_route_index = 0;
  s_input_route_remaining = s_input_route_count ? s_input_route[0].frames : 0;
  s_input_route_start_frame = 0;
}

// Shares its variable with the commands, so a later set_input, press or clear for port 1 replaces
// the initial type.
void debug_input_set_initial_pad_type(int type) { s_pad_type_override = type; }

extern "C" {

// Each call uses up one frame of the route or override; a second call in the same frame would
// shorten both. While a route drives the port, the override's own countdown stands still.
int32_t debug_server_get_input_override(void) {
  const int32_t r = route_word(1);
  if (r >= 0) return r;
  return timed_word(&s_input_override, &s_input_frames);
}

int32_t debug_server_get_input_override_port2(void) {
  const int32_t r = route_word(2);
  if (r >= 0) return r;
  return timed_word(&s_input_override_p2, &s_input_frames_p2);
}

// Only looks, so it can be called freely. It covers port 1 and the host layer, and a route still
// waiting to start already counts.
int debug_server_input_override_active(void) {
  return s_input_override >= 0 || s_axis_override || s_host_layer || (s_input_route_active && s_input_route_port == 1);
}

// Returns 0 and leaves the outputs untouched when the layer is off. Null pointers skip values the
// caller does not want; axes are in the order lx, ly, rx, ry.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt) {
  if (!s_host_layer) return 0;
  if (buttons) *buttons = s_host_buttons;
  if (axes) std::memcpy(axes, s_host_axes, 4);
  if (lt) *lt = s_host_lt;
  if (rt) *rt = s_host_rt;
  return 1;
}

// Independent of the button getter: a press's stick values stay in force after its button frames
// run out, until replaced or cleared.
int debug_server_get_axis_override(uint8_t out[4]) {
  if (!s_axis_override) return 0;
  if (out) std::memcpy(out, s_axis_st, 4);
  return 1;
}

int debug_server_get_trigger_override(uint8_t* lt, uint8_t* rt) {
  if (!s_trigger_override) return 0;
  if (lt) *lt = s_trigger_lt;
  if (rt) *rt = s_trigger_rt;
  return 1;
}

int debug_server_get_pad_type_override(void) { return s_pad_type_override; }

// Takes a zero-based port; any other index reads as automatic instead of running off the array.
int debug_server_get_pad_connected_override(int port_index) {
  return port_index >= 0 && port_index <= 1 ? s_pad_connected_override[port_index] : -1;
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled != 0; }

}  // extern "C"
