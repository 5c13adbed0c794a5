// The UNIX walk (src/sarn/walk_job.cpp, walk_pool.cpp, walk_emit.cpp) against
// the reference walk kept here: every entry examined by its path with stat,
// every directory listed by its path with opendir and readdir. The fast walk
// takes kinds from the listing and opens relative to open directories; on every
// tree below, under every option set, both must give the same match table
// and the same messages, and the fast walk must stay within its budget of
// status calls: one per directory, per symbolic link, per entry whose kind
// the listing does not give (and, by necessity, per entry of a directory
// that can be read but not searched, each of which is "can't stat", and a
// second for such a directory itself).
//
// Trees: a hostile fixture (every kind, links to every kind, dangling links,
// link loops, a directory readable but not searchable, one searchable but
// not readable, one closed, a directory name ending in "\"), random trees
// from fixed seeds, a chain deeper than the descriptors left (which the walk
// must still reach the end of), and directories
// replaced between their status and their opening, each in a tree of its
// own (tests/support/temp_dir.h), and a directory bound into itself (a
// mount namespace of a child's own). Each comparison runs in a forked
// child, unprivileged and (when the tests run as root) privileged: the
// privileged walk, where it may search every directory, takes the
// directories' (dev, ino) from their listings on the file systems that
// give them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dirt.h"
#include "sarn.h"
#include "mount_ns.h"
#include "temp_dir.h"
#include "walk_tree.h"
#include "walk_job.h"
#include "walk_plan.h"

namespace {

using testsupport::TempDir;

// ---- the reference walk ------------------------------------------------------

struct REFERENCE_WALK {
  const SARN_RUN *run = nullptr;  // the options and patterns it walks by
  std::vector<std::string> table;
  std::string messages;
  long budget = 0;  // the status calls the fast walk may make
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  void (*before_open)(const char *path) = nullptr;

  void say(const std::string &text) {
    if (!run->quiet)
      messages += "sarn: " + text + "\n";
  }

  bool basename_test(ERE *ere, const std::string &path) const {
    const std::size_t sep = path.rfind('/');
    std::string copy = sep == std::string::npos ? path : path.substr(sep + 1);
    if (run->insensitive_fn)
      for (char &c : copy)
        if (c >= 'A' && c <= 'Z')
          c = static_cast<char>(c - 'A' + 'a');
    return ere_match(ere, 0, copy.c_str(), 0, nullptr) == static_cast<int>(copy.size());
  }

  bool wanted(mode_t type) const {
    switch (type) {
    case S_IFREG: return run->t_file;
    case S_IFDIR: return run->t_dir;
    case S_IFCHR: return run->t_char;
    case S_IFBLK: return run->t_block;
    case S_IFIFO: return run->t_fifo;
    case S_IFSOCK: return run->t_socket;
    default: return run->t_other;
    }
  }

  static const char *open_message(int e) {
    switch (e) {
    case ENOENT: return "not found";
    case ENOMEM: return "out of memory";
    case EACCES: return "access denied";
    case ENOTDIR: return "not a directory";
    case ENFILE:
    case EMFILE: return "out of resource";
    default: return "general error";
    }
  }

  void filespec(const std::string &path) {
    if (path.size() >= SARN_PATH_SIZE) {
      say("path too long: " + path);
      return;
    }
    process(path, true, false, DT_UNKNOWN);
  }

  // `by_path`: the entry is examined by its path (the filespec). `listed`:
  // the d_type that the parent's listing gave.
  void process(const std::string &path, bool is_filespec, bool by_path, unsigned char listed) {
    // The budget: one status call for a filespec, an entry examined as a
    // path, a directory, a link, an entry whose kind the listing does not
    // give, and an entry of a directory that may not be searched (whose
    // lstat fails); a second for a listed directory that is descended but
    // may not be searched (its status is asked as its entry "." first).
    struct stat lst;
    if (is_filespec || by_path || listed == DT_UNKNOWN || lstat(path.c_str(), &lst) != 0 ||
        S_ISDIR(lst.st_mode) || S_ISLNK(lst.st_mode))
      ++budget;
    if (run->recurse && listed == DT_DIR && !by_path && stat((path + "/.").c_str(), &lst) != 0)
      ++budget;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      say("can't stat " + path);
      return;
    }
    const mode_t type = st.st_mode & S_IFMT;
    if (type == S_IFREG && run->ere_exclude != nullptr && basename_test(run->ere_exclude.get(), path))
      return;
    if (type == S_IFDIR && run->ere_exclude_dir != nullptr && basename_test(run->ere_exclude_dir.get(), path))
      return;
    bool keep = wanted(type);
    if (keep && run->ere_fnmatch != nullptr && !basename_test(run->ere_fnmatch.get(), path))
      keep = false;
    if (keep)
      table.push_back(path);
    if (!run->recurse || type != S_IFDIR)
      return;
    for (const auto &a : ancestors)
      if (a.first == st.st_dev && a.second == st.st_ino) {
        say("file system loop: " + path);
        return;
      }
    if (before_open != nullptr)
      before_open(path.c_str());
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
      say("can't open " + path + ": " + open_message(errno));
      return;
    }
    ancestors.emplace_back(st.st_dev, st.st_ino);
    // A child path is the directory's path, a "/" unless it already ends in
    // one, and the name ("\" is an ordinary character of a name).
    const bool add_sep = path.empty() || path.back() != '/';
    for (const struct dirent *e; (e = readdir(d)) != nullptr;) {
      const std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      const std::string child = path + (add_sep ? "/" : "") + name;
      if (child.size() + 1 > SARN_PATH_SIZE) {
        say("path too long: " + child);
        continue;
      }
      process(child, false, false, e->d_type);
    }
    closedir(d);
    ancestors.pop_back();
  }
};

// ---- running both ----------------------------------------------------------------

struct OPTION_SET {
  const char *name;
  int recurse, insensitive, quiet;
  const char *types;
  const char *n, *x, *y;
};

const OPTION_SET OPTION_SETS[] = {
    {"-r, every kind", 1, 0, 0, "fdbcFso", nullptr, nullptr, nullptr},
    {"-r -j -n '.*[ae].*'", 1, 1, 0, "fdbcFso", ".*[AE].*", nullptr, nullptr},
    {"-r -x '.*' -y 'su.*|x.*|back.*'", 1, 0, 0, "fdbcFso", nullptr, ".*", "su.*|x.*|back.*"},
    {"-r -t dFsco", 1, 0, 0, "dFsco", nullptr, nullptr, nullptr},
    {"-r -q", 1, 0, 1, "fdbcFso", nullptr, nullptr, nullptr},
    {"no -r", 0, 0, 0, "fdbcFso", nullptr, nullptr, nullptr},
};

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v)
    s += "  " + x + "\n";
  return s;
}

// The run record of the option set, its patterns compiled.
SARN_RUN run_of(const OPTION_SET &o) {
  SARN_RUN run;
  run.recurse = o.recurse;
  run.insensitive_fn = o.insensitive;
  run.quiet = o.quiet;
  set_patterns(run, o.n, o.x, o.y);
  set_type_flags(run, o.types);
  return run;
}

struct FAST_RESULT {
  std::vector<std::string> table;
  std::string messages;
  long status_calls = 0;
};

FAST_RESULT fast_walk(const OPTION_SET &o, const std::vector<std::string> &filespecs,
                      void (*before_open)(const char *)) {
  const SARN_RUN run = run_of(o);
  FAST_RESULT r;
  walk_before_open = before_open;
  const long calls_before = walk_status_calls;
  WALKED w = walk_filespecs(run, filespecs);
  r.status_calls = walk_status_calls - calls_before;
  walk_before_open = nullptr;
  r.table = std::move(w.table);
  r.messages = std::move(w.messages);
  return r;
}

REFERENCE_WALK reference_walk(const OPTION_SET &o, const std::vector<std::string> &filespecs,
                              void (*before_open)(const char *)) {
  const SARN_RUN run = run_of(o);
  REFERENCE_WALK ref;
  ref.run = &run;
  ref.before_open = before_open;
  // Standard error is captured as for the fast walk, so that both walks have
  // the same descriptors to spare.
  testing::internal::CaptureStderr();
  for (const auto &f : filespecs)
    ref.filespec(f);
  (void)testing::internal::GetCapturedStderr();
  ref.run = nullptr;  // the record is this function's
  return ref;
}

// Walks the filespecs with the fast walk, then (after `between`, when given)
// with the reference, under `o`; an empty string when they agree, otherwise
// what differs. The fast walk's result is left in *fast when asked.
std::string compare_walks(const OPTION_SET &o, const std::vector<std::string> &filespecs,
                          void (*before_open)(const char *) = nullptr,
                          void (*between)() = nullptr, FAST_RESULT *fast = nullptr) {
  const FAST_RESULT got = fast_walk(o, filespecs, before_open);
  if (between != nullptr)
    between();
  const REFERENCE_WALK ref = reference_walk(o, filespecs, before_open);
  if (fast != nullptr)
    *fast = got;
  std::string diff;
  if (got.table != ref.table)
    diff += std::string(o.name) + ": the tables differ; fast:\n" + joined(got.table) +
            "reference:\n" + joined(ref.table);
  if (got.messages != ref.messages)
    diff += std::string(o.name) + ": the messages differ; fast:\n" + got.messages +
            "reference:\n" + ref.messages;
  if (got.status_calls > ref.budget)
    diff += std::string(o.name) + ": " + std::to_string(got.status_calls) +
            " status calls, budget " + std::to_string(ref.budget) + "\n";
  if (ref.table.empty() && ref.messages.empty() && o.recurse && !o.quiet && o.n == nullptr)
    diff += std::string(o.name) + ": the reference found nothing at all\n";
  return diff;
}

// Runs `body` in a forked child, unprivileged (uid and gid 65534) when
// `drop` and the tests run as root, with the descriptor limit `nofile` when
// it is not 0; returns what body returned, or why the child failed.
std::string in_child(bool drop, rlim_t nofile, const std::function<std::string()> &body) {
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (drop && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      out = "cannot drop privileges";
    } else {
      if (nofile != 0) {
        const struct rlimit lim = {nofile, nofile};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
          out = "setrlimit failed";
      }
      if (out.empty())
        out = body();
    }
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0)
        break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    got += "the child ended with status " + std::to_string(status) + "\n";
  return got;
}

// Every option set, unprivileged and privileged.
// Each comparison with one thread, and with 2 and 7 threads that start at
// once (the walk in several threads must give the one-thread walk's table,
// messages and status-call budget on every tree here too).
void expect_agreement(const std::vector<std::string> &filespecs, const std::string &what) {
  for (bool drop : {true, false}) {
    if (!drop && geteuid() != 0)
      continue;
    for (const OPTION_SET &o : OPTION_SETS)
      for (int threads : {1, 2, 7})
        EXPECT_EQ(in_child(drop, 0,
                           [&] {
                             walk_threads = threads;
                             walk_start_after = 0;
                             return compare_walks(o, filespecs);
                           }),
                  "")
            << what << (drop ? ", unprivileged" : ", privileged") << ", " << threads << " threads";
  }
}

// ---- trees ----------------------------------------------------------------------

// A tree of its own for each test (tests/support/temp_dir.h).
class ReferenceTree : public ::testing::Test {
protected:
  TempDir tree{"sarn_ref_"};
  const std::string root = tree.path();
};

TEST_F(ReferenceTree, HostileTreeAgrees) {
  tree.dir("d");
  tree.file("d/file");
  tree.file("d/.hidden");
  tree.file("d/sp ace");
  tree.file("d/x.C");
  tree.fifo("d/fifo");
  tree.socket("d/sock");
  tree.dir("d/sub");
  tree.file("d/sub/inner");
  // Links to every kind, dangling, looping, back up the tree.
  tree.symlink("file", "d/to_file");
  tree.symlink("sub", "d/to_sub");
  tree.symlink("fifo", "d/to_fifo");
  tree.symlink("sock", "d/to_sock");
  tree.symlink("/dev/null", "d/to_null");
  tree.symlink("nowhere", "d/dangling");
  tree.symlink("loop_b", "d/loop_a");
  tree.symlink("loop_a", "d/loop_b");
  tree.symlink("self", "d/self");
  tree.symlink(".", "d/dot");
  tree.symlink("..", "d/sub/up");
  tree.symlink(root, "d/sub/root");
  tree.symlink("to_sub", "d/to_to_sub");
  // Readable but not searchable; searchable but not readable; neither; both
  // without write.
  for (const char *m : {"d/r_only", "d/x_only", "d/closed", "d/r_x"}) {
    tree.dir(m);
    tree.file(std::string(m) + "/f");
    tree.dir(std::string(m) + "/dd");
    tree.file(std::string(m) + "/dd/g");
    tree.symlink("f", std::string(m) + "/lf");
  }
  tree.chmod("d/r_only", 0444);
  tree.chmod("d/x_only", 0111);
  tree.chmod("d/closed", 0);
  tree.chmod("d/r_x", 0555);
  // A directory whose name ends in "\": its children's paths are "d/back\y",
  // which name the file next to it, not its entry y.
  tree.dir("d/back\\");
  tree.file("d/back\\/y");
  tree.file("d/back\\/z");
  tree.file("d/back\\y");
  tree.dir("d/back\\/w");

  expect_agreement({tree.path("d")}, "d");
  expect_agreement({tree.path("d") + "/", tree.path("d/to_sub"), tree.path("d/file"), tree.path("d/missing"),
                    tree.path("d/r_only"), tree.path("d/r_only/f"), tree.path("d/back\\")},
                   "other filespecs");
}

// A random tree: up to `depth` levels of directories of up to 7 entries each:
// files, directories, FIFOs, sockets and links to anything in the tree
// (ancestors too), dangling or to devices; some directories lose permissions.
void random_tree(const std::string &top, unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const std::string alphabet = "abcdexyzABCDE019._- \\~\xe9";
  std::vector<std::string> made{top};
  std::vector<std::string> dirs{top};
  std::vector<std::pair<std::string, mode_t>> closed;
  std::function<void(const std::string &, int)> fill = [&](const std::string &at, int depth) {
    const unsigned n = pick(8);
    for (unsigned i = 0; i < n; ++i) {
      std::string name;
      for (unsigned k = 1 + pick(8); k > 0; --k)
        name += alphabet[pick(static_cast<unsigned>(alphabet.size()))];
      if (name == "." || name == "..")
        name += "n";
      const std::string p = at + "/" + name;
      struct stat st;
      if (lstat(p.c_str(), &st) == 0)
        continue;  // the name was drawn twice
      const unsigned kind = pick(100);
      if (kind < 35) {
        std::ofstream(p) << "x";
      } else if (kind < 60 && depth > 0) {
        if (mkdir(p.c_str(), 0755) != 0)
          continue;
        dirs.push_back(p);
        fill(p, depth - 1);
        if (pick(100) < 15) {
          const mode_t modes[] = {0444, 0111, 0, 0555, 0700, 0500};
          closed.emplace_back(p, modes[pick(6)]);
        }
      } else if (kind < 66) {
        if (mkfifo(p.c_str(), 0644) != 0)
          continue;
      } else if (kind < 69 && p.size() < sizeof(sockaddr_un{}.sun_path)) {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::copy(p.begin(), p.end(), addr.sun_path);
        (void)bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        close(s);
      } else {
        const unsigned to = pick(10);
        std::string target;
        if (to < 4)
          target = made[pick(static_cast<unsigned>(made.size()))];
        else if (to < 6)
          target = dirs[pick(static_cast<unsigned>(dirs.size()))];
        else if (to == 6)
          target = "..";
        else if (to == 7)
          target = "nowhere";
        else if (to == 8)
          target = "/dev/null";
        else
          target = name;  // a link to itself
        if (symlink(target.c_str(), p.c_str()) != 0)
          continue;
      }
      made.push_back(p);
    }
  };
  fill(top, 3);
  for (auto it = closed.rbegin(); it != closed.rend(); ++it)
    (void)chmod(it->first.c_str(), it->second);
}

TEST_F(ReferenceTree, RandomTreesAgree) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    const std::string top = tree.path("t" + std::to_string(seed));
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    random_tree(top, seed);
    expect_agreement({top}, "seed " + std::to_string(seed));
  }
}

TEST_F(ReferenceTree, FewDescriptorsStillReachTheLeaf) {
  // A chain deeper than the descriptors left: the walk keeps a bounded
  // number of directories open (the rest are opened by path), so with only
  // a few descriptors to spare it lists everything that the reference lists
  // with descriptors enough, and never runs out.
  std::string rel = "chain";
  tree.dir(rel);
  for (int i = 0; i < 24; ++i) {
    tree.file(rel + "/f" + std::to_string(i));
    rel += "/c";
    tree.dir(rel);
  }
  const std::string top = tree.path("chain");
  const REFERENCE_WALK ref = reference_walk(OPTION_SETS[0], {top}, nullptr);
  const std::string expected = joined(ref.table) + ref.messages;
  ASSERT_EQ(ref.table.size(), 49u);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  for (rlim_t spare : {4, 9, 15}) {
    const std::string diff = in_child(false, static_cast<rlim_t>(lowest_free) + spare, [&] {
      const FAST_RESULT r = fast_walk(OPTION_SETS[0], {top}, nullptr);
      const std::string got = joined(r.table) + r.messages;
      return got == expected ? std::string() : "got:\n" + got + "expected:\n" + expected;
    });
    EXPECT_EQ(diff, "") << spare << " descriptors to spare";
  }
}

// The directory that the hook replaces, and how.
std::string victim;
int replacement = 0;

void replace_victim(const char *dir_path) {
  if (victim != dir_path)
    return;
  if (rename(victim.c_str(), (victim + ".aside").c_str()) != 0)
    return;
  switch (replacement) {
  case 0:
    std::ofstream(victim) << "now a file";
    break;
  case 1:
    (void)symlink("other", victim.c_str());  // a link to another directory
    break;
  case 2:
    (void)symlink("nowhere", victim.c_str());
    break;
  default:
    break;  // simply gone
  }
}

// Puts the victim back, so that the second walk meets the tree the first met.
void restore_victim() {
  (void)unlink(victim.c_str());
  (void)rename((victim + ".aside").c_str(), victim.c_str());
}

TEST_F(ReferenceTree, DirectoryReplacedBeforeItIsOpened) {
  // Between a directory's status and its opening (the walk's seam
  // walk_before_open, and the same point of the reference) something else
  // takes its place: both walks must report what opening it by path does.
  const char *expected[] = {"can't open R/victim: not a directory\n", "R/victim/o",
                            "can't open R/victim: not found\n", "can't open R/victim: not found\n"};
  for (replacement = 0; replacement < 4; ++replacement) {
    const std::string top = tree.path("r" + std::to_string(replacement));
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/victim").c_str(), 0755), 0);
    std::ofstream(top + "/victim/inside") << "x";
    ASSERT_EQ(mkdir((top + "/other").c_str(), 0755), 0);
    std::ofstream(top + "/other/o") << "x";
    victim = top + "/victim";
    const std::string got = in_child(false, 0, [&] {
      FAST_RESULT fast;
      std::string d = compare_walks(OPTION_SETS[0], {top}, replace_victim, restore_victim, &fast);
      std::string all = fast.messages;
      for (const auto &p : fast.table)
        all += p + "\n";
      for (std::size_t at; (at = all.find(top)) != std::string::npos;)
        all.replace(at, top.size(), "R");
      if (all.find(expected[replacement]) == std::string::npos)
        d += "expected " + std::string(expected[replacement]) + " in:\n" + all;
      if (all.find("R/victim/inside") != std::string::npos)
        d += "the replaced directory was listed:\n" + all;
      return d;
    });
    EXPECT_EQ(got, "") << "replacement " << replacement;
  }
}

// A directory bound into itself below itself (a bind mount: no link, and
// the same device) is a loop that only the mount point's status shows: a
// walk that takes its directories' (dev, ino) from their listings must ask
// there. In a mount namespace of the child's own, with the listings' numbers
// taken and not, at 1, 2 and 7 threads, both walks agree and report it.
TEST_F(ReferenceTree, BindMountIntoItselfIsALoopEitherWay) {
  tree.mkdirs("d/a/b/m");
  tree.file("d/a/f");
  tree.mkdirs("d/c/e");
  tree.file("d/c/e/g");
  const std::string top = tree.path("d");
  const std::string got = in_child(false, 0, [&] {
    if (!testsupport::enter_own_mount_namespace() || !testsupport::bind_mount(top, top + "/a/b/m"))
      return std::string("skip");
    std::string d;
    for (const int listed : {1, 0})
      for (const int threads : {1, 2, 7}) {
        walk_search_all_set = listed;
        walk_threads = threads;
        walk_start_after = 0;
        FAST_RESULT fast;
        d += compare_walks(OPTION_SETS[0], {top}, nullptr, nullptr, &fast);
        if (fast.messages.find("file system loop: " + top + "/a/b/m\n") == std::string::npos)
          d += "no loop at the mount point (" + std::to_string(listed) + ", " + std::to_string(threads) +
               " threads):\n" + fast.messages;
      }
    return d;
  });
  if (got == "skip")
    GTEST_SKIP() << "no mount namespace of our own here";
  EXPECT_EQ(got, "");
}

// Where this process may search every directory and the tree's file system
// lists the inode numbers its status gives, the walk makes no status call
// for a directory opened below its parent's listing on its mount (one
// thread: only the filespec's own); told it may not, it makes one for each
// of them. The answers agree (the reference
// suites above, privileged, compare the first way with the walk by path).
TEST_F(ReferenceTree, DirectoriesOnTheirParentsMountNeedNoStatusCall) {
  for (int i = 0; i < 10; ++i)
    tree.mkdirs("t/d" + std::to_string(i) + "/e/f");
  int err = -1;
  DIRT *top = dirt_open(tree.path("t").c_str(), &err);
  ASSERT_NE(top, nullptr);
  const bool lists_inodes = dirt_lists_status_inodes(top);
  dirt_close(top);
  if (!walk_searches_all() || !lists_inodes)
    GTEST_SKIP() << "not every directory may be searched here, or the file system lists other numbers";
  const int start_after = walk_start_after;
  for (const int threads : {1, 7}) {
    walk_threads = threads;
    walk_start_after = 0;
    walk_search_all_set = 0;
    const FAST_RESULT asked = fast_walk(OPTION_SETS[0], {tree.path("t")}, nullptr);
    walk_search_all_set = -1;
    const FAST_RESULT listed = fast_walk(OPTION_SETS[0], {tree.path("t")}, nullptr);
    EXPECT_EQ(listed.table, asked.table) << threads;
    EXPECT_EQ(listed.messages, asked.messages) << threads;
    EXPECT_GE(asked.status_calls, 30) << threads << " threads";
    // (With workers, a job a thread holds no listing above is opened by
    // its path, and its status asked: always so in the builds whose
    // workers share the emitter's descriptor table, ThreadSanitizer's.)
    if (threads == 1)
      EXPECT_LE(listed.status_calls, 1);
    else
      EXPECT_LT(listed.status_calls, asked.status_calls) << threads << " threads";
  }
  walk_threads = 1;
  walk_start_after = start_after;
}

// Every directory may be searched only with the capability for it, in the
// first user namespace: not once root is given up, nor as root of a user
// namespace of its own (whose capability covers only the owners it maps).
TEST(WalkSearchAll, NotWithoutTheCapabilityNorInAUserNamespaceOfItsOwn) {
  walk_search_all_set = -1;
  const bool here = walk_searches_all();
  if (!testsupport::running_as_root()) {
    EXPECT_FALSE(here) << "an unprivileged process may not search every directory";
  }
  EXPECT_EQ(in_child(true, 0, [] { return std::string(walk_searches_all() ? "yes after giving up root" : ""); }), "");
  const std::string in_namespace = in_child(false, 0, [] {
    if (unshare(CLONE_NEWUSER) != 0)
      return std::string("skip");
    return std::string(walk_searches_all() ? "yes in a user namespace" : "");
  });
  if (in_namespace != "skip") {
    EXPECT_EQ(in_namespace, "");
  }
}

TEST(WalkKindDecision, OnlyKindsAStatusGivesAsTheyAreAreEnough) {
  // A listed kind stands for a status only when a status would report it as
  // it is: a link (a status follows it) or a type the listing leaves unknown
  // always asks for a status, and every kind a listing can hand out as one
  // that stat reports is taken. (A directory's status is read from the open
  // directory all the same, when it is descended.)
  const unsigned stat_kinds[] = {S_IFREG, S_IFDIR, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK};
  for (const unsigned kind : stat_kinds)
    EXPECT_TRUE(listed_kind_is_enough(kind)) << std::oct << kind;
  EXPECT_FALSE(listed_kind_is_enough(dirt_kind_of_type(DT_LNK)));
  EXPECT_FALSE(listed_kind_is_enough(dirt_kind_of_type(DT_UNKNOWN)));
  for (int t = 0; t < 256; ++t) {
    const unsigned kind = dirt_kind_of_type(static_cast<unsigned char>(t));
    if (listed_kind_is_enough(kind)) {
      EXPECT_NE(std::find(std::begin(stat_kinds), std::end(stat_kinds), kind), std::end(stat_kinds)) << t;
    }
  }
}

}  // namespace
