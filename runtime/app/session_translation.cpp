// Text translation in a session (see app/session_translation.h).
#include "app/session_translation.h"

#include "debug/fntrace.h"
#include "translation/text_xlate.h"

namespace {

// Compiled game code shows its direct calls through the call watch while
// the translator has work, so that they stay direct.
const FntraceTextHooks kTextHooks = {text_xlate_on_dispatch, text_xlate_wants_dispatch, 1};

}  // namespace

void session_translation_start(const char* install_root, const char* language) {
  fntrace_set_text_hooks(&kTextHooks);
  text_xlate_init(install_root, language);
}
