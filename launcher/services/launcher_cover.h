// Cover art from the web source the game names: an HTTPS address template
// with "{serial}", fetched by the system's curl (an argument vector, HTTPS
// only, TLS checks kept, 20 s and 8 MiB at most) into a ".part" file that
// replaces the target only when it holds a PNG or baseline JPEG picture.
// One job at a time on a worker thread; the interface polls it.
#pragma once

// 0 downloaded, 1 not at the source (404), 2 failed, 3 no download tool.
typedef int (*LauncherCoverFetchFn)(void* user, const char* url, const char* out_path);

int launcher_cover_fetch_offered(const char* url_template, int withhold);
int launcher_cover_template_ok(const char* url_template);
int launcher_cover_serial(const char* text, char out[16]);
int launcher_cover_url(const char* url_template, const char* serial, char* out, int capacity);
int launcher_cover_tool_available(void);
int launcher_cover_fetch_curl(void* user, const char* url, const char* out_path);
int launcher_cover_check_file(const char* path, unsigned* width, unsigned* height);
// Result codes 2..9 (texts: launcher_cover_state_text).
int launcher_cover_fetch_sync(const char* url_template, const char* const* serials, int count,
                              const char* target_path, LauncherCoverFetchFn fetch, void* user, char serial_out[16]);
int launcher_cover_job_start(const char* url_template, const char* const* serials, int count,
                             const char* target_path, LauncherCoverFetchFn fetch, void* user);
// 0 idle, 1 running, else the finished job's code.
int launcher_cover_job_poll(char serial_out[16]);
int launcher_cover_job_take_finished(void);
const char* launcher_cover_state_text(int code);
// Waits for the worker (end of process and tests; the interface never waits).
void launcher_cover_job_join(void);
// For tests: the download tool (null: /usr/bin/curl).
void launcher_cover_set_tool(const char* path);
