// The settings record: "skarvel.ini" in the game folder, SKARVEL_ environment
// variables, the game's parameter line, and rewriting one key of the file.
#include "host/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "platform/plat.h"
#include "runtime/environment.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"

namespace settings {

namespace {

using Section = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Section>;

// Searched for with its exact upper and lower case, unlike the file's keys.
const char* const kFrameRateSwitch = "-FrameRateMax";
// Kept in lower case because section names are lowered before they are compared with it.
const char* const kTargetSection = "recomp";

// The single record behind get and edit. A pointer from either stays valid across load, but the
// values it shows change.
Settings g_settings;
// Set by load and reused by save, so load has to run before save.
std::string g_ini_path;

// Lowers only ASCII letters, independent of the locale, so the bytes of UTF-8 text pass through
// unchanged.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Only the first argument is lowered, so b must already be in lower case.
bool same_text(const std::string& a, const char* b) { return lower(a) == b; }

// Start-up moves into the game folder afterwards, so the path must not be relative.
std::string absolute_path(const std::string& path) {
    // Going through char8_t makes the path read the bytes as UTF-8 on every platform, rather than
    // in the Windows code page.
    const std::u8string utf8(path.begin(), path.end());
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(utf8), error);
    if (error) return path;
    const std::u8string generic = full.generic_u8string();
    return std::string(generic.begin(), generic.end());
}

// Expects text starting with '['. For "[ Recomp ]" the bracket is at 9, so 8 characters from index
// 1 are taken and trimmed to "Recomp". Without a closing bracket the rest of the line is the name.
std::string section_name(const std::string& header) {
    const size_t close = header.find(']');
    return trim(header.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

void drop_byte_order_mark(std::vector<std::string>* lines) {
    if (!lines->empty() && lines->front().compare(0, 3, "\xEF\xBB\xBF") == 0) lines->front().erase(0, 3);
}

bool is_recomp_header(const std::string& trimmed) {
    return !trimmed.empty() && trimmed[0] == '[' && lower(section_name(trimmed)) == kTargetSection;
}

// Missing is kept apart from the failures because save may create a missing file but refuses to
// write over one it could not read.
enum class IniRead { Lines, Missing, Unreadable, NotRegular, TooLarge };

// The file's lines, without the byte-order mark some Windows editors put before the
// first header (which would hide that header). Only a regular file of at most 1 MB is read.
IniRead read_ini(const std::string& path, std::vector<std::string>* lines) {
    switch (rt::file_kind(path)) {
        case rt::FileKind::Missing: return IniRead::Missing;
        case rt::FileKind::Other: return IniRead::NotRegular;
        case rt::FileKind::Regular: break;
    }
    if (plat::host()->fs->stat(path).size > kMaxFileBytes) return IniRead::TooLarge;
    if (!rt::read_lines(path, *lines, kMaxFileBytes)) {
        // The size is asked for again because the file may have grown past the limit since the
        // first check; otherwise the failure counts as unreadable.
        return plat::host()->fs->stat(path).size > kMaxFileBytes ? IniRead::TooLarge : IniRead::Unreadable;
    }
    drop_byte_order_mark(lines);
    return IniRead::Lines;
}

// Builds a map from section to key to value, with section and key names in lower case. Any outcome
// but Lines gives an empty map, which leaves the defaults in place.
IniFile parse(const std::string& path) {
    IniFile file;
    std::vector<std::string> lines;
    switch (read_ini(path, &lines)) {
        case IniRead::Lines: break;
        case IniRead::NotRegular:
            rt::log("settings: %s is not a regular file; using the defaults\n", path.c_str());
            return file;
        case IniRead::TooLarge:
            rt::log("settings: %s is larger than 1 MB; using the defaults\n", path.c_str());
            return file;
        case IniRead::Missing:
        case IniRead::Unreadable: return file;
    }
    // Keys before the first header land in the section named "", which no lookup here asks for.
    std::string current;
    for (const std::string& raw : lines) {
        const std::string line = trim(raw);
        // A comment is recognised only at the start of a line; a ';' or '#' after a value stays
        // part of that value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            current = lower(section_name(line));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Assignment lets a repeated key's last line win, and sections of the same name merge.
        // Only the first '=' splits, so "params=-a=b" gives the value "-a=b".
        file[current][lower(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
    return file;
}

// A key written with nothing after '=' is found and gives an empty string, which differs from
// nullopt: a boolean setting then turns false instead of keeping its default.
std::optional<std::string> lookup(const IniFile& file, const char* section, const char* key) {
    const auto s = file.find(section);
    if (s == file.end()) return std::nullopt;
    const auto k = s->second.find(key);
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

bool boolean(const std::string& value) {
    return value == "1" || same_text(value, "true") || same_text(value, "yes");
}

// Text that does not start with a number gives 0, so the callers' lower limits also decide what a
// mistyped value becomes.
int32_t integer(const std::string& value) { return std::atoi(value.c_str()); }

float real(const std::string& value) { return static_cast<float>(std::atof(value.c_str())); }

int32_t hidpi_value(const std::string& value) {
    if (same_text(value, "auto")) return -1;
    return boolean(value) ? 1 : 0;
}

// The codes -1 and -2 can be reached only by their words; a negative number such as -5 is raised
// to 0, the game's rate.
int32_t framerate_value(const std::string& value) {
    if (same_text(value, "unlimited")) return -1;
    if (same_text(value, "display")) return -2;
    return std::max(integer(value), 0);
}

// The game paces itself to "-FrameRateMax<n>"; the runtime takes that pacing over, so
// the game is told to run unlimited.
void take_frame_rate_switch(Settings* s) {
    // Without the switch, game_frame_rate keeps the value it had.
    const size_t at = s->params.find(kFrameRateSwitch);
    if (at != std::string::npos) {
        const int32_t rate = std::atoi(s->params.c_str() + at + std::strlen(kFrameRateSwitch));
        // Rates from 21 to 98 are taken as they are and 0 stays 0, while others become 30:
        // "-FrameRateMax60" gives 60 and "-FrameRateMax10" gives 30. A switch without digits reads
        // as 0.
        s->game_frame_rate = (rate >= 21 && rate <= 98) ? rate : rate == 0 ? 0 : 30;
        const size_t blank = s->params.find(' ', at);
        // Erases up to the next blank, or to the end, so the digits go with the switch and the
        // parameters after it remain.
        s->params.erase(at, blank == std::string::npos ? std::string::npos : blank - at);
    }
    s->params += " -FrameRateMax0";
}

// Applies sources in order, each later assignment replacing the earlier one, so an environment
// variable beats its file key. A source that is absent leaves the field alone. Several steps
// depend on the ones before them, so the order matters.
void apply_file_and_environment(const IniFile& file, Settings* s) {
    auto key = [&](const char* name) { return lookup(file, kTargetSection, name); };

    if (auto v = lookup(file, "settings", "params"); v && !v->empty()) s->params = *v;
    if (auto v = key("fullscreen")) s->fullscreen = boolean(*v);
    if (auto v = key("hidpi")) s->hidpi = hidpi_value(*v);
    if (auto v = rt::env_var("SKARVEL_HIDPI")) s->hidpi = hidpi_value(*v);
    if (auto v = rt::env_var("SKARVEL_FULLSCREEN")) s->fullscreen = boolean(*v);
    // A value that is not a number reads as 0 and so becomes 320, not the default 1280.
    if (auto v = key("windowwidth")) s->windowwidth = std::max(integer(*v), 320);
    if (auto v = key("windowheight")) s->windowheight = std::max(integer(*v), 240);
    if (auto v = key("filter")) s->filter_nearest = same_text(*v, "nearest");
    if (auto v = key("integerscale")) s->integerscale = boolean(*v);
    if (auto v = key("vsync")) s->vsync = boolean(*v);
    if (auto v = key("framerate")) s->framerate = framerate_value(*v);
    if (auto v = rt::env_var("SKARVEL_FRAMERATE")) s->framerate = framerate_value(*v);
    // An unlimited rate overrides vsync from the file, so this follows both framerate sources.
    // SKARVEL_VSYNC comes after it and can turn vsync on again.
    if (s->framerate == -1) s->vsync = false;
    if (auto v = rt::env_var("SKARVEL_VSYNC")) s->vsync = boolean(*v);
    // Must follow the reading of params, whose switch it takes out. Text from SKARVEL_EXTRA_ARGS
    // is appended later and is not searched.
    take_frame_rate_switch(s);
    if (auto v = key("renderer")) s->renderer_gpu = !same_text(*v, "software");
    if (auto v = rt::env_var("SKARVEL_RENDERER")) s->renderer_gpu = !same_text(*v, "software");
    if (auto v = key("renderscale")) s->renderscale = same_text(*v, "auto") ? 0 : integer(*v);
    // "auto" works here without a test of its own, because integer turns the word into 0, the
    // automatic value.
    if (auto v = rt::env_var("SKARVEL_RENDER_SCALE")) s->renderscale = integer(*v);
    if (auto v = key("custommodes")) s->custommodes = boolean(*v);
    if (auto v = key("drawdistance")) s->drawdistance = real(*v);
    if (auto v = rt::env_var("SKARVEL_DRAW_DISTANCE")) s->drawdistance = real(*v);
    if (auto v = key("ailod")) s->ailod = boolean(*v);
    // A comma means the value carries tuning numbers, which the enhancements read.
    if (auto v = rt::env_var("SKARVEL_AI_LOD")) s->ailod = boolean(*v) || v->find(',') != std::string::npos;
    if (auto v = key("hudscale")) s->hudscale = same_text(*v, "auto") ? 0.0f : real(*v);
    if (auto v = key("controllerpreset")) s->controllerpreset = boolean(*v);
    if (auto v = key("alltracks")) s->alltracks = boolean(*v);
    if (auto v = key("pitchsmoothing")) s->pitchsmoothing = boolean(*v);
    if (auto v = key("controllermenus")) s->controllermenus = boolean(*v);
    // Any other word leaves the mode as it was.
    if (auto v = key("triggermode")) {
        if (same_text(*v, "axis")) s->triggermode = 1;
        else if (same_text(*v, "buttons")) s->triggermode = 2;
    }
    // The reverse of boolean: only "off" and "0" turn this off, and any other text leaves it on.
    if (auto v = key("widescreen")) s->widescreen = !(same_text(*v, "off") || *v == "0");
    if (auto v = rt::env_var("SKARVEL_EXTRA_ARGS")) s->params += " " + *v;
    // Comes after both renderer sources and the extra arguments, so the final choice counts and a
    // flag already present is not added twice.
    if (s->renderer_gpu) {
        for (const char* flag : {"-D3D", "-ZBuffer", "-Alpha"}) {
            if (s->params.find(flag) == std::string::npos) s->params += std::string(" ") + flag;
        }
    }
}

// Sets key=value where loading reads it: the key's last line in any [Recomp] section
// (a later line wins there). A new key goes after the last non-empty line of the first
// such section, or at its end; without one the section is appended.
void set_key(std::vector<std::string>* lines, const std::string& key, const std::string& value) {
    // A single pass finds both the line to replace and the place for a new one. Nothing is
    // inserted until it ends, so the indices stay valid.
    const std::string wanted = lower(key);
    // One past the last line, so it can mean "not found" and also serve as the insertion point at
    // the end of the file.
    const size_t none = lines->size();
    size_t last_match = none;
    bool found_section = false;
    size_t first_end = none;   // the header after the first section
    size_t first_kept = none;  // just after the first section's last non-empty line
    bool inside = false;
    bool in_first = false;
    for (size_t i = 0; i < lines->size(); ++i) {
        const std::string line = trim((*lines)[i]);
        if (!line.empty() && line[0] == '[') {
            // Tested before in_first is updated, as this header is what closes the first section.
            if (in_first) first_end = i;
            inside = is_recomp_header(line);
            in_first = inside && !found_section;
            found_section = found_section || inside;
            continue;
        }
        if (!inside || line.empty()) continue;
        // Comment lines count as content here, so a new key goes below them but above the blank
        // lines before the next header.
        if (in_first) first_kept = i + 1;
        const size_t eq = line.find('=');
        // A commented-out ";vsync=1" has the key ";vsync" and does not match, so it is left as it
        // is.
        if (eq != std::string::npos && lower(trim(line.substr(0, eq))) == wanted) last_match = i;
    }
    const std::string entry = key + "=" + value;
    if (last_match != none) {
        (*lines)[last_match] = entry;
    } else if (found_section) {
        // For "[Recomp]", "vsync=1", "", "[Other]" first_kept is 2, so the entry goes before the
        // blank line. A section with no content uses the next header's index, or the end of the
        // file.
        const size_t at = first_kept != none ? first_kept : first_end;
        lines->insert(lines->begin() + static_cast<std::ptrdiff_t>(at), entry);
    } else {
        lines->push_back("[Recomp]");
        lines->push_back(entry);
    }
}

}  // namespace

std::string trim(const std::string& text) {
    const char* const kSpace = " \t\r\n";
    const size_t first = text.find_first_not_of(kSpace);
    // Text of nothing but blanks has no first character to keep; without this return, substr would
    // be given npos and throw.
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

bool has_recomp_header(const std::string& text) {
    std::vector<std::string> lines = rt::split_lines(text);
    drop_byte_order_mark(&lines);
    for (const std::string& line : lines) {
        // Uses the same header test as set_key, so case and blanks inside the brackets do not
        // matter.
        if (is_recomp_header(trim(line))) return true;
    }
    return false;
}

void load(const std::string& game_folder) {
    // Starting from the defaults drops whatever an earlier load or edit left in the record.
    g_settings = Settings{};
    g_ini_path = absolute_path(game_folder + "/skarvel.ini");
    apply_file_and_environment(parse(g_ini_path), &g_settings);
}

const Settings* get() { return &g_settings; }

// Changes made through this pointer live in memory only; save writes the file and does not touch
// the record, so a lasting change needs both.
Settings* edit() { return &g_settings; }

void save(const std::string& key, const std::string& value) {
    // A file that exists but must not or cannot be read (or is a folder) is not ours to replace.
    std::vector<std::string> lines;
    const IniRead read = read_ini(g_ini_path, &lines);
    // A missing file passes with no lines, and set_key then produces a new file of just the header
    // and the entry.
    if (read != IniRead::Lines && read != IniRead::Missing) {
        rt::log("settings: cannot write %s\n", g_ini_path.c_str());
        return;
    }
    for (std::string& line : lines) {
        // Every line gets "\r\n" below, so a '\r' kept from reading would be doubled.
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    set_key(&lines, key, value);
    std::string text;
    // The whole file is written with Windows line ends whatever it had before, and without the
    // byte-order mark that read_ini dropped.
    for (const std::string& line : lines) text += line + "\r\n";
    // A failed write is only logged; the caller gets no result.
    if (!rt::replace_file(g_ini_path, text)) rt::log("settings: cannot write %s\n", g_ini_path.c_str());
}

}  // namespace settings
