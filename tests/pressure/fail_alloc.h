// fail_alloc.h: a process-wide hook that makes the n-th allocation fail, for
// the tests of what a program does when memory cannot be had.
//
// fail_alloc.cpp is linked into a test executable with the linker's
// --wrap=malloc, --wrap=calloc and --wrap=realloc (the FAIL_ALLOC_LINK_OPTIONS
// of tests/pressure/CMakeLists.txt), so that every call of those three from
// the executable's own objects and static libraries (sarn's front end, the
// engine, dirt) passes through it, and it replaces the ordinary and the
// nothrow operator new, so that every C++ allocation does too (the C
// library's and libstdc++'s internal calls of malloc are not seen). An
// allocation that fails returns null, or throws std::bad_alloc from the
// throwing operator new, exactly as when the system has no memory left. The
// count is one atomic counter for all threads.
//
// In a program (tests/pressure's sarn_fail_alloc, linked with --wrap=main and
// fail_alloc_main.cpp) the hook is armed from the environment as main begins,
// so that the count is that of the run itself (the allocations of static
// initialisation, which no program could report, are not counted): SARN_TEST_FAIL_ALLOC=N fails the N-th allocation
// only, N+ the N-th and every one after it; SARN_TEST_ALLOC_REPORT=FILE
// writes the number of allocations made (failed ones included) into FILE
// when the process exits, so that a test knows whether the N-th was reached.
#ifndef SARN_TESTS_FAIL_ALLOC_H
#define SARN_TESTS_FAIL_ALLOC_H

// Arms the hook: the n-th allocation from now fails (with `from_then_on`,
// every one from the n-th); n = 0 disarms it. Resets the count.
void fail_alloc_arm(long n, bool from_then_on = false);
// The allocations made since the hook was last armed.
long fail_alloc_count();
// Arms the hook from SARN_TEST_FAIL_ALLOC and SARN_TEST_ALLOC_REPORT.
void fail_alloc_arm_from_environment();

#endif
