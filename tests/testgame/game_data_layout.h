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

// ---- the simulation's maths, the scene matrices and the track sectors ----

constexpr uint32_t kSineTable = 0x5FCB80;  // 16384 f32, filled by the game
constexpr uint32_t kSineEntries = 16384;
constexpr uint32_t kSceneScale = 0x4D00D0;     // f64 table scale of rotation + translation
constexpr uint32_t kSideThreshold = 0x4D02D0;  // f32 Zs of every plane test
constexpr uint32_t kDropHeight = 0x4D02D4;     // f32 Qy, the sector point's drop
constexpr uint32_t kEulerScale = 0x4D0300;     // f64 table scale of the euler worker
constexpr uint32_t kLengthTest = 0x4D0E54;     // f32 Z0 of the look frame
constexpr uint32_t kAngleSquare = 0x4D1E48;    // f64 K1 of the angle
constexpr uint32_t kAngleLimit = 0x4D1E50;     // f64 K2
constexpr uint32_t kAnglePlus = 0x4D1E5C;      // f32 A+
constexpr uint32_t kAngleMinus = 0x4D1E60;     // f32 A-
constexpr uint32_t kAxisTolerance = 0x4D2090;  // f32 E1 of a degenerate segment
constexpr uint32_t kParallel = 0x4D2094;       // f32 E2, the parallel denominator
// Bike kind parameters, one 292-byte block a kind: kind k's lies 292 * k further.
constexpr uint32_t kKindTopSpeed = 0x5092C0;  // f32
constexpr uint32_t kKindWord = 0x509398;      // 0: six gears, else five
constexpr uint32_t kKindBytes = 292;
constexpr uint32_t kRunningTrackBase = 0x52C108;   // the running track's sector 0
constexpr uint32_t kRunningTrackCount = 0x52C10C;  // its sector count
constexpr uint32_t kStepCounter = 0x709378;        // the plane-test step counter

constexpr uint32_t kMatApplyVa = 0x410010;       // stdcall (out, point, matrix)
constexpr uint32_t kRotationMatrixVa = 0x40FD40;  // thiscall out (angles), pops 4
constexpr uint32_t kMatrixMultiplyVa = 0x403A80;  // stdcall (out, A, B)
constexpr uint32_t kLookFrameVa = 0x46BDC0;       // thiscall out (eye, target), pops 8
constexpr uint32_t kAngleVa = 0x490220;           // thiscall matrix
constexpr uint32_t kAngleBlendVa = 0x45B4E0;      // thiscall out (A, B, t), pops 12
constexpr uint32_t kGearRatioVa = 0x48E180;       // thiscall drive part (gear out or 0), pops 4
constexpr uint32_t kMatrixCopyVa = 0x4039C0;      // thiscall (source), pops 4
constexpr uint32_t kMatrixCopy2Va = 0x403A20;     // the same function placed again
constexpr uint32_t kIdentityVa = 0x403710;        // thiscall
constexpr uint32_t kRotTranslateVa = 0x403740;    // thiscall (angles, translation), pops 8
constexpr uint32_t kNodeMatricesVa = 0x464190;    // thiscall node
constexpr uint32_t kSectorSearchVa = 0x40C7E0;    // thiscall track (start, point, distance out), pops 12
constexpr uint32_t kSectorPointVa = 0x40C960;     // thiscall track (out, sector, point), pops 12
constexpr uint32_t kSegPlaneVa = 0x4B0F60;        // ecx plane (out, A by value, B by value), pops 28
constexpr uint32_t kNearestTypesVa = 0x40D3B0;    // thiscall track (out, half window), pops 8
constexpr uint32_t kTrackWindowVa = 0x46C970;     // stdcall (x, base, ahead, behind)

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

// A bike's drive part, 36 bytes into its bike record.
namespace drive_part {
constexpr uint32_t kKind = 84;    // dword bike kind
constexpr uint32_t kSpeed = 200;  // f32
constexpr uint32_t kBytes = 256;
}  // namespace drive_part

// A node of a model's node tree.
namespace node {
constexpr uint32_t kFirstChild = 0, kParent = 4, kNextSibling = 8;  // guest addresses or 0
constexpr uint32_t kAngles = 12;  // three f32
constexpr uint32_t kMatrix = 24;  // twelve f32
constexpr uint32_t kPivot = 72;   // three f32
constexpr uint32_t kBytes = 84;
}  // namespace node

// A track sector; sector i lies at base + 252 * i.
namespace sector {
constexpr uint32_t kReference = 0;      // three f32
constexpr uint32_t kDividing = 64;      // plane (nx, ny, nz, d) of the sector search
constexpr uint32_t kSurfaceAbove = 128;  // surface plane on the selector's non-negative side
constexpr uint32_t kSurfaceBelow = 144;  // ... and on its negative side
constexpr uint32_t kSelector = 160;
constexpr uint32_t kTypeBits = 248;  // bits 0..6
constexpr uint32_t kBytes = 252;
}  // namespace sector

namespace track_object {
constexpr uint32_t kBase = 0, kCount = 4, kCurrent = 32;
}  // namespace track_object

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

// The maths natives' fixtures.
constexpr uint32_t kFixMath = 0x00A00000;  // 0x1000 bytes of vectors, matrices and angles
constexpr uint32_t kFixMathBytes = 0x1000;
constexpr uint32_t kFixBlendA = 0x00A01000, kFixBlendB = 0x00A02000, kFixBlendOut = 0x00A03000;  // 0x1000 each
constexpr uint32_t kFixBlendBytes = 0x1000;
constexpr uint32_t kFixDrive = 0x00A04000;
constexpr uint32_t kFixTracks = 0x00A04400;  // track objects, 0x40 bytes each
constexpr uint32_t kFixRing8 = 0x00A10000;   // 8 sectors
constexpr uint32_t kFixRing500 = 0x00A20000;  // 500 sectors
constexpr uint32_t kFixNodes = 0x00A50000;    // up to 0x60000 bytes of nodes
constexpr uint32_t kFixNodeBytes = 0x00060000;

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

// Runs of each maths stand-in, one word each.
constexpr uint32_t kMathStandinRuns = 0x00F00200;
constexpr uint32_t math_standin_runs(uint32_t function) { return kMathStandinRuns + 4 * function; }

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
