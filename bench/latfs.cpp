// latfs.cpp: a read-only FUSE pass-through that makes every directory
// request wait, a stand-in for a network file system in the benchmarks.
//
//   latfs [--delay-us N] [--stats FILE] [--trace FILE] [--threads N]
//         [--serial-dirops] [-d] SOURCE MOUNTPOINT
//
// Mounts SOURCE read-only at MOUNTPOINT and serves it until unmounted
// (`fusermount3 -u MOUNTPOINT`); it stays in the foreground. Each lookup,
// getattr, opendir and readdir request sleeps N microseconds (default 1000)
// before it is served; readlink, open, read and the releases are served at
// once. The kernel is let cache nothing: entry and attribute timeouts are 0,
// files are opened with direct_io, directories without the readdir cache,
// readdirplus and symlink caching are turned off, so every walk pays every
// request again. FUSE_CAP_PARALLEL_DIROPS is asked for (libfuse 3.14 does not
// by default), so that lookups and listings in one directory are served in
// parallel; --serial-dirops leaves it off, to show the difference. Up to
// --threads server threads (default 512, all kept once started) serve the
// requests, so that a client never waits for a free server thread.
//
// Counters, by kind of request, since the mount or the last reset: the
// requests served, the most delayed requests in flight (sleeping) at once,
// the summed delays (their mean number in flight is that sum over the run's
// wall time), the distinct caller threads (the kernel passes each request's
// thread id), and how long the first caller thread was alone (from its first
// request to another thread's first; -1 while none came). They are written
// to the stats FILE (default: none) on SIGUSR1, reset and then written on
// SIGUSR2, and written at unmount. Each write replaces the file at once (a rename) and bumps its
// `generation` line, so a reader sends the signal and waits for the next
// generation; bench/latfs.sh does that (`latfs.sh stats|reset`).
// With --trace FILE, each stats write also writes the delayed requests since
// the reset, one a line (start and end in microseconds after the reset, the
// kind, the caller's thread id), the first TRACE_MAX of them, to FILE: the
// requests in flight over time.
//
// Why the low-level API: the kernel's requests are served one for one, so
// the counters are the kernel's own and each request waits exactly once.
// The path-based API keeps its own tree of names behind a lock, answers a
// lookup with a getattr of the rebuilt path and a listing from a buffer it
// fills at the first readdir, which hides what the client asked for.
//
// Nodes: one per source inode (device and inode number), holding an O_PATH
// descriptor, freed when the kernel forgets it. Cost per request: one or two
// system calls on SOURCE, plus the delay. Not a test and not built in CI:
// bench/CMakeLists.txt builds it when libfuse3 is found.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <linux/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

enum KIND { LOOKUP, GETATTR, OPENDIR, READDIR, RELEASEDIR, READLINK, OPEN, READ, RELEASE, FORGET, STATFS, KINDS };
constexpr const char *KIND_NAMES[KINDS] = {"lookup", "getattr", "opendir", "readdir", "releasedir", "readlink",
                                           "open",   "read",    "release", "forget",  "statfs"};

struct NODE {
  int fd;             // O_PATH | O_NOFOLLOW on the source inode
  dev_t dev;
  ino_t ino;
  std::uint64_t refs; // the kernel's lookup count (guarded by nodes_lock)
};

// An open directory. The kernel sends one readdir of a handle at a time, and
// its release after the last.
struct DIR_HANDLE {
  DIR *dir;
  off_t offset;             // the offset the next entry would have
  struct dirent *pending;   // read but not yet sent (it did not fit)
};

struct STATS {
  std::atomic<std::uint64_t> count[KINDS];
  std::atomic<int> in_flight;      // delayed requests now sleeping
  std::atomic<int> in_flight_max;
  std::atomic<std::uint64_t> busy_ns; // summed sleeps of delayed requests
  std::atomic<std::int64_t> since_ns; // the reset's monotonic time
  std::mutex callers_lock;
  std::unordered_set<pid_t> callers;
  std::unordered_set<pid_t> servers;
  std::int64_t first_caller_ns;  // the first request's time, and the first
  std::int64_t second_caller_ns; // of another caller thread (0: none yet)
};

long delay_ns = 1000 * 1000;
// The trace of delayed requests: slots taken by one atomic increment.
struct TRACE_REC {
  std::int64_t start_ns, end_ns;
  pid_t caller;
  int kind;
};
constexpr std::size_t TRACE_MAX = 1u << 20;
std::string trace_path;
TRACE_REC *trace = nullptr;
std::atomic<std::size_t> trace_n{0};
bool parallel_dirops = true;
bool parallel_granted = false;
std::string stats_path;
unsigned max_threads = 512;
NODE root_node;
std::mutex nodes_lock;
std::map<std::pair<dev_t, ino_t>, NODE *> nodes;
STATS stats;
std::atomic<std::uint64_t> generation{0};

std::int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

NODE *node_of(fuse_ino_t ino) { return ino == FUSE_ROOT_ID ? &root_node : reinterpret_cast<NODE *>(ino); }
int fd_of(fuse_ino_t ino) { return node_of(ino)->fd; }

// The kernel's order of requests, made visible to the thread sanitizer. A
// node or a directory handle made by one server thread is used by others
// once the kernel has had the reply that names it, and a directory's next
// readdir comes after the last one's reply; that order passes through
// /dev/fuse, which the sanitizer does not see. Every reply bumps this
// counter (writev, below: a release) and every request reads it first (an
// acquire), so each request comes after every reply written before it.
std::atomic<std::uint64_t> replies{0};
void request_start() { (void)replies.load(std::memory_order_acquire); }

void note_caller(fuse_req_t req) {
  pid_t caller = fuse_req_ctx(req)->pid;
  pid_t server = gettid();
  std::lock_guard<std::mutex> hold(stats.callers_lock);
  if (stats.callers.insert(caller).second) {
    if (stats.callers.size() == 1) stats.first_caller_ns = now_ns();
    if (stats.callers.size() == 2) stats.second_caller_ns = now_ns();
  }
  stats.servers.insert(server);
}

// A delayed request: counted, then in flight while it sleeps the delay
// (the service that follows is a system call or two; ending the count
// before the reply keeps a caller's next request from overlapping it).
void delay(fuse_req_t req, KIND kind) {
  request_start();
  std::int64_t start = now_ns();
  stats.count[kind].fetch_add(1, std::memory_order_relaxed);
  note_caller(req);
  int now = stats.in_flight.fetch_add(1) + 1;
  int max = stats.in_flight_max.load();
  while (now > max && !stats.in_flight_max.compare_exchange_weak(max, now)) {
  }
  std::int64_t until = start + delay_ns;
  timespec t{static_cast<time_t>(until / 1000000000), static_cast<long>(until % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
  std::int64_t end = now_ns();
  stats.busy_ns.fetch_add(static_cast<std::uint64_t>(end - start), std::memory_order_relaxed);
  stats.in_flight.fetch_sub(1);
  if (trace) {
    std::size_t i = trace_n.fetch_add(1, std::memory_order_relaxed);
    if (i < TRACE_MAX) trace[i] = TRACE_REC{start, end, fuse_req_ctx(req)->pid, kind};
  }
}

void count(fuse_req_t req, KIND kind) {
  request_start();
  stats.count[kind].fetch_add(1, std::memory_order_relaxed);
  note_caller(req);
}

void reset_stats() {
  for (auto &c : stats.count) c.store(0);
  stats.in_flight_max.store(stats.in_flight.load());
  stats.busy_ns.store(0);
  stats.since_ns.store(now_ns());
  trace_n.store(0);
  std::lock_guard<std::mutex> hold(stats.callers_lock);
  stats.callers.clear();
  stats.servers.clear();
  stats.first_caller_ns = 0;
  stats.second_caller_ns = 0;
}

// Writes the trace since the reset to trace_path (requests still in flight
// may be missing or half written: read it when the client has ended).
void write_trace() {
  if (!trace) return;
  FILE *f = std::fopen(trace_path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "latfs: can't write %s: %s\n", trace_path.c_str(), std::strerror(errno));
    return;
  }
  std::size_t n = std::min(trace_n.load(), TRACE_MAX);
  std::int64_t since = stats.since_ns.load();
  for (std::size_t i = 0; i < n; i++)
    std::fprintf(f, "%lld %lld %s %d\n", static_cast<long long>((trace[i].start_ns - since) / 1000),
                 static_cast<long long>((trace[i].end_ns - since) / 1000), KIND_NAMES[trace[i].kind],
                 static_cast<int>(trace[i].caller));
  std::fclose(f);
}

// Writes the counters to stats_path through a temporary file and a rename.
void write_stats() {
  if (stats_path.empty()) return;
  std::string tmp = stats_path + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "latfs: can't write %s: %s\n", tmp.c_str(), std::strerror(errno));
    return;
  }
  std::uint64_t delayed = 0, total = 0;
  std::fprintf(f, "generation %llu\n", static_cast<unsigned long long>(generation.fetch_add(1) + 1));
  std::fprintf(f, "delay_us %ld\n", delay_ns / 1000);
  std::fprintf(f, "parallel_dirops %d\n", parallel_granted ? 1 : 0);
  for (int k = 0; k < KINDS; k++) {
    std::uint64_t n = stats.count[k].load();
    std::fprintf(f, "%s %llu\n", KIND_NAMES[k], static_cast<unsigned long long>(n));
    if (k <= READDIR) delayed += n;
    if (k != FORGET) total += n;
  }
  std::fprintf(f, "delayed %llu\n", static_cast<unsigned long long>(delayed));
  std::fprintf(f, "requests %llu\n", static_cast<unsigned long long>(total));
  std::fprintf(f, "in_flight_max %d\n", stats.in_flight_max.load());
  std::fprintf(f, "busy_us %llu\n", static_cast<unsigned long long>(stats.busy_ns.load() / 1000));
  std::fprintf(f, "since_us %lld\n", static_cast<long long>((now_ns() - stats.since_ns.load()) / 1000));
  {
    std::lock_guard<std::mutex> hold(stats.callers_lock);
    std::fprintf(f, "caller_threads %zu\n", stats.callers.size());
    std::fprintf(f, "server_threads %zu\n", stats.servers.size());
    long long alone = stats.second_caller_ns ? (stats.second_caller_ns - stats.first_caller_ns) / 1000 : -1;
    std::fprintf(f, "one_caller_us %lld\n", alone);
  }
  bool ok = std::fflush(f) == 0;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), stats_path.c_str()) != 0)
    std::fprintf(stderr, "latfs: can't write %s: %s\n", stats_path.c_str(), std::strerror(errno));
  write_trace();
}

void reply_stat(fuse_req_t req, int fd) {
  struct stat st;
  if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &st, 0.0);
}

// libfuse 3.14 takes FUSE_CAP_PARALLEL_DIROPS into conn->want but never
// passes it on to the kernel (no line of its INIT reply sets the flag), so
// the kernel would serialise lookups and listings in one directory. The
// INIT reply is written by the thread that ran lat_init, right after it,
// through writev (defined below, in place of the C library's): the flag is
// set there, in the reply's flags.
thread_local bool init_reply_pending = false;

void lat_init(void *, fuse_conn_info *conn) {
  if (parallel_dirops && (conn->capable & FUSE_CAP_PARALLEL_DIROPS)) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
  if (!parallel_dirops) conn->want &= ~FUSE_CAP_PARALLEL_DIROPS;
  conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO | FUSE_CAP_CACHE_SYMLINKS |
                  FUSE_CAP_AUTO_INVAL_DATA | FUSE_CAP_NO_OPENDIR_SUPPORT | FUSE_CAP_NO_OPEN_SUPPORT);
  parallel_granted = (conn->want & FUSE_CAP_PARALLEL_DIROPS) != 0;
  init_reply_pending = parallel_granted;
}

void lat_lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  delay(req, LOOKUP);
  int fd = openat(fd_of(parent), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e{};
  if (fstatat(fd, "", &e.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  NODE *n;
  {
    std::lock_guard<std::mutex> hold(nodes_lock);
    auto it = nodes.find({e.attr.st_dev, e.attr.st_ino});
    if (it != nodes.end()) {
      n = it->second;
      n->refs++;
    } else {
      n = new NODE{fd, e.attr.st_dev, e.attr.st_ino, 1};
      nodes.emplace(std::make_pair(n->dev, n->ino), n);
      fd = -1;
    }
  }
  if (fd >= 0) close(fd);
  e.ino = reinterpret_cast<fuse_ino_t>(n);
  e.attr_timeout = 0.0;
  e.entry_timeout = 0.0;
  fuse_reply_entry(req, &e);
}

void forget_node(fuse_ino_t ino, std::uint64_t n) {
  NODE *node = node_of(ino);
  if (node == &root_node) return;
  std::lock_guard<std::mutex> hold(nodes_lock);
  node->refs -= n < node->refs ? n : node->refs;
  if (node->refs == 0) {
    nodes.erase({node->dev, node->ino});
    close(node->fd);
    delete node;
  }
}

void lat_forget(fuse_req_t req, fuse_ino_t ino, std::uint64_t n) {
  request_start();
  stats.count[FORGET].fetch_add(1, std::memory_order_relaxed);
  forget_node(ino, n);
  fuse_reply_none(req);
}

void lat_forget_multi(fuse_req_t req, std::size_t count_, fuse_forget_data *forgets) {
  request_start();
  stats.count[FORGET].fetch_add(count_, std::memory_order_relaxed);
  for (std::size_t i = 0; i < count_; i++) forget_node(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void lat_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
  delay(req, GETATTR);
  reply_stat(req, fd_of(ino));
}

void lat_readlink(fuse_req_t req, fuse_ino_t ino) {
  count(req, READLINK);
  char buf[PATH_MAX + 1];
  ssize_t n = readlinkat(fd_of(ino), "", buf, sizeof buf - 1);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  buf[n] = '\0';
  fuse_reply_readlink(req, buf);
}

void lat_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  delay(req, OPENDIR);
  int fd = openat(fd_of(ino), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  DIR *dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  auto *h = new DIR_HANDLE{dir, 0, nullptr};
  fi->fh = reinterpret_cast<std::uint64_t>(h);
  fi->cache_readdir = 0;
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) {
    closedir(dir);
    delete h;
  }
}

void lat_readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info *fi) {
  delay(req, READDIR);
  auto *h = reinterpret_cast<DIR_HANDLE *>(fi->fh);
  if (offset != h->offset) {
    seekdir(h->dir, offset);
    h->pending = nullptr;
    h->offset = offset;
  }
  std::vector<char> buf(size);
  std::size_t used = 0;
  for (;;) {
    if (!h->pending) {
      errno = 0;
      h->pending = readdir(h->dir);
      if (!h->pending) {
        if (errno != 0 && used == 0) {
          fuse_reply_err(req, errno);
          return;
        }
        break;
      }
    }
    struct stat st{};
    st.st_ino = h->pending->d_ino;
    st.st_mode = static_cast<mode_t>(h->pending->d_type) << 12;
    off_t next = telldir(h->dir);
    std::size_t n = fuse_add_direntry(req, buf.data() + used, size - used, h->pending->d_name, &st, next);
    if (n > size - used) break;
    used += n;
    h->pending = nullptr;
    h->offset = next;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void lat_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
  count(req, RELEASEDIR);
  auto *h = reinterpret_cast<DIR_HANDLE *>(fi->fh);
  closedir(h->dir);
  delete h;
  fuse_reply_err(req, 0);
}

void lat_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  count(req, OPEN);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  std::string proc = "/proc/self/fd/" + std::to_string(fd_of(ino));
  int fd = open(proc.c_str(), (fi->flags & ~(O_NOFOLLOW | O_CREAT | O_TRUNC)) | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) close(fd);
}

void lat_read(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info *fi) {
  count(req, READ);
  std::vector<char> buf(size);
  ssize_t n = pread(static_cast<int>(fi->fh), buf.data(), size, offset);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_buf(req, buf.data(), static_cast<std::size_t>(n));
}

void lat_release(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
  count(req, RELEASE);
  close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

void lat_statfs(fuse_req_t req, fuse_ino_t ino) {
  count(req, STATFS);
  struct statvfs s;
  if (fstatvfs(fd_of(ino), &s) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &s);
}

// Serves SIGUSR1 (write the counters) and SIGUSR2 (reset, then write) until
// `stopping` is set and the thread is woken by one more SIGUSR1.
std::atomic<bool> stopping{false};
void signal_loop(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (stopping.load()) return;
    if (sig == SIGUSR2) reset_stats();
    write_stats();
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: latfs [--delay-us N] [--stats FILE] [--trace FILE] [--threads N] [--serial-dirops] [-d] "
               "SOURCE MOUNTPOINT\n");
  std::exit(2);
}

long number(const char *s, long max) {
  char *end;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || v < 0 || v > max) usage();
  return v;
}

} // namespace

// Interposes the C library's writev, through which libfuse writes every
// reply: to add FUSE_PARALLEL_DIROPS to the INIT reply (see lat_init), and to
// order the replies for the thread sanitizer (see `replies`).
extern "C" ssize_t writev(int fd, const struct iovec *iov, int iovcnt) {
  replies.fetch_add(1, std::memory_order_release);
  if (init_reply_pending && iovcnt >= 2 && iov[0].iov_len == sizeof(fuse_out_header) &&
      iov[1].iov_len >= offsetof(fuse_init_out, flags) + sizeof(std::uint32_t)) {
    init_reply_pending = false;
    auto *out = static_cast<fuse_init_out *>(iov[1].iov_base);
    out->flags |= FUSE_PARALLEL_DIROPS;
  }
  return syscall(SYS_writev, fd, iov, iovcnt);
}

int main(int argc, char **argv) {
  bool debug = false;
  std::vector<const char *> paths;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--delay-us" && i + 1 < argc) delay_ns = number(argv[++i], 10 * 1000 * 1000) * 1000;
    else if (a == "--stats" && i + 1 < argc) stats_path = argv[++i];
    else if (a == "--trace" && i + 1 < argc) trace_path = argv[++i];
    else if (a == "--threads" && i + 1 < argc) max_threads = static_cast<unsigned>(number(argv[++i], 100000));
    else if (a == "--serial-dirops") parallel_dirops = false;
    else if (a == "-d") debug = true;
    else if (!a.empty() && a[0] == '-') usage();
    else paths.push_back(argv[i]);
  }
  if (paths.size() != 2 || max_threads == 0) usage();
  if (!trace_path.empty()) trace = new TRACE_REC[TRACE_MAX];
  root_node.fd = open(paths[0], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_node.fd < 0) {
    std::fprintf(stderr, "latfs: can't open %s: %s\n", paths[0], std::strerror(errno));
    return 1;
  }
  root_node.refs = 1;
  // Sleeps end on time, not up to 50 us late (the default timer slack);
  // every server thread inherits this.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  reset_stats();

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread signals(signal_loop, set);

  std::vector<const char *> fargs = {argv[0], "-o", "ro,fsname=latfs,subtype=latfs"};
  if (debug) fargs.push_back("-d");
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fargs.size()), const_cast<char **>(fargs.data()));
  fuse_lowlevel_ops ops{};
  ops.init = lat_init;
  ops.lookup = lat_lookup;
  ops.forget = lat_forget;
  ops.forget_multi = lat_forget_multi;
  ops.getattr = lat_getattr;
  ops.readlink = lat_readlink;
  ops.opendir = lat_opendir;
  ops.readdir = lat_readdir;
  ops.releasedir = lat_releasedir;
  ops.open = lat_open;
  ops.read = lat_read;
  ops.release = lat_release;
  ops.statfs = lat_statfs;

  int rc = 1;
  fuse_session *se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se) {
    if (fuse_set_signal_handlers(se) == 0) {
      if (fuse_session_mount(se, paths[1]) == 0) {
        fuse_loop_config *cfg = fuse_loop_cfg_create();
        fuse_loop_cfg_set_clone_fd(cfg, 1);
        fuse_loop_cfg_set_max_threads(cfg, max_threads);
        fuse_loop_cfg_set_idle_threads(cfg, max_threads);
        rc = fuse_session_loop_mt(se, cfg) == 0 ? 0 : 1;
        fuse_loop_cfg_destroy(cfg);
        fuse_session_unmount(se);
      }
      fuse_remove_signal_handlers(se);
    }
    fuse_session_destroy(se);
  }
  fuse_opt_free_args(&args);
  // The nodes the kernel had not forgotten at the unmount.
  for (auto &[key, node] : nodes) {
    close(node->fd);
    delete node;
  }
  nodes.clear();
  close(root_node.fd);
  write_stats();
  stopping.store(true);
  pthread_kill(signals.native_handle(), SIGUSR1);
  signals.join();
  return rc;
}
