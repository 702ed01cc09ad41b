// The mod runtime's session: start-up over the mods folder beside the
// program, and the commit at launch that turns the player's selections into
// the installed plan. A commit measures the disc, runs media preparation,
// resolves, checks the plan against the stock disc (overlay stock ranges
// and every disc write's guard, so a plan whose disc writes cannot apply is
// refused whole at launch rather than dropped half-way mid-game), builds or
// reuses the derived disc, saves the selections and installs the plan with
// the per-sector indexes the disc patching reads.
#include <system_error>

#include "base/launch_timing.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "base/file_hash.h"
#include "base/sha256.h"
#include "mod_provider_internal.h"
#include "mod_runtime_internal.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// Only the pointer is kept, so the host object must stay alive as long as the runtime can call it.
const ModRuntimeHost* s_host = nullptr;
// Kept per thread, so a launcher job reports to its own callback while a commit on another thread
// runs without one. It points at the caller's function object and is set only for the length of
// mod_runtime_prepare_for_launcher.
thread_local const std::function<bool(float, const std::string&)>* t_progress = nullptr;
// Why the last start-up failed; empty when it succeeded or never ran.
std::string s_init_failure;

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// Without a callback the work simply goes on. A callback that returns false cancels, and the
// caller must then leave without installing anything.
bool preparation_continues(float progress, const char* message, std::string* error) {
  if (!t_progress || !*t_progress) return true;
  if ((*t_progress)(progress, message)) return true;
  if (error) *error = "Preparation canceled.";
  return false;
}

// Works byte by byte: "AB 01.2" becomes "AB_01_2", and a two-byte UTF-8 character becomes two
// underscores. An empty id gives "game", so the folder name is never empty.
std::string texture_folder_name(const std::string& game_id) {
  std::string name = game_id;
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      c = '_';
  return name.empty() ? "game" : name;
}

// The built-in HD texture feature gets a pack folder per game below the
// mods root, with its "replacements" and "dumps" folders.
void texture_pack_defaults(RuntimeMods& m) {
  const std::string folder = texture_folder_name(m.game_id);
  for (const auto& entry : m.manager.catalog) {
    const ModPackage* p = m.manager.selected_package(entry.first);
    if (!p) continue;
    bool targets = false;
    for (const ModTarget& t : p->targets) targets = targets || t.game_id == m.game_id || t.game_id == "*";
    if (!targets) continue;
    for (const ModPlugin& plugin : p->plugins) {
      if (plugin.id != "psx.hd-textures") continue;
      // A pack folder that is already set is kept; the generated default only fills a gap.
      if (!m.manager.feature_resource_path(p->id, plugin.feature, "pack").empty()) continue;
      const ModResource* r = find_resource(*p, plugin.feature, "pack");
      if (!r || (r->format != "directory" && r->format != "folder")) continue;
      std::string message;
      if (!m.manager.set_generated_feature_resource_default(p->id, plugin.feature, "pack",
                                                            fs::path("texture-packs") / folder, &message)) {
        psx_log_problem("tavrun: texture pack folder: %s", message.c_str());
        continue;
      }
      // Read back from the manager and not joined here, so the folders are created exactly where
      // the feature will look for them.
      const fs::path pack = m.manager.feature_resource_path(p->id, plugin.feature, "pack");
      for (const char* sub : {"replacements", "dumps"}) {
        std::error_code ec;
        fs::create_directories(pack / sub, ec);
        if (ec) {
          // A folder that cannot be made is logged and start-up goes on. The break leaves only the
          // loop over the two sub-folders.
          psx_log_problem("tavrun: texture pack folder: %s", ec.message().c_str());
          break;
        }
      }
    }
  }
}

// Reads length bytes at offset of the target's view of the disc.
bool read_disc_range(const fs::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                     std::vector<uint8_t>& out, std::string* error) {
  PS1::ISOReader reader;
  if (!reader.Open(disc.string())) return fail(error, "cannot open stock image range: " + disc.string());
  const bool raw = target == ModPatchTarget::disc_raw;
  const uint64_t sector = raw ? PS1::kRawSectorBytes : PS1::kCookedSectorBytes;
  out.clear();
  uint8_t buffer[PS1::kRawSectorBytes];
  // The range is cut at sector borders. For disc_user, offset 2040 and length 20: the first pass
  // reads sector 0 from byte 2040 and takes 8 bytes, the second reads sector 1 from byte 0 and
  // takes the other 12.
  for (uint64_t at = offset, left = length; left > 0;) {
    const uint64_t lba = at / sector, in = at % sector, take = std::min(left, sector - in);
    if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock image");
    if (!(raw ? reader.ReadRawSector(static_cast<uint32_t>(lba), buffer)
              : reader.ReadSector(static_cast<uint32_t>(lba), buffer)))
      return fail(error, "cannot read stock image overlay range");
    out.insert(out.end(), buffer + in, buffer + in + take);
    at += take;
    left -= take;
  }
  return true;
}

// Every disc write's guard must hold on the disc it will patch.
bool disc_guards_hold(const fs::path& disc, const ModResolution& plan, std::string* error) {
  for (const ModResolution::Write& w : plan.writes) {
    // Writes to the main executable do not touch the disc, so their guard is not tested here.
    if (w.target == ModPatchTarget::main_exe) continue;
    std::vector<uint8_t> stock;
    std::string why;
    // The length is that of the guard bytes, not of the replacement.
    if (!read_disc_range(disc, w.target, w.address, w.expected.size(), stock, &why))
      return fail(error, w.package_id + "/" + w.feature_id + ": " + why);
    for (size_t i = 0; i < stock.size(); ++i)
      if (stock[i] != w.expected[i])
        return fail(error, w.package_id + "/" + w.feature_id + ": disc write guard failed at " +
                               overlap_resource(w.target, w.address + i));
  }
  return true;
}

// The lists hold positions in m.plan.writes and m.plan.overlays, not copies, so they must be
// rebuilt whenever the plan is replaced. They are filled in plan order, which each sector's list
// therefore keeps.
void build_disc_index(RuntimeMods& m) {
  m.raw_write_index.clear();
  m.user_write_index.clear();
  m.raw_overlay_index.clear();
  m.user_overlay_index.clear();
  for (uint64_t i = 0; i < m.plan.writes.size(); ++i) {
    const ModResolution::Write& w = m.plan.writes[i];
    // A write is listed only under the sector it starts in. A raw write at 4700 goes to sector 1
    // (4700 / 2352), even if its bytes run on into sector 2, which begins at 4704.
    if (w.target == ModPatchTarget::disc_raw) m.raw_write_index[static_cast<uint32_t>(w.address / 2352)].push_back(i);
    if (w.target == ModPatchTarget::disc_user) m.user_write_index[static_cast<uint32_t>(w.address / 2048)].push_back(i);
  }
  for (uint64_t j = 0; j < m.plan.overlays.size(); ++j) {
    const ModResolution::Overlay& o = m.plan.overlays[j];
    // An empty payload covers no sector. Let through, the minus one below would wrap around at
    // offset 0 and give an enormous last sector.
    if (o.payload.empty()) continue;
    const bool raw = o.target == ModPatchTarget::disc_raw;
    const uint64_t s = raw ? 2352 : 2048;
    ModLbaIndex& index = raw ? m.raw_overlay_index : m.user_overlay_index;
    // The last byte decides the end: 200 bytes at user offset 4000 end at 4199 and cover sectors 1
    // and 2, while 2048 bytes at offset 0 end at 2047 and stay in sector 0.
    for (uint64_t lba = o.offset / s; lba <= (o.offset + o.payload.size() - 1) / s; ++lba)
      index[static_cast<uint32_t>(lba)].push_back(j);
  }
}

}  // namespace

bool install_plan(RuntimeMods& m, ModResolution plan, bool save_selection, bool netplay_checks, std::string* error) {
  auto failed = [&] { return fail(error, m.error); };
  // Set before any check, so mod_runtime_view can show the errors of a plan that is then refused.
  m.preview = plan;
  for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
    psx_log_progress("tavrun: mod feature %s/%s activated implicitly (required by %s/%s)", f.package_id.c_str(),
                     f.feature_id.c_str(), f.required_by_package_id.c_str(), f.required_by_feature_id.c_str());
  if (!plan.ok) {
    m.error.clear();
    for (size_t i = 0; i < plan.errors.size(); ++i) m.error += (i ? "\n" : "") + plan.errors[i];
    return failed();
  }
  // Every HD-textures feature of the plan has its pack folder checked
  // again: the folder may have changed since the feature was switched on.
  for (const ModResolution::Plugin& plugin : plan.plugins) {
    if (plugin.id != "psx.hd-textures") continue;
    const ModPackage* p = m.manager.selected_package(plugin.package_id);
    if (p && !texture_install_check(m, *p, plugin.feature_id, m.error, true)) {
      m.error = p->id + "/" + plugin.feature_id + ": " + texture_refusal(*p, plugin.feature_id, m.error);
      return failed();
    }
  }
  if (netplay_checks)
    for (const ModResolution::Resource& r : plan.resources)
      if (!r.bytes || r.sha256.size() != 64) {
        m.error = r.package_id + "/" + r.feature_id + ": netplay requires a verified size and SHA-256 for resource " +
                  r.resource_id;
        return failed();
      }
  {
    HostLaunchTimingScope verify(kHostLaunchOverlayVerify);
    for (const ModResolution::Overlay& o : plan.overlays) {
      if (o.stock_sha256.empty()) continue;
      std::string digest;
      // Measured on the stock disc, since the package's checksum describes the original bytes, and
      // over exactly the length the payload will cover.
      if (!sha256_disc_range(m.disc_path, o.target, o.offset, o.payload.size(), digest, &m.error)) return failed();
      if (digest != o.stock_sha256) {
        m.error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
        return failed();
      }
    }
    verify.set_ok();
  }
  fs::path derived;
  {
    HostLaunchTimingScope timing(kHostLaunchDerivedDisc);
    if (!materialize_derived_disc(m, plan, derived, &m.error)) return failed();
    timing.set_ok();
  }
  // Where a derived disc exists the writes land on it, so the guards are compared with its bytes
  // and not with the stock ones.
  if (!disc_guards_hold(derived.empty() ? m.disc_path : derived, plan, &m.error)) return failed();
  // This is the last point where the player can cancel: the selections are saved and the plan is
  // swapped only after it.
  if (!preparation_continues(1.0f, "Content ready", &m.error)) return failed();
  if (save_selection && m.manager.selections != m.saved_selections) {
    HostLaunchTimingScope timing(kHostLaunchSaveState);
    if (!m.manager.save_state(&m.error)) return failed();
    // Updated only after a successful save, so a failed one is tried again at the next commit.
    m.saved_selections = m.manager.selections;
    timing.set_ok();
  }
  // The hook tables and armed overrides point into the plan they were built
  // from: they go before it does.
  if (g_mod_plugin_runtime_reset) g_mod_plugin_runtime_reset();
  m.plan = std::move(plan);
  m.plan_installed = true;
  {
    HostLaunchTimingScope timing(kHostLaunchBuildDiscIndex);
    build_disc_index(m);
    timing.set_ok();
  }
  // Stays empty when the plan derives no disc.
  m.effective_disc_path = derived;
  // These flags describe the previous plan; cleared, they let the new one be applied and judged
  // afresh.
  m.exe_writes_applied = m.exe_plan_rejected = false;
  m.disc_plan_rejected = false;
  clear_disc_content(m);
  m.error.clear();
  return true;
}

namespace {

fs::path imports_folder() {
  // A variable that is set but empty counts as missing, and the system's temporary folder is used
  // instead.
  const char* local = psx_host_var(PSX_HOSTVAR_LOCALAPPDATA);
  std::error_code ec;
  const fs::path base = local && *local ? fs::path(local) : fs::temp_directory_path(ec);
  return base / "tavrun" / "imports";
}

}  // namespace

void (*g_mod_plugin_runtime_reset)(void) = nullptr;

// The object is built at the first call and shared by all later ones. Taking its lock is left to
// the caller.
RuntimeMods& state() {
  static RuntimeMods s;
  return s;
}

void mod_runtime_set_host(const ModRuntimeHost* host) { s_host = host; }
const ModRuntimeHost* mod_runtime_host() { return s_host; }

// An installed host service replaces the whole fallback. An empty path counts as success with an
// empty digest, so having no disc is not an error. The fallback hashes the data file that
// resolve_disc_path finds, which need not be the path given.
bool mod_disc_content_sha256(const fs::path& disc, std::string& digest, std::string* error) {
  if (s_host && s_host->disc_content_sha256) return s_host->disc_content_sha256(disc, digest, error);
  digest.clear();
  if (disc.empty()) return true;
  const fs::path data = resolve_disc_path(disc).data_path;
  uint8_t d[32];
  if (psx_sha256_file(data.string().c_str(), d) != 0) return fail(error, "cannot fingerprint image: " + data.string());
  // Room for 64 hex digits and the terminating zero.
  char hex[65];
  psx_sha256_hex(d, hex);
  digest = hex;
  return true;
}

bool mod_runtime_initialize(const fs::path& mods_dir, const std::string& game_id, uint32_t entry_pc,
                            const fs::path& startup_image, std::string* error) {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  // The hook tables point into the plan, so they are emptied before the plan is.
  if (g_mod_plugin_runtime_reset) g_mod_plugin_runtime_reset();
  m.manager = ModPackageManager();
  m.plan = ModResolution();
  m.preview = ModResolution();
  m.saved_selections.clear();
  m.raw_write_index.clear();
  m.user_write_index.clear();
  m.raw_overlay_index.clear();
  m.user_overlay_index.clear();
  m.error.clear();
  m.exe_sha256.clear();
  m.disc_sha256.clear();
  m.disc_path.clear();
  m.effective_disc_path.clear();
  // The initialized flag stays false until the last step. If the scan fails, it is the pair of
  // this flag and s_init_failure that makes a later commit refuse to launch.
  m.plan_installed = m.initialized = m.exe_writes_applied = m.disc_patches_enabled = m.disc_plan_rejected = false;
  m.exe_plan_rejected = false;
  m.current_plugin = nullptr;
  clear_disc_content(m);
  install_disc_routing();
  m.netplay_own_view = false;
  mod_runtime_set_session_plan_fp({});
  m.manager.set_root(mods_dir);
  m.game_id = game_id;
  // Drops the top three address bits, so the mirrored segments of the console's memory map agree:
  // 0x80010000 and 0xA0010000 both become 0x00010000.
  m.entry_pc = entry_pc & 0x1FFFFFFFu;
  // A missing folder is no error: a player who never installed a mod.
  std::string why;
  if (!m.manager.scan(&why)) {
    s_init_failure = why.empty() ? "the mods folder cannot be read" : why;
    m.error = why;
    return fail(error, why);
  }
  s_init_failure.clear();
  // A selections file that cannot be read has been set aside; the run goes
  // on from the defaults rather than without mods.
  if (!m.manager.load_state(&why))
    psx_log_problem("tavrun: mods: %s", why.c_str());
  else if (!migrate_legacy_video_settings(m.manager, mods_dir.parent_path() / "settings.toml", &why))
    psx_log_problem("tavrun: %s", why.c_str());
  for (const std::string& w : m.manager.warnings) psx_log_problem("tavrun: mod manifest ignored: %s", w.c_str());
  for (const std::string& id : m.manager.dormant_selections())
    psx_log_progress("tavrun: mod selection kept but inactive: %s is not in this build's mod catalog", id.c_str());
  // This is the state install_plan compares with: if nothing changes after this point, a commit
  // writes no file.
  m.saved_selections = m.manager.selections;
  texture_pack_defaults(m);
  // An image that cannot be hashed does not stop start-up; the executable's digest is just left
  // empty for resolve.
  if (!mod_disc_content_sha256(startup_image, m.exe_sha256, nullptr)) m.exe_sha256.clear();
  m.initialized = true;
  if (error) error->clear();
  return true;
}

// The choice is held in two places, here and in the launcher table's flag word, and this function
// keeps them in step.
void mod_runtime_set_hide_hidden_features(bool hide) {
  state().hide_hidden = hide;
  provider_set_hide_hidden(hide);
}

// A session that is not local differs in three ways: the disc is hashed again every time, the
// resources must carry a verified size and digest, and the selections are not saved.
bool mod_runtime_commit(const fs::path& disc, std::string* error, bool local_session) {
  HostLaunchTimingScope timing(kHostLaunchCommit);
  RuntimeMods& m = state();
  // Asked before the lock is taken and before any state changes, so a disc the host refuses leaves
  // everything as it was.
  if (s_host && s_host->disc_is_the_games && !s_host->disc_is_the_games(disc, error)) return false;
  std::unique_lock<std::recursive_mutex> hold(m.lock);
  m.netplay_own_view = false;
  if (!m.initialized) {
    // A start-up that could not read the mods folder must not launch as if
    // the player had chosen no mods.
    if (!s_init_failure.empty()) return fail(error, "mods are unavailable: " + s_init_failure);
    timing.set_ok();
    return true;
  }
  if (!preparation_continues(-1.0f, "Checking selected content", error)) return false;
  // The earlier digest is reused only for a local session with the same path and a digest that was
  // really obtained.
  if (!local_session || disc != m.disc_path || m.disc_sha256.empty()) {
    std::string digest, why;
    // The lock is recursive, so this lets other threads in only if the calling thread holds it
    // just once; do not call the commit with it already held.
    hold.unlock();  // hashing a disc takes long; other threads may read meanwhile
    bool measured = false;
    {
      HostLaunchTimingScope hashing(kHostLaunchDiscHash);
      measured = mod_disc_content_sha256(disc, digest, &why);
      hashing.set_ok(measured);
    }
    hold.lock();
    if (!measured) digest.clear();
    // The path is recorded even when hashing failed, but with an empty digest, so the next commit
    // measures again.
    m.disc_path = disc;
    m.disc_sha256 = digest;
    if (!measured) {
      m.error = why;
      return fail(error, why);
    }
  }
  const std::function<bool(float, const std::string&)> progress =
      t_progress && *t_progress ? *t_progress : std::function<bool(float, const std::string&)>();
  {
    HostLaunchTimingScope preparing(kHostLaunchPrepareResources);
    if (!m.manager.prepare_resources(m.game_id, disc, imports_folder(), &m.error, false, progress))
      return fail(error, m.error);
    preparing.set_ok();
  }
  ModResolution plan;
  {
    HostLaunchTimingScope resolving(kHostLaunchResolve);
    // A failed resolve is not handled here: install_plan sees plan.ok, keeps the preview and joins
    // the error texts.
    plan = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
    resolving.set_ok(plan.ok);
  }
  if (!install_plan(m, std::move(plan), local_session, !local_session, error)) return false;
  timing.set_ok();
  return true;
}

bool mod_runtime_prepare_for_launcher(const fs::path& disc, std::string* error,
                                      const std::function<bool(float, const std::string&)>& progress) {
  const auto* previous = t_progress;
  t_progress = &progress;
  // The destructor puts the old callback back on every way out, an exception included, so
  // t_progress cannot outlive the progress object it points at.
  struct Restore {
    const std::function<bool(float, const std::string&)>* p;
    ~Restore() { t_progress = p; }
  } restore{previous};
  return mod_runtime_commit(disc, error, true);
}

std::string mod_runtime_fingerprint() {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  return m.plan.fingerprint;
}

// Everything is copied under one hold of the lock, so the fields belong to the same moment and the
// caller can read them without locking.
ModRuntimeView mod_runtime_view() {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  ModRuntimeView v;
  v.initialized = m.initialized;
  v.plan_installed = m.plan_installed;
  v.error = m.error;
  v.disc_sha256 = m.disc_sha256;
  v.plan_fingerprint = m.plan.fingerprint;
  v.plan_writes = m.plan.writes.size();
  v.preview_fingerprint = m.preview.fingerprint;
  v.preview_errors = m.preview.errors;
  v.raw_write_index = m.raw_write_index;
  v.user_write_index = m.user_write_index;
  v.raw_overlay_index = m.raw_overlay_index;
  v.user_overlay_index = m.user_overlay_index;
  v.effective_disc_path = m.effective_disc_path;
  return v;
}

// An empty result means the plan derives no disc or none is installed, and the disc is then used
// as it is.
fs::path mod_runtime_effective_disc_path() {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  return m.effective_disc_path;
}

}  // namespace TavrunV4

extern "C" {

// The callbacks take no context argument, so they must find the mounted disc through state of
// their own.
void mod_runtime_set_mounted_disc_resolver(const char* (*path_of_mounted)(void), int (*index_of_mounted)(void)) {
  TavrunV4::state().mounted_path = path_of_mounted;
  TavrunV4::state().mounted_index = index_of_mounted;
}

}  // extern "C"
