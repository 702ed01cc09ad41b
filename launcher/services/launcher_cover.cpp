// The cover download and its picture check.
#include "launcher/services/launcher_cover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_ng_capi.h"
#include "platform/process.h"

namespace {

// Downloads a cover picture for a disc by trying its serials one after another against a URL
// template. Each serial is normalised and put into the template, fetched into a ".part" file next
// to the target, checked as a PNG or JPEG of sensible size, and only then renamed into place.
// fetch_loop does this work for both the blocking call and the single background job. The job's
// fields are shared under g_cover_lock: start fills them and launches the thread, the worker posts
// its result, and poll and take_finished read it. The result codes from 1 up are the ones
// launcher_cover_state_text puts into words.
constexpr long kMinBytes = 1024, kMaxBytes = 8388608;

// The inputs are written by start under the lock and then read by the worker without it. That
// holds only because start refuses to touch them while state is 1.
struct LauncherCoverJob {
  char url_template[400];
  char serials[4][16];
  int serial_count;
  std::string target_path;
  LauncherCoverFetchFn fetch;
  void* user;
  char result_serial[16];
  int result;
  int state;  // 0 idle, 1 running, 2 finished
  // Separate from state so that the end of a job can be reported once while its result stays
  // readable.
  int finished;
};
LauncherCoverJob g_cover_job{};
std::mutex g_cover_lock;
// Must be joined or moved out before a new thread is assigned, because assigning over a joinable
// std::thread ends the program.
std::thread g_cover_thread;
std::string s_tool;

bool url_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '/' || c == '_';
}

// A template's own characters: host and path in lower case (an upper-case
// host is refused); the serial brings the upper-case letters.
bool template_char(char c) { return url_char(c) && !std::isupper(static_cast<unsigned char>(c)); }

std::string tool_path() { return s_tool.empty() ? "/usr/bin/curl" : s_tool; }

bool regular_file(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// -1 for anything that is not a regular file, which falls below kMinBytes in the caller.
long file_size(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : -1;
}

unsigned be16(const unsigned char* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
unsigned be32(const unsigned char* p) {
  return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 | static_cast<unsigned>(p[2]) << 8 | p[3];
}

// Walks the JPEG segments to the frame header without decoding the picture.
bool jpeg_size(const std::vector<unsigned char>& d, unsigned* w, unsigned* h) {
  // Steps over the opening FF D8, which the caller has checked.
  size_t pos = 2;
  for (int markers = 0; markers < 4096; ++markers) {
    if (pos + 1 >= d.size() || d[pos] != 0xFF) return false;
    const unsigned char m = d[pos + 1];
    // A marker may be preceded by any number of FF fill bytes; move up by one and look again.
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    // These markers stand alone, with no length field to skip by.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      pos += 2;
      continue;
    }
    // Image data or the end of the picture before a frame header means there is no size to read.
    if (m == 0x00 || m == 0xD8 || m == 0xD9 || m == 0xDA) return false;
    if (pos + 4 > d.size()) return false;
    const unsigned len = be16(&d[pos + 2]);
    // The length counts its own two bytes but not the marker, so less than 2 is malformed and the
    // next marker is at pos + 2 + len.
    if (len < 2 || pos + 2 + len > d.size()) return false;
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      if (len < 8) return false;
      const unsigned comps = d[pos + 9];
      // The header is 8 bytes plus 3 for each component: a colour picture with 3 has len 17.
      if (comps < 1 || comps > 4 || len != 8 + 3 * comps) return false;
      *h = be16(&d[pos + 5]);
      *w = be16(&d[pos + 7]);
      return true;
    }
    // The remaining frame types (lossless, differential, arithmetic) are refused. C4, C8 and CC
    // lie in the same range but are not frames, so they are skipped like other segments.
    if (m == 0xC3 || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF)) return false;
    pos += 2 + len;
  }
  return false;
}

int fetch_loop(const char* url_template, const char (*serials)[16], int count, const std::string& target,
               LauncherCoverFetchFn fetch, void* user, char serial_out[16]) {
  // In the target's own folder, so the rename stays on one file system and the target never shows
  // a half-written download.
  const std::string part = target + ".part";
  bool attempted = false, non_picture = false, other_failure = false;
  std::vector<std::string> seen;
  for (int i = 0; i < count; ++i) {
    char normal[16];
    if (!launcher_cover_serial(serials[i], normal)) continue;
    bool dup = false;
    // Compared after normalising, so "slus_012.34" and "SLUS-01234" are fetched once.
    for (const std::string& s : seen) dup = dup || s == normal;
    seen.push_back(normal);
    if (dup) continue;
    char url[448];
    if (!launcher_cover_url(url_template, normal, url, sizeof url)) continue;
    attempted = true;
    ::unlink(part.c_str());
    // A fetch function gives 0 for a file delivered, 1 for not found, 2 for a failure and 3 when
    // there is no tool to fetch with.
    const int r = fetch(user, url, part.c_str());
    if (r == 0) {
      if (launcher_cover_check_file(part.c_str(), nullptr, nullptr)) {
        // If the rename is refused, the old target is removed and the rename tried once more;
        // after a second refusal the part file goes too.
        if (std::rename(part.c_str(), target.c_str()) != 0) {
          ::unlink(target.c_str());
          if (std::rename(part.c_str(), target.c_str()) != 0) {
            ::unlink(part.c_str());
            return 8;
          }
        }
        if (serial_out) std::memcpy(serial_out, normal, 16);
        return 2;
      }
      ::unlink(part.c_str());
      if (i == count - 1) return 5;
      non_picture = true;
    } else if (r == 3) {
      ::unlink(part.c_str());
      // Without a tool the other serials cannot succeed either, so the loop ends here. What an
      // earlier serial ran into is still reported first.
      return non_picture ? 5 : other_failure ? 4 : 7;
    } else {
      if (r == 2) other_failure = true;
      ::unlink(part.c_str());
    }
  }
  if (!attempted) return 6;
  // The most telling outcome wins: a wrong file, then a failure, then plain absence. One serial
  // not found and another timed out gives 4, as the cover may still exist.
  return non_picture ? 5 : other_failure ? 4 : 3;
}

}  // namespace

// Null or empty goes back to the default curl path.
void launcher_cover_set_tool(const char* path) { s_tool = path ? path : ""; }

int launcher_cover_serial(const char* text, char out[16]) {
  if (!text || !out) return 0;
  char letters[4];
  // Stops at the first non-letter, so a text shorter than four characters is not read past its
  // NUL.
  for (int i = 0; i < 4; ++i) {
    if (!std::isalpha(static_cast<unsigned char>(text[i]))) return 0;
    letters[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  const char* p = text + 4;
  if (*p == '-' || *p == '_') ++p;
  char digits[5];
  int n = 0;
  bool point = false;
  while (n < 5) {
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      digits[n++] = *p++;
    } else if (*p == '.' && n == 3 && !point) {
      point = true, ++p;
    } else {
      return 0;
    }
  }
  // Anything after the fifth digit refuses the whole text.
  if (*p) return 0;
  std::snprintf(out, 16, "%.4s-%.5s", letters, digits);
  return 1;
}

int launcher_cover_template_ok(const char* t) {
  if (!t || std::strncmp(t, "https://", 8) != 0 || std::strlen(t) >= 400) return 0;
  const char* p = t + 8;
  // The host must begin with a lower-case letter or a digit, so the token cannot open it.
  if (!std::isalnum(static_cast<unsigned char>(*p)) || !template_char(*p)) return 0;
  bool token = false;
  while (*p) {
    // Tested before the character check, which would refuse the braces. A template without the
    // token is not accepted, since every disc would get the same address.
    if (std::strncmp(p, "{serial}", 8) == 0) {
      token = true, p += 8;
      continue;
    }
    if (!template_char(*p)) return 0;
    ++p;
  }
  return token ? 1 : 0;
}

int launcher_cover_fetch_offered(const char* t, int withhold) { return !withhold && launcher_cover_template_ok(t); }

int launcher_cover_url(const char* t, const char* serial, char* out, int capacity) {
  if (!out || capacity < 1) return 0;
  out[0] = 0;
  char normal[16];
  // The template is checked again here, so callers need not have done it. The serial may come in
  // any accepted spelling.
  if (!launcher_cover_template_ok(t) || !launcher_cover_serial(serial, normal)) return 0;
  int n = 0;
  for (const char* p = t; *p;) {
    if (std::strncmp(p, "{serial}", 8) == 0) {
      const int len = static_cast<int>(std::strlen(normal));
      // >= keeps a byte for the NUL. When the result does not fit, out is left empty and not cut,
      // because a shortened URL would name something else.
      if (n + len >= capacity) return out[0] = 0, 0;
      std::memcpy(out + n, normal, static_cast<size_t>(len));
      n += len, p += 8;
    } else {
      if (n + 1 >= capacity) return out[0] = 0, 0;
      out[n++] = *p++;
    }
  }
  out[n] = 0;
  return 1;
}

int launcher_cover_tool_available(void) { return regular_file(tool_path()) ? 1 : 0; }

int launcher_cover_fetch_curl(void*, const char* url, const char* out_path) {
  if (!launcher_cover_tool_available()) return 3;
  if (!url || std::strncmp(url, "https://", 8) != 0 || !url[8] || std::strlen(url) > 447) return 2;
  // Checks the finished URL as well, because this function can be called without
  // launcher_cover_url.
  for (const char* p = url + 8; *p; ++p)
    if (!url_char(*p)) return 2;
  // The longest target of 1024 characters plus ".part" is 1029, within this bound.
  if (!out_path || !*out_path || std::strlen(out_path) >= 1040) return 2;
  ::unlink(out_path);
  // An argument vector, never a shell; HTTPS only, also on redirects; the
  // certificate checks stay on.
  const std::vector<std::string> argv = {tool_path(),     "-s",      "-S",          "-L",
                                         "--max-time",    "20",      "--max-filesize", "8388608",
                                         "--proto",       "=https",  "--proto-redir", "=https",
                                         "-o",            out_path,  "-w",          "%{http_code}",
                                         url};
  PlatSpawnOptions o;
  o.capture_stdout = 1, o.capture_stderr = 1;
  PlatProcessResult r;
  // curl gives up by itself after 20 seconds; the 30 here catch a process that hangs regardless.
  if (!plat_process_run(argv, &o, 30000, &r, nullptr) || r.timed_out) {
    ::unlink(out_path);
    return 2;
  }
  const std::string code = r.out;
  // stdout carries the status code from -w. Exactly three digits are wanted: "200" passes, "2000"
  // does not.
  if (code.size() < 3 || (code.size() > 3 && std::isdigit(static_cast<unsigned char>(code[3])))) {
    ::unlink(out_path);
    return 2;
  }
  int status = 0;
  if (std::isdigit(static_cast<unsigned char>(code[0])) && std::isdigit(static_cast<unsigned char>(code[1])) &&
      std::isdigit(static_cast<unsigned char>(code[2])))
    status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // Both are needed: curl without -f exits with 0 on an error page, and a transfer can break off
  // after a 200.
  if (r.exit_code == 0 && status == 200) return 0;
  ::unlink(out_path);
  // Only a clean 404 means the source has no such cover; everything else counts as a failure.
  return r.exit_code == 0 && status == 404 ? 1 : 2;
}

int launcher_cover_check_file(const char* path, unsigned* width, unsigned* height) {
  // Zeroed first and filled only on success, so a refused file leaves no size behind.
  if (width) *width = 0;
  if (height) *height = 0;
  const long size = path ? file_size(path) : -1;
  // The lower bound also guarantees that the fixed offsets read below, up to byte 23, lie inside
  // the buffer.
  if (size < kMinBytes || size > kMaxBytes) return 0;
  std::vector<unsigned char> d(static_cast<size_t>(size));
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  const size_t got = std::fread(d.data(), 1, d.size(), f);
  std::fclose(f);
  if (got != d.size()) return 0;
  unsigned w = 0, h = 0;
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(d.data(), kPng, 8) == 0) {
    // PNG requires IHDR as the first chunk, with 13 bytes of data; width and height are its first
    // two fields, at offsets 16 and 20.
    if (be32(&d[8]) != 13 || std::memcmp(&d[12], "IHDR", 4) != 0) return 0;
    w = be32(&d[16]), h = be32(&d[20]);
  } else if (d[0] == 0xFF && d[1] == 0xD8) {
    if (!jpeg_size(d, &w, &h)) return 0;
  } else {
    return 0;
  }
  if (w < 64 || w > 4096 || h < 64 || h > 4096) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int launcher_cover_fetch_sync(const char* t, const char* const* serials, int count, const char* target,
                              LauncherCoverFetchFn fetch, void* user, char serial_out[16]) {
  if (serial_out) serial_out[0] = 0;
  // The checks run in the same order as in the worker, so both ways give the same code: 8 for the
  // target, 9 for the template, 6 for no serials.
  if (!target || !*target || std::strlen(target) > 1024) return 8;
  if (!launcher_cover_template_ok(t)) return 9;
  if (!serials || count <= 0) return 6;
  char list[64][16] = {};
  const int n = count < 64 ? count : 64;
  // A null entry becomes an empty text, which fetch_loop skips as no serial.
  for (int i = 0; i < n; ++i) kelvane_copy_text(list[i], 16, serials[i] ? serials[i] : "");
  return fetch_loop(t, list, n, target, fetch ? fetch : launcher_cover_fetch_curl, user, serial_out);
}

int launcher_cover_job_start(const char* t, const char* const* serials, int count, const char* target,
                             LauncherCoverFetchFn fetch, void* user) {
  if (!target || !*target || std::strlen(target) > 1024) return 0;
  std::unique_lock<std::mutex> hold(g_cover_lock);
  if (g_cover_job.state == 1) return 0;
  // Joining with the lock held cannot deadlock: state is not 1, so an earlier worker has already
  // posted its result and needs the lock no more.
  if (g_cover_thread.joinable()) g_cover_thread.join();
  LauncherCoverJob& j = g_cover_job;
  j.serial_count = 0;
  // Keeps the first four distinct valid serials as copies, so the caller's array may go away. user
  // is kept as a bare pointer and must stay valid until the job ends, as fetch uses it on the
  // worker thread.
  for (int i = 0; serials && i < count && j.serial_count < 4; ++i) {
    char normal[16];
    if (!serials[i] || !launcher_cover_serial(serials[i], normal)) continue;
    bool dup = false;
    for (int k = 0; k < j.serial_count; ++k) dup = dup || std::strcmp(j.serials[k], normal) == 0;
    if (!dup) std::memcpy(j.serials[j.serial_count++], normal, 16);
  }
  if (t && std::strlen(t) < sizeof j.url_template)
    std::memcpy(j.url_template, t, std::strlen(t) + 1);
  else
    j.url_template[0] = 0;
  j.target_path = target;
  j.result_serial[0] = 0;
  j.fetch = fetch ? fetch : launcher_cover_fetch_curl;
  j.finished = 0;
  j.user = user;
  j.result = 4;
  // Set before the thread exists. The worker cannot post its result until this function lets go of
  // the lock, so state 2 is not overwritten here.
  j.state = 1;
  try {
    g_cover_thread = std::thread([] {
      LauncherCoverJob& job = g_cover_job;
      char serial[16] = {};
      int code;
      if (job.target_path.empty() || job.target_path.size() > 1024)
        code = 8;
      else if (!launcher_cover_template_ok(job.url_template))
        code = 9;
      else if (job.serial_count == 0)
        code = 6;
      else
        code = fetch_loop(job.url_template, job.serials, job.serial_count, job.target_path, job.fetch, job.user,
                          serial);
      // The lock is taken only now, after the download, so polling does not wait on the network.
      std::lock_guard<std::mutex> done(g_cover_lock);
      // Without success only the NUL of "" is copied, which empties the serial.
      std::memcpy(job.result_serial, code == 2 ? serial : "", code == 2 ? 16 : 1);
      job.result = code;
      job.state = 2;
      job.finished = 1;
    });
  } catch (...) {
    // The thread could not be started; back to idle, so that a later start is possible.
    j.state = 0;
    return 0;
  }
  return 1;
}

// 0 when idle, 1 while running, then the result code. The result can be polled repeatedly until
// the next start.
int launcher_cover_job_poll(char serial_out[16]) {
  if (serial_out) serial_out[0] = 0;
  std::lock_guard<std::mutex> hold(g_cover_lock);
  if (g_cover_job.state == 1) return 1;
  if (g_cover_job.state == 2) {
    if (serial_out) std::memcpy(serial_out, g_cover_job.result_serial, 16);
    return g_cover_job.result;
  }
  return 0;
}

// Gives 1 once for each finished job and clears the flag, so the caller can react a single time.
int launcher_cover_job_take_finished(void) {
  std::lock_guard<std::mutex> hold(g_cover_lock);
  const int f = g_cover_job.finished;
  g_cover_job.finished = 0;
  return f;
}

void launcher_cover_job_join(void) {
  std::thread t;
  {
    std::lock_guard<std::mutex> hold(g_cover_lock);
    // Moved out under the lock but joined outside it: the worker needs the lock to finish, so
    // waiting with it held would deadlock.
    t = std::move(g_cover_thread);
  }
  if (t.joinable()) t.join();
}

// Takes the value from launcher_cover_job_poll as it is; 0 and unknown codes give an empty text.
const char* launcher_cover_state_text(int code) {
  switch (code) {
    case 1: return "Fetching the cover...";
    case 2: return "Cover saved.";
    case 3: return "No cover for this disc at the source.";
    case 4: return "The cover could not be fetched (no network?).";
    case 5: return "The file that came back is not a picture.";
    case 6: return "This disc has no serial to look up.";
    case 7: return "This system has no curl to fetch the cover with.";
    case 8: return "The cover could not be saved in the game folder.";
    case 9: return "This game does not name a place to fetch covers from.";
    default: return "";
  }
}
