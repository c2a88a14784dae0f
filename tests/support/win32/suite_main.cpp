// main() of the library's suites built for Windows: GoogleTest's, with the
// tests the build leaves out on Windows (cmake/win32.cmake names them and
// why) filtered out unless a --gtest_filter of the command line says else.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef HXM_WIN32_LEFT_OUT
    GTEST_FLAG_SET(filter, "-" HXM_WIN32_LEFT_OUT);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
