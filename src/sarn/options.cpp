// options.cpp: the run record and the command line.
//
// parse_options makes the run record (SARN_RUN) from argv, which it reads
// from the first argument while it begins with "-". Only the second
// character of an option argument counts (-rs is -r; -nabc is -n, whose
// value is the next argument); an argument beginning with two
// dashes ends the options and is skipped; a lone "-", a letter outside the
// table and an option missing its value call usage. The last occurrence of
// an option wins, and the ere and glob forms of a pattern share one slot. A
// glob is translated the moment it is parsed, so a badly formed glob ends the
// run even when a later option replaces it. The type and output letters are
// read as sets (any order, any repetition, unknown letters ignored), those
// of the last -t and -o once the options are read. compile_patterns then
// compiles the record's pattern texts into its handles, which the record
// owns. One pass over argv, O(total length of the arguments). Covered by
// tests/sarn/options_test.cpp.

#include <optional>
#include <string>

#include "sarn.h"

namespace {

constexpr const char *DEFAULT_TYPES = "fdbcFlo";
constexpr const char *DEFAULT_OUTPUT = "dpne";

// The glob's translation, kept as the record's pattern text.
std::string translate_glob(const char *glob) {
  char buffer[SARN_GLOB_MAX + 1];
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

// The options without a value: the record's flag each sets, and to what.
struct FLAG_OPTION {
  char letter;
  int SARN_RUN::*flag;
  int value;
};
constexpr FLAG_OPTION flag_options[] = {
    {'r', &SARN_RUN::recurse, 1}, {'j', &SARN_RUN::insensitive_fn, 1}, {'J', &SARN_RUN::insensitive_fn, 0},
    {'s', &SARN_RUN::sort, 1},    {'q', &SARN_RUN::quiet, 1},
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

ERE_OWNED compile_one(const SARN_RUN &run, const std::optional<std::string> &text, const char *what) {
  if (!text)
    return nullptr;
  int code = ERE_ERR_OK;
  ERE *e = compile_text(run, *text, &code);
  if (e == nullptr)
    fatal("bad %s extended regular expression (%s)", what, ere_error(code));
  return ERE_OWNED(e);
}

}  // namespace

ERE *compile_text(const SARN_RUN &run, const std::string &text, int *code) {
  return ere_compile(text.c_str(), run.insensitive_fn ? ERE_INSENSITIVE : 0, code);
}

SARN_RUN::SARN_RUN() {
  set_type_flags(*this, DEFAULT_TYPES);
  set_output_flags(*this, DEFAULT_OUTPUT);
}

SARN_RUN parse_options(int argc, char **argv) {
  SARN_RUN run;
  const char *types = DEFAULT_TYPES;
  const char *output = DEFAULT_OUTPUT;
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
      run.*f->flag = f->value;
      ++i;
      continue;
    }
    if (!has_letter(VALUE_OPTIONS, letter))
      usage();  // an unknown letter, or a lone "-" (letter NUL)
    // The options with a value: the whole next argument, whatever it is.
    if (i + 1 >= argc)
      usage();
    const char *value = argv[i + 1];
    switch (letter) {
    case 'n': run.name_text = value; break;
    case 'N': run.name_text = translate_glob(value); break;
    case 'x': run.exclude_text = value; break;
    case 'X': run.exclude_text = translate_glob(value); break;
    case 'y': run.exclude_dir_text = value; break;
    case 'Y': run.exclude_dir_text = translate_glob(value); break;
    case 't': types = value; break;
    case 'o': output = value; break;
    default: run.command = value; break;  // 'c'
    }
    i += 2;
  }
  run.first_filespec = i;
  // The letters are read as sets once the last -t and -o are known.
  set_type_flags(run, types);
  set_output_flags(run, output);
  return run;
}

void set_type_flags(SARN_RUN &run, const char *types) {
  for (const TYPE_LETTER &t : type_letters)
    run.*t.flag = has_letter(types, t.letter);
  run.t_other = has_letter(types, TYPE_LETTER_OTHER);
}

void set_output_flags(SARN_RUN &run, const char *output) {
  // The drive is a part only in the non-UNIX flavour; "d" means nothing on UNIX.
  run.o_drive = SARN_IS_NONUNIX && has_letter(output, 'd');
  run.o_path = has_letter(output, 'p');
  run.o_name = has_letter(output, 'n') || has_letter(output, 'f');
  run.o_ext = has_letter(output, 'e') || has_letter(output, 'x');
  run.o_lower = has_letter(output, 'l');
  run.o_upper = has_letter(output, 'u');
  run.o_forwardslash = has_letter(output, '/');
  run.o_backwardslash = has_letter(output, '\\');
  run.o_tesselopen = has_letter(output, 'V');
  run.o_tessel = has_letter(output, 'v') || run.o_tesselopen;
}

void compile_patterns(SARN_RUN &run) {
  run.ere_fnmatch = compile_one(run, run.name_text, "match filename");
  run.ere_exclude = compile_one(run, run.exclude_text, "exclude filename");
  run.ere_exclude_dir = compile_one(run, run.exclude_dir_text, "exclude directory name");
}
