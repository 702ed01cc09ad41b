// The player's list of lobby accounts whose chat is hidden (ignored, level
// 1) or who are hidden everywhere and kept out of matchmaking (blocked,
// level 2), kept in moderation.ini. Accounts are matched by id only.
#pragma once

int kelvane_moderation_load(const char* directory);
// 0 written (atomically), -1 never loaded or the write failed.
int kelvane_moderation_save(void);
int kelvane_moderation_level(const char* id);
int kelvane_moderation_is_ignored(const char* id);
int kelvane_moderation_is_blocked(const char* id);
// Level 0 removes; every change is saved at once.
void kelvane_moderation_set(const char* id, const char* label, int level);
int kelvane_moderation_count(void);
int kelvane_moderation_get(int index, char* id, int id_size, char* label, int label_size, int* level);
// The blocked ids joined by ";" (whole ids only); the full length.
int kelvane_moderation_blocked_list(char* buffer, int size);
