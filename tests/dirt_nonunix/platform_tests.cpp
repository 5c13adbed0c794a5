// The platform layer itself (src/dirt/platform/): drive mapping,
// platform_stat, and the find services called directly -- the attributes
// and record fields they report, the entries they leave out, and find-next
// following whatever search state the DTA holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "dos_services.h"
#include "drive_fixture.h"
#include "os2_services.h"
#include "platform.h"

namespace {

using PlatformTest = DriveTest;

TEST_F(PlatformTest, MapsDrivesAndSeparators) {
  const std::string d = drive('D');
  ::setenv("SARN_DRIVE_F", (d + "///").c_str(), 1);  // trailing slashes ignored
  struct Case {
    const char *path;
    bool ok;
    std::string mapped;
    bool root;
  };
  const Case cases[] = {
      {"D:\\SRC\\X.H", true, d + "/SRC/X.H", false},
      {"D:/SRC/X.H", true, d + "/SRC/X.H", false},
      {"d:x.h", true, d + "/x.h", false},  // relative to D's current directory, its root
      {"D:", true, d, true},
      {"D:\\", true, d, true},
      {"d:/", true, d, true},
      {"F:\\A", true, d + "/A", false},
      {"\\SRC", true, "/SRC", false},  // drive C, "/" when unmapped
      {"\\", true, "/", true},
      {"SRC\\X.H", true, "SRC/X.H", false},  // this machine's current directory
      {".", true, ".", false},
      {"Q:\\X", false, "", false},  // no such drive
      {"Q:", false, "", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    std::string out;
    bool root = !c.root;
    ASSERT_EQ(platform_map_path(c.path, &out, &root), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(out, c.mapped);
    EXPECT_EQ(root, c.root);
  }
  ::setenv("SARN_DRIVE_C", d.c_str(), 1);
  std::string out;
  bool root = false;
  ASSERT_TRUE(platform_map_path("\\SRC", &out, &root));
  EXPECT_EQ(out, d + "/SRC");
  ::unsetenv("SARN_DRIVE_F");
}

TEST_F(PlatformTest, StatFollowsLinksThroughTheMapping) {
  const std::string d = drive('D');
  make_dir(d + "/SRC");
  make_file(d + "/SRC/X.H", "12345");
  ASSERT_EQ(::symlink("SRC", (d + "/LINK").c_str()), 0);

  struct stat st {};
  ASSERT_EQ(platform_stat("D:\\SRC\\X.H", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(platform_stat("d:/LINK", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  for (const char *missing : {"D:\\SRC\\Y.H", "Q:\\SRC", ""}) {
    SCOPED_TRACE(missing);
    errno = 0;
    EXPECT_EQ(platform_stat(missing, &st), -1);
    EXPECT_EQ(errno, ENOENT);
  }
}

std::uint32_t get32(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Runs a DOS search in its own record and returns name -> attribute byte.
std::map<std::string, unsigned> dos_listing(const char *pattern, unsigned attributes, int *result) {
  std::map<std::string, unsigned> found;
  unsigned char rec[DOS_FIND_SIZE];
  void *saved = dos_get_dta();
  dos_set_dta(rec);
  *result = dos_find_first(pattern, attributes);
  for (int r = *result; r == 0; r = dos_find_next())
    found[reinterpret_cast<char *>(rec + DOS_FIND_NAME)] = rec[DOS_FIND_ATTRIBUTE];
  dos_set_dta(saved);
  return found;
}

TEST_F(PlatformTest, DosAttributesAndWhatSearchAttributesAdmit) {
  const std::string d = drive('D');
  make_file(d + "/PLAIN.TXT");
  make_file(d + "/.hidden");
  make_file(d + "/RO.TXT");
  ASSERT_EQ(::chmod((d + "/RO.TXT").c_str(), 0444), 0);
  make_dir(d + "/DIR");
  ASSERT_EQ(::mkfifo((d + "/FIFO").c_str(), 0600), 0);
  make_file(d + "/TWELVE45.789");   // 12 bytes: fits the record
  make_file(d + "/THIRTEEN.7890");  // 13 bytes: cannot be reported on DOS

  int result = -1;
  const auto all = dos_listing("D:\\*.*", 0x16, &result);
  ASSERT_EQ(result, 0);
  const std::map<std::string, unsigned> expect_all = {
      {".hidden", 0x22}, {"DIR", 0x10}, {"FIFO", 0x04}, {"PLAIN.TXT", 0x20},
      {"RO.TXT", 0x21},  {"TWELVE45.789", 0x20},
  };
  EXPECT_EQ(all, expect_all);

  // Normal files only: hidden, system and directory entries are not found.
  const auto normal = dos_listing("D:*.*", 0x00, &result);
  EXPECT_EQ(normal, (std::map<std::string, unsigned>{
                        {"PLAIN.TXT", 0x20}, {"RO.TXT", 0x21}, {"TWELVE45.789", 0x20}}));
  const auto dirs = dos_listing("D:\\*.*", 0x10, &result);
  EXPECT_EQ(dirs.count("DIR"), 1u);
  EXPECT_EQ(dirs.count(".hidden"), 0u);
}

TEST_F(PlatformTest, DosWildcardsAndResults) {
  const std::string d = drive('D');
  drive('E');
  for (const char *n : {"a.txt", "B.TXT", "c.h", "XY.H"}) make_file(d + "/" + n);
  make_file(d + "/PLAIN");
  struct Case {
    const char *pattern;
    int result;
    std::size_t count;
  };
  const Case cases[] = {
      {"D:\\*.TXT", 0, 2},  {"D:\\?Y.*", 0, 1},   {"D:\\*.*", 0, 5}, {"D:\\c.h", 0, 1},
      {"D:\\C.H", 0, 1},    {"D:\\none.h", 2, 0}, {"D:\\*.Q", 18, 0}, {"E:\\*.*", 18, 0},
      {"D:\\NODIR\\*.*", 3, 0}, {"D:\\c.h\\*.*", 3, 0}, {"Z:\\*.*", 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    int result = -1;
    EXPECT_EQ(dos_listing(c.pattern, 0x16, &result).size(), c.count);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(PlatformTest, DosRecordFields) {
  const std::string d = drive('D');
  make_file(d + "/F.TXT", std::string(70000, 'x'));
  std::tm tm{};
  tm.tm_year = 2001 - 1900;
  tm.tm_mon = 1;  // February
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  const timeval times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  ASSERT_EQ(::utimes((d + "/F.TXT").c_str(), times), 0);

  unsigned char rec[DOS_FIND_SIZE];
  std::memset(rec, 0xEE, sizeof rec);
  dos_set_dta(rec);
  ASSERT_EQ(dos_find_first("D:\\F.TXT", 0x16), 0);
  EXPECT_EQ(rec[DOS_FIND_ATTRIBUTE], 0x20);
  EXPECT_EQ(rec[DOS_FIND_TIME] | (rec[DOS_FIND_TIME + 1] << 8), (4 << 11) | (5 << 5) | 3);
  EXPECT_EQ(rec[DOS_FIND_DATE] | (rec[DOS_FIND_DATE + 1] << 8), (21 << 9) | (2 << 5) | 3);
  EXPECT_EQ(get32(rec + DOS_FIND_SIZE_FIELD), 70000u);
  EXPECT_STREQ(reinterpret_cast<char *>(rec + DOS_FIND_NAME), "F.TXT");
  EXPECT_EQ(rec[DOS_FIND_NAME + 12], 0);  // the rest of the name field is cleared
  EXPECT_EQ(dos_find_next(), DOS_ERR_NO_MORE_FILES);
}

// Find-next continues the search whose state is in the DTA now: with two
// records, each continues its own listing; a record holding no search state
// ends at once.
TEST_F(PlatformTest, DosFindNextFollowsTheDta) {
  const std::string d = drive('D');
  const std::string e = drive('E');
  for (const char *n : {"A1", "A2", "A3"}) make_file(d + "/" + n);
  for (const char *n : {"B1", "B2", "B3"}) make_file(e + "/" + n);
  unsigned char ra[DOS_FIND_SIZE], rb[DOS_FIND_SIZE];
  auto name = [](unsigned char *r) { return std::string(reinterpret_cast<char *>(r + DOS_FIND_NAME)); };
  dos_set_dta(ra);
  ASSERT_EQ(dos_find_first("D:*.*", 0x16), 0);
  dos_set_dta(rb);
  ASSERT_EQ(dos_find_first("E:*.*", 0x16), 0);
  ASSERT_EQ(dos_find_next(), 0);
  EXPECT_EQ(name(rb), "B2");
  dos_set_dta(ra);
  ASSERT_EQ(dos_find_next(), 0);
  EXPECT_EQ(name(ra), "A2");
  dos_set_dta(rb);
  ASSERT_EQ(dos_find_next(), 0);
  EXPECT_EQ(name(rb), "B3");
  EXPECT_EQ(dos_find_next(), DOS_ERR_NO_MORE_FILES);
  EXPECT_EQ(platform_dos_searches(), 1);  // A's search is still open

  unsigned char blank[DOS_FIND_SIZE] = {};
  dos_set_dta(blank);
  EXPECT_EQ(dos_find_next(), DOS_ERR_NO_MORE_FILES);
}

// The OS/2 services check what they are given, and fill the record's length
// byte, name and attributes.
TEST_F(PlatformTest, Os2ArgumentChecksAndRecord) {
  const std::string d = drive('D');
  make_file(d + "/.dotfile");
  unsigned char buf[OS2_FIND_BUF_SIZE];
  struct Case {
    std::uint32_t handle, size, count, level, result;
  };
  const Case cases[] = {
      {HDIR_CREATE, 286, 1, FIL_STANDARD, 0},
      {HDIR_CREATE, 285, 1, FIL_STANDARD, 111},
      {HDIR_CREATE, 286, 0, FIL_STANDARD, 87},
      {HDIR_CREATE, 286, 1, 2, 124},
      {7, 286, 1, FIL_STANDARD, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.result);
    std::uint32_t h = c.handle, count = c.count;
    EXPECT_EQ(DosFindFirst("D:\\*", &h, 0x37, buf, c.size, &count, c.level), c.result);
    if (c.result != 0) continue;
    EXPECT_NE(h, HDIR_CREATE);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buf[OS2_FIND_NAME_LENGTH], 8);
    EXPECT_STREQ(reinterpret_cast<char *>(buf + OS2_FIND_NAME), ".dotfile");
    EXPECT_EQ(get32(buf + 24), 0x22u);  // hidden, archived
    EXPECT_EQ(DosFindNext(h, buf, 286, &count), 18u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosFindClose(h), 0u);
    EXPECT_EQ(DosFindClose(h), 6u);  // already closed
  }
  EXPECT_EQ(platform_os2_searches(), 0);
}

}  // namespace
