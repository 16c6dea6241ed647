// main() of the testbed programs: GoogleTest's, unless the program was
// started as the child of runAsUnprivilegedUser.
#include <gtest/gtest.h>

#include "tests/linux/support/as_other_user.h"

int main(int argc, char** argv) {
    hvlinuxtest::runChildBodyIfAsked(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
