// Linked into test programs that check the survive-and-log path of
// targets no native code serves: unknown dispatch then ends the dispatch
// loop instead of stopping.
#include <cstdlib>

namespace {
struct SurviveUnknownDispatch {
  SurviveUnknownDispatch() { setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 0); }
} s_survive;
}  // namespace
