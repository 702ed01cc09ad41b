// The services of higher floors that render passes use, installed by
// start-up: rewind, fast forward, native overlay nesting, and the renderer's
// pass operations.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void render_pass_host_install(void);

#ifdef __cplusplus
}
#endif
