// Whether a pass of the launcher's loop draws its frame (see the header).
#include "launcher/platform/launcher_frame_skip.h"

#include <SDL2/SDL.h>
#include <imgui.h>
#include <xxhash.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<unsigned long long> s_skipped{0};

// Fields go into the hash one by one, never as a struct: padding bytes
// hold whatever the stack held.
struct Hasher {
  XXH3_state_t* state = XXH3_createState();
  Hasher() {
    if (state) XXH3_128bits_reset(state);
  }
  ~Hasher() { XXH3_freeState(state); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void bytes(const void* p, size_t n) {
    if (state && n) XXH3_128bits_update(state, p, n);
  }
  template <class T>
  void add(const T& v) {
    bytes(&v, sizeof v);
  }
  void add(ImVec2 v) {
    add(v.x);
    add(v.y);
  }
};

}  // namespace

bool operator==(const LauncherFrameKey& a, const LauncherFrameKey& b) { return a.low == b.low && a.high == b.high; }

LauncherFrameKey launcher_frame_key(const ImDrawData* d, const LauncherFrameSurface& surface) {
  Hasher h;
  h.add(surface.pixel_width);
  h.add(surface.pixel_height);
  for (float c : surface.clear) h.add(c);
  const int lists = d && d->Valid ? d->CmdListsCount : 0;
  h.add(lists);
  if (lists > 0) {
    h.add(d->DisplayPos);
    h.add(d->DisplaySize);
    h.add(d->FramebufferScale);
  }
  // ImDrawVert is two ImVec2 and a packed colour: no padding inside it.
  static_assert(sizeof(ImDrawVert) == 2 * sizeof(ImVec2) + sizeof(ImU32), "ImDrawVert has padding");
  for (int i = 0; i < lists; ++i) {
    const ImDrawList* list = d->CmdLists[i];
    if (!list) {
      h.add(-1);
      continue;
    }
    h.add(list->VtxBuffer.Size);
    h.bytes(list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    h.add(list->IdxBuffer.Size);
    h.bytes(list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    h.add(list->CmdBuffer.Size);
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      h.add(cmd.ClipRect.x);
      h.add(cmd.ClipRect.y);
      h.add(cmd.ClipRect.z);
      h.add(cmd.ClipRect.w);
      h.add(cmd.TextureId);
      h.add(cmd.VtxOffset);
      h.add(cmd.IdxOffset);
      h.add(cmd.ElemCount);
      h.add(cmd.UserCallback);
      h.add(cmd.UserCallbackData);
    }
  }
  LauncherFrameKey key{};
  if (h.state) {
    const XXH128_hash_t v = XXH3_128bits_digest(h.state);
    key.low = v.low64, key.high = v.high64;
  }
  return key;
}

bool launcher_frame_has_callbacks(const ImDrawData* d) {
  if (!d || !d->Valid) return false;
  for (int i = 0; i < d->CmdListsCount; ++i) {
    if (!d->CmdLists[i]) continue;
    for (const ImDrawCmd& cmd : d->CmdLists[i]->CmdBuffer)
      if (cmd.UserCallback && cmd.UserCallback != ImDrawCallback_ResetRenderState) return true;
  }
  return false;
}

void launcher_frame_invalidate(LauncherFrameSkip* s) {
  if (s) s->invalid = true;
}

bool launcher_frame_must_draw(LauncherFrameSkip* s, const ImDrawData* d, const LauncherFrameSurface& surface) {
  if (!s) return true;
  const LauncherFrameKey key = launcher_frame_key(d, surface);
  // Without a hasher state the key says nothing: every frame is drawn.
  const bool keyed = key.low != 0 || key.high != 0;
  const bool draw = s->first_frames > 0 || s->invalid || !s->shown_valid || !keyed || !(key == s->shown) ||
                    launcher_frame_has_callbacks(d);
  if (!draw) {
    s_skipped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (s->first_frames > 0) --s->first_frames;
  s->invalid = false;
  s->shown = key;
  s->shown_valid = keyed;
  return true;
}

bool launcher_frame_event_invalidates(const SDL_Event& e, uint32_t window) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      return e.window.windowID == window;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
    // Input: what it changes may show only in a later pass's draw data,
    // and the player expects the window to answer at once.
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      return true;
    default:
      return false;
  }
}

unsigned long long launcher_frames_skipped(void) { return s_skipped.load(std::memory_order_relaxed); }
