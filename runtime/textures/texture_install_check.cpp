// The installer check of a texture pack: before a folder the user picked
// becomes the game's pack, find the pack folder (the folder itself or the
// one pack below it meant for the game), open it as a DuckStation-layout
// pack and decode every replacement image once, so that a broken or
// foreign pack is refused with a reason instead of failing during play.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/toml_text.h"
#include "textures/duck_texture_key.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"
#include "textures/texture_image_decode.h"

namespace fs = std::filesystem;

namespace {

// The walk in find_pack counts files as well as folders against this number, so a large folder
// picked by mistake ends early with a message.
constexpr int kScanEntries = 4096;
// Depth 0 is a direct child of the chosen folder, so with 3 the folders from one to four levels
// below it are examined and deeper ones are not.
constexpr int kScanDepth = 3;
// Serves two limits in check_images: the size of one image file on disk, and the RGBA budget
// handed to the decoder.
constexpr uint64_t kImageBytesMax = 67108864;
constexpr uint64_t kPackBytesMax = 4294967296ull;
constexpr uint64_t kImagesMax = 65536;
constexpr uintmax_t kTomlBytesMax = 1u << 20;

// Carries a refusal from any depth of the check up to gpu_hd_textures_validate_install, which
// turns its text into the "Not installed - " status.
struct CheckError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ASCII letters and digits, upper-cased: "abcd_123.45" and "ABCD-12345"
// are the same game.
std::string normalized(const std::string& text) {
  std::string out;
  // The bytes are taken as unsigned char because isalnum and toupper are undefined for negative
  // values, which UTF-8 bytes above 127 can be where char is signed.
  for (unsigned char c : text)
    if (std::isalnum(c)) out += char(std::toupper(c));
  return out;
}

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A folder with "replacements" meant for the game: by its texture-pack.toml
// when it has one (whose faults end the whole check), else by its name.
bool candidate(const fs::path& d, const std::string& game) {
  std::error_code ec;
  if (!fs::is_directory(d / "replacements", ec)) return false;
  const fs::path toml_file = d / "texture-pack.toml";
  if (fs::is_regular_file(toml_file, ec)) {
    // A size query that fails returns the largest uintmax_t, so such a file is refused here too
    // and never reaches the parser.
    if (fs::file_size(toml_file, ec) > kTomlBytesMax) throw CheckError("texture-pack.toml exceeds 1 MiB.");
    const toml::value doc = TavrunV4::parse_toml_text(TavrunV4::read_text_file(toml_file, TavrunV4::kConfigFileLimits), utf8(toml_file));
    const toml::array& ids = toml::find<toml::array>(doc, "game_ids");
    const std::string want = normalized(game);
    for (const toml::value& id : ids)
      if (normalized(toml::get<std::string>(id)) == want) return true;
    // A texture-pack.toml that does not list the game settles the matter: the folder's name is not
    // tried afterwards, even if it matches.
    return false;
  }
  return normalized(utf8(d.filename())) == normalized(game);
}

// The chosen folder wins at once when it is a candidate itself. Otherwise the whole tree within
// the limits is walked, since exactly one match must be found and a second one can turn up
// anywhere.
fs::path find_pack(const fs::path& folder, const std::string& game) {
  if (candidate(folder, game)) return folder;
  std::vector<fs::path> found;
  int visited = 0;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none), end;
  for (; it != end; ++it) {
    if (++visited > kScanEntries) throw CheckError("Folder scan limit reached; select the pack folder itself.");
    const fs::directory_entry& e = *it;
    const fs::file_status st = e.symlink_status();
    // symlink_status does not follow links, so a linked folder is passed over and cannot lead the
    // search out of the chosen tree.
    if (fs::is_symlink(st) || !fs::is_directory(st)) continue;
    const std::string name = utf8(e.path().filename());
    // These folders are neither tested nor entered. Skipping "replacements" and "dumps" also keeps
    // their contents from using up the entry limit.
    if (it.depth() > kScanDepth || name == "replacements" || name == "dumps") {
      it.disable_recursion_pending();
      continue;
    }
    // The walk still goes down into a match, so a second matching pack nested inside it makes the
    // choice ambiguous as well.
    if (candidate(e.path(), game)) found.push_back(e.path());
  }
  if (found.empty())
    throw CheckError("Incompatible or unidentified pack: no target for " + game +
                     ". Select a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.");
  if (found.size() > 1) throw CheckError("Several compatible packs found; select the desired pack folder.");
  return found[0];
}

bool image_name(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Decodes every replacement image once; the number of images.
uint64_t check_images(const fs::path& dir) {
  uint64_t images = 0, total = 0;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none), end; it != end; ++it) {
    const fs::file_status st = it->symlink_status();
    // Tested before the filter below, so a link of any kind ends the check, even one whose name is
    // not an image's.
    if (fs::is_symlink(st)) throw CheckError("Linked replacement files are not supported.");
    if (!fs::is_regular_file(st) || !image_name(it->path())) continue;
    const std::string name = utf8(it->path().filename());
    DuckTextureKey key{};
    if (!duck_texture_parse_name(name.c_str(), &key)) throw CheckError("Invalid replacement filename: " + name);
    const uintmax_t size = fs::file_size(it->path());
    total += size;
    // The count goes up only when the size tests before it pass, and 65536 images are accepted
    // while the next one throws. Passing here also bounds the buffer below to 64 MiB.
    if (size == 0 || size > kImageBytesMax || total > kPackBytesMax || ++images > kImagesMax)
      throw CheckError("Replacement image exceeds installer limits.");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::ifstream f(it->path(), std::ios::binary);
    DecodedTextureImage decoded;
    std::string error;
    if (!f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)) ||
        !texture_image_decode(bytes.data(), bytes.size(), kImageBytesMax, decoded, error))
      throw CheckError("Invalid image " + name + ": " + error);
    const uint32_t w = uint32_t(decoded.width), h = decoded.height;
    // Both sides must be whole multiples of the key's size, by the same factor. For a 64x32 key,
    // 256x128 gives 4 and 4 and passes; 256x64 gives 4 and 2 and is refused.
    if (w % key.apply_width != 0 || h % key.apply_height != 0 || w / key.apply_width != h / key.apply_height)
      throw CheckError("Replacement image has an incompatible scale: " + name);
  }
  return images;
}

// Returns 1 with the path written, or 0 with a plain status when the folder is missing or holds no
// images. Every other refusal is thrown.
int check(const char* folder, const std::string& game, char* out_path, size_t out_path_size, std::string& status) {
  fs::path dir = fs::u8path(folder);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    status = "No texture pack installed - selected folder is missing.";
    return 0;
  }
  // Picking the "replacements" folder itself counts as picking the pack around it.
  if (dir.filename() == "replacements") dir = dir.parent_path();
  const fs::path pack_dir = find_pack(dir, game);
  DuckTexturePack* pack = nullptr;
  char error[1024] = {};
  if (!duck_texture_pack_create(utf8(pack_dir).c_str(), &pack, error, sizeof error)) throw CheckError(error);
  // Destroys the pack on every way out, including the throws below. It is set up only after the
  // create call has succeeded.
  struct Closer {
    DuckTexturePack* p;
    ~Closer() { duck_texture_pack_destroy(p); }
  } closer{pack};
  DuckTexturePackInfo info;
  duck_texture_pack_get_info(pack, &info);
  const std::string diagnostic = info.diagnostic ? info.diagnostic : "";
  if (info.ambiguous || !diagnostic.empty())
    throw CheckError(diagnostic.empty() ? "Ambiguous replacement names." : diagnostic);
  const uint64_t images = check_images(pack_dir / "replacements");
  if (images == 0) {
    status = "No texture pack installed";
    return 0;
  }
  // The files counted on disk must match the number the opened pack reports, so that no image is
  // decoded here yet left out of the pack's own index.
  if (images != info.replacements) throw CheckError("Incomplete or aliased pack: replacement/image counts differ.");
  const std::string path = utf8(fs::absolute(pack_dir));
  // The extra byte is for the terminator. Testing before the write means a path is handed over
  // whole or not at all.
  if (!out_path || out_path_size < path.size() + 1) throw CheckError("Selected path is too long.");
  std::snprintf(out_path, out_path_size, "%s", path.c_str());
  status = "Installed - " + std::to_string(images) + " validated images; target " + game +
           ". Asset coverage depends on the pack.";
  return 1;
}

}  // namespace

int gpu_hd_textures_validate_install(const char* folder, const char* game_id, char* out_path, size_t out_path_size,
                                     char* status, size_t status_size) {
  // Emptied first, so that the caller finds no stale path after any result other than success.
  if (out_path && out_path_size) out_path[0] = 0;
  const std::string game = game_id ? game_id : "";
  std::string text;
  int result = 0;
  if (!folder || !*folder) {
    text = "No texture pack installed";
  } else {
    try {
      result = check(folder, game, out_path, out_path_size, text);
    } catch (const std::exception& e) {
      // check writes the path before it builds the status text, and building that text can still
      // throw, so the path is taken back here.
      if (out_path && out_path_size) out_path[0] = 0;
      text = std::string("Not installed - ") + e.what();
      result = 0;
    }
  }
  if (status && status_size) std::snprintf(status, status_size, "%s", text.c_str());
  return result;
}
