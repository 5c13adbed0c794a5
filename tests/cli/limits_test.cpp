// Limits: paths are held in 2000-byte buffers (1999 characters and the
// terminator). A filespec of 2000 characters or more, and a child path that
// does not fit, are reported with "path too long: %s" (the whole path) and
// skipped, the run goes on with status 0; a walk 1000 levels deep works. A
// directory that is the same (device, inode) as one above it on the
// current walk is listed but not descended ("file system loop: %s"). The
// Tessel quoting budget is 2000 characters ("unable to create quoted
// filename", fatal); a link line that does not fit its 2000-byte buffer is
// reported with "link line too long: %s" and skipped. The match table holds
// 100000 entries ("too many matching files", fatal, nothing printed).
#include "sarn_cli.h"

using namespace clitest;

namespace {

std::string path_too_long(const std::string &p) { return sarn_msg("path too long: " + p); }

// Builds dirs of 250 'a' below `top` and a final entry name; returns the
// path relative to the fixture. `dirs` levels, the final name as given.
std::string long_path(const TempDir &d, const std::string &top, int dirs, const std::string &name,
                      bool name_is_dir = false) {
    std::string p = top;
    d.mkdirs(p);
    for (int i = 0; i < dirs; ++i) {
        p += "/" + std::string(250, 'a');
        d.mkdirs(p);
    }
    p += "/" + name;
    if (name_is_dir)
        d.dir(p);
    else
        d.file(p);
    return p;
}

}  // namespace

// A filespec of 1999 characters is examined; one of 2000 is not. Runs of
// "/" keep the fixture small: "d///...///f" names d/f.
TEST(Limits, FilespecLength) {
    TempDir d;
    d.dir("d");
    d.file("d/f");
    const std::string s1999 = "d" + std::string(1997, '/') + "f";
    const std::string s2000 = "d" + std::string(1998, '/') + "f";
    const std::string s5000 = "d" + std::string(4998, '/') + "f";
    check(d, {s1999}, {s1999 + "\n", "", 0});
    check(d, {s2000, "d/f"}, {"d/f\n", path_too_long(s2000), 0});
    check(d, {"d/f", s5000, "d/f"}, {"d/f\nd/f\n", path_too_long(s5000), 0});
    check(d, {"-q", s2000, "d/f"}, {"d/f\n", "", 0});
    // A missing filespec of 1999 characters is reported whole.
    const std::string m1999 = std::string(1999, 'm');
    check(d, {m1999}, {"", cant_stat(m1999), 0});
}

// A child path is the directory path, a "/" unless it ends in one, and the
// name; it must fit in 1999 characters.
TEST(Limits, ChildPathLength) {
    TempDir d;
    d.dir("d");
    d.file("d/f");
    // A directory path of 1998 characters ending in "/" takes "f" directly: 1999 fit.
    const std::string d1998 = "d" + std::string(1997, '/');
    check(d, {"-r", d1998}, {d1998 + "\n" + d1998 + "f\n", "", 0});
    // One more "/" and the child would be 2000 characters.
    const std::string d1999 = "d" + std::string(1998, '/');
    check(d, {"-r", d1999}, {d1999 + "\n", path_too_long(d1999 + "f"), 0});
    check(d, {"-r", "-q", d1999}, {d1999 + "\n", "", 0});

    // Seven levels of 250-character names below "top": a directory path of
    // 1760 characters; a child name of 238 makes 1999, of 239 makes 2000.
    TempDir t;
    std::string f = long_path(t, "top", 7, std::string(238, 'f'));
    std::string deep = f.substr(0, f.rfind('/'));
    ASSERT_EQ(deep.size(), 1760u);
    std::string g = deep + "/" + std::string(239, 'g');
    t.dir(g);
    t.file(g + "/inner");  // never examined: its directory does not fit
    std::string want;
    for (std::string p = "top";; p += "/" + std::string(250, 'a')) {
        want += p + "\n";
        if (p.size() == deep.size()) break;
    }
    want += f + "\n";
    check(t, {"-r", "top"}, {want, path_too_long(g), 0});
}

// A walk 1000 levels deep: x/x/.../x is 1999 characters at the bottom, and
// a file there would make 2001.
TEST(Limits, ThousandLevelsDeep) {
    TempDir d;
    std::string p = "x";
    std::string want = "x\n";
    d.dir(p);
    for (int i = 1; i < 1000; ++i) {
        p += "/x";
        d.dir(p);
        want += p + "\n";
    }
    ASSERT_EQ(p.size(), 1999u);
    d.file(p + "/f");
    check(d, {"-r", "x"}, {want, path_too_long(p + "/f"), 0});
    check(d, {"-r", "-t", "f", "-q", "x"}, {"", "", 0});
}

// Directories met again on the current walk are listed, reported and not
// descended; the same directory reached twice on different branches is
// descended both times.
TEST(Limits, FileSystemLoops) {
    auto loop = [](const std::string &p) { return sarn_msg("file system loop: " + p); };
    {
        // Two links to "." in one directory: without the loop check the walk
        // would double at every level.
        TempDir d;
        d.dir("d");
        d.symlink(".", "d/l1");
        d.symlink(".", "d/l2");
        std::string out = "d\n", err;
        for (const auto &n : readdir_names(d / "d")) {
            out += "d/" + n + "\n";
            err += loop("d/" + n);
        }
        check(d, {"-r", "d"}, {out, err, 0});
        check(d, {"-r", "-q", "d"}, {out, "", 0});
        // Loops are found for a filespec that is itself a link, too.
        std::string out2 = "d/l1\n", err2;
        for (const auto &n : readdir_names(d / "d")) {
            out2 += "d/l1/" + n + "\n";
            err2 += loop("d/l1/" + n);
        }
        check(d, {"-r", "d/l1"}, {out2, err2, 0});
    }
    {
        // A link to an ancestor two levels up; and "." as the filespec.
        TempDir d;
        d.mkdirs("a/b");
        d.symlink("..", "a/b/up");
        check(d, {"-r", "a"}, {"a\na/b\na/b/up\n", loop("a/b/up"), 0});
        check(d, {"-r", "."}, {".\n./a\n./a/b\n./a/b/up\n", loop("./a/b/up"), 0},
              in_dir(d.path()));
        check(d, {"-r", "-t", "f", "a"}, {"", loop("a/b/up"), 0});
    }
    {
        // Not a loop: y leads to x, which is no ancestor of y.
        TempDir d;
        d.mkdirs("top/x");
        d.file("top/x/f");
        d.symlink("x", "top/y");
        std::string out = "top\n";
        for (const auto &n : readdir_names(d / "top")) out += "top/" + n + "\ntop/" + n + "/f\n";
        check(d, {"-r", "top"}, {out, "", 0});
    }
}

// The quoting budget of Tessel output: 2000 characters for the quoted
// text. A path of 1999 characters with one blank quotes to exactly 2000
// and passes; its link line cannot fit the 2000-byte line buffer, so that
// entry is reported and skipped and the run goes on. With two blanks the
// quoted text needs 2001: the run ends, entries before it printed.
TEST(Limits, TesselQuotingBudget) {
    TempDir d;
    d.file("a");
    d.file("z");
    const std::string la = "/*...va:0:*/\n", lz = "/*...vz:0:*/\n";
    // "pN" and 7 directories of 250 characters: 1759; "/" and 239 make 1999.
    const std::string one = long_path(d, "p1", 7, " " + std::string(238, 'b'));
    const std::string two = long_path(d, "p2", 7, "  " + std::string(237, 'b'));
    const std::string tab_quote = long_path(d, "p3", 7, "\t'" + std::string(237, 'b'));
    ASSERT_EQ(one.size(), 1999u);
    ASSERT_EQ(two.size(), 1999u);
    ASSERT_EQ(tab_quote.size(), 1999u);
    const Expected fatal = {la, sarn_msg("unable to create quoted filename"), 1};
    check(d, {"-o", "pnev", "a", one, "z"}, {la + lz, sarn_msg("link line too long: " + one), 0});
    check(d, {"-q", "-o", "pnev", "a", one, "z"}, {la + lz, "", 0});
    check(d, {"-o", "pnev", "a", two, "z"}, fatal);
    check(d, {"-q", "-o", "pnev", "a", two, "z"}, fatal);  // fatal messages are never hidden
    check(d, {"-o", "pneV", "a", tab_quote, "z"},
          {"/*...Va:0:*/\n", sarn_msg("unable to create quoted filename"), 1});
    // Plain output of the same paths fits: a formatted text is never longer
    // than its path.
    check(d, {one, two}, {one + "\n" + two + "\n", "", 0});
}

// The link line buffer: marker (6) + escaped text + trailer (5) must stay
// within 1999 characters. Letters are written as they are, each "/" as
// \47\ (4 characters).
TEST(Limits, LinkLineLength) {
    TempDir d;
    d.file("a");
    // "q", 7 levels of "/" and 250 letters, "/" and a name of m letters:
    // 1 + 7 * 254 + 4 + m escaped characters, a line of 1794 + m.
    const std::string fits = long_path(d, "q", 7, std::string(205, 'b'));
    const std::string over = long_path(d, "r", 7, std::string(206, 'c'));
    std::string line = "/*...vq";
    for (int i = 0; i < 7; ++i) line += "\\47\\" + std::string(250, 'a');
    line += "\\47\\" + std::string(205, 'b') + ":0:*/";
    ASSERT_EQ(line.size(), 1999u);
    const std::string la = "/*...va:0:*/\n";
    check(d, {"-o", "pnev", fits, "a"}, {line + "\n" + la, "", 0});
    check(d, {"-o", "pnev", "a", over, "a"}, {la + la, sarn_msg("link line too long: " + over), 0});
    // With -c the entry is skipped too: no command runs for it.
    check(d, {"-o", "pnev", "-c", "echo ran", "a", over, "a"},
          {"ran\nran\n", sarn_msg("link line too long: " + over), 0});
    check(d, {"-q", "-o", "pnev", "a", over}, {la, "", 0});
}

// The match table holds 100000 entries; one more ends the run before any
// output.
TEST(Limits, MatchTable) {
    TempDir d;
    std::vector<std::string> want;
    std::vector<std::string> args = {"-r", "-t", "f", "-s"};
    for (int dn = 0; dn < 10; ++dn) {
        std::string dir = "d" + std::to_string(dn);
        d.dir(dir);
        args.push_back(dir);
        for (int i = 0; i < 10000; ++i) {
            std::string p = dir + "/f" + std::to_string(i);
            d.file(p);
            want.push_back(p);
        }
    }
    d.file("extra");
    std::sort(want.begin(), want.end());
    RunOptions o;
    o.timeout_seconds = 600;
    {
        SCOPED_TRACE("100000 entries");
        auto r = sarn_in(d, args, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == lines(want)) << "the 100000 sorted paths differ; got "
                                          << split_lines(r.out).size() << " lines";
    }
    args.push_back("extra");
    check(d, args, {"", sarn_msg("too many matching files"), 1}, o);
    // Directories count as entries too: 100000 files and 10 directories.
    args.pop_back();
    args[2] = "fd";
    check(d, args, {"", sarn_msg("too many matching files"), 1}, o);
}
