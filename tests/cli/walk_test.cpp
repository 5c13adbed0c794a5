// The walk: pre-order and depth first, names in readdir order, the joining
// rule for child paths, "." and ".." skipped, kinds from stat (following
// symbolic links) against the type letters, the walk messages ("can't
// stat", "can't open" with each reason that can be provoked) and -q, and
// names with any byte printed byte for byte.
#include "sarn_cli.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <dirent.h>

#include <fstream>
#include <iterator>

using namespace clitest;

namespace {

struct WalkCase {
    std::string cwd;  // relative to the fixture; "" is the fixture itself
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
};

}  // namespace

// Chains of one entry per directory, so the order is fully determined.
TEST(Walk, OrderAndJoining) {
    TempDir d;
    d.mkdirs("t/x/y");
    d.file("t/x/y/z");
    d.file("t2");
    const std::string abs = d / "t/x";
    const std::vector<WalkCase> cases = {
        // "." has the basename "." and is listed; its children are ./x ...
        {"t", {"-r", "."}, ".\n./x\n./x/y\n./x/y/z\n"},
        {"t", {"-r", "./x"}, "./x\n./x/y\n./x/y/z\n"},
        // A trailing "/" (or two) is not doubled when children are joined.
        {"t", {"-r", "x/"}, "x/\nx/y\nx/y/z\n"},
        {"t", {"-r", "x//"}, "x//\nx//y\nx//y/z\n"},
        {"t", {"-r", abs}, abs + "\n" + abs + "/y\n" + abs + "/y/z\n"},
        // Without -r a directory is only itself.
        {"t", {"x"}, "x\n"},
        {"t", {"."}, ".\n"},
        // A regular file with -r is examined once.
        {"t", {"-r", "x/y/z"}, "x/y/z\n"},
        // No duplicates are removed.
        {"t", {"-r", "x/y", "x/y"}, "x/y\nx/y/z\nx/y\nx/y/z\n"},
    };
    for (const auto &c : cases) check(d, c.args, {c.out, c.err, 0}, in_dir(d / c.cwd));
    // ".." holds two entries (t and t2): their order comes from readdir.
    auto up = preorder(d / "t", "..");
    ASSERT_EQ(up.size(), 6u);
    check(d, {"-r", ".."}, {lines(up), "", 0}, in_dir(d / "t"));

    // "\" is an ordinary character of a UNIX name: a directory path ending
    // in it still gets a "/" before a child's name, so b\'s child k is b\/k,
    // whether or not a sibling b\k exists (joined without the "/", the
    // children were lost or taken for that sibling, and -c acted on it).
    TempDir b;
    b.dir("b\\");
    b.file("b\\/k");
    check(b, {"-r", "b\\"}, {"b\\\nb\\/k\n", "", 0});
    b.file("b\\k");
    check(b, {"-r", "b\\"}, {"b\\\nb\\/k\n", "", 0});
    check(b, {"-r", "-t", "f", "-c", "printf '%s\\n' #", "b\\"}, {"b\\/k\n", "", 0});
}

// Bushy tree: each subtree is complete before the next name of its parent;
// names that begin with a dot (also "..." and "..x") are examined, "." and
// ".." never.
TEST(Walk, PreorderDepthFirstInReaddirOrder) {
    TempDir d;
    d.mkdirs("top/a/as/deep");
    d.file("top/a/a1");
    d.file("top/a/a2");
    d.file("top/a/as/s");
    d.file("top/a/as/deep/z");
    d.dir("top/b");
    d.file("top/b/b1");
    d.file("top/c");
    d.file("top/.dot");
    d.file("top/...");
    d.dir("top/..x");
    d.file("top/..x/.y");
    d.dir("top/empty");
    auto want = preorder(d, "top");
    ASSERT_EQ(want.size(), 16u);
    check(d, {"-r", "top"}, {lines(want), "", 0});
    // Two filespecs: each walk complete, in command-line order.
    auto want_b = preorder(d, "top/b");
    auto want_a = preorder(d, "top/a");
    std::vector<std::string> both = want_b;
    both.insert(both.end(), want_a.begin(), want_a.end());
    check(d, {"-r", "top/b", "top/a"}, {lines(both), "", 0});
}

// Which type letters list which kind. stat follows symbolic links, so a
// link counts as what it points to.
TEST(Walk, KindsAndTypeLetters) {
    TempDir d;
    d.file("f");
    d.dir("d");
    d.fifo("p");
    d.socket("s");
    d.symlink("f", "lf");
    d.symlink("d", "ld");
    const std::vector<std::string> specs = {"f", "d", "p", "s", "lf", "ld", "/dev/null"};
    struct Row {
        std::vector<std::string> opts;
        std::string out;
    };
    const std::vector<Row> rows = {
        {{}, "f\nd\np\nlf\nld\n/dev/null\n"},  // default "fdbcFlo": no sockets
        {{"-t", "fdbcFlo"}, "f\nd\np\nlf\nld\n/dev/null\n"},
        {{"-t", "f"}, "f\nlf\n"},
        {{"-t", "d"}, "d\nld\n"},
        {{"-t", "c"}, "/dev/null\n"},
        {{"-t", "b"}, ""},
        {{"-t", "F"}, "p\n"},
        {{"-t", "s"}, "s\n"},
        {{"-t", "o"}, ""},
        {{"-t", "l"}, ""},
        {{"-t", "sF"}, "p\ns\n"},
        {{"-t", "fdbcFso"}, "f\nd\np\ns\nlf\nld\n/dev/null\n"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = row.opts;
        args.insert(args.end(), specs.begin(), specs.end());
        check(d, args, {row.out, "", 0});
    }
    // With -r nothing but the directories is opened: a FIFO is not opened
    // (that would block), a device is not listed into.
    check(d, {"-r", "-t", "Fc", "p", "/dev/null"}, {"p\n/dev/null\n", "", 0});
}

// A block device is listed under b (and by default), never under c, and
// never descended. Skipped when the machine has none.
TEST(Walk, BlockDevice) {
    std::string dev;
    if (DIR *dd = opendir("/dev")) {
        while (struct dirent *e = readdir(dd)) {
            std::string p = std::string("/dev/") + e->d_name;
            struct stat st;
            if (stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
                dev = p;
                break;
            }
        }
        closedir(dd);
    }
    if (dev.empty()) GTEST_SKIP() << "no block device in /dev";
    TempDir d;
    check(d, {"-t", "b", dev}, {dev + "\n", "", 0});
    check(d, {dev}, {dev + "\n", "", 0});
    check(d, {"-t", "c", dev}, {"", "", 0});
    check(d, {"-r", "-t", "b", dev}, {dev + "\n", "", 0});
}

// Symbolic links: to a directory, descended with -r; dangling or looping
// links cannot be examined.
TEST(Walk, SymbolicLinks) {
    TempDir d;
    d.dir("d");
    d.file("d/in");
    d.symlink("d", "ld");
    d.symlink("nowhere", "dangling");
    d.symlink("loop2", "loop1");
    d.symlink("loop1", "loop2");
    check(d, {"-r", "ld"}, {"ld\nld/in\n", "", 0});
    check(d, {"dangling"}, {"", cant_stat("dangling"), 0});
    check(d, {"-r", "loop1", "d"}, {"d\nd/in\n", cant_stat("loop1"), 0});
    check(d, {"-q", "dangling", "loop1"}, {"", "", 0});
}

// Missing filespecs and unreadable directories are reported and skipped;
// the run goes on and ends with 0; -q hides the messages. Root can read
// everything, so the runs drop privileges when the tests run as root.
TEST(Walk, WalkMessagesAndQuiet) {
    TempDir d;
    d.file("ok");
    d.dir("locked");
    d.file("locked/inner");
    d.chmod("locked", 0);
    d.dir("noexec");
    d.file("noexec/f");
    d.chmod("noexec", 0644);  // readable, but its entries cannot be examined
    const std::string long_locked = std::string(250, 'L') + "/" + std::string(250, 'l');
    d.mkdirs(long_locked);
    d.chmod(long_locked, 0);
    RunOptions nobody;
    nobody.drop_privileges = true;
    struct Row {
        std::vector<std::string> args;
        Expected e;
    };
    const std::vector<Row> rows = {
        {{"ok", "missing", "ok"}, {"ok\nok\n", cant_stat("missing"), 0}},
        {{"-q", "ok", "missing"}, {"ok\n", "", 0}},
        {{"ok/x"}, {"", cant_stat("ok/x"), 0}},  // not a directory on the way
        // The directory's own entry is listed before it is opened.
        {{"-r", "locked", "ok"}, {"locked\nok\n", cant_open("locked"), 0}},
        {{"-r", "-q", "locked", "ok"}, {"locked\nok\n", "", 0}},
        {{"locked/inner"}, {"", cant_stat("locked/inner"), 0}},
        {{"-r", "noexec"}, {"noexec\n", cant_stat("noexec/f"), 0}},
        {{"-r", "-q", "noexec"}, {"noexec\n", "", 0}},
        // Empty type letters list nothing, but the walk still happens.
        {{"-r", "-t", "", "locked", "noexec", "missing"},
         {"", cant_open("locked") + cant_stat("noexec/f") + cant_stat("missing"), 0}},
        // A long path is never cut in a message.
        {{std::string(300, 'm')}, {"", cant_stat(std::string(300, 'm')), 0}},
        {{"-r", long_locked}, {long_locked + "\n", cant_open(long_locked), 0}},
    };
    for (const auto &row : rows) check(d, row.args, row.e, nobody);
}

// Descriptors: the walk keeps a bounded number of listings open, so one
// descriptor beyond the standard streams is enough for any depth; with none
// the filespec cannot be opened: "out of resource".
TEST(Walk, DescriptorsShortOrNone) {
    TempDir d;
    d.mkdirs("a/b/c");
    RunOptions o;
    o.rlimits.push_back({RLIMIT_NOFILE, 4, 4});
    check(d, {"-r", "a"}, {"a\na/b\na/b/c\n", "", 0}, o);
    // With none left a dynamically linked program (the sanitizer builds)
    // cannot even be loaded, so that case is for the static program only.
    std::ifstream program(sarn_binary, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(program)), std::istreambuf_iterator<char>());
    if (image.find("ld-linux") == std::string::npos) {
        o.rlimits = {{RLIMIT_NOFILE, 3, 3}};
        check(d, {"-r", "a"}, {"a\n", cant_open("a", "out of resource"), 0}, o);
    }
}

// Names with blanks, quotes, newlines, a leading dash, shell
// metacharacters and bytes 128-255 are printed byte for byte, as filespecs
// and as names found by the walk.
TEST(Walk, NamesPrintedByteForByte) {
    std::string every;  // every byte 1-255 but "/": one legal name of 254 bytes
    for (int c = 1; c < 256; ++c)
        if (c != '/') every += static_cast<char>(c);
    const std::vector<std::string> names = {
        "a b", "it's", "new\nline", "-lead", "\x80\xff", "caf\xc3\xa9", "\xe9t\xe9",
        "tab\there", "back\\slash", "*", "$(echo x)", "`x`", "\"q\"", "a#b", " lead",
        "trail ", "'", "%s%n", every,
    };
    TempDir d;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string w = "w" + std::to_string(i);
        d.dir(w);
        d.file(w + "/" + names[i]);
        check(d, {"--", w + "/" + names[i]}, {w + "/" + names[i] + "\n", "", 0});
        check(d, {"-r", "-t", "f", w}, {w + "/" + names[i] + "\n", "", 0});
    }
}
