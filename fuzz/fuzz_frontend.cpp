// fuzz_frontend.cpp: the front end's command line and output formatting on
// arbitrary bytes, in either flavour (fuzz_frontend is the UNIX one,
// fuzz_frontend_nonunix the non-UNIX one, with its drive prefix, backslash
// separator, smaller buffers and double-quote quoting).
//
// Input: NUL-separated fields, at most 64, which become argv[1 ..] (argv[0]
// is "sarn"). One run does what main does short of touching the file
// system: parse_options (the run record, fresh for each input, with the
// type and output letters), compile_patterns; then
// every filespec is stored in the match table as the walk would store it
// (add_filename), sorted with -s, and formatted; one of SARN_PATH_SIZE
// characters or more goes to walk_filespec itself, which reports it and
// examines nothing (no file is touched). The stored ones are formatted: format_path, the
// Tessel line when asked, and with -c the quoting and the expansion of the
// template; finally process_matches itself prints them (standard output goes
// to /dev/null; with -c the commands are not run). usage() and fatal() throw
// (report_double.h) and end the run where main would have ended.
//
// Every buffer handed to the front end is a heap block of exactly the size
// its interface promises, so a write past it is an AddressSanitizer report.
//
// The oracles, for each stored path, stand under "The oracles" below.
//
// The seeds of fuzz/corpus/fuzz_frontend* and the dictionary fuzz/dict/
// (both made by fuzz/edge_seeds.sh) reach the buffers' edges: paths a few
// bytes either side of the path buffer, names near 255 bytes, and names whose
// Tessel escapes make them four to eight times longer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report_double.h"
#include "sarn.h"

// ---------------------------------------------------------------------------
// The oracles.
//
// For each stored path:
//   - splitpath: (drive,) directory, name and extension join to the path
//     again; the drive is a letter and a colon, upper-cased, when the path
//     begins with one; the directory is empty or ends in the separator, the
//     name holds no separator, the extension is empty or is a "." followed
//     by neither "." nor the separator;
//   - the formatted text: with (d,) p, n and e and no case or slash letter
//     it is the path (its drive letter upper-cased); with l it holds no upper-case letter, with u (and not l) no
//     lower-case one, with / or a Tessel letter no "\", with \ (and neither)
//     no "/"; the case and slash letters change no other byte;
//   - a Tessel line is "/*...v" or "/*...V", the name and ":0:*/"; its name
//     holds only letters, digits, "_", blanks and "\<n>\" with n from 0 to
//     255 without leading zeros; decoding the escapes and then the quoting
//     gives back the formatted text; the quoting fails exactly when the
//     quoted text would exceed SARN_TESSEL_QUOTE_BUDGET, and the line is
//     refused exactly when it would not fit the buffer;
//   - command quoting: read back by the command processor's rules (the
//     POSIX shell's '...' and \' ; double quotes on non-UNIX, which refuse a
//     text holding one) the quoted word is the formatted text; the
//     expansion succeeds exactly when it has at most SARN_COMMAND_MAX
//     characters, and is then the template with every "#" replaced;
//   - sort_matches leaves the table in strcmp order;
//   - a filespec too long for the path buffer is reported by walk_filespec
//     as "path too long: PATH" (nothing under -q) and not stored.
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t MAX_FIELDS = 64;

std::vector<std::string> fields;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "fuzz_frontend: %s\n  argv:", what.c_str());
  for (const std::string &f : fields) {
    std::fprintf(stderr, " '");
    for (unsigned char c : f)
      std::fprintf(stderr, (c >= 32 && c < 127) ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "'");
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

struct BLOCK {
  char *p;
  explicit BLOCK(std::size_t n) : p(static_cast<char *>(std::malloc(n))) {}
  ~BLOCK() { std::free(p); }
  BLOCK(const BLOCK &) = delete;
  BLOCK &operator=(const BLOCK &) = delete;
};

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
}

constexpr char SEP = SARN_SEPARATOR;

// The drive prefix that splitpath and the default output letters give a
// path (non-UNIX: a letter and a colon, upper-cased), and the rest.
std::string drive_of(const std::string &path, std::string &rest) {
  rest = path;
  if (!SARN_IS_NONUNIX || path.size() < 2 || path[1] != ':' || !(is_upper(path[0]) || is_lower(path[0])))
    return "";
  rest = path.substr(2);
  return std::string(1, is_lower(path[0]) ? static_cast<char>(path[0] - 'a' + 'A') : path[0]) + ":";
}

void check_split(const std::string &path) {
  BLOCK dir(path.size() + 1), name(path.size() + 1), ext(path.size() + 1);
  std::string rest;
  const std::string want_drive = drive_of(path, rest);
#if SARN_NONUNIX
  BLOCK drive(path.size() + 1);
  splitpath(path.c_str(), drive.p, dir.p, name.p, ext.p);
  if (std::string(drive.p) != want_drive)
    fail("splitpath drive '" + std::string(drive.p) + "' instead of '" + want_drive + "'");
#else
  splitpath(path.c_str(), dir.p, name.p, ext.p);
#endif
  const std::string d = dir.p, n = name.p, e = ext.p;
  if (d + n + e != rest)
    fail("splitpath parts '" + d + "' '" + n + "' '" + e + "' do not join to the path");
  if (!d.empty() && d.back() != SEP)
    fail("a directory part not ending in the separator: '" + d + "'");
  if (n.find(SEP) != std::string::npos)
    fail("a name part holding the separator: '" + n + "'");
  if (!e.empty() && (e[0] != '.' || e.find('.', 1) != std::string::npos || e.find(SEP) != std::string::npos))
    fail("an extension that is not one last dot and what follows: '" + e + "'");
  if (e.empty() && n.find('.') != std::string::npos)
    fail("a name holding a dot but no extension: '" + n + "'");
}

// The formatted text compared with the path it came from, byte by byte: a
// byte may differ only by the case or slash letters.
void check_formatted(const SARN_RUN &run, const std::string &path, const std::string &text) {
  std::string rest;
  const std::string as_found = drive_of(path, rest) + rest;
  if ((run.o_drive || !SARN_IS_NONUNIX) && run.o_path && run.o_name && run.o_ext && !run.o_lower &&
      !run.o_upper && !run.o_forwardslash && !run.o_backwardslash && !run.o_tessel && text != as_found)
    fail("the letters dpne changed the path into '" + text + "'");
  if (text.size() > path.size())
    fail("a formatted text longer than its path");
  for (char c : text) {
    if (run.o_lower && is_upper(c))
      fail("an upper-case letter under l: '" + text + "'");
    if (!run.o_lower && run.o_upper && is_lower(c))
      fail("a lower-case letter under u: '" + text + "'");
    if ((run.o_forwardslash || run.o_tessel) && c == '\\')
      fail("a backslash under / or Tessel: '" + text + "'");
    if (!run.o_forwardslash && !run.o_tessel && run.o_backwardslash && c == '/')
      fail("a slash under \\: '" + text + "'");
  }
}

// The Tessel name read back: the escapes decoded, then the quoting undone.
bool untessel(const std::string &name, std::string &text) {
  std::string quoted;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (is_plain(c)) {
      quoted += name[i++];
      continue;
    }
    if (c != '\\')
      return false;
    const std::size_t close = name.find('\\', i + 1);
    if (close == std::string::npos || close == i + 1 || close - i - 1 > 3)
      return false;
    const std::string digits = name.substr(i + 1, close - i - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || (digits.size() > 1 && digits[0] == '0'))
      return false;
    const int v = std::stoi(digits);
    if (v > 255 || is_plain(static_cast<unsigned char>(v)))
      return false;
    quoted += static_cast<char>(v);
    i = close + 1;
  }
  text.clear();
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == ' ' || c == '\t')
      return false;  // a blank or tab not preceded by the quoting apostrophe
    if (c == '\'') {
      if (i + 1 == quoted.size())
        return false;
      const char q = quoted[++i];
      if (q != ' ' && q != '\t' && q != '\'')
        return false;
      text += q;
    } else {
      text += c;
    }
  }
  return true;
}

void check_tessel(const SARN_RUN &run, const std::string &text) {
  BLOCK line(SARN_PATH_SIZE);
  std::memcpy(line.p, text.c_str(), text.size() + 1);
  const int r = make_tessel_line(line.p, SARN_PATH_SIZE, run.o_tesselopen);
  std::size_t quoted_len = 0, escaped_len = 0;
  for (unsigned char c : text) {
    const bool doubled = c == ' ' || c == '\t' || c == '\'';
    quoted_len += doubled ? 2 : 1;
    // The quoting apostrophe is escaped as \39\ (4 characters).
    escaped_len += (doubled ? 4 : 0) + (is_plain(c) ? 1 : 2 + (c >= 100 ? 3 : c >= 10 ? 2 : 1));
  }
  const bool over_budget = quoted_len > SARN_TESSEL_QUOTE_BUDGET;
  const bool too_long = 6 + escaped_len + 5 + 1 > SARN_PATH_SIZE;
  if (r == TESSEL_QUOTE_FAILED) {
    if (!over_budget)
      fail("the Tessel quoting failed for a text within its budget");
    return;
  }
  if (over_budget)
    fail("the Tessel quoting did not fail for a text over its budget");
  if (r == TESSEL_TOO_LONG) {
    if (!too_long)
      fail("a Tessel line refused that fits its buffer");
    if (std::string(line.p) != text)
      fail("a refused Tessel line changed the text");
    return;
  }
  if (r != TESSEL_OK)
    fail("make_tessel_line returned " + std::to_string(r));
  if (too_long)
    fail("a Tessel line accepted that does not fit its buffer");
  const std::string l = line.p;
  const std::string marker = run.o_tesselopen ? "/*...V" : "/*...v";
  if (l.size() < 11 || l.compare(0, 6, marker) != 0 || l.compare(l.size() - 5, 5, ":0:*/") != 0)
    fail("a Tessel line without its marker and trailer: '" + l + "'");
  std::string back;
  if (!untessel(l.substr(6, l.size() - 11), back))
    fail("a Tessel name that does not decode: '" + l + "'");
  if (back != text)
    fail("a Tessel line that decodes to '" + back + "' instead of '" + text + "'");
}

// The quoted word read back by the command processor's rules: on UNIX the
// POSIX shell's '...' and \' ; on non-UNIX one pair of double quotes around
// a text that holds none.
bool unquote(const std::string &q, std::string &text) {
  text.clear();
  if constexpr (SARN_IS_NONUNIX) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"')
      return false;
    text = q.substr(1, q.size() - 2);
    return text.find('"') == std::string::npos;
  }
  for (std::size_t i = 0; i < q.size();) {
    if (q[i] == '\'') {
      const std::size_t close = q.find('\'', i + 1);
      if (close == std::string::npos)
        return false;
      text += q.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (q[i] == '\\' && i + 1 < q.size() && q[i + 1] == '\'') {
      text += '\'';
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

void check_command(const SARN_RUN &run, const std::string &text) {
  std::string quoted;
  const bool quotable = !SARN_IS_NONUNIX || text.find('"') == std::string::npos;
  if (quote_for_command(text.c_str(), quoted) != quotable)
    fail(quotable ? "the quoting refused a text it can quote" : "the quoting accepted a double quote");
  if (!quotable)
    return;
  std::string back;
  if (quoted.empty() || !unquote(quoted, back) || back != text)
    fail("the quoted word '" + quoted + "' does not read back as the text");
  std::string expected;
  for (const char *p = run.command; *p != '\0'; ++p) {
    if (*p == '#')
      expected += quoted;
    else
      expected += *p;
  }
  BLOCK out(SARN_COMMAND_MAX + 1);
  const bool ok = expand_command(run.command, quoted.c_str(), out.p);
  if (ok != (expected.size() <= SARN_COMMAND_MAX))
    fail("an expansion of " + std::to_string(expected.size()) + " characters " +
         (ok ? "accepted" : "refused"));
  if (ok && std::string(out.p) != expected)
    fail("the expansion '" + std::string(out.p) + "' instead of '" + expected + "'");
}

void check_entry(const SARN_RUN &run, const std::string &path) {
  check_split(path);
  BLOCK text(SARN_PATH_SIZE);
  format_path(run, path.c_str(), text.p);
  const std::string formatted = text.p;
  check_formatted(run, path, formatted);
  if (run.o_tessel)
    check_tessel(run, formatted);
  if (run.command != nullptr)
    check_command(run, formatted);
}

void check_sorted() {
  for (int i = 1; i < n_filenames; ++i)
    if (match_path(i - 1) > match_path(i))
      fail("the match table is not in strcmp order after sort_matches");
}

void check_too_long(const SARN_RUN &run, const char *filespec) {
  const int stored = n_filenames;
  last_info.clear();
  walk_filespec(run, filespec);
  const std::string want = run.quiet ? "" : std::string("path too long: ") + filespec;
  if (last_info != want)
    fail("a filespec too long for the path buffer gave the message '" + last_info + "'");
  if (n_filenames != stored)
    fail("a filespec too long for the path buffer was stored");
}

void run_once(int argc, char **argv) {
  SARN_RUN run = parse_options(argc, argv);
  if (run.first_filespec < 1 || run.first_filespec > argc)
    fail("first_filespec " + std::to_string(run.first_filespec) + " outside 1.." + std::to_string(argc));
  if (run.o_drive && !SARN_IS_NONUNIX)
    fail("the drive letter means something in the UNIX flavour");
  if (run.ere_fnmatch != nullptr || run.ere_exclude != nullptr || run.ere_exclude_dir != nullptr)
    fail("parse_options compiled a pattern");
  compile_patterns(run);
  if (run.name_text.has_value() != (run.ere_fnmatch != nullptr) ||
      run.exclude_text.has_value() != (run.ere_exclude != nullptr) ||
      run.exclude_dir_text.has_value() != (run.ere_exclude_dir != nullptr))
    fail("a handle without its pattern text, or a text without its handle");
  for (int i = run.first_filespec; i < argc; ++i) {
    if (std::strlen(argv[i]) >= SARN_PATH_SIZE) {
      check_too_long(run, argv[i]);
      continue;
    }
    std::string filespec = argv[i];
    if constexpr (SARN_IS_NONUNIX)
      backward_slash(filespec.data());
    add_filename(filespec.c_str());
  }
  if (run.sort) {
    sort_matches();
    check_sorted();
  }
  for (int i = 0; i < n_filenames; ++i)
    check_entry(run, match_path(i).c_str());
  run.command = nullptr;  // no command is run; the output goes to /dev/null
  process_matches(run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr)
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fields.clear();
  const auto *p = reinterpret_cast<const char *>(data);
  const char *end = p + size;
  while (p < end && fields.size() < MAX_FIELDS) {
    const char *stop = static_cast<const char *>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
    if (stop == nullptr)
      stop = end;
    fields.emplace_back(p, stop);
    p = stop + 1;
  }
  // Each argument in a block of exactly its size.
  std::vector<char *> argv{const_cast<char *>("sarn")};
  for (const std::string &f : fields) {
    char *a = static_cast<char *>(std::malloc(f.size() + 1));
    std::memcpy(a, f.c_str(), f.size() + 1);
    argv.push_back(a);
  }
  argv.push_back(nullptr);

  try {
    run_once(static_cast<int>(argv.size() - 1), argv.data());  // a run record of its own
  } catch (const RUN_ENDED &) {
    // usage() or fatal(): where main would have ended the run.
  }
  clear_filenames();
  for (std::size_t i = 1; i + 1 < argv.size(); ++i)
    std::free(argv[i]);
  return 0;
}
