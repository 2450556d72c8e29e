// KERNEL32 INI files: where a name lands, how a file parses, and the bytes every write
// leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "host/settings.h"
#include "tests/support/shim_call.h"
#include "tests/win32/game_folder_fixture.h"

namespace {

using testsupport::call_shim;

// Exercises the INI calls of KERNEL32 through their shims and compares both the answers and the
// exact text left on disk. Tests plant a file with put or build one with write, read it through
// get and get_int, and check the stored form with text_of. A write parses the whole file and emits
// it again in one form, so a single added key also shows how all the other lines were understood.
// The default file is GAME.INI without a folder, which lands at windows/game.ini in the test's
// game folder.
class Kernel32Ini : public testsupport::GameFolderTest {
protected:
    // A guest string, or the null pointer for nullptr.
    static uint32_t text_arg(const char* text) { return text ? guest_text(text) : 0; }

    // A null section, key or text reaches the shim as guest address 0, which is how the tests ask
    // for a removal. The file name has no such form. The result is 1 for success and 0 for
    // failure.
    uint32_t write(const char* section, const char* key, const char* text, const char* file = "GAME.INI") {
        return call_shim("imp_KERNEL32_WritePrivateProfileStringA",
                         {text_arg(section), text_arg(key), text_arg(text), guest_text(file)});
    }
    // The default fallback "-" keeps two cases apart: "-" means the key was not found, while ""
    // means it is there with an empty value.
    std::string get(const char* section, const char* key, const char* fallback = "-", const char* file = "GAME.INI",
                    uint32_t size = 64, uint32_t* length = nullptr) {
        const uint32_t buffer = scratch();
        // The marker shows whether the shim touched the buffer at all.
        M[buffer] = 'X';
        const uint32_t written = call_shim("imp_KERNEL32_GetPrivateProfileStringA",
                                           {text_arg(section), text_arg(key), text_arg(fallback), buffer, size,
                                            guest_text(file)});
        if (length) *length = written;
        // With size 0 not even a NUL is written, so reading a C string would run on past the
        // marker; only the first byte is returned then.
        return size ? std::string(reinterpret_cast<const char*>(M + buffer)) : std::string(1, static_cast<char>(M[buffer]));
    }
    // The fallback crosses as an unsigned dword and is cast back, so -3 travels as 0xFFFFFFFD and
    // returns as -3.
    int32_t get_int(const char* section, const char* key, int32_t fallback, const char* file = "GAME.INI") {
        return static_cast<int32_t>(call_shim("imp_KERNEL32_GetPrivateProfileIntA",
                                              {text_arg(section), text_arg(key), static_cast<uint32_t>(fallback),
                                               guest_text(file)}));
    }
};

TEST_F(Kernel32Ini, NamesWithoutAFolderLiveInTheWindowsFolder) {
    EXPECT_EQ(write("Sound", "Volume", "3", "GAME.INI"), 1u);
    // File, section and key names are stored in lower case, and lines end in CRLF.
    EXPECT_EQ(text_of("windows/game.ini"), "[sound]\r\nvolume=3\r\n");
    EXPECT_EQ(get("sound", "volume", "-", "C:\\WINDOWS\\GAME.INI"), "3");
    EXPECT_EQ(get("sound", "volume", "-", "c:/windows/Game.Ini"), "3");

    // A folder below it is one on every host; other paths follow the game folder.
    folder("windows/sub");
    EXPECT_EQ(write("s", "k", "1", "C:\\WINDOWS\\SUB\\Deep.INI"), 1u);
    EXPECT_EQ(text_of("windows/sub/deep.ini"), "[s]\r\nk=1\r\n");
    folder("Data");
    EXPECT_EQ(write("s", "k", "2", "C:\\SKARVEL\\DATA\\Own.ini"), 1u);
    // C:\SKARVEL stands for the game folder itself. DATA finds the existing Data, and the new file
    // keeps the case it was given, unlike one in the Windows folder.
    EXPECT_EQ(text_of("Data/Own.ini"), "[s]\r\nk=2\r\n");
    EXPECT_EQ(get("S", "K", "-", ".\\data\\own.ini"), "2");

    // No name reaches outside the game folder.
    EXPECT_EQ(write("s", "k", "3", "C:\\WINDOWS\\..\\..\\..\\up.ini"), 1u);
    // The first ".." cancels WINDOWS and the other two have nothing left to climb, so the file
    // lands in the game folder.
    EXPECT_EQ(text_of("up.ini"), "[s]\r\nk=3\r\n");
    EXPECT_EQ(write("s", "k", "4", "C:\\WINDOWS\\...\\. \\dots.ini"), 1u);
    // Parts made only of dots and spaces, other than "..", drop out of the path.
    EXPECT_EQ(text_of("windows/dots.ini"), "[s]\r\nk=4\r\n");
    EXPECT_EQ(write("s", "k", "5", "C:\\WINDOWS\\d:x.ini"), 1u);
    EXPECT_EQ(text_of("windows/d_x.ini"), "[s]\r\nk=5\r\n");
}

TEST_F(Kernel32Ini, ReadsTheGamesFileAndRewritesItInOneForm) {
    folder("windows");
    put("windows/game.ini", "; the game's settings\n\n[Sound]\n Volume = 7 \nvolume=8\n");
    EXPECT_EQ(get_int("SOUND", "VOLUME", 0), 8);  // the last one wins
    EXPECT_EQ(write("Sound", "Mute", "0"), 1u);
    // Comment and blank line are gone, the two spellings of volume have merged into one key, and
    // the keys are sorted.
    EXPECT_EQ(text_of("windows/game.ini"), "[sound]\r\nmute=0\r\nvolume=8\r\n");
}

TEST_F(Kernel32Ini, LinesParseAsTheGameWroteThem) {
    folder("windows");
    put("windows/game.ini",
        "top=1\r\n"
        "[Video\r\n"      // no closing bracket
        "Mode = 640x480\r\n"
        "[ a ] trailing\r\n"
        "k=a=b\r\n"
        "  ; indented comment\r\n"
        "x;y=z\r\n"       // a ';' inside is text
        "no equals sign\r\n"
        "=empty key\r\n"
        "[Numbers]\r\n"
        "twelve=12abc\r\nletters=abc\r\nminus=-7\r\nnothing=\r\n"
        "[lonely]\r\n");
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"", "TOP", "1"},       {"VIDEO", "mode", "640x480"}, {"a", "k", "a=b"},
        {"a", "x;y", "z"},      {"a", "", "empty key"},       {"a", "; indented comment", "-"},
        {"lonely", "k", "-"},   {"numbers", "nothing", ""},   {nullptr, "k", "-"},
        {"a", nullptr, "-"},
    };
    // All rows use the "-" fallback, so a row expecting "-" proves that nothing was found. A null
    // section or key gets the fallback too, not a list of names.
    for (const auto& c : cases) EXPECT_EQ(get(c.section, c.key), c.value) << (c.section ? c.section : "(null)");
    // A null fallback counts as an empty string.
    EXPECT_EQ(get("a", "missing", nullptr), "");

    // Digits are read up to the first other character, so "12abc" gives 12.
    EXPECT_EQ(get_int("numbers", "twelve", 5), 12);
    EXPECT_EQ(get_int("numbers", "letters", 5), 0);  // present: no default
    EXPECT_EQ(get_int("numbers", "minus", 5), -7);
    // A key with an empty value still counts as present, so the answer is 0 and not the default 5.
    EXPECT_EQ(get_int("numbers", "nothing", 5), 0);
    EXPECT_EQ(get_int("numbers", "missing", 5), 5);
    EXPECT_EQ(get_int("missing", "twelve", -3), -3);

    // A header alone adds nothing, so "lonely" is gone; keys before the first header
    // stand under "[]".
    EXPECT_EQ(write("Video", "Depth", "16"), 1u);
    // The line without '=' is dropped, while "=empty key" keeps its empty name and sorts first.
    // "k=a=b" splits at the first '=', and the text after "[ a ]" is ignored.
    EXPECT_EQ(text_of("windows/game.ini"),
              "[]\r\ntop=1\r\n"
              "[a]\r\n=empty key\r\nk=a=b\r\nx;y=z\r\n"
              "[numbers]\r\nletters=abc\r\nminus=-7\r\nnothing=\r\ntwelve=12abc\r\n"
              "[video]\r\ndepth=16\r\nmode=640x480\r\n");
}

TEST_F(Kernel32Ini, ValuesAreCutToTheBuffer) {
    write("s", "six", "sixsix");
    uint32_t length = 0;
    // The size includes the NUL: 5 bytes hold "sixs" and its terminator, and the returned length
    // of 4 leaves the NUL out.
    EXPECT_EQ(get("s", "six", "-", "GAME.INI", 5, &length), "sixs");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(get("s", "six", "-", "GAME.INI", 0, &length), "X");  // nothing written
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(call_shim("imp_KERNEL32_GetPrivateProfileStringA",
                        {guest_text("s"), guest_text("six"), 0, 0x20, 64, guest_text("GAME.INI")}),
              0u)
        << "a buffer in the null area gets nothing";
}

TEST_F(Kernel32Ini, WritesSetRemoveAndSortByteWise) {
    EXPECT_EQ(write("ab", "b", "2"), 1u);
    EXPECT_EQ(write("2", "z", "1"), 1u);
    EXPECT_EQ(write("2", "a", "1"), 1u);
    EXPECT_EQ(write("a_b", "K", " spaced text "), 1u);  // the text as given
    // Names are compared in lower case: '_' (0x5F) is below 'b' (0x62), so a_b comes before ab.
    // Compared in upper case, 'B' (0x42) would reverse them.
    EXPECT_EQ(text_of("windows/game.ini"), "[2]\r\na=1\r\nz=1\r\n[a_b]\r\nk= spaced text \r\n[ab]\r\nb=2\r\n");
    EXPECT_EQ(get("a_b", "k"), "spaced text") << "read back trimmed";

    EXPECT_EQ(write("2", "z", nullptr), 1u);          // removes the key
    EXPECT_EQ(write("ab", nullptr, "ignored"), 1u);   // removes the section
    EXPECT_EQ(write("Missing", "key", nullptr), 1u);  // leaves a lone header
    // Each write reads the file again, so the spaces around "spaced text" lasted only until the
    // next one. The lone [missing] header stays because no write followed it.
    EXPECT_EQ(text_of("windows/game.ini"), "[2]\r\na=1\r\n[a_b]\r\nk=spaced text\r\n[missing]\r\n");
}

// Windows editors start a file with a byte-order mark; it must not hide the first section.
TEST_F(Kernel32Ini, AByteOrderMarkIsSkippedAndNeverWritten) {
    folder("windows");
    put("windows/game.ini", "\xEF\xBB\xBF[Sound]\r\nVolume=7\r\n");
    // If the mark counted as text, the first line would not begin with '[', Volume would fall
    // under the empty section and the default 0 would come back.
    EXPECT_EQ(get_int("sound", "volume", 0), 7);
    EXPECT_EQ(write("sound", "mute", "1"), 1u);
    EXPECT_EQ(text_of("windows/game.ini"), "[sound]\r\nmute=1\r\nvolume=7\r\n");
}

// A write that cannot finish leaves the old file whole and says so.
TEST_F(Kernel32Ini, AFailedWriteKeepsTheOldFileAndReturns0) {
    folder("windows");
    const std::string old = "[sound]\r\nvolume=7\r\n";
    put("windows/game.ini", old);
    folder("windows/game.ini.new");  // where the new text would be written
    testing::internal::CaptureStderr();
    EXPECT_EQ(write("sound", "volume", "9"), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ini: cannot write windows/game.ini\n"), std::string::npos) << log;
    EXPECT_EQ(text_of("windows/game.ini"), old);
    EXPECT_EQ(get_int("sound", "volume", 0), 7);
}

// The settings file comes out in the INI form when the game writes it, and still loads
// the same settings.
TEST_F(Kernel32Ini, ARewrittenSettingsFileLoadsTheSameSettings) {
    put("skarvel.ini",
        "; Skarvel settings\r\n"
        "[Settings]\r\nParams = -Fast\r\n\r\n"
        "[Recomp]\r\nFullscreen=1\r\nWindowWidth = 1600\r\nVSync=0\r\nRenderScale=3\r\nDrawDistance=1.5\r\n");
    settings::load(dir_);
    // This has to be a copy: the second load could change the object behind settings::get(), and
    // the comparison would then be of the new settings with themselves.
    const settings::Settings before = *settings::get();
    EXPECT_EQ(write("Game", "Level", "4", "C:\\SKARVEL\\SKARVEL.INI"), 1u);
    EXPECT_EQ(text_of("skarvel.ini").find(';'), std::string::npos) << "comments are gone";
    settings::load(dir_);
    const settings::Settings& after = *settings::get();
    EXPECT_EQ(after.params, before.params);
    // Equality with before would also hold if both loads had lost the value, so the text itself is
    // checked.
    EXPECT_EQ(after.params.find("-Fast"), 0u);
    EXPECT_TRUE(after.fullscreen);
    EXPECT_EQ(after.windowwidth, 1600);
    EXPECT_FALSE(after.vsync);
    EXPECT_EQ(after.renderscale, 3);
    EXPECT_EQ(after.drawdistance, 1.5f);
    // WindowHeight is not in the file, so this checks that the rewrite did not disturb a setting
    // left out of it.
    EXPECT_EQ(after.windowheight, before.windowheight);
}

}  // namespace
