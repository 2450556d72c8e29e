// The per-user data and log folders, and the device facts, from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <string>

#include "platform/plat.h"

namespace {

// putenv keeps the string itself on some hosts, so every one of them stays alive.
void set_env(const std::string& name, const std::string& value) {
    static std::list<std::string> kept;
    kept.push_back(name + "=" + value);
    putenv(kept.back().data());
}

// Puts the variables back as they were when the test began.
class SavedEnv {
public:
    explicit SavedEnv(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? value : ""});
        }
    }
    ~SavedEnv() {
        for (const auto& [name, value] : saved_) set_env(name, value);
    }

private:
    std::list<std::pair<std::string, std::string>> saved_;
};

TEST(HostPaths, DataAndLogFolderFromTheEnvironment) {
    SavedEnv saved{"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
    plat::HostPaths* paths = plat::host()->paths;

    set_env("LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local");
    EXPECT_EQ(paths->data_dir(), "C:/Users/me/AppData/Local/SkarvelRecomp");
    EXPECT_EQ(paths->log_dir(), "C:/Users/me/AppData/Local/SkarvelRecomp/logs");

    set_env("LOCALAPPDATA", "/tmp/local");
    EXPECT_EQ(paths->data_dir(), "/tmp/local/SkarvelRecomp");

    set_env("LOCALAPPDATA", "");
    set_env("XDG_DATA_HOME", "/tmp/xdg");
    set_env("HOME", "/tmp/home");
    const std::string data = paths->data_dir();
    if (std::string(plat::host()->modules->suffix()) == ".dll") {
        // The Windows host knows only LOCALAPPDATA.
        EXPECT_EQ(data, "");
        EXPECT_EQ(paths->log_dir(), "");
    } else {
        EXPECT_EQ(data, "/tmp/xdg/SkarvelRecomp");
        set_env("XDG_DATA_HOME", "");
        EXPECT_EQ(paths->data_dir(), "/tmp/home/.local/share/SkarvelRecomp");
        set_env("HOME", "");
        EXPECT_EQ(paths->data_dir(), "");
        EXPECT_EQ(paths->log_dir(), "");
    }
}

TEST(HostInfo, SteamDeckOnlyForExactlyOne) {
    SavedEnv saved{"SteamDeck"};
    plat::HostInfo* info = plat::host()->info;
    struct Case {
        const char* value;
        bool deck;
    };
    const Case cases[] = {{"1", true}, {"10", false}, {"true", false}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        set_env("SteamDeck", c.value);
        EXPECT_EQ(info->is_steam_deck(), c.deck) << "SteamDeck=" << c.value;
    }
    EXPECT_FALSE(info->pad_only());
}

}  // namespace
