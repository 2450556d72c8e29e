// Loading dynamic libraries.
#include <gtest/gtest.h>

#include <string>

#include "platform/plat.h"
#include "tests/support/test_support.h"

namespace {

// The temp folder comes from the test itself and nothing is put into it, so the open must fail.
TEST(Modules, MissingLibraryFailsWithAnErrorText) {
    plat::Modules* modules = plat::host()->modules;
    const std::string path = testsupport::make_temp_dir("modules") + "/absent" + modules->suffix();
    std::string error;
    EXPECT_EQ(modules->open(path, &error), nullptr);
    EXPECT_FALSE(error.empty());
    // The suffix tells which host runs. 126 is the Windows code for a module not found.
    if (std::string(modules->suffix()) == ".dll") {
        EXPECT_EQ(error, "LoadLibrary error 126");
    }
    EXPECT_EQ(modules->open(path, nullptr), nullptr);
}

}  // namespace
