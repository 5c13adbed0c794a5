// Command line: the usage text and when it is written, and the option
// rules (only the second character of an option argument counts, "--" and
// anything beginning with two dashes end the options, a value is the whole
// next argument, the last occurrence wins, a glob is translated when it is
// parsed).
#include "sarn_cli.h"

using namespace clitest;

// Every way to call usage: no arguments, a lone "-", a letter that is no
// option, an option that takes a value given last. A file "a" exists, so a
// program that went on to examine anything would print it.
TEST(Usage, WrittenOnStderrWithStatus1) {
    TempDir d;
    d.file("a");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-"},
        {"-", "a"},
        {"-r", "-", "a"},
        {"-k", "a"},
        {"-h"},
        {"-R", "a"},  // letters are case-sensitive: -R is not -r
        {"-1", "a"},
        {"-n"},
        {"-N"},
        {"-x"},
        {"-X"},
        {"-y"},
        {"-Y"},
        {"-t"},
        {"-o"},
        {"-c"},
        {"-r", "-t"},
        {"-n", "a", "-c"},
        {"-tf"},  // -t with junk after the letter still wants a value
    };
    for (const auto &args : cases) check(d, args, {"", unix_usage, 1});
}

// Options alone examine nothing and succeed.
TEST(Usage, OptionsWithoutFilespecsDoNothing) {
    TempDir d;
    d.file("a");
    const std::vector<std::vector<std::string>> cases = {
        {"--"}, {"-r"}, {"-q"}, {"-s", "-r", "-q"}, {"-t", "f"}, {"-o", "v"},
        {"-c", "echo ran"}, {"---x"}, {"-j"}, {"-J"},
    };
    for (const auto &args : cases) check(d, args, {"", "", 0});
}

// Only the second character of an option argument is looked at.
TEST(Options, OnlyTheSecondCharacterCounts) {
    TempDir d;
    d.file("b");
    d.dir("a");
    d.file("a/c");
    d.file("x");
    d.file("foo");
    d.dir("dd");
    // -rs is -r: it recurses but does not sort (b stays before a).
    check(d, {"-rs", "b", "a"}, {"b\na\na/c\n", "", 0});
    // -sr is -s: it sorts but does not recurse.
    check(d, {"-sr", "b", "a"}, {"a\nb\n", "", 0});
    // -nfoo takes the next argument x as its pattern, not foo.
    check(d, {"-nfoo", "x", "x", "foo"}, {"x\n", "", 0});
    check(d, {"-nfoo", "x"}, {"", "", 0});
    // -tf is -t and takes "d" as its letters: the directory is listed, the file not.
    check(d, {"-tf", "d", "x", "dd"}, {"dd\n", "", 0});
    // -qz is -q.
    check(d, {"-qz", "missing", "x"}, {"x\n", "", 0});
}

// "--" and every argument beginning with two dashes end the options.
TEST(Options, DoubleDashEndsOptions) {
    TempDir d;
    d.file("-a");
    d.file("-r");
    d.file("b");
    check(d, {"--", "-a"}, {"-a\n", "", 0});
    check(d, {"---x", "-a"}, {"-a\n", "", 0});
    check(d, {"--help", "-a", "-r"}, {"-a\n-r\n", "", 0});
    check(d, {"-s", "--", "b", "-r", "-a"}, {"-a\n-r\nb\n", "", 0});
    // After "--" a lone "-" is a filespec, not a usage error.
    check(d, {"--", "-"}, {"", cant_stat("-"), 0});
}

// The first argument that does not begin with "-" ends the options: what
// follows it is a filespec even if it looks like an option.
TEST(Options, FirstFilespecEndsOptions) {
    TempDir d;
    d.file("b");
    d.dir("a");
    d.file("a/c");
    check(d, {"a", "-r", "b"}, {"a\nb\n", cant_stat("-r"), 0});
}

// A value is the whole next argument, whatever it begins with.
TEST(Options, ValueIsTheWholeNextArgument) {
    TempDir d;
    d.dir("dd");
    d.file("dd/in");
    d.file("f");
    // "-r" is the output letters here (none of them selects a part): an
    // empty line, and no recursion.
    check(d, {"-o", "-r", "dd"}, {"\n", "", 0});
    // "-d" as type letters holds d.
    check(d, {"-t", "-d", "f", "dd"}, {"dd\n", "", 0});
    // "--" as a value is no end of options; the argument after it is still parsed.
    check(d, {"-o", "--", "-r", "dd"}, {"\n\n", "", 0});
}

// The last occurrence of an option counts.
TEST(Options, LastOccurrenceWins) {
    TempDir d;
    d.file("f");
    d.dir("dd");
    d.file("a.c");
    check(d, {"-t", "d", "-t", "f", "f", "dd"}, {"f\n", "", 0});
    check(d, {"-o", "n", "-o", "e", "a.c"}, {".c\n", "", 0});
    check(d, {"-c", "echo one", "-c", "echo two", "f"}, {"two\n", "", 0});
}

// Type letters count anywhere, in any order and number; other letters mean
// nothing; "l" in the default names no kind.
TEST(Options, TypeLetters) {
    TempDir d;
    d.file("f");
    d.dir("dd");
    check(d, {"-t", "xdfdq", "f", "dd"}, {"f\ndd\n", "", 0});
    check(d, {"-t", "zlDS", "f", "dd"}, {"", "", 0});
    check(d, {"-t", "", "f", "dd"}, {"", "", 0});
}

// In the UNIX program the output letter d (drive) selects nothing.
TEST(Options, DriveLetterMeansNothingOnUnix) {
    TempDir d;
    d.file("a.c");
    check(d, {"-o", "d", "a.c"}, {"\n", "", 0});
    check(d, {"-o", "dpne", "a.c"}, {"a.c\n", "", 0});
}

// A glob is translated when its option is parsed: a badly formed one ends
// the run even when a later option replaces it, before anything is examined.
TEST(Options, BadlyFormedGlobEndsTheRun) {
    TempDir d;
    d.file("x");
    const Expected bad = {"", sarn_msg("badly formed UNIX glob"), 1};
    const std::vector<std::vector<std::string>> cases = {
        {"-N", "[abc", "-n", "x", "x"},
        {"-N", "[abc", "-N", "x", "x"},
        {"-N", "a\\", "x"},
        {"-N", "[a\\", "x"},
        {"-X", "[x", "x"},
        {"-Y", "x\\", "x"},
        {"-Y", "[", "missing"},  // no "can't stat": nothing is examined
        {"-c", "echo ran", "-X", "[", "x"},
    };
    for (const auto &args : cases) check(d, args, bad);
}

// A glob translation longer than the 1000-character buffer ends the run
// with "UNIX glob too long" when the option is parsed; 1000 fits.
TEST(Options, GlobTranslationLimit) {
    TempDir d;
    d.file("x");
    const Expected too_long = {"", sarn_msg("UNIX glob too long"), 1};
    // A "." becomes "\." (two characters): 998 letters and a dot translate
    // to exactly 1000 characters, 999 and a dot to 1001.
    const std::string fits = std::string(998, 'y') + ".";
    const std::string over = std::string(999, 'y') + ".";
    check(d, {"-X", fits, "x"}, {"x\n", "", 0});
    check(d, {"-Y", fits, "x"}, {"x\n", "", 0});
    check(d, {"-N", over, "x"}, too_long);
    check(d, {"-X", over, "x"}, too_long);
    check(d, {"-Y", over, "-n", "x", "x"}, too_long);
    check(d, {"-Y", std::string(1001, 'y'), "x"}, too_long);
    check(d, {"-X", std::string(501, '+'), "x"}, too_long);
}
