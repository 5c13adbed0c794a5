// drive_fixture.h: a scratch directory tree standing for emulated drives.
//
// Each test gets a fresh directory under /tmp (tests/support/temp_dir.h);
// drive(X) makes a subdirectory of it the root of drive X (SARN_DRIVE_X) and
// returns its path. The layer's record and open searches are cleared before
// every test, and the drive variables are removed after it. read_all gives
// every name a listing returns, in its order.
#ifndef SARN_TESTS_DRIVE_FIXTURE_H
#define SARN_TESTS_DRIVE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dirt.h"
#include "drives.h"
#include "temp_dir.h"

// Every name the listing returns, in its order.
inline std::vector<std::string> read_all(DIRT *d) {
  std::vector<std::string> names;
  for (const char *name; (name = dirt_next(d)) != nullptr;) names.emplace_back(name);
  return names;
}

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SARN_DRIVE_C");
    platform_reset();
  }

  void TearDown() override {
    for (char d : drives_) ::unsetenv(var(d).c_str());
    platform_reset();
  }

  // Makes a fresh directory the root of drive `d` and returns its path.
  std::string drive(char d) {
    const std::string root = base_ + "/drive_" + d;
    std::filesystem::create_directories(root);
    ::setenv(var(d).c_str(), root.c_str(), 1);
    drives_.push_back(d);
    return root;
  }

  static void make_file(const std::string &path, const std::string &text = "") {
    std::ofstream(path) << text;
  }

  static void make_dir(const std::string &path) { std::filesystem::create_directories(path); }

  testsupport::TempDir tree_{"sarn-drive-"};
  const std::string base_ = tree_.path();

 private:
  static std::string var(char d) { return std::string("SARN_DRIVE_") + d; }
  std::vector<char> drives_;
};

#endif
