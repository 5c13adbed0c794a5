// line_reader.h: the lines of a small system file (/proc, a cgroup file
// system), each read whole however long (mount options can be long), for
// the readers of the process's cgroup (cgroup_mem.cpp) and of what it may
// search (search_all.cpp). A file that cannot be opened has no lines; errno
// then says why, as it does after a read that failed.
#ifndef SARN_LINE_READER_H
#define SARN_LINE_READER_H

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

struct LINE_READER {
  std::FILE *f;
  char *line = nullptr;
  std::size_t size = 0;
  explicit LINE_READER(const char *path) : f(std::fopen(path, "re")) {}
  ~LINE_READER() {
    std::free(line);
    if (f != nullptr)
      std::fclose(f);
  }
  LINE_READER(const LINE_READER &) = delete;
  LINE_READER &operator=(const LINE_READER &) = delete;
  // The next line, without its newline; false at the end or where it
  // cannot be read.
  bool next(std::string_view &out) {
    if (f == nullptr)
      return false;
    const ssize_t n = getline(&line, &size, f);
    if (n < 0)
      return false;
    out = std::string_view(line, static_cast<std::size_t>(n));
    if (!out.empty() && out.back() == '\n')
      out.remove_suffix(1);
    return true;
  }
};

#endif
