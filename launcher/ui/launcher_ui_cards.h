// The memory card manager: a modal window over two card drafts that a host
// card service owns. The manager never reads card data itself; it sends one
// request per action through the service's table and rebuilds its views of
// both cards from the service's snapshots after every successful request.
// No host of this build supplies a table, so the SAVES panel never offers
// the window; tests drive it against a service of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct ImVec2;

extern "C" {

enum KelvaneCardOp : uint32_t {
  KELVANE_CARD_OP_OPEN = 0,
  KELVANE_CARD_OP_DISCARD = 1,
  KELVANE_CARD_OP_COPY_SAVE = 2,
  KELVANE_CARD_OP_DELETE_SAVE = 3,
  KELVANE_CARD_OP_IMPORT_SAVE = 4,
  KELVANE_CARD_OP_EXPORT_SAVE = 5,
  KELVANE_CARD_OP_SAVE = 6,
  KELVANE_CARD_OP_SAVE_AS = 7,
  KELVANE_CARD_OP_SET_PRIMARY_BACKUP = 8,
  KELVANE_CARD_OP_SET_SECONDARY_BACKUP = 9,
};

struct KelvaneLauncherCCardSave {
  const char* file_name;
  const char* title;
  const char* region;
  const char* game_id;
  const char* raw_title;
  uint64_t size_bytes;
  uint32_t blocks;
  uint32_t icon_frames;  // 0 to 3; a larger value is read as 3
  uint32_t icon[3][256];
};

struct KelvaneLauncherCCardSnapshot {
  const char* path;
  const char* unavailable;
  const char* message;
  int32_t loaded;
  int32_t format_valid;
  int32_t structure_valid;
  int32_t writable;
  int32_t dirty;
  int32_t free_blocks;
  uint16_t used_mask;  // bit k: block k + 1 in use
  uint64_t revision;
  uint64_t save_count;
  const KelvaneLauncherCCardSave* saves;
};

struct KelvaneLauncherCCardRequest {
  uint32_t op;
  int32_t slot;
  int32_t target;
  uint32_t confirmed;
  uint64_t index;
  uint64_t revision;
  const char* path;
};

struct KelvaneLauncherCCardService {
  uint32_t version;  // only 1 is used
  void* (*create)(void);
  void (*destroy)(void* handle);
  const KelvaneLauncherCCardSnapshot* (*card)(void* handle, int slot);
  int (*execute)(void* handle, const KelvaneLauncherCCardRequest* request, char* error, size_t error_size);
  const char* (*backup_folder)(void* handle, int which);
};

}  // extern "C"

namespace cardview {

struct Save {
  std::string file_name, title, region, game_id, raw_title;
  uint64_t size_bytes = 0;
  size_t blocks = 0;
  std::vector<std::vector<uint32_t>> icon;  // 0 to 3 frames of 256 pixels
};

struct Card {
  std::vector<Save> saves;
  std::vector<std::string> messages;
  bool used[15] = {};
  int free_blocks = 0;
  bool format_valid = false;
  bool structure_valid = false;
};

struct View {
  View() = default;
  View(const View&) = default;
  View& operator=(const View&) = default;
  std::filesystem::path path;
  bool read_only = false;
  Card card;
  std::string unavailable;
  int selected = -1;
  uint64_t revision = 0;
  bool loaded = false;
  bool dirty = false;
  bool writable = false;
};

struct Drag {
  int32_t slot;
  uint64_t index;
  uint64_t revision;
};

std::string utf8_bytes(const std::filesystem::path& path);
// Replaces the view's contents with the snapshot's (null: unchanged).
void rebuild(View& view, const KelvaneLauncherCCardSnapshot* snapshot);

}  // namespace cardview

namespace cardpicker {

enum class Kind : uint32_t { open_card = 0, save_card_as = 1, export_save = 2, import_save = 3 };

struct Request {
  Kind kind = Kind::open_card;
  std::filesystem::path start;
};

}  // namespace cardpicker

namespace card_manager_ui {

using PickDone = std::function<void(const std::filesystem::path&)>;

struct Picker {
  bool pending = false;
  cardpicker::Kind kind = cardpicker::Kind::open_card;
  std::filesystem::path start;
  PickDone callback;
};

struct SavePrompt {
  bool requested = false, shown = false;
  int slot = 0;
  uint64_t revision = 0;
  std::filesystem::path target;
};

struct DeletePrompt {
  bool requested = false, shown = false;
  int slot = 0;
  uint64_t index = 0, revision = 0;
  std::string file_name, title;
};

enum GuardKind { guard_none = 0, guard_open = 1, guard_refresh = 2, guard_close = 3, guard_quit = 4 };

struct Guard {
  int kind = guard_none;
  int slot = 0;
  std::filesystem::path path;
  std::function<void()> then;
  bool shown = false;
};

// The manager's one instance, open to the tests that drive it.
struct State {
  bool open = false;
  const KelvaneLauncherCCardService* api = nullptr;
  void* service = nullptr;
  cardview::View cards[2];
  std::string notice;
  bool details = false;
  int details_slot = 0;
  SavePrompt save_prompt;
  DeletePrompt delete_prompt;
  Guard guard;
  Picker picker;
  bool exit_ready = false;
};
State& state();

// The host's table (null: none; a version other than 1 counts as none)
// and whether the launcher runs from inside the game.
void set_host(const KelvaneLauncherCCardService* table, bool in_game);
const KelvaneLauncherCCardService* host_table();
bool host_in_game();

// Opens the window over both of the model's card paths.
void open_manager(const LauncherModel* model);
void draw(LauncherModel* model);
// One card's pane of the given size.
void pane(LauncherModel* model, int slot, ImVec2 size);
// Hands a pending selection to the launcher's file pick; its answer goes
// to the request's callback and an error thrown there becomes the notice.
void carry_out_pick(LauncherModel* model);

// All ones: the card's current revision.
inline constexpr uint64_t kCurrentRevision = ~uint64_t{0};
void command(uint32_t op, int slot, uint64_t index, int target, const std::filesystem::path& path, bool confirmed,
             uint64_t revision);
bool save_now(int slot, const std::filesystem::path& target);
void copy_entry(const cardview::Drag& drag, int target);
void copy_selected(int slot);
void continue_guard();
// The unsaved-changes modal's "Discard Changes": drops the guarded card's
// draft and carries on.
void discard_guarded();
void guard_action(int kind, int slot, const std::filesystem::path& path, std::function<void()> then);
void shutdown();

// Queues one selection; throws "A file selection is already pending".
void pick(cardpicker::Kind kind, const std::filesystem::path& start, PickDone callback);
void request_open(int slot);
void request_save(int slot);
void request_import(int slot);
void request_export(int slot);
// The export's suggested file: the card's folder and "<save>.mcs".
std::filesystem::path export_suggestion(const cardview::View& view, int index);
// The delete and save confirmations' buttons.
void confirm_delete();
void confirm_save();

std::string fit(const std::string& text, float width);
// The same cut with a measure of its own (tests pass a fixed width).
std::string fit_by(const std::string& text, float width, const std::function<float(const std::string&)>& measure);

}  // namespace card_manager_ui
