// A fresh game folder, entered as the host's current directory, for the shims that work
// on the game's files; the guest current directory starts at the install folder again.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/plat.h"
#include "runtime/memory.h"
#include "tests/runtime/guest_memory_fixture.h"
#include "tests/support/test_support.h"
#include "win32/support.h"

namespace testsupport {

class GameFolderTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        dir_ = make_temp_dir("game-folder");
        ASSERT_TRUE(plat::host()->fs->set_current_dir(dir_));
        w32::guest_cwd = w32::GUEST_ROOT;
    }

    // Writes a file of the game folder (a path relative to it, "/" separators).
    void put(const std::string& path, const std::string& bytes) const {
        ASSERT_TRUE(write_text(dir_ + "/" + path, bytes)) << path;
    }
    void folder(const std::string& path) const { ASSERT_TRUE(plat::host()->fs->make_dir(dir_ + "/" + path)) << path; }
    std::string text_of(const std::string& path) const { return read_text(dir_ + "/" + path); }
    bool has(const std::string& path) const { return exists(dir_ + "/" + path); }

    // A guest copy of the text, for the shims' string arguments.
    static uint32_t guest_text(const std::string& text) { return rt::alloc_cstr(text); }

    std::string dir_;
};

}  // namespace testsupport
