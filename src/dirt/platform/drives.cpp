// drives.cpp: the emulated DOS/OS/2 system's drives and directory snapshots.
//
// This machine has no DOS or OS/2; the platform layer serves their find
// services and their file-status call from the real file system. This file
// holds what both services share: mapping an emulated path ("D:\SRC\X.H")
// onto a path of this machine (drives.h gives the rules), and reading one
// directory into a snapshot of entries with DOS attributes, date and time.
//
// A snapshot is taken whole at find-first: one readdir pass plus one stat per
// entry, O(n log n) for the sort. The services then hand it out one entry per
// call. Names are reported as stored on this machine (no case change).
//
// Tests: tests/dirt_nonunix/ (through the DOS and OS/2 back ends, and the
// mapping and platform_stat directly in platform_tests.cpp).
#include "drives.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

PLATFORM_LOG platform_log;
int platform_fail_find_first = 0;
int platform_fail_find_next = 0;

// Defined by dos_services.cpp and os2_services.cpp: drop their open searches.
void dos_services_reset();
void os2_services_reset();

void platform_reset() {
  platform_log = PLATFORM_LOG{};
  platform_fail_find_first = 0;
  platform_fail_find_next = 0;
  dos_services_reset();
  os2_services_reset();
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// The directory of this machine that stands for the root of `drive` (upper
// case), without trailing slashes ("" for "/"); false if the drive has none.
bool drive_root(char drive, std::string *root) {
  const char name[] = {'S', 'A', 'R', 'N', '_', 'D', 'R', 'I', 'V', 'E', '_', drive, '\0'};
  const char *value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    if (drive != 'C') return false;
    value = "/";
  }
  *root = value;
  while (!root->empty() && root->back() == '/') root->pop_back();
  return true;
}

// DOS packed time and date of a moment; dates before 1980 read as
// 1 January 1980, after 2107 as 31 December 2107.
void dos_time_date(std::time_t t, std::uint16_t *time, std::uint16_t *date) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *time = 0;
    *date = (1 << 5) | 1;
    return;
  }
  if (tm.tm_year > 207) {
    *time = (23 << 11) | (59 << 5) | 29;
    *date = (127 << 9) | (12 << 5) | 31;
    return;
  }
  *time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  *date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// DOS/OS/2 wildcard match: "*" any run, "?" any one character, letters of
// either case alike. Backtracks over the last "*" only: O(n * m).
bool wild_match(std::string_view wild, std::string_view name) {
  std::size_t w = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (w < wild.size() && wild[w] == '*') {
      star = w++;
      resume = n;
    } else if (w < wild.size() && (wild[w] == '?' || fold(wild[w]) == fold(name[n]))) {
      ++w;
      ++n;
    } else if (star != std::string_view::npos) {
      w = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (w < wild.size() && wild[w] == '*') ++w;
  return w == wild.size();
}

bool matches_all(std::string_view wild) { return wild == "*" || wild == "*.*"; }

int errno_code(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return PLATFORM_ERR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return PLATFORM_ERR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return PLATFORM_ERR_TOO_MANY_OPEN;
    case ENOMEM:
      return PLATFORM_ERR_NO_MEMORY;
    default:
      return PLATFORM_ERR_GENERAL_FAILURE;
  }
}

PLATFORM_ENTRY make_entry(const std::string &dir, std::string name) {
  PLATFORM_ENTRY e{std::move(name), 0, 0, (1 << 5) | 1, 0};
  const std::string full = dir + "/" + e.name;
  struct stat st {};
  // A dangling symbolic link has no target to describe: report the link.
  if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) return e;
  if (S_ISDIR(st.st_mode)) {
    e.attributes |= PLATFORM_ATTR_DIRECTORY;
  } else if (S_ISREG(st.st_mode)) {
    e.attributes |= PLATFORM_ATTR_ARCHIVE;
    e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
  } else {
    e.attributes |= PLATFORM_ATTR_SYSTEM;
  }
  if ((st.st_mode & S_IWUSR) == 0) e.attributes |= PLATFORM_ATTR_READONLY;
  if (e.name.size() > 1 && e.name[0] == '.' && e.name != "..") e.attributes |= PLATFORM_ATTR_HIDDEN;
  dos_time_date(st.st_mtime, &e.time, &e.date);
  return e;
}

}  // namespace

bool platform_map_path(std::string_view path, std::string *out, bool *is_root) {
  std::string root;
  bool rooted;  // the path is on an emulated drive (else: relative to this machine's cwd)
  if (has_drive(path)) {
    if (!drive_root(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))), &root))
      return false;
    path.remove_prefix(2);
    rooted = true;  // "X:name" is relative to X's current directory, its root
  } else if (!path.empty() && is_separator(path[0])) {
    if (!drive_root('C', &root)) return false;
    rooted = true;
  } else {
    rooted = false;
  }
  std::size_t skip = 0;
  if (rooted)
    while (skip < path.size() && is_separator(path[skip])) ++skip;
  std::string rest(path.substr(skip));
  std::replace(rest.begin(), rest.end(), '\\', '/');
  *is_root = rooted && rest.empty();
  if (!rooted)
    *out = rest;
  else if (rest.empty())
    *out = root.empty() ? "/" : root;
  else
    *out = root + "/" + rest;
  return true;
}

int platform_list(std::string_view pattern, unsigned attributes, std::size_t max_name,
                  std::vector<PLATFORM_ENTRY> *entries) {
  entries->clear();
  // Split off the last component: after the last separator, or after "X:".
  std::size_t cut = pattern.find_last_of("\\/");
  if (cut == std::string_view::npos)
    cut = has_drive(pattern) ? 2 : 0;
  else
    ++cut;
  const std::string_view wild = pattern.substr(cut);
  std::string_view dir_part = pattern.substr(0, cut);
  std::string dir;
  bool is_root = false;
  // "D:\SRC\" names D:\SRC; "\" and "D:\" keep their separator (a root).
  if (dir_part.size() > 1 && is_separator(dir_part.back()) && !(dir_part.size() == 3 && has_drive(dir_part)))
    dir_part.remove_suffix(1);
  if (dir_part.empty()) {
    dir = ".";
  } else if (!platform_map_path(dir_part, &dir, &is_root)) {
    return PLATFORM_ERR_PATH_NOT_FOUND;
  }
  if (dir.empty()) dir = ".";

  DIR *stream = ::opendir(dir.c_str());
  if (stream == nullptr) return errno_code(errno);
  std::vector<std::string> names;
  bool has_dot = false, has_dotdot = false;
  for (const dirent *d; (d = ::readdir(stream)) != nullptr;) {
    const std::string_view name = d->d_name;
    if (name == ".")
      has_dot = true;
    else if (name == "..")
      has_dotdot = true;
    else if (name.size() <= max_name && (matches_all(wild) || wild_match(wild, name)))
      names.emplace_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());

  const unsigned special = PLATFORM_ATTR_HIDDEN | PLATFORM_ATTR_SYSTEM | PLATFORM_ATTR_DIRECTORY;
  auto keep = [&](PLATFORM_ENTRY e) {
    if ((e.attributes & special & ~attributes) == 0) entries->push_back(std::move(e));
  };
  if (!is_root) {
    if (has_dot && (matches_all(wild) || wild_match(wild, "."))) keep(make_entry(dir, "."));
    if (has_dotdot && (matches_all(wild) || wild_match(wild, ".."))) keep(make_entry(dir, ".."));
  }
  for (std::string &name : names) keep(make_entry(dir, std::move(name)));
  if (entries->empty() && wild.find_first_of("*?") == std::string_view::npos)
    return PLATFORM_ERR_FILE_NOT_FOUND;
  return 0;
}
