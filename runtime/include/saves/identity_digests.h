// Identity digests of a run: the SHA-256 of a file, of the running
// executable, of the input-route file and of the PSX_ configuration of the
// environment, each as 64 lower-case hexadecimal digits and a NUL (out
// holds at least 65 bytes). A saved run records them so that a later run
// can tell whether it starts from the same program, inputs and switches.
// Any thread; none of them logs.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 with the file's digest in out; 0 for a null out, a null or empty path
// or a file that cannot be opened or read (out then holds "").
int source_stateio_file_sha256(const char* path, char* out);
// The running executable's digest (computed once per process); 1 written.
int source_stateio_exe_sha256(char* out);
// The digest of the file PSX_INPUT_ROUTE_FILE names; 0 when the variable is
// unset or empty or the file cannot be read. The first success is kept for
// the rest of the process.
int source_stateio_route_sha256(char* out);
// The digest of the PSX_ variables: every "NAME=value" entry whose name
// begins with PSX_ (apart from the per-run names of the input route, the
// replay's save-and-resume requests and PSX_LOAD_SLOT), sorted bytewise,
// each followed by a line feed. 0 for a null out or more than 512 entries.
int source_stateio_config_digest_hex(char* out);
// 1 when the configuration digest now equals expected exactly, else 0.
int source_stateio_config_digest_accepts(const char* expected);

#ifdef __cplusplus
}
#endif
