// floor.cpp: the floor walker, what a recursive walk costs the kernel here.
//
//   floor_walk [-L] [-q] DIR...
//
// Walks every DIR depth first with nothing but openat and getdents64: each
// directory is opened relative to its parent's descriptor, its listing is
// read in 256 KiB chunks, and the kind of every entry is taken from d_type.
// No stat call, no path is built, no name is matched or printed; the walk
// counts entries and prints one line of counts per DIR:
//
//   entries 83753 dirs 5099 files 78598 links 56 other 0 unknown 0 followed 0
//
// `entries` counts DIR itself and everything below it but "." and "..", as
// `find DIR | wc -l` does. By default the walk follows nothing: a symbolic
// link is counted and left. With -L a link is opened as a directory
// (openat with O_DIRECTORY, following it); when that succeeds the link is
// descended like a directory, as `find -L` would, and counted under `dirs`
// and `followed` instead of `links`; this costs one failed openat per link to a non-directory
// and still no stat. An entry whose d_type is DT_UNKNOWN (a file system that
// does not fill it) is opened the same way, since without stat that is the
// only way to know whether it is a directory; ext4, xfs, btrfs and tmpfs
// always fill d_type. -L does not guard against cycles of links: use it on
// trees that have none (the benchmark trees have none). -q prints nothing.
//
// Cost: one openat, getdents64 until it returns 0, and one close per
// directory. Descriptors: one per level of depth. Buffers: one per level,
// reused by every directory at that level.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The kernel's getdents64 record, spelled out so that the walker depends on
// no C library extension (it calls the system call directly).
struct linux_dirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

constexpr std::size_t LISTING_BUFFER = 256 * 1024;

struct COUNTS {
  long entries = 0;
  long dirs = 0;
  long files = 0;
  long links = 0;
  long other = 0;
  long unknown = 0;
  long followed = 0;  // links descended as directories (-L)
  long errors = 0;
};

struct FLOOR_WALK {
  bool follow = false;
  COUNTS counts;
  std::vector<std::unique_ptr<char[]>> buffers;  // one per depth, made on first use
};

bool is_dot_or_dotdot(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Lists the open directory `fd` at `depth`; closes it before returning.
void walk_dir(FLOOR_WALK &w, int fd, std::size_t depth) {
  if (w.buffers.size() <= depth) {
    w.buffers.resize(depth + 1);
  }
  if (!w.buffers[depth]) {
    w.buffers[depth] = std::make_unique<char[]>(LISTING_BUFFER);
  }
  char *buf = w.buffers[depth].get();
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, LISTING_BUFFER);
    if (n <= 0) {
      if (n < 0) {
        ++w.counts.errors;
      }
      break;
    }
    for (long off = 0; off < n;) {
      auto *d = reinterpret_cast<linux_dirent64 *>(buf + off);
      off += d->d_reclen;
      if (is_dot_or_dotdot(d->d_name)) {
        continue;
      }
      ++w.counts.entries;
      unsigned char type = d->d_type;
      bool try_open = type == DT_DIR;
      if (type == DT_UNKNOWN) {
        ++w.counts.unknown;
        try_open = true;
      } else if (type == DT_LNK && w.follow) {
        try_open = true;
      }
      if (try_open) {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        if (type == DT_DIR) {
          flags |= O_NOFOLLOW;
        }
        int child = openat(fd, d->d_name, flags);
        if (child >= 0) {
          ++w.counts.dirs;
          if (type == DT_LNK) {
            ++w.counts.followed;
          }
          walk_dir(w, child, depth + 1);
          continue;
        }
        // ENOTDIR: a link to a non-directory; ELOOP: O_NOFOLLOW met a link;
        // ENOENT on a link: it dangles. Anything else is a real failure.
        if (errno != ENOTDIR && errno != ELOOP && !(type == DT_LNK && errno == ENOENT)) {
          ++w.counts.errors;
        }
        if (type == DT_DIR) {
          ++w.counts.dirs;  // an unreadable directory still counts once
          continue;
        }
      }
      switch (type) {
        case DT_REG: ++w.counts.files; break;
        case DT_LNK: ++w.counts.links; break;
        case DT_UNKNOWN: break;  // counted above
        default: ++w.counts.other; break;
      }
    }
  }
  close(fd);
}

}  // namespace

int main(int argc, char **argv) {
  bool follow = false;
  bool quiet = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-L") == 0) {
      follow = true;
    } else if (std::strcmp(argv[i], "-q") == 0) {
      quiet = true;
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: floor_walk [-L] [-q] DIR...\n");
    return 2;
  }
  int status = 0;
  for (; i < argc; ++i) {
    FLOOR_WALK w;
    w.follow = follow;
    int fd = open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "floor_walk: can't open %s: %s\n", argv[i], std::strerror(errno));
      status = 1;
      continue;
    }
    w.counts.entries = 1;
    w.counts.dirs = 1;
    walk_dir(w, fd, 0);
    if (!quiet) {
      const COUNTS &c = w.counts;
      std::printf("entries %ld dirs %ld files %ld links %ld other %ld unknown %ld followed %ld\n",
                  c.entries, c.dirs, c.files, c.links, c.other, c.unknown, c.followed);
    }
    if (w.counts.errors != 0) {
      std::fprintf(stderr, "floor_walk: %ld errors below %s\n", w.counts.errors, argv[i]);
      status = 1;
    }
  }
  return status;
}
