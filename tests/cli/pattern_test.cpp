// Selection and exclusion by pattern: a pattern selects an entry when it
// matches the whole basename (the longest match from its first character
// is the basename's length); -j lowers the basename and folds the pattern,
// -J undoes -j; globs are translated first. -x drops regular files only,
// -y drops directories and prunes them. A refused pattern ends the run with
// its own message and the engine's text before anything is examined.
#include "sarn_cli.h"

using namespace clitest;

namespace {

struct Row {
    std::vector<std::string> args;
    std::string out;
};

}  // namespace

TEST(Pattern, SelectsWholeBasenames) {
    TempDir d;
    for (const char *n : {"a", "ab", "abc", "ABC", "aBc", "b", "bc", "x.c", "y.h", "xc", "\xe9", "\xc9"})
        d.file(n);
    d.dir("sub");
    d.file("sub/b");
    d.dir("e");
    const std::vector<std::string> all = {"a", "ab", "abc", "ABC", "aBc", "b", "bc", "x.c", "y.h", "xc"};
    const std::vector<Row> rows = {
        {{"-n", "a"}, "a\n"},  // not ab: a leading part is not enough
        {{"-n", "a.*"}, "a\nab\nabc\naBc\n"},
        {{"-n", "b"}, "b\n"},  // not ab: the match starts at the first character
        {{"-n", "a|ab"}, "a\nab\n"},  // the longest match decides, not the first alternative
        {{"-n", "(a|ab)(c|bcd)?"}, "a\nab\nabc\n"},
        {{"-n", "ABC"}, "ABC\n"},
        {{"-n", "[aA][bB][cC]"}, "abc\nABC\naBc\n"},
        {{"-j", "-n", "ABC"}, "abc\nABC\naBc\n"},  // printed in their own case
        {{"-n", "ABC", "-j"}, "abc\nABC\naBc\n"},   // where -j stands does not matter
        {{"-j", "-n", "abc"}, "abc\nABC\naBc\n"},
        {{"-j", "-J", "-n", "ABC"}, "ABC\n"},
        {{"-J", "-j", "-n", "abc"}, "abc\nABC\naBc\n"},
        {{"-N", "*.c"}, "x.c\n"},  // the dot is literal: not xc
        {{"-N", "a?"}, "ab\n"},
        {{"-N", "[ax]*"}, "a\nab\nabc\naBc\nx.c\nxc\n"},
        {{"-j", "-N", "A*C"}, "abc\nABC\naBc\n"},
        {{"-n", "a", "-N", "b?"}, "bc\n"},  // the last of -n and -N counts
        {{"-N", "b?", "-n", "a"}, "a\n"},
        {{"-n", "x\\.c|y\\.h"}, "x.c\ny.h\n"},
        {{"-n", ""}, ""},  // the empty pattern matches only an empty basename
        {{"-N", ""}, ""},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), all.begin(), all.end());
        check(d, args, {row.out, "", 0});
    }
    // Only an empty basename (a filespec ending in "/") matches the empty pattern.
    check(d, {"-n", "", "sub/", "sub"}, {"sub/\n", "", 0});
    // -j folds ASCII letters only: bytes 128-255 keep their identity.
    check(d, {"-j", "-n", "\xc9", "\xe9", "\xc9"}, {"\xc9\n", "", 0});
    // Selection looks at the entry's own basename, never at the directories
    // above it; directories are descended whether or not they are selected.
    check(d, {"-r", "-n", "b", "sub", "e"}, {"sub/b\n", "", 0});
    check(d, {"-r", "-n", "sub", "sub"}, {"sub\n", "", 0});
}

// The road of one request: sarn -r -n '.*\.c' src.
TEST(Pattern, EndToEnd) {
    TempDir d;
    d.dir("src");
    d.file("src/main.c");
    check(d, {"-r", "-n", ".*\\.c", "src"}, {"src/main.c\n", "", 0});
    d.file("src/util.h");
    d.file("src/c");
    d.mkdirs("src/lib.c/deep");
    d.file("src/lib.c/deep/x.c");
    d.file("src/lib.c/deep/x.cc");
    check(d, {"-s", "-r", "-n", ".*\\.c", "src"},
          {"src/lib.c\nsrc/lib.c/deep/x.c\nsrc/main.c\n", "", 0});
    check(d, {"-s", "-r", "-t", "f", "-N", "*.c", "src"},
          {"src/lib.c/deep/x.c\nsrc/main.c\n", "", 0});
}

// -x/-X drop regular files only; -y/-Y drop directories and everything
// below them; a FIFO is never dropped by either.
TEST(Pattern, Exclusion) {
    TempDir d;
    d.dir("t1");
    d.file("t1/x");  // a regular file named x
    d.dir("t2");
    d.dir("t2/x");  // a directory named x
    d.file("t2/x/inner");
    d.dir("t3");
    d.fifo("t3/x");  // a FIFO named x
    d.dir("t4");
    d.symlink("../t1/x", "t4/x");  // a link to a regular file counts as one
    const std::vector<std::string> specs = {"-r", "t1", "t2", "t3", "t4"};
    const std::vector<Row> rows = {
        {{}, "t1\nt1/x\nt2\nt2/x\nt2/x/inner\nt3\nt3/x\nt4\nt4/x\n"},
        {{"-x", "x"}, "t1\nt2\nt2/x\nt2/x/inner\nt3\nt3/x\nt4\n"},
        {{"-X", "?"}, "t1\nt2\nt2/x\nt2/x/inner\nt3\nt3/x\nt4\n"},
        {{"-x", "inner"}, "t1\nt1/x\nt2\nt2/x\nt3\nt3/x\nt4\nt4/x\n"},
        {{"-X", "*er"}, "t1\nt1/x\nt2\nt2/x\nt3\nt3/x\nt4\nt4/x\n"},
        {{"-y", "x"}, "t1\nt1/x\nt2\nt3\nt3/x\nt4\nt4/x\n"},  // pruned: no t2/x/inner
        {{"-Y", "[x]"}, "t1\nt1/x\nt2\nt3\nt3/x\nt4\nt4/x\n"},
        {{"-y", "t.*"}, ""},  // the filespecs themselves are pruned
        {{"-y", "x", "-n", "inner"}, ""},  // nothing below a pruned directory is examined
        {{"-x", "x", "-n", "x"}, "t2/x\nt3/x\n"},
        {{"-x", "t.*"}, "t1\nt1/x\nt2\nt2/x\nt2/x/inner\nt3\nt3/x\nt4\nt4/x\n"},
        {{"-j", "-y", "X"}, "t1\nt1/x\nt2\nt3\nt3/x\nt4\nt4/x\n"},
        {{"-y", "X"}, "t1\nt1/x\nt2\nt2/x\nt2/x/inner\nt3\nt3/x\nt4\nt4/x\n"},
        {{"-x", "a", "-X", "x"}, "t1\nt2\nt2/x\nt2/x/inner\nt3\nt3/x\nt4\n"},  // last wins
        {{"-Y", "a", "-y", "x"}, "t1\nt1/x\nt2\nt3\nt3/x\nt4\nt4/x\n"},
        // A pattern that no directory matches still lists matching files below.
        {{"-n", "inner"}, "t2/x/inner\n"},
        {{"-N", "inn*"}, "t2/x/inner\n"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), specs.begin(), specs.end());
        check(d, args, {row.out, "", 0});
    }
}

// A refused pattern: its own message around the engine's text, status 1,
// before any filespec is examined (so no "can't stat" for missing) and
// before any command runs. The patterns are compiled -n, then -x, then -y.
TEST(Pattern, RefusedPatterns) {
    TempDir d;
    d.file("a");
    auto match = [](const std::string &t) {
        return sarn_msg("bad match filename extended regular expression (" + t + ")");
    };
    auto excl = [](const std::string &t) {
        return sarn_msg("bad exclude filename extended regular expression (" + t + ")");
    };
    auto excl_dir = [](const std::string &t) {
        return sarn_msg("bad exclude directory name extended regular expression (" + t + ")");
    };
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-n", "(a"}, match("unfinished sub-expression")},
        {{"-x", "(a"}, excl("unfinished sub-expression")},
        {{"-y", "(a"}, excl_dir("unfinished sub-expression")},
        {{"-n", "a)"}, match("unexpected ')'")},
        {{"-n", "*a"}, match("unexpected '*'")},
        {{"-n", "[a"}, match("unfinished character class")},
        {{"-x", "a{2,1}"}, excl("bad counted repetition")},
        {{"-y", "[[:nope:]]"}, excl_dir("bad POSIX character class")},
        // A glob whose translation the engine refuses.
        {{"-N", "[[:nope:]]"}, match("bad POSIX character class")},
        {{"-X", "[z-]"}, excl("unfinished range specification")},
        // Compiled in the order -n, -x, -y: the first refusal is reported.
        {{"-y", "(", "-x", "[", "-n", ")"}, match("unexpected ')'")},
        {{"-y", "(", "-x", "["}, excl("unfinished character class")},
        {{"-n", "(a", "-c", "echo ran"}, match("unfinished sub-expression")},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("missing");
        args.push_back("a");
        check(d, args, {"", c.err, 1});
    }
}
