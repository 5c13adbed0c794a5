// dirt_unix.cpp: the UNIX back end of directory traversal.
//
// A handle holds the open directory's descriptor, a listing buffer and the
// type of the name handed out last. dirt_open opens a path (open with
// O_DIRECTORY), dirt_open_at an entry of an open listing (openat on its
// descriptor, so the system resolves one name; dirt_open_within the same,
// only where it stays on the parent's mount: openat2 with RESOLVE_NO_XDEV),
// dirt_open_steps a path one
// component at a time (what a chain of dirt_open_at gives, for a directory
// reached through more links than one resolution may cross). On Linux the
// listing is read with getdents64 into a buffer of DIRT_LISTING_BUFFER
// bytes; elsewhere (or with DIRT_UNIX_READDIR=1) through fdopendir and
// readdir. dirt_next hands out a name inside that buffer, valid until the
// next call on the handle. The buffer is allocated before the open, so a
// failed allocation is the open's "out of memory" and a listing is never
// cut short for want of memory; it is given back when the listing ends,
// or ended unread (dirt_end_listing: a directory held only to open below
// it), to the calling thread's one spare (the next listing it opens takes that
// rather than allocate: a buffer of this size was two arena locks per
// directory and an occasional consolidation of the heap in a threaded
// walk), or freed where the thread has one already. A read
// that fails (getdents64 or readdir with errno set; EINTR is asked again)
// ends the listing as its end does, and its errno stays in the handle for
// dirt_failure, which tells the two apart; a directory removed while open
// (ENOENT) has simply come to its end, as readdir says. An entry's kind
// comes from d_type (0 for a link or an unknown type: the caller makes a
// status call), its inode number from d_ino; searchability and the
// directory's own status are asked at most once; dirt_lists_status_inodes
// asks the file system's type (fstatfs).
//
// Cost per listing: one open, one close, getdents64 until it returns 0, at
// most one faccessat and no status call of its own (the readdir fallback:
// fdopendir's fstat); dirt_open_steps one open and close per component.
// Memory: about 32 KiB per listing being read and one spare per thread
// that read a listing, a few bytes per handle kept open after it. Covered by tests/dirt/dirt_unix_test.cpp (listings, every
// failure code, relative and step-by-step opens against opens by path, a
// chain of links no path can cross, every allocation failed in turn, a read
// failed at once and after some entries (the linker's --wrap), kinds
// against lstat's, searchability, the directory's own status), built also
// over the readdir fallback (tests/dirt/CMakeLists.txt).
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>  // makedev, for statx
#if defined(__linux__)
#include <sys/syscall.h>  // SYS_statx, for a status without a path
#include <sys/vfs.h>      // fstatfs
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>  // struct open_how, RESOLVE_NO_XDEV
#endif
#endif
#endif

#include "dirt.h"

#if !defined(DIRT_UNIX_READDIR)
#if defined(__linux__)
#define DIRT_UNIX_READDIR 0
#else
#define DIRT_UNIX_READDIR 1
#endif
#endif

namespace {

#if !DIRT_UNIX_READDIR
// The listing buffer of a handle. The kernel fills it with as many whole
// records as fit, so its size bounds the system calls per listing (an
// average kernel-source directory of about 20 names needs one full and one
// empty call) and each open listing costs this much memory.
constexpr std::size_t DIRT_LISTING_BUFFER = 32 * 1024;
#endif

#if !defined(NAME_MAX)
constexpr std::size_t NAME_MAX = 255;
#endif

#if !DIRT_UNIX_READDIR
// The calling thread's spare listing buffer (freed when the thread ends).
struct SPARE_BUFFER {
  char *buf = nullptr;
  ~SPARE_BUFFER() { std::free(buf); }
};
thread_local SPARE_BUFFER spare;

char *buffer_take() {
  if (char *buf = spare.buf) {
    spare.buf = nullptr;
    return buf;
  }
  return static_cast<char *>(std::malloc(DIRT_LISTING_BUFFER));
}

void buffer_give(char *buf) {
  if (spare.buf == nullptr)
    spare.buf = buf;
  else
    std::free(buf);
}
#endif

// Whether the directory may be searched: not yet asked, no, yes.
constexpr signed char DIRT_SEARCH_UNKNOWN = -1;

}  // namespace

struct DIRT {
  int fd;                   // the directory, owned by the handle and closed with it
  signed char searchable;   // DIRT_SEARCH_UNKNOWN, 0 or 1
  unsigned char type;       // d_type of the name dirt_next returned last
  ino_t ino;                // d_ino of the name dirt_next returned last
  int error;                // errno of the read that ended the listing, 0 while none did
#if DIRT_UNIX_READDIR
  DIR *dir;                 // the stream over fd (fdopendir), which then owns fd
  bool ended;               // dirt_end_listing: nothing more is read
#else
  std::size_t pos, end;     // the unread records are buf[pos .. end)
  char *buf;                // DIRT_LISTING_BUFFER bytes while the listing is read, else null
#endif
};

namespace {

// A failure of the open or of a read, told apart by errno's symbolic name
// (not its number); anything unlisted is "general error".
int dirt_code_of_errno(int e) {
  switch (e) {
  case ENOENT:
    return DIRT_ERR_NOT_FOUND;
  case ENOMEM:
    return DIRT_ERR_MEMORY;
  case EACCES:
    return DIRT_ERR_ACCESS;
  case ENOTDIR:
    return DIRT_ERR_NOT_DIR;
  case ENFILE:
  case EMFILE:
    return DIRT_ERR_RESOURCE;
  default:
    return DIRT_ERR_GENERAL;
  }
}

// The flags of every open: as opendir opens (non-blocking, so that nothing
// waits on a device or a FIFO, which O_DIRECTORY refuses anyway), and not
// inherited by the commands of -c.
constexpr int DIRT_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// openat and close without the C library's cancellation point: once a
// process has threads, its wrappers switch asynchronous cancellation on
// and off around each call (two calls and two atomics per directory, 0.4 %
// of a threaded walk's samples: bench/results/walk-pool.txt). No thread of
// this program is ever cancelled, and errno is set as by the wrappers.
int open_dir_at(int at, const char *path, int flags) {
#if defined(__linux__) && defined(SYS_openat)
  return static_cast<int>(syscall(SYS_openat, at, path, flags, 0));
#else
  return openat(at, path, flags);
#endif
}

// openat2 that refuses to leave the mount of `at` (RESOLVE_NO_XDEV: no
// mount point crossed, bind mounts included); -1 with errno set where it
// fails or the system has no openat2 (then never asked again).
std::atomic<bool> openat2_missing{false};
int open_dir_within(int at, const char *path, int flags) {
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_XDEV)
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_XDEV;
    const long fd = syscall(SYS_openat2, at, path, &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG || errno == EINVAL || errno == EPERM))
      openat2_missing.store(true, std::memory_order_relaxed);
    return static_cast<int>(fd);
  }
#else
  (void)at;
  (void)path;
  (void)flags;
#endif
  errno = ENOSYS;
  return -1;
}

void close_dir(int fd) {
#if defined(__linux__) && defined(SYS_close)
  (void)syscall(SYS_close, fd);
#else
  (void)close(fd);
#endif
}

// Allocates a handle (and its listing buffer) and opens the directory
// `path` relative to `at` into it. Stores the code through err; null on
// failure, with nothing left open or allocated. Both allocations come
// before the open, so a failing one opens nothing, and a listing that is
// opened can always be read: no allocation is left for dirt_next.
DIRT *dirt_make(int at, const char *path, int *err, bool within = false) {
  *err = DIRT_ERR_OK;
  auto *handle = static_cast<DIRT *>(std::malloc(sizeof(DIRT)));
  if (handle == nullptr) {
    *err = DIRT_ERR_MEMORY;
    return nullptr;
  }
#if !DIRT_UNIX_READDIR
  handle->buf = buffer_take();
  if (handle->buf == nullptr) {
    *err = DIRT_ERR_MEMORY;
    std::free(handle);
    return nullptr;
  }
#endif
  handle->fd = within ? open_dir_within(at, path, DIRT_OPEN_FLAGS) : open_dir_at(at, path, DIRT_OPEN_FLAGS);
  if (handle->fd < 0) {
    *err = dirt_code_of_errno(errno);
#if !DIRT_UNIX_READDIR
    buffer_give(handle->buf);
#endif
    std::free(handle);
    return nullptr;
  }
  handle->searchable = DIRT_SEARCH_UNKNOWN;
  handle->type = DT_UNKNOWN;
  handle->error = 0;
#if DIRT_UNIX_READDIR
  handle->ended = false;
  handle->dir = fdopendir(handle->fd);
  if (handle->dir == nullptr) {
    *err = dirt_code_of_errno(errno);
    (void)close(handle->fd);
    std::free(handle);
    return nullptr;
  }
#else
  handle->pos = handle->end = 0;
#endif
  return handle;
}

// The flags of a directory passed through on the way to another: no
// listing is read from it, so where the system allows it, it is opened
// only as a place in the tree (O_PATH: a lookup, no open of the directory
// itself, and no read permission asked; the search permission that the
// lookups below need is asked as ever).
#if defined(O_PATH)
constexpr int DIRT_STEP_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int DIRT_STEP_FLAGS = DIRT_OPEN_FLAGS;
#endif

}  // namespace

DIRT *dirt_open(const char *path, int *err) { return dirt_make(AT_FDCWD, path, err); }

DIRT *dirt_open_at(DIRT *parent, const char *name, int *err) {
  return dirt_make(parent->fd, name, err);
}

DIRT *dirt_open_within(DIRT *parent, const char *path, int *err) {
  DIRT *handle = dirt_make(parent->fd, path, err, true);
  if (handle == nullptr && *err != DIRT_ERR_MEMORY)
    *err = DIRT_ERR_OK;
  return handle;
}

ino_t dirt_ino(const DIRT *handle) { return handle->ino; }

bool dirt_lists_status_inodes(const DIRT *handle) {
#if defined(__linux__)
  // ext2/3/4, XFS and tmpfs: a directory entry holds the inode number
  // itself, which is what the status gives (not btrfs, whose subvolumes
  // have devices of their own within one mount, nor overlay, network or
  // FUSE file systems, whose listings may give other numbers).
  constexpr long EXT_MAGIC = 0xEF53, XFS_MAGIC = 0x58465342, TMPFS_MAGIC = 0x01021994;
  struct statfs fs;
  if (fstatfs(handle->fd, &fs) != 0)
    return false;
  const long type = static_cast<long>(fs.f_type);
  return type == EXT_MAGIC || type == XFS_MAGIC || type == TMPFS_MAGIC;
#else
  (void)handle;
  return false;
#endif
}

DIRT *dirt_open_steps(DIRT *from, const char *path, int *err) {
  // `at` is the directory reached so far; `owned` when this function opened
  // it (and closes it once the next one is open).
  int at = from != nullptr ? from->fd : AT_FDCWD;
  bool owned = false;
  const char *p = path;
  if (*p == '\0')
    return dirt_make(at, p, err);  // fails as dirt_open("") does
  if (*p == '/') {
    at = open("/", DIRT_STEP_FLAGS);
    if (at < 0) {
      *err = dirt_code_of_errno(errno);
      return nullptr;
    }
    owned = true;
    while (*p == '/')
      ++p;
  }
  // One component at a time: name[0 .. len) of the path. A component is
  // never longer than a name may be, so it fits the buffer, or the lookup
  // could not have succeeded anyway.
  char name[NAME_MAX + 1];
  for (;;) {
    const char *end = std::strchr(p, '/');
    const std::size_t len = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
    const char *rest = end;
    while (rest != nullptr && *rest == '/')
      ++rest;
    const bool last = rest == nullptr || *rest == '\0';
    if (len > NAME_MAX) {
      if (owned)
        close_dir(at);
      *err = dirt_code_of_errno(ENAMETOOLONG);
      return nullptr;
    }
    std::memcpy(name, p, len);
    name[len] = '\0';
    if (len == 0) {
      name[0] = '.';  // "" (a path of slashes only) is the directory itself
      name[1] = '\0';
    }
    if (last) {
      DIRT *handle = dirt_make(at, name, err);
      if (owned)
        close_dir(at);
      return handle;
    }
    const int next = open_dir_at(at, name, DIRT_STEP_FLAGS);
    const int saved = errno;
    if (owned)
      close_dir(at);
    if (next < 0) {
      *err = dirt_code_of_errno(saved);
      return nullptr;
    }
    at = next;
    owned = true;
    p = rest;
  }
}

const char *dirt_next(DIRT *handle) {
#if DIRT_UNIX_READDIR
  if (handle->error != 0 || handle->ended)
    return nullptr;  // a failed or ended listing stays ended
  // readdir leaves errno alone at the end and sets it on a failure.
  errno = 0;
  const struct dirent *entry = readdir(handle->dir);
  if (entry == nullptr) {
    handle->error = errno;
    return nullptr;
  }
#if defined(_DIRENT_HAVE_D_TYPE) || defined(DT_UNKNOWN)
  handle->type = entry->d_type;
#endif
  handle->ino = entry->d_ino;
  return entry->d_name;
#else
  if (handle->pos >= handle->end) {
    if (handle->buf == nullptr)
      return nullptr;  // the listing has ended
    ssize_t n;
    do
      n = getdents64(handle->fd, handle->buf, DIRT_LISTING_BUFFER);
    while (n < 0 && errno == EINTR);  // interrupted before it read anything
    if (n <= 0) {
      // The end, or a failure (kept for dirt_failure), which ends the
      // listing too; a directory removed while it is open cannot be read
      // (ENOENT), which is the end of its listing, as readdir has it. The
      // buffer goes at once: a walk may keep a listing open after its end
      // (to open its children relative to it) without keeping 32 KiB.
      if (n < 0 && errno != ENOENT)
        handle->error = errno;
      dirt_end_listing(handle);
      return nullptr;
    }
    handle->pos = 0;
    handle->end = static_cast<std::size_t>(n);
  }
  // A record: d_ino, d_off, d_reclen, d_type, then the terminated name. The
  // fields are copied out rather than read through a cast of the buffer.
  const char *record = handle->buf + handle->pos;
  unsigned short reclen;
  std::memcpy(&reclen, record + offsetof(struct dirent64, d_reclen), sizeof reclen);
  handle->type = static_cast<unsigned char>(record[offsetof(struct dirent64, d_type)]);
  std::uint64_t ino;
  std::memcpy(&ino, record + offsetof(struct dirent64, d_ino), sizeof ino);
  handle->ino = static_cast<ino_t>(ino);
  handle->pos += reclen;
  return record + offsetof(struct dirent64, d_name);
#endif
}

void dirt_end_listing(DIRT *handle) {
#if DIRT_UNIX_READDIR
  handle->ended = true;  // (the stream's buffer is the library's, kept until the close)
#else
  if (handle->buf != nullptr) {
    buffer_give(handle->buf);
    handle->buf = nullptr;
    handle->pos = handle->end = 0;
  }
#endif
}

int dirt_failure(const DIRT *handle) {
  return handle->error == 0 ? DIRT_ERR_OK : dirt_code_of_errno(handle->error);
}

void dirt_close(DIRT *handle) {
#if DIRT_UNIX_READDIR
  (void)closedir(handle->dir);
#else
  close_dir(handle->fd);
  dirt_end_listing(handle);
#endif
  std::free(handle);
}

unsigned dirt_kind_of_type(unsigned char d_type) {
  switch (d_type) {
  case DT_REG:
    return S_IFREG;
  case DT_DIR:
    return S_IFDIR;
  case DT_CHR:
    return S_IFCHR;
  case DT_BLK:
    return S_IFBLK;
  case DT_FIFO:
    return S_IFIFO;
  case DT_SOCK:
    return S_IFSOCK;
  default:
    return 0;  // DT_LNK (a status follows the link), DT_UNKNOWN, DT_WHT, anything else
  }
}

unsigned dirt_kind(const DIRT *handle) { return dirt_kind_of_type(handle->type); }

// Whether the directory may be searched, asked once per handle with
// faccessat(fd, ".", X_OK, AT_EACCESS), which looks "." up in it as a status
// call on any entry would, with the effective ids. A successful dirt_stat_at
// answers the same question for free, and so does dirt_stat, which reads
// the directory's own status as its entry "." (fstat only when that lookup
// is refused); dirt_fstat asks the open directory alone (statx below) and
// knows the answer from the bits where the effective user owns it.
bool dirt_searchable(DIRT *handle) {
  if (handle->searchable == DIRT_SEARCH_UNKNOWN)
    handle->searchable = faccessat(handle->fd, ".", X_OK, AT_EACCESS) == 0 ? 1 : 0;
  return handle->searchable == 1;
}

int dirt_stat_at(DIRT *handle, const char *name, struct stat *st) {
  if (fstatat(handle->fd, name, st, 0) != 0)
    return -1;
  // The entry was looked up in the directory. (An atomic store: a kept
  // listing may be asked from several threads at once, dirt.h.)
  if (std::atomic_ref<signed char>(handle->searchable).load(std::memory_order_relaxed) != 1)
    std::atomic_ref<signed char>(handle->searchable).store(1, std::memory_order_relaxed);
  return 0;
}

int dirt_stat(DIRT *handle, struct stat *st) {
  // "." is looked up in the directory, which needs the right to search it.
  if (fstatat(handle->fd, ".", st, 0) == 0) {
    handle->searchable = 1;
    return 0;
  }
  if (errno != EACCES)
    return -1;
  handle->searchable = 0;
  return fstat(handle->fd, st);
}

namespace {

// Whether the kernel refused statx without a path (before Linux 6.11:
// EFAULT); then the empty path is given, which it copies in and looks up.
std::atomic<bool> statx_path_needed{false};

#if defined(STATX_INO) && defined(AT_STATX_DONT_SYNC)
// statx on the descriptor alone: without a path where the kernel takes
// none (no name to copy in and free: about a fifth of the call's cost on a
// warm tree), else with the empty one.
int statx_of(int fd, unsigned want, struct statx *sx) {
  constexpr int flags = AT_EMPTY_PATH | AT_STATX_DONT_SYNC;
#if defined(__linux__) && defined(SYS_statx)
  if (!statx_path_needed.load(std::memory_order_relaxed)) {
    const long r = syscall(SYS_statx, fd, static_cast<const char *>(nullptr), flags, want, sx);
    if (r == 0 || errno != EFAULT)
      return static_cast<int>(r);
    statx_path_needed.store(true, std::memory_order_relaxed);
  }
#endif
  return statx(fd, "", flags, want, sx);
}
#endif

// The status of an open directory in its cheapest form: statx on the
// descriptor with AT_STATX_DONT_SYNC, which may answer from what the system
// already knows of the inode (a network or FUSE file system then asks its
// server nothing), for the fields the walk reads: the kind and permission
// bits, the owner, the device and the inode number. Device and inode can
// never be stale for an open descriptor. fstat where statx is missing (an
// older system or kernel) or leaves out a field.
int own_status(int fd, struct stat *st) {
#if defined(STATX_INO) && defined(AT_STATX_DONT_SYNC)
  constexpr unsigned want = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO;
  struct statx sx;
  if (statx_of(fd, want, &sx) == 0 && (sx.stx_mask & want) == want) {
    std::memset(st, 0, sizeof *st);
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino = static_cast<ino_t>(sx.stx_ino);
    st->st_mode = sx.stx_mode;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    return 0;
  }
#endif
  return fstat(fd, st);
}

}  // namespace

int dirt_fstat(DIRT *handle, struct stat *st, uid_t euid) {
  if (own_status(handle->fd, st) != 0)
    return -1;
  // The owner's bits decide for the owner, also under an access control
  // list (its owner entry is those bits); anyone else's right, and the
  // owner's without the bit (root may search anyway), is asked when needed.
  if (st->st_uid == euid && (st->st_mode & S_IXUSR) != 0)
    handle->searchable = 1;
  return 0;
}
