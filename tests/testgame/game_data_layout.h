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

// ---- the game's 3D geometry: projection, depth buckets, clipping ----

// Projected vertex, 28 bytes.
namespace projected {
constexpr uint32_t kX = 0, kY = 4, kZ = 8;  // f32, camera space (x and y scaled)
constexpr uint32_t kLight = 12;             // u32, the light level << 13
constexpr uint32_t kScreenX = 16, kScreenY = 20;  // i32, only for points not in front of the near plane
constexpr uint32_t kInverseZ = 24;          // f32
constexpr uint32_t kSize = 28;
}  // namespace projected

// Face record, 64 bytes.
namespace face {
constexpr uint32_t kMaterial = 0;        // u16 material id
constexpr uint32_t kColour = 2;          // u16 colour index or 16-bit colour
constexpr uint32_t kTexture = 4;         // four (f32 u, f32 v), 8 bytes a corner
constexpr uint32_t kIndices = 44;        // four u16 vertex indices A, B, C, D
constexpr uint32_t kQuadMark = 52;       // u16, 0xFFFF for a triangle
constexpr uint32_t kMaterialRecord = 54;  // u16 material record index
constexpr uint32_t kFlags = 56;          // u8: 0 filter of the second loop, 1 depth bias, 3 material case 1
constexpr uint32_t kRenderMaterial = 58;  // u16, written by the polygon setup
constexpr uint32_t kColour32 = 60;       // u32
constexpr uint32_t kSize = 64;
constexpr uint16_t kTriangle = 0xFFFF;
constexpr uint16_t kFresh = 60000;  // what the record initialiser writes into the indices
}  // namespace face

// Polygon record, 24 bytes: face, f32 depth, next record of the bucket, vertex block,
// material value, value number.
namespace polygon {
constexpr uint32_t kFace = 0, kDepth = 4, kNext = 8, kVertices = 12, kValue = 16, kValueNumber = 20;
constexpr uint32_t kSize = 24;
}  // namespace polygon

// Clip vertex, 28 bytes: screen x, y, light, u/z, v/z, 1/z, and z after the last step.
namespace clip_vertex {
constexpr uint32_t kX = 0, kY = 4, kLight = 8, kU = 12, kV = 16, kInverseZ = 20, kZ = 24;
constexpr uint32_t kSize = 28;
}  // namespace clip_vertex

constexpr uint32_t kVertexPool = 0x6D20D8;
constexpr uint32_t kPoolNext = 0x68B014;       // i32, next free pool index
constexpr uint32_t kBucketHeads = 0x655D38;    // u32[8000], newest polygon record of each bucket
constexpr uint32_t kBucketCount = 8000;
constexpr uint32_t kPolygons = 0x65F0E0;
constexpr uint32_t kPolygonCount = 0x655D14;   // i32, records used this frame
constexpr uint32_t kPolygonLimit = 7499;
constexpr uint32_t kLargestBucket = 0x65E1D0;  // i32
constexpr uint32_t kSmallestBucket = 0x68B030; // i32
constexpr uint32_t kDepthScale = 0x4D1F9C;     // f32
constexpr uint32_t kDepthBias = 0x4D1F94;      // f32, faces flagged 2
constexpr uint32_t kNearZ = 0x625774;          // f32
constexpr uint32_t kScaleX = 0x6D20C4, kScaleY = 0x6D104C;    // f32
constexpr uint32_t kCentreX = 0x60D3C4, kCentreY = 0x624F88;  // i32
constexpr uint32_t kScreenLeft = 0x624374, kScreenRight = 0x62E448;   // i32, inclusive
constexpr uint32_t kScreenTop = 0x6D1040, kScreenBottom = 0x625784;   // i32, inclusive
constexpr uint32_t kFacesExamined = 0x51A404;  // i32
constexpr uint32_t kMaterialFlags = 0x6D1F88;  // u32 per material id
constexpr uint32_t kSubstitution = 0x624B58;   // u16 render material at + 4 * flag word
constexpr uint32_t kMaterialOverride = 0x4DC0C4;  // guest address of an override word, or 0
constexpr uint32_t kMaterialMode = 0x4DC098;   // i32, 0..5
constexpr uint32_t kSubstitutionOff = 0x4F1A18;  // non-zero: no substitution
constexpr uint32_t kClipOn = 0x4DC06C, kClipOff = 0x4DC070;  // clipping: the first set, the second 0
constexpr uint32_t kMaterialRecords = 0x4F9300;  // +0 i32 special, +4 + 4 i value number i
constexpr uint32_t kMaterialRecordBytes = 824;
constexpr uint32_t kMaterialJumpTable = 0x49CA54;  // u32[6] in the polygon setup's code
constexpr uint32_t kMaterialCases[5] = {0x49C669, 0x49C687, 0x49C6AB, 0x49C6C0, 0x49C6D6};
constexpr uint32_t kGameMaterialTable[6] = {0x49C669, 0x49C687, 0x49C6AB, 0x49C6C0, 0x49C6D6, 0x49C6D6};
constexpr uint32_t kRatioNumerator = 0x4D1F4C;  // f32, of the new vertices' 1/z and texture ratios
constexpr uint32_t kClipFaces = 0x62EBF0;       // face records of clipped polygons
constexpr uint32_t kClipFaceNext = 0x65E1C8;    // i32
constexpr uint32_t kOpaqueA = 0x4DC1BC, kOpaqueB = 0x4DC1C0;  // either set: fan faces get alpha 0xFF
constexpr uint32_t kClipListA = 0x60D1E8, kClipListB = 0x60D2D0;  // eight clip vertices and a count
constexpr uint32_t kClipListCount = 224, kClipListBytes = 232;
constexpr uint32_t kClipOutput = 0x60D3B8, kClipInput = 0x60D3BC;  // list addresses
constexpr uint32_t kClipWrite = 0x60D1E0;                          // next write address

constexpr uint32_t kTransformVa = 0x49B2C0;    // stdcall (matrix, points, n, light level)
constexpr uint32_t kFacesVa = 0x49B7F0;        // thiscall (V, faces, n, near-clip flag)
constexpr uint32_t kFaces2Va = 0x49C110;       // thiscall (V, faces, n, special value)
constexpr uint32_t kPolySetupVa = 0x49C590;    // stdcall (face, depth, V, clip flag, depth mode)
constexpr uint32_t kPolySpecialVa = 0x49CA70;  // stdcall (face, depth, V, value number, clip flag)
constexpr uint32_t kPolyRecordInitVa = 0x422B90;  // thiscall, no arguments
constexpr uint32_t kEdgeSplitVa = 0x497D60;    // stdcall (A behind, B, out)
constexpr uint32_t kNearSplitVa = 0x497E40;    // stdcall (k0, k1, k2, V, face, out, count address)
constexpr uint32_t kScreenClipVa = 0x497080;   // stdcall (triangle face, V)

// Return addresses of the game's calls, and the frame slots below the caller's entry esp E.
constexpr uint32_t kFacesSetupReturn = 0x49BC73;
constexpr uint32_t kFaces2SetupReturn = 0x49C562, kFaces2SpecialReturn = 0x49C542;
constexpr uint32_t kFacesCallBelow = 84, kFaces2CallBelow = 88;  // return-address slot E - 84 / E - 88
constexpr uint32_t kSetupSplitReturns[2] = {0x49C766, 0x49C788}, kSetupClipReturn = 0x49C7D7;
constexpr uint32_t kSpecialSplitReturns[2] = {0x49CB9B, 0x49CBCB}, kSpecialClipReturn = 0x49CC28;
namespace clip_frame {  // below the polygon setup's E
constexpr uint32_t kRecords = 320;     // four local face records at E - 320, -256, -192, -128
constexpr uint32_t kCount = 332;       // i32
constexpr uint32_t kIndex = 328;       // i32, the record being clipped
constexpr uint32_t kBase = 324;        // u32, pool address of its first copied vertex
constexpr uint32_t kBody = 352;        // esp of the body; the calls' frames lie below
constexpr uint32_t kClipCall = 364;    // return address and two arguments of the screen clip
constexpr uint32_t kLastFace = 64;     // copy of the last new face record
}  // namespace clip_frame

// ---- the screen modes, the controller and the race, as the enhancements meet them ----

namespace modes {
constexpr uint32_t kTable = 0x5D8954;  // the game mode table, at most 50 entries
constexpr uint32_t kEntryBytes = 36, kMaxEntries = 50;
constexpr uint32_t kRedMask = 0, kGreenMask = 4, kBlueMask = 8, kWidth = 12, kHeight = 16, kBits = 20, kArea = 24,
                   kSizeClass = 28, kUntouched = 32;  // dword offsets in an entry
constexpr uint32_t kFirst = 0x4EE97C, kLast = 0x4EE980, kCount = 0x4EE984;
constexpr uint32_t kSoftwareRenderer = 0x4DC070;  // non-zero: Direct3D off (the clip word kClipOff)
constexpr uint32_t kOption169 = 0x504E80;         // "16/9 MODE"
constexpr uint32_t kSelectedArea = 0x4DC0CC, kSelectedIndex = 0x4DC0D0, kSelectedClass = 0x504BC4;
constexpr uint32_t kLabel = 0x53F3C0;  // at most 31 characters and a NUL
constexpr uint32_t kLive169 = 0x4DC0D4;
constexpr uint32_t kDistanceWord = 0x52C12C;  // tenths, 10 the game's default
}  // namespace modes

namespace controls {
constexpr uint32_t kController = 0x4DC11C;  // CONTROLLER: 2 the analog joystick mode
constexpr uint32_t kBindings = 0x53EAE4;    // seven i32 bindings, 8 bytes apart
constexpr uint32_t kBindingStride = 8, kBindingCount = 7;
constexpr uint32_t kSpeedometerShown = 0x4F0DC8, kSpeedometerStyle = 0x4F0DCC;
constexpr uint32_t kLean = 0x4DC150;  // f32
}  // namespace controls

namespace race {
constexpr uint32_t kFrameTime = 0x4E9808;  // f32, hundredths of a second
constexpr uint32_t kFrameMs = 0x4E980C;    // u32
constexpr uint32_t kOpponents = 0x542874;
constexpr uint32_t kAiSpeedFactor = 0x581014;  // f32, hundredths
constexpr uint32_t kDetailRecords = 0x51D1BC;  // five records of 36 bytes
constexpr uint32_t kDetailBytes = 36, kDetailLevels = 5;
constexpr uint32_t kDetailDistances[5] = {0x0, 0x4, 0x14, 0x18, 0x1C};  // LenBPlane, FlatZ, three more
constexpr uint32_t kViewedBike = 0x508834;  // index of the bike whose view is drawn
constexpr uint32_t kBikeRecords = 0x581218, kBikeRecordBytes = 0x3209;
constexpr uint32_t bike_record(uint32_t k) { return kBikeRecords + k * kBikeRecordBytes; }
}  // namespace race

// A bike record's fields.
namespace bike {
constexpr uint32_t kIsReference = 0x8;  // non-zero on the bike distances are measured from
constexpr uint32_t kPosition = 0x3C;    // three f32
constexpr uint32_t kAiBlock = 0x68;     // its AI block; the block's first dword is non-zero while active
constexpr uint32_t kFrame = 0xBC;       // 3 rows of 3 f32: pitch axis, up, forward
constexpr uint32_t kForward = 0x198;    // three f32, unit
constexpr uint32_t kAiSpeed = 0x120;    // f32
constexpr uint32_t kLeanBlock = 0x2E29;  // 0 where the lean is raised
constexpr uint32_t kCameraFrame = 0x2E55;
}  // namespace bike

// ---- the track list, the options page and the Info button, as the enhancements meet them ----

namespace tracks {
constexpr uint32_t kList = 0x4DC088, kCount = 0x51D298, kSelected = 0x4DC08C;
constexpr uint32_t kEntryBytes = 304, kName = 4, kFile = 36;  // display name and file name in an entry
constexpr uint32_t kMergeBlocked = 0x4DC048;
constexpr uint32_t kLoadWords = 0x4E7148;  // two dwords
constexpr uint32_t kLoaderScratch = 0x504EB8;  // 32 bytes
constexpr uint32_t kPocketBikes = 0x4DC03C, kReverseTracks = 0x4DC040;
// The game's sequence that loads a list from a file (thiscall, 0, 2, 3, 0 and 0
// arguments), its allocation and its release (cdecl, one argument).
constexpr uint32_t kListBeginVa = 0x428C70, kListPathVa = 0x4246A0, kListReadVa = 0x428D60,
                   kListParseVa = 0x4246E0, kListEndVa = 0x428D10;
constexpr uint32_t kAllocVa = 0x4C5381, kFreeVa = 0x4C53C1;
}  // namespace tracks

namespace menu {
constexpr uint32_t kCurrentMenu = 0x4DC0C4;  // the menu page object
constexpr uint32_t kPageState = 16;          // its state word
constexpr uint32_t kStyleSelected = 0x4F0DE8, kStyleOther = 0x4F0DD4;
constexpr uint32_t kBackButton = 0x504998, kInfoButton = 0x504B28, kThirdButton = 0x504B5C;
constexpr uint32_t kMenuDepth = 0x4DC04C;
constexpr uint32_t kPocketBikesToo = 0x4DC054, kReverseTracksToo = 0x4DC050;
constexpr uint32_t kMainButtons[6] = {0x504890, 0x504898, 0x5049A4, 0x5049AC, 0x5049E4, 0x5049EC};
// stdcall (12, 0): a new object whose table's first entry selects a style (thiscall, 2).
constexpr uint32_t kNewObjectVa = 0x4903D0;
constexpr uint32_t kTextItemVa = 0x493EE0;    // thiscall, 8 arguments
constexpr uint32_t kMenuItemVa = 0x40BD60;    // thiscall, 7 arguments
constexpr uint32_t kButtonItemVa = 0x40BEF0;  // thiscall, 11 arguments
constexpr uint32_t kButtonWidth = 8, kButtonHeight = 12;  // in a button object
}  // namespace menu

// The menu and track-list stand-ins' globals in the test game's .data.
namespace standin_log {
// A call count, then records {address, ecx, argument count, 11 arguments}; the calls the
// enhancements make, not those the stand-ins make among themselves.
constexpr uint32_t kCount = 0x4CC000;
constexpr uint32_t kRecords = 0x4CC004;
constexpr uint32_t kRecordWords = 14, kRecordBytes = 4 * kRecordWords, kMaxRecords = 60;
constexpr uint32_t record(uint32_t i) { return kRecords + kRecordBytes * i; }
constexpr uint32_t kStyleTable = 0x4CCD40;   // the objects' table: the style stand-in
constexpr uint32_t kKeptPath = 0x4CCD60;     // the path text the loader reads, 32 bytes
constexpr uint32_t kNextObject = 0x4CCD80;   // ring index of the next object
constexpr uint32_t kLoaderSaw = 0x4CCD84;    // the two load words the loader found
constexpr uint32_t kLoaderBlock = 0x4CCD8C;  // the list the loader built
constexpr uint32_t kMenuPage = 0x4CCDA0;     // a menu page object, 64 bytes
constexpr uint32_t kButtons = 0x4CCDE0;      // three button objects of 16 bytes
constexpr uint32_t kMainButtonObjects = 0x4CCE10;  // six of 16 bytes
constexpr uint32_t kObjects = 0x4CCE80, kObjectBytes = 8, kObjectCount = 16;
static_assert(record(kMaxRecords) <= kStyleTable, "the log ends before the other globals");
}  // namespace standin_log

// ---- loading: the byte reader, the file-object read, the texture loader's row loop ----

constexpr uint32_t kGetcVa = 0x42F650;        // (stream identifier or archive slot), pops 4
constexpr uint32_t kFileReadVa = 0x4C5E9D;    // thiscall file object (buffer, length), pops 8
constexpr uint32_t kRowLoopVa = 0x41CDB6;     // the row loop; the test game calls it as a function
constexpr uint32_t kGetcRefillReturn = 0x42F6B2;   // where the getc's call of the file-object read returns
constexpr uint32_t kFileReadCallReturn = 0x4C5EC8;  // where the file-object read's ReadFile returns
constexpr uint32_t kRowLoopGetcReturn = 0x41CDD9;   // where the row loop's getc calls return
constexpr uint32_t kStreamRecords[2] = {0x53E608, 0x53E624};
namespace stream {
constexpr uint32_t kId = 0, kBuffer = 4, kStart = 8, kCount = 12, kNext = 16, kRead = 24;
constexpr uint32_t kBytes = 28;
}  // namespace stream
constexpr uint32_t kArchiveSlots = 0x53EA48;  // slot s at + 48 * s: entry index, bytes read, member index
constexpr uint32_t kArchiveSlotBytes = 48;
constexpr uint32_t kArchiveEntries = 0x53EA50;  // entry g at + 40 * g
constexpr uint32_t kArchiveEntryBytes = 40;
namespace archive_entry {
constexpr uint32_t kStream = 0, kPosition = 0x14, kMembers = 0x20;
}  // namespace archive_entry
namespace archive_member {
constexpr uint32_t kStart = 36, kSize = 40, kBytes = 44;
}  // namespace archive_member
constexpr uint32_t kArchivesOn = 0x4E8584;
constexpr uint32_t kLastStream = 0x4E859C;
constexpr uint32_t kArchiveBytesRead = 0x4E85B0;
constexpr uint32_t kBytesRead = 0x4E85C4;
constexpr uint32_t kFileObjectHandle = 4;  // a file object's kernel file handle
// The texture loader's frame at the row loop (offsets from ebp).
namespace loader_frame {
constexpr int32_t kStream = -20, kRow = -24, kColumn = -36, kHalfRight = -44, kHalfLeft = -48;
constexpr int32_t kSmokeBottom = -52, kSmokeTop = -56, kSmokeRight = -60, kSecondWidth = -232, kWidth = -488;
constexpr int32_t kLastFirst = -744, kTexel = -1260, kSmokeLeft = -1516, kHalfTop = -1772, kHalfBottom = -2032;
constexpr int32_t kColourKey = 28;
}  // namespace loader_frame
// The pixel-format descriptor at esi: alpha, bit counts and shifts of channels 1 to 3.
namespace format_descriptor {
constexpr uint32_t kHasAlpha = 0x70, kBits1 = 0x74, kBits3 = 0x78, kBits2 = 0x7C, kAlphaBits = 0x80;
constexpr uint32_t kShift1 = 0x88, kShift2 = 0x8C, kShift3 = 0x90, kAlphaShift = 0x94;
constexpr uint32_t kBytes = 0x98;
}  // namespace format_descriptor
constexpr uint32_t kGameBits1 = 0x4EE9AC, kGameBits2 = 0x4EE9B0, kGameBits3 = 0x4EE9B4;  // bytes
constexpr uint32_t kKeyThreshold = 0x4E4F48;  // the colour key's threshold - 1

// ---- the C runtime's formatting ----

constexpr uint32_t kOutputVa = 0x4B8800;        // _output, cdecl (FILE, format, arguments)
constexpr uint32_t kEstimateLoopVa = 0x4C3BB2;  // FormatV's estimate loop; called as a function
constexpr uint32_t kSprintfVa = 0x415800;       // cdecl (buffer, format, ...)
constexpr uint32_t kVsprintfVa = 0x415880;      // cdecl (buffer, format, argument list)
constexpr uint32_t kSprintfOutputReturn = 0x415834, kVsprintfOutputReturn = 0x4158B4;
namespace string_file {
constexpr uint32_t kNext = 0, kRoom = 4;
}  // namespace string_file
namespace estimate_frame {  // below ebp
constexpr int32_t kItemLength = -4, kItemWidth = -8, kEstimate = -12, kModifier = -20;
}  // namespace estimate_frame
constexpr uint32_t kCharacterSize = 0x4F3904;  // 2 or more: multi-byte text
constexpr uint32_t kClassTable = 0x4F36F8;     // guest address of u16 classes: 4 digit, 8 space
constexpr uint32_t kLeadBytes = 0x4F2F01;      // + c, flag 4: c begins a two-byte character

// ---- text and 2D drawing ----

constexpr uint32_t kTextPrintVa = 0x493820;  // thiscall font (9 arguments), pops 36
constexpr uint32_t kTextDrawVa = 0x493490;   // thiscall font (14 arguments), pops 56
constexpr uint32_t kTextSizeVa = 0x492B10;   // thiscall font (string, width out, height out, stop), pops 16
constexpr uint32_t kQuadVa = 0x485E50;       // stdcall (10 arguments)
constexpr uint32_t kPlacementVa = 0x492C20;  // thiscall font (string, x address, y address, flags), pops 16
constexpr uint32_t kColourVa = 0x45A2E0;     // (red, green, blue), 0..31 each; eax's low half the pixel
constexpr uint32_t kBracketEndVa = 0x49B0E0;  // thiscall display (1, 0), pops 8
// The test game's surface IsLost, lock-failure callback and glyph method.
constexpr uint32_t kIsLostVa = 0x415900, kLockCallbackVa = 0x415940, kGlyphVa = 0x415980;
namespace text {
constexpr uint32_t kOverride = 0x4DC0C4, kHalveMode = 0x4DC0C8, kHalveFlag = 0x4F0E08;
constexpr uint32_t kEarlyEnd = 0x4EE940, kEarlyEndToo = 0x5D8940;
constexpr uint32_t kPackedColour = 0x4F1804;
constexpr uint32_t kSurfaceTest = 0x4F1814;
constexpr uint32_t kKindGate = 0x4F1828;
constexpr uint32_t kLockFailed = 0x4F1830;
constexpr uint32_t kBracket = 0x4F1A20;
constexpr uint32_t kRecordGates = 0x53C774, kRecordGateBytes = 0x194;  // gate of the record at kRecordIndex
constexpr uint32_t kRecordIndex = 0x53BE30;
constexpr uint32_t kRowLimit = 0x5D8948;
constexpr uint32_t kQuadGate = 0x5EF050;  // byte: bits 0 and 1
constexpr uint32_t kEvenRows = 0x624B14;
constexpr uint32_t kTargetWidth = 0x624F58, kClipHeight = 0x68B008;
constexpr uint32_t kLockCallback = 0x70D830;
constexpr uint32_t kDepthOut = 0x53BCE4, kRawDepth = 0x4DC1CC, kColourSwitch = 0x5F1310;
constexpr uint32_t kQuadRecordIndex = 0x4F0E48, kQuadVertexIndex = 0x4F0E4C;
constexpr uint32_t kNewQuadRecords = 0x5DBC88, kQuadCount = 0x5EF058;
constexpr uint32_t kQuadRecords = 0x5DBC90, kQuadVertices = 0x5DC698;
}  // namespace text
namespace font {
constexpr uint32_t kVtable = 0, kKind = 4, kWidths = 0x618, kLineHeight = 0xA18, kLineGap = 0xA1C, kSpacing = 0xA20;
constexpr uint32_t kOwnSurface = 0xA38, kSurface = 0xA3C, kColourFlagA = 0x547C, kColourFlagB = 0x5480;
constexpr uint32_t kColour = 0x5494, kSecondColour = 0x5497;
constexpr uint32_t kBytes = 0x54A0;
}  // namespace font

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

// The geometry stand-ins' runs, one word each.
constexpr uint32_t kGeomStandinRuns = 0x00F00800;
enum GeomStandin : uint32_t {
    kRunsTransform,
    kRunsFaces,
    kRunsFaces2,
    kRunsPolySetup,
    kRunsPolySpecial,
    kRunsPolyRecordInit,
    kRunsEdgeSplit,
    kRunsNearSplit,
    kRunsScreenClip,
    kGeomStandinCount
};
constexpr uint32_t geom_standin_runs(GeomStandin s) { return kGeomStandinRuns + 4 * s; }
// Plant kinds of the geometry stand-ins.
enum GeomPlant : uint32_t {
    kPlantPixelRight = 0x101,      // transform: the first vertex one pixel right
    kPlantExtraCall = 0x102,       // face loop: the last call once more
    kPlantOtherDepth = 0x103,      // face loop: the first call's depth one ulp up
    kPlantRenderMaterial = 0x104,  // polygon setup: render material bit 0 flipped
};

// The near split's and screen clip's stand-ins log their calls: a count, then a ring of
// kGeomCalleeRing records of {return address, esp at entry, arguments 0..6}.
constexpr uint32_t kGeomCalleeCount = 0x00F00900;
constexpr uint32_t kGeomCalleeRing = 16;
constexpr uint32_t kGeomCalleeRecordBytes = 36;
constexpr uint32_t geom_callee_record(uint32_t call_index) {
    return kGeomCalleeCount + 4 + kGeomCalleeRecordBytes * (call_index % kGeomCalleeRing);
}

// The loading, formatting and text stand-ins' runs, one word each.
constexpr uint32_t kTextStandinRuns = 0x00F00E00;
enum TextStandin : uint32_t {
    kRunsGetc,
    kRunsFileRead,
    kRunsRowLoop,  // runs of the row loop's own x86 loop
    kRunsOutput,
    kRunsEstimateLoop,  // runs of the estimate loop's own x86 loop
    kRunsSprintf,
    kRunsVsprintf,
    kRunsTextPrint,
    kRunsTextDraw,
    kRunsTextSize,
    kRunsQuad,
    kTextStandinCount
};
constexpr uint32_t text_standin_runs(TextStandin s) { return kTextStandinRuns + 4 * s; }
// Plant kind of the loading and formatting stand-ins: their count one more (getc's bytes
// read, _output's result).
constexpr uint32_t kPlantOneMore = 0x601;

// A face record the tests may initialise at any time.
constexpr uint32_t kGeomScratchRecord = 0x00F00C00;

// The geometry fixture: single records of the edge cases, then the models' matrices,
// points and faces, at fixed addresses.
constexpr uint32_t kFixGeomThis = 0x00C00000;    // the face loops' this
constexpr uint32_t kFixGeomOverride = 0x00C00010;  // an override word
constexpr uint32_t kFixGeomVertices = 0x00C00100;  // a block of 16 projected vertices
constexpr uint32_t kFixGeomFaces = 0x00C00400;     // 8 face records
constexpr uint32_t kFixGeomOut = 0x00C00800;       // 2 face records a near split writes
constexpr uint32_t kFixGeomCount = 0x00C00880;     // their count
constexpr uint32_t kFixGeomSplit = 0x00C008C0;     // a projected vertex an edge split writes
constexpr uint32_t kFixGeomRecord = 0x00C00900;    // a face record to initialise
constexpr uint32_t kFixGeomModels = 0x00C01000;  // one block a model
constexpr uint32_t kFixGeomModelBytes = 0x00010000;
constexpr uint32_t kFixGeomModelCount = 16;
constexpr uint32_t kFixGeomEnd = kFixGeomModels + kFixGeomModelCount * kFixGeomModelBytes;

// ---- the bike simulation ----

// The game's functions: the hooked ones and the plain ones they call.
namespace bike_fn {
constexpr uint32_t kFirstLeanVa = 0x466A80;    // thiscall record
constexpr uint32_t kMainLeanVa = 0x469C60;     // thiscall record
constexpr uint32_t kDriveVa = 0x46B120;        // thiscall record (step time), pops 4
constexpr uint32_t kPickTargetVa = 0x46CD20;   // thiscall record (slot step), pops 4
constexpr uint32_t kGroundPointsVa = 0x461AA0;  // thiscall record
constexpr uint32_t kBikeStepVa = 0x46BF80;     // thiscall record (step time), pops 4
constexpr uint32_t kAiSpeedVa = 0x467930;      // thiscall record
// Plain callees, each with its argument bytes (popped on return).
struct Plain {
    uint32_t va, arg_bytes;
};
inline constexpr Plain kPlain[] = {
    {0x45CA00, 0},  {0x458DA0, 4}, {0x45CB00, 48}, {0x46CB40, 12}, {0x46CA10, 12},
    {0x465FA0, 0},  {0x40CA80, 24}, {0x46C7A0, 8}, {0x458CE0, 4},  {0x4660F0, 4},
    {0x466940, 0},  {0x466D70, 4}, {0x4683E0, 0}, {0x467B30, 4},  {0x4B85C0, 0},
};
constexpr uint32_t kBalanceVa = 0x45CA00, kResponseVa = 0x458DA0, kSteerTurnVa = 0x45CB00;
constexpr uint32_t kFreeSlotVa = 0x46CB40, kOtherSlotVa = 0x46CA10, kHitVa = 0x40CA80, kClearAheadVa = 0x46C7A0;
constexpr uint32_t kRandVa = 0x458CE0, kThreadDataVa = 0x4B85C0;
}  // namespace bike_fn

// The bike records' count and the game's words the simulation reads.
namespace bike_sim {
constexpr uint32_t kBikeCount = 0x509BAC;        // i32
constexpr uint32_t kStandStill = 0x4DC0B4;       // non-zero: no bike moves
constexpr uint32_t kPositionFactor = 0x4DC140;   // i32
constexpr uint32_t kAiMode = 0x4DC144;           // 0: the AI looks ahead
constexpr uint32_t kGroundPointsOn = 0x52C234;
constexpr uint32_t kLeanMode = 0x4E9834;
constexpr uint32_t kFrameTime = 0x581014;        // f32
constexpr uint32_t kConstantsStart = 0x4D0E30, kConstantsEnd = 0x4D1300;
// The game's f32 and f64 constants the bike natives read.
inline constexpr uint32_t kF32Constants[] = {0x4D0E30, 0x4D0E54, 0x4D0E70, 0x4D0E94, 0x4D0E98, 0x4D0F60, 0x4D0F80,
                                             0x4D0F88, 0x4D100C, 0x4D1018, 0x4D1020, 0x4D1024, 0x4D1028, 0x4D102C,
                                             0x4D1030, 0x4D1148, 0x4D1158, 0x4D1288};
inline constexpr uint32_t kF64Constants[] = {0x4D0E58, 0x4D0E60, 0x4D0EC8, 0x4D0ED8, 0x4D0F08, 0x4D0FE0, 0x4D1010,
                                             0x4D1038, 0x4D11F8, 0x4D1218, 0x4D1220, 0x4D1228, 0x4D1238, 0x4D1248,
                                             0x4D1250, 0x4D1260, 0x4D1270, 0x4D1278, 0x4D1280, 0x4D1290, 0x4D1298,
                                             0x4D12A0, 0x4D12B0, 0x4D12B8, 0x4D12C8, 0x4D12D8, 0x4D12E0, 0x4D12E8,
                                             0x4D12F8};
constexpr uint32_t kZ0 = 0x4D0E54, kH = 0x4D0E58, kHP = 0x4D0E60, kQ0 = 0x4D0E70;
// Kind parameters (f32 but the kind word), kind k's 292 * k further.
inline constexpr uint32_t kKindParams[] = {0x509290, 0x509298, 0x5092A8, 0x5092B0, 0x5092B4, 0x5092B8,
                                           0x5092D0, 0x5092D4, 0x5092D8, 0x5092DC, 0x5092EC};
// Fields of a bike record (offsets; f32 unless named otherwise).
constexpr uint32_t kControl4 = 4, kControl8 = 8;  // dwords
constexpr uint32_t kPosition = 48, kKind = 120, kLimit = 180, kMatrix = 188, kSpeed = 236, kMeasured = 276;
constexpr uint32_t kWorking = 280, kEngine = 284, kSpeedChange = 288, kSpeedCopy = 292, kDirection = 396;
constexpr uint32_t kForward = 408, kSpeedTarget = 420, kFront = 436, kRear = 824, kSecondPoint = 836;
constexpr uint32_t kOnGround = 11704, kAiState = 11720, kIndex = 11728, kLeanTarget = 11805, kLeanValue = 11809;
constexpr uint32_t kFirstState = 11917, kContacts = 11945, kTurnAngle = 12413, kNotSteered = 12481;
constexpr uint32_t kGroundPoints = 12525, kTrackPos = 12737, kTimer = 12753, kSlotOffset = 12757, kSlot = 12761;
// The stack esp E at the hooks' entry in the tests and the scenario, 16 KB free below.
constexpr uint32_t kEntryEsp = 0x2FF000;
}  // namespace bike_sim

// The bike fixture: the plain callees' answers, the C runtime's per-thread data (its
// seed 20 bytes in) and the plain callees' log.
namespace bike_fix {
constexpr uint32_t kAnswers = 0x00E80000;
constexpr uint32_t kBalance = kAnswers + 0x00;      // f64 0x45CA00 pushes
constexpr uint32_t kResponse = kAnswers + 0x08;     // f64 factor: 0x458DA0 pushes its argument times it
constexpr uint32_t kFreeSlot = kAnswers + 0x10;     // 0x46CB40's eax
constexpr uint32_t kFreeBike = kAnswers + 0x14;     // what it writes to its third argument (-1: nothing)
constexpr uint32_t kOtherSlot = kAnswers + 0x18;    // 0x46CA10's eax
constexpr uint32_t kHit = kAnswers + 0x1C;          // 0x40CA80's eax; non-zero: it writes kHitPoint
constexpr uint32_t kHitPoint = kAnswers + 0x20;     // three f32
constexpr uint32_t kClearAhead = kAnswers + 0x2C;   // 0x46C7A0's eax
constexpr uint32_t kRandFixed = kAnswers + 0x30;    // non-zero: 0x458CE0 answers kRandValue
constexpr uint32_t kRandValue = kAnswers + 0x34;
constexpr uint32_t kThreadData = kAnswers + 0x100;  // 0x4B85C0's eax
constexpr uint32_t kSeed = kThreadData + 20;
// Runs of the seven hooked functions' translated bodies, one word each, in the order
// first lean, main lean, drive, pick target, ground points, bike step, AI speed.
constexpr uint32_t kRuns = kAnswers + 0x180;
constexpr uint32_t runs_word(uint32_t function) { return kRuns + 4 * function; }
// The log: a count, a hash over every record, then a ring of kLogRing records of
// {callee, return address, esp at entry, ecx, eax, edx, argument 0, argument 1}.
constexpr uint32_t kLogCount = 0x00E80200, kLogHash = 0x00E80204, kLogRing = 64, kLogRecordBytes = 32;
constexpr uint32_t log_record(uint32_t call_index) { return 0x00E80210 + kLogRecordBytes * (call_index % kLogRing); }
constexpr uint32_t kEnd = 0x00E80210 + kLogRing * kLogRecordBytes;
}  // namespace bike_fix

// Plant kinds of the bike stand-ins.
enum BikePlant : uint32_t {
    kPlantShortPop = 0x201,     // a callee (or the look frame) pops 4 bytes too few
    kPlantLeaveState = 0x202,   // pick target: the AI state word is not set
    kPlantLeanBit = 0x203,      // first lean: bit 0 of +11921 flipped
    kPlantStepField = 0x204,    // bike step: bit 0 of a field it writes (+11925) flipped
    kPlantWorkingField = 0x205, // bike step: bit 0 of the copied field +280 flipped
};

// ---- the depth-bucket flush into the execute buffer ----

constexpr uint32_t kBufferRecord = 0x624AFC;  // address of the execute-buffer record EB
constexpr uint32_t kEbVertexWrite = 4, kEbInstructionWrite = 8;  // u32 write addresses in EB
constexpr uint32_t kInstructionEnd = 0x53BCEC;   // u32, instructions end before it
constexpr uint32_t kVerticesWritten = 0x53BDF8;  // i32
constexpr uint32_t kVertexLimit = 0x53BCF4;      // i32
constexpr uint32_t kPrimitiveHeader = 0x53BCF0;  // u32, current TRIANGLE or LINE header
constexpr uint32_t kCurrentMaterial = 0x4E4F3C;  // i32, -100 none
constexpr uint32_t kBlendCache = 0x4E4F2C, kFilterCache = 0x4E4F34, kState26Cache = 0x4E4F38;
constexpr uint32_t kState26Wanted = 0x4E4F14;    // i32, -1 never
constexpr uint32_t kBlendValue = 0x4E4F10;       // states 27 and 33 when blending
constexpr uint32_t kMapBlend = 0x53BC10;         // state 21
constexpr uint32_t kFilterSwitch = 0x53BE0C;
constexpr uint32_t kSplitEdges = 0x4E8930;
constexpr uint32_t kAdditiveSource = 0x4DC1CC;   // also the vertex loops' raw depth
constexpr uint32_t kRecordIndex = 0x53BE30;      // the current 404-byte record
constexpr uint32_t kRecords404 = 0x53C76C, kRecord404Bytes = 404;
constexpr uint32_t kPolygonColour = 0x709370, kPolygonAlpha = 0x709373;
constexpr uint32_t kHalfLight = 0x53BB38;
constexpr uint32_t kPixelShifts = 0x4EE9B8;      // bytes at +0, +4, +8 (R2 G2 B2), +12, +16 (R1 G1)
constexpr uint32_t kPixelMasks = 0x4EE9D0;       // u32 R, G, B
constexpr uint32_t kTextureHandles = 0x53C538;   // u32 per texture number
constexpr uint32_t kOffered = 0x624370, kOfferedToo = 0x51BFD0, kPrimitives = 0x625730;
constexpr uint32_t kRecordSpecial = 0, kRecordFlags = 588, kRecordTextures = 592, kRecordLastValue = 800;
constexpr uint32_t kLightTable = 0x5D43B0;       // 32 rows of 256 bytes
constexpr uint32_t kDepthOut = 0x53BCE4;         // i32
constexpr uint32_t kDepthFactor = 0x4D1FD0;      // f64
constexpr uint32_t kColourEvery = 0x4DC1D8;      // i32
// The flush frame, offsets from the game's esp E there.
namespace flush_frame {
constexpr uint32_t kVertexIndex = 0x12, kFlat = 0x14, kOut18 = 0x18, kOut1C = 0x1C, kCount = 0x20,
                   kFlags = 0x24, kBucket = 0x28, kStop = 0x30, kTriangles = 0x34, kQuad = 0x38, kEnd = 0x40,
                   kBucketStop = 0x44, kBucketStopOn = 0x48, kEmitted = 0x4C, kStep = 0x50;
constexpr uint32_t kSize = 0x60;
}  // namespace flush_frame

// The render fixture: the EB record, its instruction and vertex areas, faces, a vertex
// block and a 16-bit colour table, and the flush frame.
constexpr uint32_t kFixRenderEb = 0x00E00000;
constexpr uint32_t kFixRenderFrame = 0x00E00100;  // E, with room below for guest calls
constexpr uint32_t kFixRenderInstructions = 0x00E01000;
constexpr uint32_t kFixRenderInstructionBytes = 0x10000;
constexpr uint32_t kFixRenderVertices = 0x00E20000;
constexpr uint32_t kFixRenderVertexBytes = 0x40000;
constexpr uint32_t kFixRenderFaces = 0x00E60000;
constexpr uint32_t kFixRenderBlock = 0x00E70000;
constexpr uint32_t kFixRenderColours = 0x00E78000;
constexpr uint32_t kFixRenderEnd = 0x00E80000;
static_assert(kFixRenderEb >= kFixGeomEnd, "the render fixture lies past the geometry models");
// The scene fixture: a track object with its sectors and pieces, the pieces' models, a
// view record, a sector list, sector objects with their method table, bike identifiers.
constexpr uint32_t kFixRenderScene = 0x00E90000;
constexpr uint32_t kFixRenderSceneEnd = 0x00EA0000;

// The hooked emitters and scene functions.
constexpr uint32_t kEmitTriangleVa = 0x419D60;  // thiscall (vertex, kind, material, flags, value)
constexpr uint32_t kEmitLineVa = 0x419EE0;      // thiscall (vertex, unused, material, flags, value)
constexpr uint32_t kBlendStatesVa = 0x41DDE0;   // thiscall (on, additive)
constexpr uint32_t kWrapStatesVa = 0x41E2B0;    // thiscall (wanted filter)
constexpr uint32_t kState1aVa = 0x41E380;       // thiscall (value, force)
constexpr uint32_t kSphereVisibleVa = 0x46E8B0;  // thiscall (point, f32 radius)
constexpr uint32_t kBlendOpsVa = 0x41E1B0;      // thiscall (on)
constexpr uint32_t kGradientVa = 0x490B90;      // thiscall (first, last)
constexpr uint32_t kCockpitDrawVa = 0x462110;   // thiscall (display, camera, cockpit word), logged
constexpr uint32_t kBikeDrawVa = 0x45F290;      // thiscall (display, camera, -1), logged
constexpr uint32_t kBikeShadowVa = 0x461F70;    // thiscall (display, camera), logged
constexpr uint32_t kVertexLightVa = 0x422540;   // thiscall (20 words: +8 point, +20 matrix, +0x44 vertices)

constexpr uint32_t kRenderBeginVa = 0x49A160;  // stdcall (keep frame, target locked)
constexpr uint32_t kTrackDrawVa = 0x40CE60;    // thiscall track (sector, view record, sector list)
constexpr uint32_t kDrawBikesVa = 0x458B80;    // stdcall (identifier list, its length)
// Callees of the flush and the scene functions, logged.
constexpr uint32_t kSpecialBlendVa = 0x41E000;  // thiscall EB (1)
constexpr uint32_t kLockVa = 0x476700;          // thiscall EB (pitch address): eax kLockAnswer
constexpr uint32_t kAfterLockVa = 0x4767B0;     // thiscall EB ()
constexpr uint32_t kOverlayVa = 0x4099A0;       // thiscall overlay ()
constexpr uint32_t kLockErrorVas[4] = {0x4B2BB0, 0x472800, 0x473540, 0x4B2EA0};  // cdecl
// The test game's own functions on its page 0x413000: the flush routine around the
// flush hooks, and the method in slot 3 of its sector objects (logged).
constexpr uint32_t kFlushVa = 0x413800;  // stdcall (flush frame E): eax 2..5, why it stopped
constexpr uint32_t kSectorObjectMethodVa = 0x413E00;  // thiscall object (display, view record)
// The routine's two vertex loops on their own, for benchmarks: esi face, edi n, ebx the
// polygon record, the flush frame at esp + 4 (above the return address).
constexpr uint32_t kFlatLoopVa = 0x413900, kTexLoopVa = 0x413980;
constexpr uint32_t kFlushLoopVa = 0x4AF6CB;  // the loop hook's site, the plants' function
constexpr uint32_t kLockAnswer = 0x00F00D80;  // what the lock stand-in answers

// The render stand-ins' runs, one word each.
constexpr uint32_t kRenderStandinRuns = 0x00F00D00;
enum RenderStandin : uint32_t {
    kRunsEmitTriangle,
    kRunsEmitLine,
    kRunsBlendStates,
    kRunsWrapStates,
    kRunsState1a,
    kRunsSphereVisible,
    kRunsBlendOps,
    kRunsGradient,
    kRunsVertexLight,
    kRunsFlushBody,
    kRunsFlatLoop,
    kRunsTexLoop,
    kRunsRenderBegin,
    kRunsTrackDraw,
    kRunsDrawBikes,
    kRenderStandinCount
};
constexpr uint32_t render_standin_runs(RenderStandin s) { return kRenderStandinRuns + 4 * s; }
static_assert(render_standin_runs(kRenderStandinCount) <= kLockAnswer, "the runs lie before the lock answer");
// Plant kinds of the render stand-ins.
enum RenderPlant : uint32_t {
    kPlantPlaneTests = 0x201,    // sphere visible: the plane-test counter one more
    kPlantPrimitives = 0x202,    // flush body: the primitive counter one more
    kPlantSpecular = 0x203,      // textured loop: bit 0 of vertex 0's specular flipped
    kPlantFlushOutside = 0x204,  // flush body: kPlantOutsideWord written
    kPlantLastWord = 0x205,      // flush body: bit 0 of the last instruction word flipped
};

// The loading and formatting natives' fixture.
constexpr uint32_t kFixLoad = 0x00D40000;
constexpr uint32_t kFixStreamBuffers[2] = {0x00D40000, 0x00D41000};  // 0x1000 bytes each
constexpr uint32_t kFixStreamBufferBytes = 0x1000;
constexpr uint32_t kFixMembers = 0x00D42000;     // an archive's member table
constexpr uint32_t kFixFileObject = 0x00D42800;  // a file object
constexpr uint32_t kFixLoaderEsp = 0x00D44000;   // esp at the row loop, below the frame
constexpr uint32_t kFixLoaderFrame = 0x00D45000;  // ebp of the texture loader
constexpr uint32_t kFixDescriptor = 0x00D46000;
constexpr uint32_t kFixTexels = 0x00D48000;  // 256 rows of 256 texels
constexpr uint32_t kFixTexelBytes = 0x00020000;
constexpr uint32_t kFixFormats = 0x00D70000;     // format strings
constexpr uint32_t kFixArguments = 0x00D71000;   // argument words
constexpr uint32_t kFixStringArguments = 0x00D72000;  // strings the arguments point at, 0x2000 bytes
constexpr uint32_t kFixOutput = 0x00D74000;      // 0x2000 bytes of output
constexpr uint32_t kFixOutputBytes = 0x2000;
constexpr uint32_t kFixStringFile = 0x00D76000;
constexpr uint32_t kFixFormatEsp = 0x00D76800;   // esp at the formatting calls
constexpr uint32_t kFixEstimateFrame = 0x00D77000;  // ebp of FormatV
constexpr uint32_t kFixClassTable = 0x00D78000;  // 256 u16
constexpr uint32_t kFixLoadEnd = 0x00D80000;
// The text natives' fixture: a font, its table and surface, strings and records.
constexpr uint32_t kFixFont = 0x00D80000;
constexpr uint32_t kFixFontVtable = 0x00D86000;
constexpr uint32_t kFixSurface = 0x00D86100;  // its table at kFixSurfaceVtable
constexpr uint32_t kFixSurfaceVtable = 0x00D86200;
constexpr uint32_t kFixSurfaceLost = 0x00D86300;  // what IsLost answers
constexpr uint32_t kFixTextStrings = 0x00D87000;
constexpr uint32_t kFixOutRect = 0x00D87800;
constexpr uint32_t kFixColours = 0x00D87900;  // two colours of three bytes
constexpr uint32_t kFixCorners = 0x00D87A00;  // four (x, y) f32 pairs
constexpr uint32_t kFixQuadBlock = 0x00D87B00;  // eight dwords
constexpr uint32_t kFixQuadRecord = 0x00D87C00;  // an existing 64-byte record
constexpr uint32_t kFixTextEsp = 0x00D8F000;    // esp at the text calls
constexpr uint32_t kFixTextEnd = 0x00D90000;
static_assert(kFixLoad >= kFixGeomEnd, "the loading fixture lies after the geometry's");

static_assert(kFixtureEnd <= kTestArea, "the fixture and test areas are apart");
static_assert(kFixtureStart >= kGameDataEnd, "fixtures lie outside the game's data");

}  // namespace gamedata
