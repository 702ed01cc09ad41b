// Text translation in a session: the translator's hooks on the dispatch
// trace and its tables loaded from the install root's "translations"
// folder. The GPU's upload hook and the debug server's "xlate" command are
// filled in with the other slots of their tables.
#pragma once

// Installs the dispatch hook and loads the tables for the language of the
// settings (PSX_LANG stands over it). Called once before the game runs.
void session_translation_start(const char* install_root, const char* language);
