// Every test process of this suite runs inside namespaces of its own (see support/sandbox.h).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/sandbox.h"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
    testing::InitGoogleTest(&argc, argv);
    if (!listing) enterSandbox();
    return RUN_ALL_TESTS();
}
