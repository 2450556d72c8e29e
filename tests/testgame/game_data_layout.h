// Named guest addresses of the game's data and of the records the natives work on, as the
// game lays them out, and the synthetic test game's fixture and test areas. Stand-ins,
// tests, benchmarks and scenarios take their addresses from here only; native/ keeps
// its own, so a wrong address on either side shows as a mismatch.
#pragma once

#include <cstdint>

namespace gamedata {

// ---- the game's globals (dwords) ----

constexpr uint32_t kDrawAllowed = 0x4F1824;   // non-zero: the 2D code may draw to the target
constexpr uint32_t kTargetPixels = 0x624F5C;  // guest address of the target's pixels
constexpr uint32_t kTargetPitch = 0x62EBEC;   // in 16-bit pixels
constexpr uint32_t kScreenWidth = 0x655D10;   // pixels
constexpr uint32_t kScreenHeight = 0x624B18;  // rows
constexpr uint32_t kDisplayObject = 0x4DC0C0;
// Channel shifts of the 16-bit pixel format, red, green, blue; each is read as its low
// byte masked to 0..31.
constexpr uint32_t kRedRight = 0x4EE9B8, kGreenRight = 0x4EE9BC, kBlueRight = 0x4EE9C0;
constexpr uint32_t kRedLeft = 0x4EE9C4, kGreenLeft = 0x4EE9C8, kBlueLeft = 0x4EE9CC;

// The game's data lies here; fixtures and test words stay outside it.
constexpr uint32_t kGameDataStart = 0x4DB000, kGameDataEnd = 0x70C568;

// ---- the game's functions ----

constexpr uint32_t kTileFillVa = 0x43F0F0;      // thiscall, no arguments
constexpr uint32_t kSpriteBlitVa = 0x43EDE0;    // thiscall (unused, kind, visible %, cut %), pops 16
constexpr uint32_t kPackRgbVa = 0x473A90;       // stdcall (r, g, b)
constexpr uint32_t kPaletteRangeVa = 0x495BD0;  // thiscall (first, last), pops 8
constexpr uint32_t kSwapBytesVa = 0x4B32D0;     // cdecl (a, b, n)
constexpr uint32_t kStrncmpVa = 0x4B3400;       // cdecl (s1, s2, n)
// Answers the guest address of the target's first pixel; thiscall (0, 0), pops 8.
constexpr uint32_t kTargetAddressVa = 0x49D0F0;
constexpr uint32_t kTileFillCallReturn = 0x43F126;  // where the tile fill's call of it returns

// ---- records ----

namespace tile_owner {
constexpr uint32_t kOffsetX = 0x18;  // i32, horizontal tile offset
constexpr uint32_t kOffsetY = 0x1C;  // i32, vertical tile offset
constexpr uint32_t kTile = 0x2C;     // guest address of 128 rows of 256 pixels
constexpr uint32_t kTileRowBytes = 512, kTileRows = 128;
}  // namespace tile_owner

namespace sprite {
constexpr uint32_t kX = 0x0, kY = 0x4, kWidth = 0x8, kHeight = 0xC;  // i32
constexpr uint32_t kKind = 0x14;                                       // i32, its own kind
constexpr uint32_t kPixels = 0x2C;  // guest address, width 16-bit pixels a row
}  // namespace sprite

namespace palette_owner {
constexpr uint32_t kColourTable = 0x418;  // 256 16-bit pixels, by palette entry
constexpr uint32_t kPalette = 0x549A;     // guest address of 3 bytes (r, g, b) per entry
constexpr uint32_t kCount = 0x549E;       // number of palette entries
constexpr uint32_t kSize = 0x54A2;
}  // namespace palette_owner

// ---- fixture area 0x00800000..0x00EFFFFF: records and pixels at fixed addresses ----

constexpr uint32_t kFixtureStart = 0x00800000, kFixtureEnd = 0x00F00000;
constexpr uint32_t kFixTarget = 0x00800000;  // target pixels
constexpr uint32_t kFixTargetBytes = 0x000F0000;
constexpr uint32_t kFixTile = 0x00900000;  // 0x10000 bytes of tile and 0x100 of slack
constexpr uint32_t kFixSpritePixels = 0x00920000;
constexpr uint32_t kFixSpritePixelBytes = 0x00040000;
constexpr uint32_t kFixTileOwner = 0x00960000;
constexpr uint32_t kFixSprite = 0x00960100;
constexpr uint32_t kFixDisplay = 0x00960200;
constexpr uint32_t kFixPaletteOwner = 0x00961000;
constexpr uint32_t kFixPalette = 0x00968000;  // 0x1000 bytes
constexpr uint32_t kFixSwap = 0x00970000;     // 0x10000 bytes of swap blocks
constexpr uint32_t kFixSwapBytes = 0x00010000;
constexpr uint32_t kFixStrings = 0x00980000;  // two strings of up to 0x800 bytes
constexpr uint32_t kFixString2 = 0x00980800;
constexpr uint32_t kFixStringBytes = 0x800;

// ---- test area from 0x00F00000: selector, counters, logs ----

constexpr uint32_t kTestArea = 0x00F00000, kTestAreaEnd = 0x00F01000;

// The plant selector: the stand-in at kPlantFunction differs from the game's code in
// the way kPlantKind names.
constexpr uint32_t kPlantFunction = 0x00F00000;
constexpr uint32_t kPlantKind = 0x00F00004;
enum Plant : uint32_t {
    kPlantNone = 0,
    kPlantOutputBit = 1,     // bit 0 of its result: eax, or the first pixel it draws
    kPlantScratch = 2,       // edx, a scratch register, one bit off
    kPlantExtraPush = 3,     // one x87 push more (top one lower)
    kPlantOutsideWrite = 4,  // a word outside every region: kPlantOutsideWord
};
constexpr uint32_t kPlantOutsideWord = 0x00F00008;

// When kEntryHashSize is not 0, every stand-in hashes that many bytes from
// kEntryHashStart on entry into kEntryHash: what state the translated code started from.
constexpr uint32_t kEntryHashStart = 0x00F00010;
constexpr uint32_t kEntryHashSize = 0x00F00014;
constexpr uint32_t kEntryHash = 0x00F00018;

// Runs of each stand-in, one word each.
constexpr uint32_t kStandinRuns = 0x00F00040;
enum Standin : uint32_t {
    kRunsTileFill,
    kRunsSpriteBlit,
    kRunsPackRgb,
    kRunsPaletteRange,
    kRunsSwapBytes,
    kRunsStrncmp,
    kStandinCount
};
constexpr uint32_t standin_runs(Standin s) { return kStandinRuns + 4 * s; }

// The callee stand-ins' log: a call count, then a ring of kCalleeRing records of
// {return address, ecx, esp at entry, argument 0, argument 1}.
constexpr uint32_t kCalleeCount = 0x00F00100;
constexpr uint32_t kCalleeRing = 8;
constexpr uint32_t kCalleeRecordBytes = 20;
constexpr uint32_t callee_record(uint32_t call_index) {
    return kCalleeCount + 4 + kCalleeRecordBytes * (call_index % kCalleeRing);
}

static_assert(kFixtureEnd <= kTestArea, "the fixture and test areas are apart");
static_assert(kFixtureStart >= kGameDataEnd, "fixtures lie outside the game's data");

}  // namespace gamedata
