// Every test process of this suite runs inside namespaces of its own (see support/sandbox.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/sandbox.h"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
    testing::InitGoogleTest(&argc, argv);
    if (!listing) {
        // No test runs outside the sandbox: its mounts would reach the machine's.
        if (std::string failed = enterSandbox(); !failed.empty()) {
            std::fprintf(stderr,
                         "cannot set up the sandbox these tests run the service in (%s): they need root and "
                         "unshare, for private mount and network namespaces, on a real system or in a container, "
                         "not in a plain chroot, whose \"/\" is no mount point\n",
                         failed.c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
