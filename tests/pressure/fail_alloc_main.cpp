// fail_alloc_main.cpp: the program's main wrapped (the linker's --wrap=main)
// so that the allocation-failure hook is armed from the environment as the
// run begins, after static initialisation (fail_alloc.h).
#include "fail_alloc.h"

// main has C linkage, and so have the names the linker makes of it.
extern "C" int __real_main(int argc, char **argv);

extern "C" int __wrap_main(int argc, char **argv) {
  fail_alloc_arm_from_environment();
  return __real_main(argc, argv);
}
