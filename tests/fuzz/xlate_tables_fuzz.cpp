// The translation table reader: any file in the translations folder loads
// without a crash, and every diagnostics reply over what it loaded is
// valid JSON (label texts are escaped, lists are closed).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "translation/text_xlate.h"

namespace {

std::filesystem::path s_base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string templ = (std::filesystem::temp_directory_path() / "xlate-fuzz-XXXXXX").string();
  if (!mkdtemp(templ.data())) std::abort();
  s_base = templ;
  std::filesystem::create_directories(s_base / "translations");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(s_base, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(s_base / "translations" / "input.toml", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  text_xlate_reset_for_tests();
  // The load's report line, once per input, would drown the driver's own.
  std::fflush(stderr);
  const int saved = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd >= 0) dup2(null_fd, 2);
  text_xlate_init(s_base.string().c_str(), "en");
  std::fflush(stderr);
  if (saved >= 0) dup2(saved, 2), close(saved);
  if (null_fd >= 0) close(null_fd);
  static std::vector<char> buf(1 << 16);
  for (const char* sub : {"stats", "glyph", "vpatch", "todo"}) {
    const int n = text_xlate_debug_json(sub, buf.data(), static_cast<int>(buf.size()));
    if (n < 0 || n >= static_cast<int>(buf.size())) std::abort();
    if (nlohmann::json::parse(buf.data(), buf.data() + n, nullptr, false).is_discarded()) std::abort();
  }
  return 0;
}
