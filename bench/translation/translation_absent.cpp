// Start-up's translation step for the program's twin without text
// translation: no dispatch hook, no tables.
#include "app/session_translation.h"

void session_translation_start(const char*, const char*) {}
