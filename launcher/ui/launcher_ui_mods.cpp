// The Mods page's rules and actions (see the header): nothing here draws,
// so the rules are checked over a real provider without a window.
#include "launcher/ui/launcher_ui_mods.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/ui/launcher_ui_assets.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_settings.h"

namespace {

namespace fs = std::filesystem;

// Reads the provider's feature rows, decides which of them the player may see, and carries out the
// page's actions through provider slots that may be null and are tested before use. Rows are read
// by index but switched by package id and feature id, so a list item keeps its provider index
// beside its copy of the row. Actions that can alter rows call mod_rows_changed before the
// provider call and leave their outcome in mod_status. Switching a feature on can start a chain of
// file picks, in which the answer to one pick opens the next.
bool has_feature_slots(const KelvaneLauncherCModProvider* p) { return p && p->feature_count && p->feature_get; }

// The row is zeroed first, so fields the provider leaves alone read as empty or 0. The provider is
// not checked here: callers must have passed has_feature_slots, and must not use the row after a
// false return.
bool get_row(const KelvaneLauncherCModProvider* p, int i, KelvaneLauncherCModFeature* out) {
  std::memset(out, 0, sizeof *out);
  return p->feature_get(p->context, i, out) != 0;
}

void refresh_bios(LauncherModel* m) {
  if (launcher_model_bios_applies(m) && (m->bios_verify || m->bios_verify_ex)) launcher_model_refresh_bios_status(m);
}

// fmt is a printf format with at most one %s. Text that comes from the provider belongs in arg,
// because a percent sign inside fmt would be taken as a conversion. Text longer than mod_status is
// cut.
void set_status(LauncherModel* m, const char* fmt, const char* arg = nullptr) {
  std::snprintf(m->mod_status, sizeof m->mod_status, fmt, arg ? arg : "");
}

// Only ASCII letters are folded, whatever the locale. Bytes of multi-byte characters pass
// unchanged, so an accented letter matches only in the same case.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool contains_lower(const std::string& hay, const char* query) {
  return lower(hay).find(lower(query)) != std::string::npos;
}

ModUrlOpener s_opener = nullptr;

int sdl_open(const char* url) { return SDL_OpenURL(url); }

}  // namespace

ModsPageState& mods_page_state() {
  static ModsPageState s;
  return s;
}

// This is narrower than "not listed": with hiding off, a hidden feature that is switched off is
// unlisted but not concealed.
int launcher_mod_feature_concealed(const KelvaneLauncherCModProvider* p, const KelvaneLauncherCModFeature* row) {
  return p && row && row->hidden && p->hide_hidden_features ? 1 : 0;
}

int launcher_mod_feature_listed(const KelvaneLauncherCModProvider* p, const KelvaneLauncherCModFeature* row) {
  if (!row || std::strcmp(row->package_id, "psx.runtime.settings") == 0) return 0;
  // With hiding off, a hidden row is listed only while it is enabled, so it can be switched off
  // from the page and then leaves the list. change_mod_feature applies the same rule, so such a
  // row cannot be switched on there.
  if (!row->hidden) return 1;
  if (p && p->hide_hidden_features) return 0;
  return row->enabled ? 1 : 0;
}

// Every doubtful case answers 1: missing slots, hiding off, no rows, or a package that owns no
// readable row. Only a package with at least one row, all of them hidden, answers 0.
int launcher_mod_package_listed(const KelvaneLauncherCModProvider* p, const char* package_id) {
  if (!has_feature_slots(p) || !package_id || !p->hide_hidden_features) return 1;
  const int count = p->feature_count(p->context);
  if (count <= 0) return 1;
  bool seen = false;
  KelvaneLauncherCModFeature f;
  for (int i = 0; i < count; ++i) {
    if (!get_row(p, i, &f) || std::strcmp(f.package_id, package_id) != 0) continue;
    if (!f.hidden) return 1;
    seen = true;
  }
  return seen ? 0 : 1;
}

std::vector<std::string> mod_concealed_packages(const KelvaneLauncherCModProvider* p) {
  std::vector<std::string> hidden_only, shown;
  if (!has_feature_slots(p) || !p->hide_hidden_features) return hidden_only;
  const int count = p->feature_count(p->context);
  KelvaneLauncherCModFeature f;
  for (int i = 0; i < count; ++i) {
    if (!get_row(p, i, &f)) continue;
    std::vector<std::string>& into = f.hidden ? hidden_only : shown;
    if (std::find(into.begin(), into.end(), f.package_id) == into.end()) into.emplace_back(f.package_id);
  }
  // A package with both kinds of rows is in both lists and is dropped here. With rows A hidden, A
  // shown and B hidden, hidden_only is {A, B}, shown is {A}, and the result is {B}.
  std::erase_if(hidden_only,
                [&](const std::string& id) { return std::find(shown.begin(), shown.end(), id) != shown.end(); });
  return hidden_only;
}

// Settings packages that pass the listing rule are counted here, while mod_feature_list leaves
// them out, so this number can be larger than the list.
int launcher_mod_listed_feature_count(const KelvaneLauncherCModProvider* p) {
  if (!has_feature_slots(p)) return 0;
  const int count = p->feature_count(p->context);
  int n = 0;
  KelvaneLauncherCModFeature f;
  for (int i = 0; i < count; ++i)
    if (get_row(p, i, &f) && launcher_mod_feature_listed(p, &f)) ++n;
  return n;
}

bool mod_is_settings_package(const char* package_id) {
  return package_id && launcher_settings_group(package_id) != nullptr;
}

// Compares bytes, so capitals sort before small letters. The two ids break ties between features
// with the same group and name, and fully equal rows answer false, as the sort requires of its
// comparison.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  const char* fa[] = {a.row.group, a.row.name, a.row.package_id, a.row.id};
  const char* fb[] = {b.row.group, b.row.name, b.row.package_id, b.row.id};
  for (int k = 0; k < 4; ++k)
    if (const int c = std::strcmp(fa[k], fb[k])) return c < 0;
  return false;
}

bool mod_text_matches(const char* query, const KelvaneLauncherCModPackage& r) {
  if (!query || !*query) return true;
  // The query is looked for as one piece of text, not word by word. The joining spaces keep fields
  // from running together, though a query with a space can match across two neighbouring fields.
  return contains_lower(std::string(r.name) + " " + r.id + " " + r.author + " " + r.description, query);
}

bool mod_feature_matches(const char* query, const KelvaneLauncherCModFeature& r) {
  if (!query || !*query) return true;
  std::string hay = std::string(r.name) + " " + r.id + " " + r.group + " " + r.author + " " + r.description + " " +
                    r.package_name + " " + r.package_id + " " + r.note;
  // The channel word is added so that a search for "experimental" or "developer" finds these rows.
  // Its capitals do not matter, since contains_lower folds both sides.
  if (r.channel == 1) hay += " EXPERIMENTAL";
  if (r.channel == 2) hay += " DEVELOPER";
  return contains_lower(hay, query);
}

std::vector<ModFeatureListItem> mod_feature_list(const KelvaneLauncherCModProvider* p, const char* search,
                                                 int32_t* selected, bool* listed_any) {
  std::vector<ModFeatureListItem> out;
  *listed_any = false;
  if (!has_feature_slots(p)) return out;
  const int count = p->feature_count(p->context);
  if (count <= 0) {
    *selected = 0;
    return out;
  }
  // The selection is a provider index, not a position in the returned list. If the rows shrink to
  // 3 while it holds 5, it becomes 2. A negative value passes here and is repaired at the end,
  // because no row can match it.
  if (*selected >= count) *selected = count - 1;
  int first_listed = -1;
  bool selected_listed = false;
  ModFeatureListItem item;
  for (int i = 0; i < count; ++i) {
    if (!get_row(p, i, &item.row) || !launcher_mod_feature_listed(p, &item.row) ||
        mod_is_settings_package(item.row.package_id))
      continue;
    // Both facts are recorded before the search filter. A selected row that the search merely
    // filters out therefore stays selected, and listed_any can tell an empty search result from a
    // page without features.
    if (first_listed < 0) first_listed = i;
    if (i == *selected) selected_listed = true;
    if (!mod_feature_matches(search, item.row)) continue;
    item.index = i;
    out.push_back(item);
  }
  std::stable_sort(out.begin(), out.end(), mod_feature_less);
  *listed_any = first_listed >= 0;
  // Only a selection that is no longer listed moves. It goes to the first match in sorted order,
  // or to the first listed row when the search matches nothing. If no row is listed at all, it
  // stays as it is.
  if (first_listed >= 0 && !selected_listed) *selected = out.empty() ? first_listed : out.front().index;
  return out;
}

std::vector<ModFeatureListItem> mod_quick_list(const KelvaneLauncherCModProvider* p) {
  std::vector<ModFeatureListItem> out;
  // Quick rows need the feature_enable slot too, so a provider that cannot switch features gives
  // an empty list.
  if (!has_feature_slots(p) || !p->feature_enable) return out;
  const int count = p->feature_count(p->context);
  ModFeatureListItem item;
  for (int i = 0; i < count; ++i) {
    if (!get_row(p, i, &item.row) || !item.row.quick || mod_is_settings_package(item.row.package_id) ||
        !launcher_mod_feature_listed(p, &item.row))
      continue;
    item.index = i;
    out.push_back(item);
  }
  std::stable_sort(out.begin(), out.end(), mod_feature_less);
  return out;
}

// Call this straight after the failed provider call: the reason is fetched now, and another
// provider call in between could replace it. A null or empty reason gives the general sentence.
void mod_note_error(LauncherModel* m) {
  if (!m) return;
  const KelvaneLauncherCModProvider* p = m->mods;
  const char* e = p && p->error ? p->error(p->context) : nullptr;
  std::snprintf(m->mod_status, sizeof m->mod_status, "%s", e && *e ? e : "The mod operation failed.");
}

void mod_show_refusal(LauncherModel* m, const char* text) {
  if (!m) return;
  ModsPageState& s = mods_page_state();
  // The previous refusal is cleared and the whole text becomes the status before any parsing. The
  // early return below therefore leaves no old reason attached to a feature.
  s.refused_package[0] = s.refused_feature[0] = s.refused_why[0] = '\0';
  std::snprintf(m->mod_status, sizeof m->mod_status, "%s", text ? text : "");
  const std::string t = text ? text : "";
  // For "pkg/feat: why" the slash is at 3 and the colon at 8, which gives "pkg", "feat" and "why".
  // A text whose first slash comes after the colon, such as a path inside the reason, names no
  // feature and stays a plain status line.
  const size_t slash = t.find('/'), colon = t.find(": ");
  const KelvaneLauncherCModProvider* p = m->mods;
  if (slash == std::string::npos || colon == std::string::npos || slash > colon || !p || !p->feature_count ||
      !p->feature_get)
    return;
  const std::string package = t.substr(0, slash), feature = t.substr(slash + 1, colon - slash - 1), why = t.substr(colon + 2);
  const int n = p->feature_count(p->context);
  for (int i = 0; i < n; ++i) {
    KelvaneLauncherCModFeature f{};
    // Both ids must match a row that the page lists. Otherwise the selection is not moved and the
    // full text remains in the status line.
    if (!p->feature_get(p->context, i, &f) || package != f.package_id || feature != f.id ||
        !launcher_mod_feature_listed(p, &f))
      continue;
    s.feature_selected = i;
    // The feature tab is chosen and the search emptied because either could keep the selected row
    // out of view.
    s.tab = 0;
    s.search[0] = '\0';
    s.reveal = true;
    std::snprintf(s.refused_package, sizeof s.refused_package, "%s", f.package_id);
    std::snprintf(s.refused_feature, sizeof s.refused_feature, "%s", f.id);
    std::snprintf(s.refused_why, sizeof s.refused_why, "%s", why.c_str());
    std::snprintf(m->mod_status, sizeof m->mod_status, "%s", why.c_str());
    return;
  }
}

void change_mod_feature(LauncherModel* m, const KelvaneLauncherCModFeature& f, bool enable) {
  if (!m) return;
  const KelvaneLauncherCModProvider* p = m->mods;
  mod_rows_changed();
  // The tests run from left to right, so the provider is asked to switch only when mods can be
  // opened and the row is listed. A failed test and a provider refusal both end in mod_note_error.
  if (!p || !p->feature_enable || !launcher_model_can_open_mods(m) || !launcher_mod_feature_listed(p, &f) ||
      !p->feature_enable(p->context, f.package_id, f.id, enable ? 1 : 0)) {
    mod_note_error(m);
  } else if (enable) {
    prompt_missing_mod_resources(m, f.package_id, f.id, 0);
  }
  // Runs after a refusal as well as after a successful switch.
  refresh_bios(m);
}

void mod_disable_all(LauncherModel* m) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!has_feature_slots(p) || !p->feature_enable) return;
  mod_rows_changed();
  const int count = p->feature_count(p->context);
  // All rows are copied before the first switch. A row that cannot be read then ends the action
  // with nothing changed, and the copies hold the earlier states for the undo. The vector must not
  // grow after this, since done keeps pointers into it.
  std::vector<KelvaneLauncherCModFeature> rows(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i)
    if (!get_row(p, i, &rows[static_cast<size_t>(i)])) {
      mod_note_error(m);
      return;
    }
  std::vector<const KelvaneLauncherCModFeature*> done;
  for (const KelvaneLauncherCModFeature& f : rows) {
    // Settings packages and concealed features keep their state. A hidden feature is still
    // switched off when the provider does not conceal hidden ones.
    if (mod_is_settings_package(f.package_id) || launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
    if (p->feature_enable(p->context, f.package_id, f.id, 0)) {
      done.push_back(&f);
      continue;
    }
    // All or nothing: the provider's reason is kept before the undo calls
    // can replace it, then every switch already made is put back.
    char kept[256] = {};
    const char* e = p->error ? p->error(p->context) : nullptr;
    if (e && *e) std::snprintf(kept, sizeof kept, "%s", e);
    // Undone newest first: if A and B went off and C refused, B is switched on again and then A.
    // The results of these calls are not looked at.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      p->feature_enable(p->context, (*it)->package_id, (*it)->id, (*it)->enabled != 0);
    if (kept[0])
      set_status(m, "%s", kept);
    else
      mod_note_error(m);
    return;
  }
  refresh_bios(m);
  set_status(m, "All mod features disabled. Changes apply on PLAY.");
}

std::string mod_archive_extension(const KelvaneLauncherCModProvider* p) {
  return p && p->file_extension && *p->file_extension ? p->file_extension : ".rodare";
}

void mod_install_archive(LauncherModel* m, const char* path) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!m || !path) return;
  mod_rows_changed();
  if (!p || !p->install || !p->install(p->context, path)) {
    // This must come before the log line, which prints the reason from mod_status.
    mod_note_error(m);
    // The reason goes to the log as well as to the page's status line.
    std::fprintf(stderr, "[mods] install of %s refused: %s\n", path, m->mod_status);
  } else
    set_status(m, "Package installed. Changes apply when you press PLAY.");
}

void mod_request_install(LauncherModel* m) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p || !p->install) return;
  const std::string ext = mod_archive_extension(p);
  const char* label =
      p->file_type_label && *p->file_type_label ? p->file_type_label : "Tavrun mod package (.rodare)";
  PickRequest r;
  r.title = "Install Mod Package";
  // The extension must bring its own dot: ".rodare" becomes "*.rodare".
  r.patterns = {"*" + ext};
  r.filter_label = label;
  r.start_path = asset("mods");  // the mods folder beside the program
  // The callback keeps the bare model pointer, so the model must live until the pick is answered.
  // A null path means the pick was cancelled and leaves the status line alone.
  r.callback = [m](const char* path) {
    if (path) mod_install_archive(m, path);
  };
  ui_pick(m, std::move(r));
}

std::vector<std::string> mod_split_patterns(const char* patterns) {
  std::vector<std::string> out;
  std::string cur;
  // The end of the text counts as one more comma, so the last piece is stored before the loop
  // stops. "*.bin,,*.iso" gives two patterns, and null or empty text gives none.
  for (const char* c = patterns ? patterns : ""; ; ++c) {
    if (*c == ',' || *c == 0) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      if (!*c) break;
    } else {
      cur += *c;
    }
  }
  return out;
}

bool mod_resource_is_folder(const KelvaneLauncherCModResource& r) {
  return std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const KelvaneLauncherCModResource& r, ModPickCompletion completion) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p || !p->feature_resource_set_path) return;
  // The ids and label are copied into strings because the callback may run after the caller's row
  // and pointers are gone. The model and provider are held as bare pointers and must outlive the
  // pick.
  const std::string pkg = package_id, feat = feature_id, id = r.id, label = r.label;
  PickCallback done = [m, p, pkg, feat, id, label, completion](const char* path) {
    if (!path) {
      if (completion) completion(nullptr, false);
      return;
    }
    mod_rows_changed();
    // The status line is written before the completion runs, so a completion may replace it. It
    // receives (path, true) when the provider took the file, (path, false) when it refused, and
    // (null, false) on a cancel.
    if (p->feature_resource_set_path(p->context, pkg.c_str(), feat.c_str(), id.c_str(), path)) {
      set_status(m, "%s verified. Changes apply on PLAY.", label.c_str());
      if (completion) completion(path, true);
    } else {
      mod_note_error(m);
      if (completion) completion(path, false);
    }
  };
  if (mod_resource_is_folder(r))
    ui_pick_folder(m, r.label, std::move(done));
  else
    ui_pick_file(m, r.label, mod_split_patterns(r.file_patterns), r.file_description, std::move(done));
}

void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id, int start) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p || !p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
  const int count = p->feature_resource_count(p->context, package_id, feature_id);
  KelvaneLauncherCModResource r;
  for (int i = start; i < count; ++i) {
    std::memset(&r, 0, sizeof r);
    // Skips resources that cannot be read, are optional or already have a path. With 0 optional, 1
    // filled, and 2 and 3 required but empty, the first pick is for 2 and the chain then resumes
    // at 3.
    if (!p->feature_resource_get(p->context, package_id, feature_id, i, &r) || !r.required || r.path[0]) continue;
    // The chain goes on from the next resource once this one is applied;
    // a cancel ends it with the line that names the file.
    const std::string pkg = package_id, feat = feature_id, label = r.label;
    // When the provider refuses the file, neither branch runs: the chain ends and the provider's
    // reason stays in the status line. Going on from i + 1 means no resource is asked for twice in
    // one chain.
    pick_mod_feature_resource(m, package_id, feature_id, r, [m, pkg, feat, label, i](const char* path, bool applied) {
      if (applied)
        prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
      else if (!path)
        set_status(m, "%s not selected. Select it under Files before PLAY.", label.c_str());
    });
    // One call opens at most one pick; later ones are opened by its completion.
    return;
  }
}

bool launcher_directory_url(const char* path, std::string* url, std::string* error) {
  url->clear();
  error->clear();
  if (!path || !*path) {
    *error = "No folder selected.";
    return false;
  }
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(path), ec);
  if (!ec) {
    const bool dir = fs::is_directory(abs, ec);
    if (dir && !ec) {
      *url = launcher_directory_path_url(abs.string());
      return true;
    }
    // An existing path that is not a folder arrives here without an error code and gets the same
    // message as a missing one. Other failures, such as denied access, fall through to the
    // system's own text.
    if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      *error = "The selected folder does not exist.";
      return false;
    }
  }
  *error = ec.message();
  return false;
}

std::string launcher_directory_path_url(const std::string& path) {
  std::string text = fs::path(path).lexically_normal().string();
  std::replace(text.begin(), text.end(), '\\', '/');
  // Tested on the path as given, because normalizing may reduce two leading slashes to one. The
  // block below puts the pair back, so "/srv/share" becomes "//srv/share" again.
  const bool network = path.size() >= 2 && (path[0] == '/' || path[0] == '\\') && (path[1] == '/' || path[1] == '\\');
  if (network) {
    if (text.empty())
      text = "//";
    else if (text.compare(0, 2, "//") != 0)
      text = (text[0] == '/' ? "/" : "//") + text;
  }
  std::string url = text.compare(0, 2, "//") == 0 ? "file:" : !text.empty() && text[0] == '/' ? "file://" : "file:///";
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A colon stays literal only as the second character before a slash, as in "C:/"; elsewhere it
    // becomes %3A. Other bytes are escaped one by one, so a space becomes %20 and a two-byte
    // character gives two escapes.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' ||
        (c == ':' && i == 1 && i + 1 < text.size() && text[i + 1] == '/')) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

bool mod_link_openable(const char* url) {
  if (!url) return false;
  std::string scheme;
  for (const char* c = url; *c && *c != ':'; ++c) scheme += *c;
  scheme = lower(scheme);
  const size_t n = scheme.size();
  // n is the length of the text before the first colon. Without a colon, url + n is the
  // terminating zero, so the comparison fails without reading past the end.
  if ((scheme != "http" && scheme != "https") || std::strncmp(url + n, "://", 3) != 0) return false;
  // A host must follow, and no byte that could end the address early.
  if (!url[n + 3] || url[n + 3] == '/') return false;
  // The cast matters: where char is signed, bytes from 0x80 up would be negative and count as
  // control characters.
  for (const char* c = url; *c; ++c)
    if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7f) return false;
  return true;
}

void mod_set_url_opener(ModUrlOpener opener) { s_opener = opener; }

bool mod_open_link(const char* url) {
  if (!mod_link_openable(url)) return false;
  return (s_opener ? s_opener : sdl_open)(url) == 0;
}

void mod_open_resource_folder(LauncherModel* m, const KelvaneLauncherCModResource& r) {
  std::string url, error;
  if (launcher_directory_url(r.path, &url, &error)) {
    // Calls the opener directly, because mod_open_link turns away file addresses.
    if ((s_opener ? s_opener : sdl_open)(url.c_str()) == 0) {
      set_status(m, "%s opened.", r.label);
      return;
    }
    const char* e = SDL_GetError();
    error = e && *e ? e : "The system folder opener failed.";
  }
  set_status(m, "Could not open folder: %s", error.c_str());
}

int64_t mod_integer_commit(const KelvaneLauncherCModOption& o, int64_t v) {
  // The bounds are put in order first, since std::clamp needs low before high.
  const int64_t lo = std::min(o.min, o.max), hi = std::max(o.min, o.max);
  v = std::clamp(v, lo, hi);
  // Snaps down to the grid that starts at the lower bound. With 5..30 and step 10, 27 is 22 above
  // the bound, loses 2 and becomes 25. The upper bound 30 also becomes 25, as it is not on the
  // grid.
  if (o.step > 1) {
    // (v - min) fits in unsigned arithmetic for every clamped value.
    const uint64_t off = static_cast<uint64_t>(v) - static_cast<uint64_t>(lo);
    v = static_cast<int64_t>(static_cast<uint64_t>(v) - off % static_cast<uint64_t>(o.step));
  }
  return v;
}

// Missing, non-numeric and overflowing text gives the option's minimum. Text after the digits is
// ignored, so "12abc" is 12. The result is not limited to the option's range; mod_integer_commit
// does that.
int64_t mod_integer_parse(const KelvaneLauncherCModOption& o, const char* text) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would spoil
  // a good number.
  errno = 0;
  const long long v = std::strtoll(text ? text : "", &end, 10);
  if (!text || end == text || errno == ERANGE) return o.min;
  return v;
}

// Divisors up to 19, zero and negative ones included, give one decimal. 200 is divided twice, to
// 20 and then 2, and gives three.
int mod_divisor_decimals(int64_t d) {
  // How often d divides by ten before it is 19 or less, plus one: 10
  // shows one decimal, 100 two, 20 two.
  int n = 1;
  while (d > 19) {
    d /= 10;
    ++n;
  }
  return n;
}

void mod_binding_split(const char* value, std::string slots[3]) {
  // Prefilled so that null or short text leaves the remaining slots as "none". "key:4,,mouse:1"
  // gives key:4, none, mouse:1, and anything after a third comma is dropped.
  for (int k = 0; k < 3; ++k) slots[k] = "none";
  const char* c = value ? value : "";
  for (int k = 0; k < 3; ++k) {
    const char* comma = std::strchr(c, ',');
    std::string piece = comma ? std::string(c, comma) : std::string(c);
    slots[k] = piece.empty() ? "none" : piece;
    if (!comma) break;
    c = comma + 1;
  }
}

std::string mod_binding_join(const std::string slots[3]) {
  // Finds the last slot in use. The first slot is written regardless, and gaps before the last one
  // are kept as "none" so positions survive: none, none, mouse:1 becomes "none,none,mouse:1",
  // while key:4 alone becomes "key:4".
  int last = 0;
  for (int k = 1; k < 3; ++k)
    if (!slots[k].empty() && slots[k] != "none") last = k;
  std::string out = slots[0];
  for (int k = 1; k <= last; ++k) out += "," + (slots[k].empty() ? std::string("none") : slots[k]);
  return out;
}

std::string mod_binding_caption(const std::string& t) {
  if (t.empty() || t == "none") return "Add...";
  if (t == "wheel:up") return "Wheel up";
  if (t == "wheel:down") return "Wheel down";
  static const char* mouse[] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
  if (t.compare(0, 6, "mouse:") == 0) {
    const int b = std::atoi(t.c_str() + 6);
    // The length of 7 allows exactly one digit after "mouse:", so "mouse:1x" falls through and is
    // shown as it is stored.
    if (b >= 1 && b <= 5 && t.size() == 7) return mouse[b - 1];
  }
  if (t.compare(0, 4, "key:") == 0) {
    const int s = std::atoi(t.c_str() + 4);
    // Stays inside SDL's scancode table, whose size is 512, and leaves out 0, the unknown key. A
    // key for which SDL has no name is shown as its raw token.
    if (s >= 1 && s <= 511) {
      const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(s));
      if (name && *name) return name;
    }
  }
  return t;
}
