// The project tools' host as start-up reaches it: the program installs the
// host's calls before start-up runs (the launcher library sits outside the
// runtime's floors, so start-up holds only this table).
#pragma once

struct AppCodegenHostOps {
  // Answers "--setup-selfcheck" (the report, then the process ends);
  // otherwise returns.
  void (*forward_if_built)(int argc, char** argv);
  // Starts what the launcher recorded for the relaunch after a rebuild and
  // ends the process; does not return.
  void (*relaunch_or_exit)(const char* disc_path);
};

// Null removes the table.
void app_codegen_host_install(const AppCodegenHostOps* ops);
const AppCodegenHostOps* app_codegen_host();
