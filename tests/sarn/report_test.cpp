// The front end's messages (src/sarn/report.cpp): never cut, whatever their
// length, "unable to execute command" padded but whole, and none from info
// under the run's -q.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "sarn.h"

namespace {

TEST(Report, LongMessagesAreWrittenWhole) {
  const std::string path = "/tmp/" + std::string(3000, 'p');
  const SARN_RUN run;
  testing::internal::CaptureStderr();
  info(run, "can't open %s: %s", path.c_str(), "access denied");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sarn: can't open " + path + ": access denied\n");
}

TEST(Report, InfoAppliesTheRunsQuietItself) {
  SARN_RUN run;
  run.quiet = 1;
  testing::internal::CaptureStderr();
  info(run, "can't stat %s", "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ReportDeathTest, FatalPadsTheCommandToTwoHundredAndNeverCuts) {
  const std::string shorter = "ls 'x'";
  const std::string longer(450, 'c');
  EXPECT_EXIT(fatal("unable to execute command %-200s", shorter.c_str()), ::testing::ExitedWithCode(1),
              ::testing::Eq("sarn: unable to execute command " + shorter +
                            std::string(200 - shorter.size(), ' ') + "\n"));
  EXPECT_EXIT(fatal("unable to execute command %-200s", longer.c_str()), ::testing::ExitedWithCode(1),
              ::testing::Eq("sarn: unable to execute command " + longer + "\n"));
}

TEST(ReportDeathTest, ShellThatCannotBeWaitedForEndsTheRun) {
  // With SIGCHLD ignored the shell of the first entry's command cannot be
  // waited for, and its status is lost. (main sets SIGCHLD back to its
  // default disposition, so the program itself does not meet this.)
  EXPECT_EXIT(
      {
        std::signal(SIGCHLD, SIG_IGN);
        SARN_RUN run;
        clear_filenames();
        add_filename("a b");
        add_filename("c");
        run.command = "echo #";
        process_matches(run);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq("sarn: unable to execute command echo 'a b'" + std::string(200 - 10, ' ') + "\n"));
}

}  // namespace
