// A mod's pad transform for player 1: it rewrites the finished frame; an
// invalid answer is replaced by the neutral output of the frame's type.
#include "app/mod_pad.h"
#include "base/log.h"

// Lets one registered callback rewrite player 1's pad frame. Registration checks the record and
// copies it; each run then builds a working output, hands it to the callback and delivers the
// edited copy, the unedited one or a neutral one. Removal or reset leaves a release pending, which
// the next run without a transform turns into one neutral output.
static_assert(sizeof(RODArePadTransform) == 24, "mod record layout");
static_assert(sizeof(RODArePadFrame) == 44, "mod record layout");
static_assert(sizeof(RODArePadOutput) == 40, "mod record layout");

namespace {

constexpr uint32_t kLogEvery = 600;

struct Transform {
  bool active = false;
  bool release_pending = false;
  RODArePadTransform reg{};
  uint32_t invalid = 0;
} s_transform;

RODArePadOutput neutral_for(const RODArePadFrame& f) {
  return RODArePadOutput{sizeof(RODArePadOutput), 0xFFFF, f.type, 128, 128, 128, 128, 0, 0, 0};
}

bool valid_output(const RODArePadOutput& o, uint32_t allowed) {
  // The type <= 3 test comes before the shift that uses it. An allowed mask of 5 (binary 0101)
  // admits types 0 and 2.
  return o.struct_size == sizeof(RODArePadOutput) && o.buttons <= 0xFFFF && o.type <= 3 &&
         ((allowed >> o.type) & 1u) && o.lx <= 255 && o.ly <= 255 && o.rx <= 255 && o.ry <= 255 &&
         o.negcon_i <= 255 && o.negcon_ii <= 255 && o.negcon_l <= 255;
}

}  // namespace

extern "C" {

int psx_mod_set_pad_transform(uint32_t player, const RODArePadTransform* t) {
  if (player != 0) return 0;
  if (!t) {
    if (s_transform.active) s_transform.release_pending = true;
    s_transform.active = false;
    s_transform.reg = RODArePadTransform{};
    return 1;
  }
  // The mask has one bit for each type 0 to 3, hence 1 to 15, and must include the initial type:
  // with mask 6 (binary 0110), initial type 1 passes and 0 is refused. A refused record leaves the
  // current transform in place.
  const bool ok = t->struct_size == sizeof(RODArePadTransform) && t->callback && t->allowed_types >= 1 &&
                  t->allowed_types <= 15 && t->initial_type >= 0 && t->initial_type <= 3 &&
                  ((t->allowed_types >> t->initial_type) & 1u);
  if (!ok) {
    psx_log_problem(
        "tavrun: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, allowed_types "
        "0x%x, initial_type %u\n",
        0u, t->struct_size, static_cast<unsigned>(sizeof(RODArePadTransform)), t->callback ? "set" : "NULL",
        t->allowed_types, static_cast<unsigned>(t->initial_type));
    return 0;
  }
  s_transform.reg = *t;
  s_transform.active = true;
  s_transform.release_pending = false;
  s_transform.invalid = 0;
  return 1;
}

void mod_pad_transform_reset(void) {
  if (s_transform.active) s_transform.release_pending = true;
  s_transform.active = false;
  s_transform.reg = RODArePadTransform{};
  s_transform.invalid = 0;
}

// No active transform gives -1, because 0 is a valid type.
int mod_pad_transform_initial_type(uint32_t player) {
  return (player == 0 && s_transform.active) ? s_transform.reg.initial_type : -1;
}

// Returns 0 with the output unwritten when there is nothing to deliver, so the caller must check
// the result before reading it.
int mod_pad_transform_run(uint32_t player, const RODArePadFrame* frame, const RODArePadOutput* base,
                          RODArePadOutput* out) {
  if (player != 0 || !frame || !out) return 0;
  if (!s_transform.active) {
    if (!s_transform.release_pending) return 0;
    s_transform.release_pending = false;
    *out = neutral_for(*frame);
    return 1;
  }
  RODArePadOutput work = base ? *base
                              : RODArePadOutput{sizeof(RODArePadOutput), frame->buttons, frame->type, frame->lx,
                                                frame->ly, frame->rx, frame->ry, 0, 0, 0};
  // Set here because a given base brings its own struct_size, which validation would otherwise
  // compare.
  work.struct_size = sizeof(RODArePadOutput);
  // Kept because the callback may edit the working copy and still return 0; those edits are then
  // dropped and this copy goes out without validation.
  const RODArePadOutput before = work;
  if (!s_transform.reg.callback(frame, &work, base, out)) {
    *out = before;
    return 1;
  }
  if (valid_output(work, s_transform.reg.allowed_types)) {
    *out = work;
    return 1;
  }
  ++s_transform.invalid;
  // The count is raised first, so invalid answers 1, 601 and 1201 are logged.
  if ((s_transform.invalid - 1) % kLogEvery == 0)
    psx_log_problem(
        "tavrun: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, buttons 0x%x); "
        "delivering neutral (%u so far)\n",
        0u, work.struct_size, work.type, work.buttons, s_transform.invalid);
  *out = neutral_for(*frame);
  return 1;
}

}  // extern "C"
