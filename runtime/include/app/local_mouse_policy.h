// Local mouse policy: a mod lets the player steer with the host mouse. A left
// click captures the mouse (relative mode), motion and the wheel go to the
// mod as events, and every frame the mod may replace the right stick of
// player 1's pad. The host keeps it safe: no capture without focus, on a
// digital pad, with the right stick in use or Start held; stale input (older
// than 250 ms or than the last reset) is dropped; the buttons and keys it
// consumes are hidden from the game; focus loss, Escape or a refusing policy
// release the capture. Times are in nanoseconds.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  RODARE_MOUSE_NEUTRAL = 0,
  RODARE_MOUSE_CAPTURE_STARTED = 1,
  RODARE_MOUSE_MOTION = 2,
  RODARE_MOUSE_HOLD_STARTED = 3,
  RODARE_MOUSE_HOLD_ENDED = 4,
  RODARE_MOUSE_WHEEL = 5,
};

typedef struct RODAreMouseEvent {
  uint32_t struct_size;  // 32
  uint32_t kind;
  uint64_t time;  // ns, 0 when none
  double dx, dy;
} RODAreMouseEvent;

typedef struct RODAreMouseSample {
  uint32_t struct_size;  // 16
  uint32_t valid;        // 1 replaces the right stick
  uint32_t x, y;         // 0..255
} RODAreMouseSample;

typedef struct RODAreMousePolicy {
  uint32_t struct_size;  // 32
  uint32_t hold;         // 0 none, 1 right mouse button, 2 left Alt
  int (*allowed)(uint32_t pad_buttons);
  void (*event)(const RODAreMouseEvent* event);
  void (*sample)(uint64_t now_ns, RODAreMouseSample* sample);
} RODAreMousePolicy;

// Mod interface. 1 installed; refused (0, with a log line) when one is
// already installed or the record is invalid.
int psx_mod_set_local_mouse_policy(const RODAreMousePolicy* policy);
int psx_mod_set_local_mouse_persistent_capture(uint32_t value);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t value);

#ifdef __cplusplus
}

namespace psx {

// 1..5 mouse buttons (left, middle, right, extra 1, extra 2), 6 Escape, 7 left Alt.
enum MouseControl : unsigned {
  kMouseLeft = 1,
  kMouseMiddle = 2,
  kMouseRight = 3,
  kMouseX1 = 4,
  kMouseX2 = 5,
  kMouseEscape = 6,
  kMouseLeftAlt = 7,
};

struct LocalMouseHost {
  uint32_t pad_buttons = 0xFFFF;
  uint8_t live = 0;         // the host frame allows the local mouse this frame
  uint8_t focused = 0;      // the window has keyboard focus, shown
  uint8_t device = 0;       // player 1's pad frame came from a live device
  uint8_t analog = 0;       // that frame is not digital
  uint8_t stick_moved = 0;  // its right stick is off centre
  uint8_t start_held = 0;
  uint8_t hold_bound = 0;   // the hold control is also one of player 1's binds
};

class LocalMousePolicy {
 public:
  using CaptureFn = bool (*)(void* ctx, bool on);
  using SuppressFn = void (*)(void* ctx, MouseControl control);
  using NoticeFn = void (*)(void* ctx, const char* text);

  void set_host(void* ctx, CaptureFn capture, SuppressFn suppress, NoticeFn notice);
  bool install(const RODAreMousePolicy* policy);
  void clear();
  bool installed() const { return installed_; }
  void reset();
  bool persistent_capture(uint32_t value);
  bool capture_across_transitions(uint32_t value);

  void update(uint64_t now, const LocalMouseHost& host);
  bool control(uint64_t event_time, uint64_t now, MouseControl control, bool pressed, bool repeat);
  void sync_left(uint64_t now, bool left_down);
  void motion(uint64_t event_time, uint64_t now, double dx, double dy);
  bool wheel(uint64_t event_time, uint64_t now, double dx, double dy);
  void sample(uint64_t now, uint8_t* x, uint8_t* y);
  bool valid_time(uint64_t event_time, uint64_t now);
  MouseControl hold_control() const;

  bool captured() const { return captured_; }
  bool holding() const { return holding_; }
  bool suspended() const { return suspended_; }
  const LocalMouseHost& host() const { return host_; }

 private:
  bool ready() const;
  bool eligible() const;
  bool permitted() const;
  bool keep_mode() const { return persistent_ && across_; }
  void release();
  void suspend();
  void suspend_or_release();
  void send(uint32_t kind, uint64_t time, double dx, double dy);
  void neutral();
  bool left_release(uint64_t t, uint64_t now);
  void hold_release(uint64_t t, uint64_t now);

  void* ctx_ = nullptr;
  CaptureFn capture_ = nullptr;
  SuppressFn suppress_ = nullptr;
  NoticeFn notice_ = nullptr;
  RODAreMousePolicy policy_{};
  bool installed_ = false;
  LocalMouseHost host_{};
  uint64_t last_update_ = 0;
  uint64_t last_event_ = 0;
  uint64_t accept_after_ = 0;
  bool updated_once_ = false;
  bool last_event_valid_ = false;
  bool captured_ = false;
  bool hold_key_down_ = false;
  bool hold_armed_ = false;
  bool left_down_ = false;
  bool left_started_capture_ = false;
  bool holding_ = false;
  bool bound_notice_shown_ = false;
  bool persistent_ = false;
  bool across_ = false;
  bool suspended_ = false;
  // The mod has been told "neutral" since the last other event: a release
  // of an idle policy sends nothing more.
  bool neutral_told_ = false;
};

// The process's one policy object (the mod functions and the SDL binding
// drive it on the emulation thread).
LocalMousePolicy& local_mouse_policy();

}  // namespace psx
#endif
