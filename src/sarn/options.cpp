// options.cpp: the option state and the command line.
//
// parse_options reads argv from the first argument while it begins with "-".
// Only the second character of an option argument counts (-rs is -r; -nabc
// is -n, whose value is the next argument); an argument beginning with two
// dashes ends the options and is skipped; a lone "-", a letter outside the
// table and an option missing its value call usage. The last occurrence of
// an option wins, and the ere and glob forms of a pattern share one slot. A
// glob is translated the moment it is parsed, so a badly formed glob ends the
// run even when a later option replaces it. The type and output letters are
// read as sets (any order, any repetition, unknown letters ignored). One pass
// over argv, O(total length of the arguments). Covered by
// tests/sarn/options_test.cpp.
#include <cstring>

#include <string>

#include "sarn.h"

int insensitive_fn = SARN_DEFAULT_INSENSITIVE;
int recurse = 0;
int sort = 0;
int quiet = 0;
const char *command = nullptr;
ERE *ere_fnmatch = nullptr;
ERE *ere_exclude = nullptr;
ERE *ere_exclude_dir = nullptr;
int t_file, t_dir, t_char, t_block, t_fifo, t_socket, t_other;
int o_drive, o_path, o_name, o_ext, o_lower, o_upper, o_forwardslash, o_backwardslash,
    o_tessel, o_tesselopen;

namespace {

constexpr const char *DEFAULT_TYPES = "fdbcFlo";
constexpr const char *DEFAULT_OUTPUT = "dpne";

// One translation buffer per glob option, so that each translation stays
// valid while later options are parsed.
char glob_n[SARN_GLOB_MAX + 1];
char glob_x[SARN_GLOB_MAX + 1];
char glob_y[SARN_GLOB_MAX + 1];

const char *translate_glob(const char *glob, char *buffer) {
  switch (glob_to_ere(glob, buffer, SARN_GLOB_MAX)) {
  case GLOB_OK:
    return buffer;
  case GLOB_TOO_LONG:
    // The translation does not fit the glob buffer (1000 characters, 250 on
    // non-UNIX): refused like a badly formed glob, with its own message.
    fatal("UNIX glob too long");
  default:
    fatal("badly formed UNIX glob");
  }
}

// The options without a value: the flag each sets, and to what.
struct FLAG_OPTION {
  char letter;
  int *flag;
  int value;
};
constexpr FLAG_OPTION flag_options[] = {
    {'r', &recurse, 1}, {'j', &insensitive_fn, 1}, {'J', &insensitive_fn, 0}, {'s', &sort, 1}, {'q', &quiet, 1},
};
// The options with a value (the next argument): the match, exclusion and
// directory exclusion patterns (ere, glob), the types, the output, the command.
constexpr char VALUE_OPTIONS[] = "nNxXyYtoc";

const FLAG_OPTION *flag_option(char letter) {
  for (const FLAG_OPTION &f : flag_options)
    if (f.letter == letter)
      return &f;
  return nullptr;
}

bool has_letter(const char *letters, char c) {
  for (const char *p = letters; *p != '\0'; ++p)
    if (*p == c)
      return true;
  return false;
}

ERE *compile_one(const char *text, const char *what) {
  if (text == nullptr)
    return nullptr;
  int code = ERE_ERR_OK;
  ERE *e = ere_compile(text, insensitive_fn ? ERE_INSENSITIVE : 0, &code);
  if (e == nullptr)
    fatal("bad %s extended regular expression (%s)", what, ere_error(code));
  return e;
}

}  // namespace

void reset_options() {
  insensitive_fn = SARN_DEFAULT_INSENSITIVE;
  recurse = sort = quiet = 0;
  command = nullptr;
  ere_fnmatch = ere_exclude = ere_exclude_dir = nullptr;
  set_type_flags(DEFAULT_TYPES);
  set_output_flags(DEFAULT_OUTPUT);
}

SARN_ARGS parse_options(int argc, char **argv) {
  SARN_ARGS args{nullptr, nullptr, nullptr, DEFAULT_TYPES, DEFAULT_OUTPUT, argc};
  if (argc <= 1)
    usage();
  int i = 1;
  while (i < argc && argv[i][0] == '-') {
    const char letter = argv[i][1];
    if (letter == '-') {
      ++i;
      break;
    }
    // The options without a value.
    if (const FLAG_OPTION *f = flag_option(letter)) {
      *f->flag = f->value;
      ++i;
      continue;
    }
    if (letter == '\0' || std::strchr(VALUE_OPTIONS, letter) == nullptr)
      usage();  // an unknown letter, or a lone "-" (letter NUL)
    // The options with a value: the whole next argument, whatever it is.
    if (i + 1 >= argc)
      usage();
    const char *value = argv[i + 1];
    switch (letter) {
    case 'n': args.fnmatch_text = value; break;
    case 'N': args.fnmatch_text = translate_glob(value, glob_n); break;
    case 'x': args.exclude_text = value; break;
    case 'X': args.exclude_text = translate_glob(value, glob_x); break;
    case 'y': args.exclude_dir_text = value; break;
    case 'Y': args.exclude_dir_text = translate_glob(value, glob_y); break;
    case 't': args.types = value; break;
    case 'o': args.output = value; break;
    default: command = value; break;  // 'c'
    }
    i += 2;
  }
  args.first_filespec = i;
  return args;
}

void set_type_flags(const char *types) {
  for (const TYPE_LETTER &t : type_letters)
    *t.flag = has_letter(types, t.letter);
  t_other = has_letter(types, TYPE_LETTER_OTHER);
}

void set_output_flags(const char *output) {
  // The drive is a part only in the non-UNIX flavour; "d" means nothing on UNIX.
  o_drive = SARN_IS_NONUNIX && has_letter(output, 'd');
  o_path = has_letter(output, 'p');
  o_name = has_letter(output, 'n') || has_letter(output, 'f');
  o_ext = has_letter(output, 'e') || has_letter(output, 'x');
  o_lower = has_letter(output, 'l');
  o_upper = has_letter(output, 'u');
  o_forwardslash = has_letter(output, '/');
  o_backwardslash = has_letter(output, '\\');
  o_tesselopen = has_letter(output, 'V');
  o_tessel = has_letter(output, 'v') || o_tesselopen;
}

namespace {
// The texts of the three handles, for the walk's threads (pattern_text).
std::string pattern_texts[3];
bool pattern_given[3];
}  // namespace

void compile_patterns(const SARN_ARGS &args) {
  const char *texts[3] = {args.fnmatch_text, args.exclude_text, args.exclude_dir_text};
  for (int i = 0; i < 3; ++i) {
    pattern_given[i] = texts[i] != nullptr;
    pattern_texts[i] = texts[i] != nullptr ? texts[i] : "";
  }
  ere_fnmatch = compile_one(args.fnmatch_text, "match filename");
  ere_exclude = compile_one(args.exclude_text, "exclude filename");
  ere_exclude_dir = compile_one(args.exclude_dir_text, "exclude directory name");
}

void discard_patterns() {
  if (ere_exclude != nullptr)
    ere_discard(ere_exclude);
  if (ere_exclude_dir != nullptr)
    ere_discard(ere_exclude_dir);
  if (ere_fnmatch != nullptr)
    ere_discard(ere_fnmatch);
  ere_fnmatch = ere_exclude = ere_exclude_dir = nullptr;
}

const char *pattern_text(int which) {
  return pattern_given[which] ? pattern_texts[which].c_str() : nullptr;
}
