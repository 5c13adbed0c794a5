// Output: the parts that the output letters select (directory part up to
// the last "/", name up to the last dot of the rest, extension from it),
// forced case (l wins over u, ASCII letters only), forced slashes (/ wins
// over \), the sort (-s: strcmp of the stored paths, before formatting),
// and the Tessel link lines.
#include "sarn_cli.h"

using namespace clitest;

namespace {

struct FormatCase {
    std::string path;     // an entry created in the fixture and given as filespec
    std::string letters;  // the -o value
    std::string line;     // the expected output line, without its newline
};

}  // namespace

TEST(Output, PartsCaseAndSlashes) {
    TempDir d;
    d.dir("dir.d");
    d.file("dir.d/file");
    d.file(".profile");
    d.file("archive.tar.gz");
    d.file("file.");
    d.mkdirs("a/b");
    d.file("a/b/c.txt");
    d.dir("Mixed");
    d.file("Mixed/CaSe.TxT");
    d.file("x\\y.z");  // one name holding a backslash
    d.file("\xc9t\xe9.TXT");
    const std::vector<FormatCase> cases = {
        {"dir.d/file", "p", "dir.d/"},
        {"dir.d/file", "n", "file"},
        {"dir.d/file", "e", ""},  // a dot in the directory part never counts
        {"dir.d/file", "pne", "dir.d/file"},
        {".profile", "n", ""},
        {".profile", "f", ""},
        {".profile", "e", ".profile"},
        {".profile", "x", ".profile"},
        {"archive.tar.gz", "n", "archive.tar"},
        {"archive.tar.gz", "e", ".gz"},
        {"archive.tar.gz", "fx", "archive.tar.gz"},
        {"file.", "n", "file"},
        {"file.", "e", "."},
        {"a/b/c.txt", "p", "a/b/"},
        {"a/b/c.txt", "pn", "a/b/c"},
        {"a/b/c.txt", "pe", "a/b/.txt"},
        {"a/b/c.txt", "ne", "c.txt"},
        {"a/b/c.txt", "enp", "a/b/c.txt"},  // letters in any order
        {"a/b/c.txt", "", ""},
        {"a/b/c.txt", "l", ""},  // no part selected: an empty line
        {"a/b/", "pne", "a/b/"},
        {"a/b/", "n", ""},
        {".", "n", ""},
        {".", "e", "."},
        {"archive.tar.gz", "p", ""},  // no separator: no directory part
        {"Mixed/CaSe.TxT", "pnel", "mixed/case.txt"},
        {"Mixed/CaSe.TxT", "pneu", "MIXED/CASE.TXT"},
        {"Mixed/CaSe.TxT", "pnelu", "mixed/case.txt"},  // l wins over u
        {"Mixed/CaSe.TxT", "upnel", "mixed/case.txt"},
        {"Mixed/CaSe.TxT", "nu", "CASE"},
        {"\xc9t\xe9.TXT", "pnel", "\xc9t\xe9.txt"},  // bytes 128-255 keep their case
        {"\xc9t\xe9.TXT", "pneu", "\xc9T\xe9.TXT"},
        // In the UNIX program only "/" separates; "\" is an ordinary byte
        // until a slash letter changes it.
        {"x\\y.z", "p", ""},
        {"x\\y.z", "n", "x\\y"},
        {"x\\y.z", "pne/", "x/y.z"},
        {"x\\y.z", "pne\\", "x\\y.z"},
        {"a/b/c.txt", "pne\\", "a\\b\\c.txt"},
        {"a/b/c.txt", "pne/\\", "a/b/c.txt"},  // / wins over \ .
        {"a/b/c.txt", "pne\\/", "a/b/c.txt"},
        {"x\\y.z", "pne\\/", "x/y.z"},
        {"a/b/c.txt", "pne\\u", "A\\B\\C.TXT"},
        {"a/b/c.txt", "zzpqne", "a/b/c.txt"},  // letters that mean nothing
    };
    for (const auto &c : cases) check(d, {"-o", c.letters, c.path}, {c.line + "\n", "", 0});
}

// -s sorts the stored paths by strcmp (unsigned bytes: upper case before
// lower case, bytes 128-255 last), equal paths adjacent, before formatting.
TEST(Output, Sort) {
    TempDir d;
    for (const char *n : {"a", "b", "A", "B", "_", "\xe9", "a.b", "b.a"}) d.file(n);
    d.dir("d");
    d.file("d/z");
    d.file("d-x");
    check(d, {"b", "a", "B"}, {"b\na\nB\n", "", 0});  // unsorted: command-line order
    check(d, {"-s", "b", "a", "B", "\xe9", "A", "b", "_"},
          {"A\nB\n_\na\nb\nb\n\xe9\n", "", 0});
    // Sorted by path, not by the formatted text: b.a sorts after a.b even
    // though its extension .a comes first.
    check(d, {"-s", "-o", "e", "b.a", "a.b"}, {".b\n.a\n", "", 0});
    // -j changes matching, never the order.
    check(d, {"-s", "-j", "b", "A"}, {"A\nb\n", "", 0});
    // The whole table is sorted, across walks: "-" (45) sorts before "/" (47).
    check(d, {"-s", "-r", "d", "d-x"}, {"d\nd-x\nd/z\n", "", 0});
    check(d, {"-r", "d", "d-x"}, {"d\nd/z\nd-x\n", "", 0});
}

// Tessel link lines: marker, the formatted text quoted (an apostrophe
// before each blank, tab and apostrophe) and escaped (letters, digits, "_"
// and the blank stay; every other byte becomes \<decimal>\), trailer.
TEST(Output, TesselLinkLines) {
    TempDir d;
    d.dir("src");
    d.file("src/main.c");
    d.dir("SRC");
    d.file("SRC/Main.C");
    d.file("my file");
    d.file("it's");
    d.file("x_y-z");
    d.file("a\tb");
    d.file("\xc8" "09");
    d.file("a\\b");
    d.file("\x01:~\x7f\xff");
    const std::vector<FormatCase> cases = {
        {"src/main.c", "pnev", "/*...vsrc\\47\\main\\46\\c:0:*/"},
        {"src/main.c", "pneV", "/*...Vsrc\\47\\main\\46\\c:0:*/"},
        {"my file", "pnev", "/*...vmy\\39\\ file:0:*/"},
        {"it's", "pnev", "/*...vit\\39\\\\39\\s:0:*/"},
        {"x_y-z", "pnev", "/*...vx_y\\45\\z:0:*/"},
        {"src/main.c", "v", "/*...v:0:*/"},  // no part selected: the empty text
        {"src/main.c", "V", "/*...V:0:*/"},
        {"src/main.c", "vV", "/*...V:0:*/"},
        {"src/main.c", "Vv", "/*...V:0:*/"},
        {"a\tb", "pnev", "/*...va\\39\\\\9\\b:0:*/"},
        {"\xc8" "09", "pnev", "/*...v\\200\\09:0:*/"},
        {"\x01:~\x7f\xff", "pnev", "/*...v\\1\\\\58\\\\126\\\\127\\\\255\\:0:*/"},
        // Tessel output always has forward slashes, even with "\" given.
        {"a\\b", "pnev", "/*...va\\47\\b:0:*/"},
        {"src/main.c", "pne\\v", "/*...vsrc\\47\\main\\46\\c:0:*/"},
        // Case is forced before the line is built.
        {"SRC/Main.C", "pnelv", "/*...vsrc\\47\\main\\46\\c:0:*/"},
        {"SRC/Main.C", "nuv", "/*...vMAIN:0:*/"},
        {"src/main.c", "nev", "/*...vmain\\46\\c:0:*/"},
    };
    for (const auto &c : cases) check(d, {"-o", c.letters, c.path}, {c.line + "\n", "", 0});
}
