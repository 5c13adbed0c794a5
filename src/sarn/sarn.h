// sarn.h: the front end's internal interface: the run record that the
// option parser returns and the walk and the output read (SARN_RUN), the
// match table, and the functions of each file.
//
//   report.cpp   progname, usage, fatal, info
//   options.cpp  the run record, parse_options, the flag letters, the patterns
//   glob.cpp     glob_to_ere
//   match_table.cpp  the match table (add_filename, match_path, compare,
//                sort_matches, clear_filenames)
//   walk.cpp     process_filespec, walk_filespec, walk_threads, walk_finish
//                (the UNIX walk's settings and test seams are declared in
//                the headers of what they set: walk_plan.h, walk_pool.h,
//                walk_budget.h)
//   output.cpp   splitpath, makepath, the string operations, command
//                quoting and expansion, process_matches
//   tessel.cpp   Tessel link lines
#ifndef SARN_SARN_H
#define SARN_SARN_H

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ere.h"
#include "flavour.h"
#include "own_line.h"

// ---- report.cpp ----------------------------------------------------------

extern const char *const progname;  // "sarn", whatever name the program was started by

// Writes the flavour's usage text to standard error and exits with status 1.
[[noreturn]] void usage();
// "sarn: <message>\n" on standard error, then exit with status 1. Standard
// output is flushed first, so everything printed before the failure is out.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// "sarn: <message>\n" on standard error, unless the run's -q (run.quiet):
// info applies it itself, for every caller; the run goes on. Messages are
// never cut: the buffer is sized to the message.
struct SARN_RUN;
void info(const SARN_RUN &run, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- options.cpp ---------------------------------------------------------

// A compiled pattern the record owns (ere_discard when it goes).
struct ERE_DISCARD {
  void operator()(ERE *e) const { ere_discard(e); }
};
using ERE_OWNED = std::unique_ptr<ERE, ERE_DISCARD>;

// The run record: everything the command line decides, made by
// parse_options (the options, the flags of the type and output letters,
// the pattern texts), completed by compile_patterns (the handles), and read
// by the walk, the output and info by const reference. Its fields keep the names
// of the option state. One record per run; the tests build a fresh one per
// case. Move-only (it owns its handles).
struct SARN_RUN {
  int insensitive_fn = SARN_DEFAULT_INSENSITIVE;  // fold case when matching names (-j / -J)
  int recurse = 0;                  // -r
  int sort = 0;                     // -s
  int quiet = 0;                    // -q: hide every non-fatal message (info)
  const char *command = nullptr;    // -c template (the argument itself), or null
  // The pattern texts: an option's argument or a glob's translation, or
  // none; what compile_patterns and the workers' copies compile.
  std::optional<std::string> name_text;         // -n / -N
  std::optional<std::string> exclude_text;      // -x / -X
  std::optional<std::string> exclude_dir_text;  // -y / -Y
  // Their handles, null where there is no text (compile_patterns),
  // declared so that the record discards them (members go in reverse) in
  // the order exclusion, directory exclusion, name.
  // ere_fnmatch keeps the option state's name, which callers and the
  // manual know, though it holds an ERE, not an fnmatch pattern: the -n / -N
  // pattern a name must match in full.
  ERE_OWNED ere_fnmatch;      // -n / -N
  ERE_OWNED ere_exclude_dir;  // -y / -Y
  ERE_OWNED ere_exclude;      // -x / -X
  // The type letters (-t) and the output letters (-o) as flags: a fresh
  // record has those of the default letters ("fdbcFlo", "dpne").
  int t_file = 0, t_dir = 0, t_char = 0, t_block = 0, t_fifo = 0, t_socket = 0, t_other = 0;
  int o_drive = 0, o_path = 0, o_name = 0, o_ext = 0, o_lower = 0, o_upper = 0, o_forwardslash = 0,
      o_backwardslash = 0, o_tessel = 0, o_tesselopen = 0;
  int first_filespec = 0;  // index into argv of the first filespec (== argc: none)

  SARN_RUN();  // the defaults of a run without options (options.cpp)
};

// The type letters of -t: each one's kind (S_IFMT bits) and the record's
// flag it sets (set_type_flags); the walk lists an entry of a kind in the
// table by its flag (the b, F and s kinds only in the UNIX flavour), and any
// other by t_other, the letter TYPE_LETTER_OTHER.
struct TYPE_LETTER {
  char letter;
  mode_t kind;
  int SARN_RUN::*flag;
  bool unix_only;
};
inline constexpr TYPE_LETTER type_letters[] = {
    {'f', S_IFREG, &SARN_RUN::t_file, false}, {'d', S_IFDIR, &SARN_RUN::t_dir, false},
    {'c', S_IFCHR, &SARN_RUN::t_char, false}, {'b', S_IFBLK, &SARN_RUN::t_block, true},
    {'F', S_IFIFO, &SARN_RUN::t_fifo, true},  {'s', S_IFSOCK, &SARN_RUN::t_socket, true},
};
inline constexpr char TYPE_LETTER_OTHER = 'o';

// The run record of argv[1 ..]: its options, type and output flags and
// pattern texts (no handle yet); calls usage() or fatal() on bad input.
SARN_RUN parse_options(int argc, char **argv);
// Sets t_file .. t_other from the type letters.
void set_type_flags(SARN_RUN &run, const char *types);
// Sets o_drive .. o_tesselopen from the output letters.
void set_output_flags(SARN_RUN &run, const char *output);
// Compiles the record's pattern texts into its three handles, in the order
// name, exclusion, directory exclusion; fatal on the first refused one.
void compile_patterns(SARN_RUN &run);
// A pattern text compiled as the run's patterns are (ERE_INSENSITIVE when
// insensitive_fn is set): the handle, or null with the engine's code in
// *code. The workers' copies (compile_pattern_copies) are made by it too.
ERE *compile_text(const SARN_RUN &run, const std::string &text, int *code);

// ---- glob.cpp ------------------------------------------------------------

constexpr int GLOB_OK = 1;
constexpr int GLOB_BADLY_FORMED = 0;
constexpr int GLOB_TOO_LONG = -1;

// Translates the glob into an extended regular expression in `ere`, which has
// room for `max_len` characters and a terminator. Returns GLOB_OK (the buffer
// holds the terminated translation), GLOB_BADLY_FORMED or GLOB_TOO_LONG (a
// well-formed glob whose translation exceeds max_len characters; nothing is
// written past ere[max_len]).
int glob_to_ere(const char *glob, char *ere, std::size_t max_len = SARN_GLOB_MAX);

// ---- match_table.cpp -----------------------------------------------------

// The match table: the selected paths in the order found, n_filenames of
// them, at most SARN_MATCH_TABLE_MAX. match_table.cpp stores them compactly (the
// directory part shared by the entries of one directory is stored once), so
// an entry is read by copying it out: match_length and match_copy for the
// output stage, match_path for everything else.
extern int n_filenames;

// The length of entry i's path (0 <= i < n_filenames).
std::size_t match_length(int i);
// Copies entry i's path and its terminator into `out`, which has room for
// match_length(i) + 1 bytes.
void match_copy(int i, char *out);

// Entry i's path as a string of its own.
std::string match_path(int i);
// Every entry's path, in table order.
std::vector<std::string> match_paths();

// Appends a copy of `path`; std::bad_alloc when it cannot be had (the run
// then ends with "out of memory"), fatal "too many matching files".
void add_filename(const char *path);
// The qsort order of two entries of the table (as sort_matches passes
// them): strcmp of their paths.
int compare(const void *a, const void *b);
// Sorts the match table by compare (strcmp of the paths), in place.
void sort_matches();
// Frees every entry and empties the table (for the unit tests, which walk
// many trees in one process; a run never frees its entries).
void clear_filenames();

// ---- walk.cpp and the UNIX walk ------------------------------------------

// Examines `path` and, under -r for a directory, everything below it, by
// the run's options and patterns. Every filespec of a run is walked by the
// one record: the UNIX walk's workers keep the record they started with
// until walk_finish (the tests, which walk by many records, end each walk
// with it).
void process_filespec(const SARN_RUN &run, const char *path);
// One command-line filespec: refuses one that does not fit the filespec
// buffer, copies it, turns "/" into "\" (non-UNIX) and calls process_filespec.
void walk_filespec(const SARN_RUN &run, const char *arg);
// Whether the kind a directory listing gives for an entry (dirt_kind: the
// S_IFMT bits, or 0 when the listing cannot tell) is the kind a status call
// would report, when the directory may be searched: every kind but 0 (a
// link, whose status follows it, or a type the listing leaves unknown).
bool listed_kind_is_enough(unsigned listed_kind);
// The status calls the walk made (stat by path, dirt_stat_at, dirt_stat; two
// for a dirt_stat of a directory that may not be searched), counted since
// the process started: how the tests hold the walk to its budget of one per
// directory, per symbolic link and per entry whose kind the listing does not
// give.
extern OWN_LINE<std::atomic<long>> walk_status_calls;
// The UNIX walk's opens of directories by their whole path (the root's,
// and those with no open ancestor to resolve them from), counted since the
// process started: how the tests hold the threads to opening relative to
// the listings they hold.
extern OWN_LINE<std::atomic<long>> walk_opens_by_path;
// The threads of the UNIX walk, 1 or more (main sets it from SARN_THREADS
// or the CPUs the process may run on; the DOS and OS/2 walks use one). The
// output is the same for every count.
extern int walk_threads;
// Ends the walk's threads once every filespec has been walked (main, and the
// tests that walk with several threads).
void walk_finish();
// A seam for the tests, null in a run: called with a directory's path just
// before it is opened for its listing, so that a test can change the tree in
// that window. With several threads it is called from any of them.
extern void (*walk_before_open)(const char *path);

// ---- output.cpp ----------------------------------------------------------

void tolower_str(char *s);
void toupper_str(char *s);
void forward_slash(char *s);
void backward_slash(char *s);

// Each part buffer has room for strlen(path) characters and a terminator.
#if SARN_NONUNIX
void splitpath(const char *path, char *drive, char *dir, char *name, char *ext);
void makepath(char *out, std::size_t out_size, const char *drive, const char *dir,
              const char *name, const char *ext);
#else
void splitpath(const char *path, char *dir, char *name, char *ext);
void makepath(char *out, std::size_t out_size, const char *dir, const char *name,
              const char *ext);
#endif

// Quotes `text` for the flavour's command processor into `out`: POSIX shell
// quoting on UNIX ('...' with each ' written as '\''), double quotes on the
// non-UNIX flavour. Returns false when the text cannot be quoted safely
// (non-UNIX: it holds a double quote).
bool quote_for_command(const char *text, std::string &out);
// Expands the template into `out` (room for SARN_COMMAND_MAX characters and
// a terminator), every "#" replaced by `quoted`. Returns false when the
// expansion would exceed SARN_COMMAND_MAX characters.
bool expand_command(const char *templ, const char *quoted, char *out);

// Formats one path by the run's output letters into `text` (SARN_PATH_SIZE
// bytes): the selected parts, the case and the slashes; no Tessel line.
void format_path(const SARN_RUN &run, const char *path, char *text);
// Prints, or runs the run's command for, every entry of the match table.
void process_matches(const SARN_RUN &run);
// Flushes standard output at the end of the run; fatal when it cannot be
// written (a full disk must not pass for success).
void finish_output();

// ---- tessel.cpp ----------------------------------------------------------

int enquote_tessel_fn(const char *src, char *dst, unsigned budget);
char *put_str(char *out, const char *s);
char *put_char(char *out, int c);
char *print_num(char *out, unsigned n);
// The number of characters put_str writes for `s`.
std::size_t put_str_length(const char *s);

constexpr int TESSEL_OK = 0;
constexpr int TESSEL_QUOTE_FAILED = 1;  // fatal "unable to create quoted filename"
constexpr int TESSEL_TOO_LONG = 2;      // the line does not fit `size` bytes

// Replaces the formatted text in `text` (a buffer of `size` bytes) by its
// Tessel link line. On failure `text` is unchanged.
int make_tessel_line(char *text, std::size_t size, bool open_form);

#endif
