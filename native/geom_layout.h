// The game's 3D geometry data as the geometry natives and the depth-bucket flush read
// it: the projected vertex pool, face and polygon records, the 8000 depth buckets, the
// screen, the materials and the clip lists. Guest addresses and record offsets only.
#pragma once

#include <cstdint>

namespace native::geom {

// Projected vertex, 28 bytes.
namespace vertex {
constexpr uint32_t kX = 0, kY = 4, kZ = 8;  // f32, camera space, x and y scaled
constexpr uint32_t kLight = 12;             // u32, light level << 13
constexpr uint32_t kScreenX = 16, kScreenY = 20;  // i32, written for points not in front of the near plane
constexpr uint32_t kInverseZ = 24;          // f32
constexpr uint32_t kSize = 28;
}  // namespace vertex

// Face record, 64 bytes.
namespace face {
constexpr uint32_t kMaterial = 0;        // u16 material id
constexpr uint32_t kColour = 2;          // u16
constexpr uint32_t kTexture = 4;         // four (f32 u, f32 v)
constexpr uint32_t kIndices = 44;        // four u16 vertex indices
constexpr uint32_t kQuadMark = 52;       // u16, kTriangle for a triangle
constexpr uint32_t kMaterialRecord = 54;  // u16
constexpr uint32_t kFlags = 56;          // u8 (written as u16 with the byte after it)
constexpr uint32_t kRenderMaterial = 58;  // u16
constexpr uint32_t kColour32 = 60;       // u32
constexpr uint32_t kSize = 64;
constexpr uint16_t kTriangle = 0xFFFF;
constexpr uint16_t kFresh = 60000;
constexpr uint8_t kFlagUnfiltered = 0x01, kFlagDepthBias = 0x02, kFlagCaseOne = 0x08;
}  // namespace face

// Polygon record, 24 bytes.
namespace polygon {
constexpr uint32_t kFace = 0;         // u32 face record address
constexpr uint32_t kDepth = 4;        // f32
constexpr uint32_t kNext = 8;         // u32 next record of the bucket, 0 at the end
constexpr uint32_t kVertices = 12;    // u32 projected-vertex block
constexpr uint32_t kValue = 16;       // u32 material-record value (poly special), else 0
constexpr uint32_t kValueNumber = 20;  // i32 value number, -1 from poly setup
constexpr uint32_t kSize = 24;
}  // namespace polygon

// Clip vertex, 28 bytes.
namespace clip_vertex {
constexpr uint32_t kX = 0, kY = 4, kLight = 8;
constexpr uint32_t kU = 12, kV = 16, kInverseZ = 20;  // u/z and v/z; u and v after the last step
constexpr uint32_t kZ = 24;                             // written by the last step only
constexpr uint32_t kSize = 28;
}  // namespace clip_vertex

// Frame data.
constexpr uint32_t kVertexPool = 0x6D20D8;
constexpr uint32_t kPoolNext = 0x68B014;
constexpr uint32_t kBucketHeads = 0x655D38;
constexpr uint32_t kBucketCount = 8000;
constexpr uint32_t kDeepestDepthBucket = kBucketCount - 2;  // the last bucket takes depth mode 2 only
constexpr uint32_t kPolygons = 0x65F0E0;
constexpr uint32_t kPolygonCount = 0x655D14;
constexpr int32_t kPolygonLimit = 7499;
constexpr uint32_t kLargestBucket = 0x65E1D0;
constexpr uint32_t kSmallestBucket = 0x68B030;
constexpr uint32_t kFacesExamined = 0x51A404;
constexpr uint32_t kClipFaces = 0x62EBF0;
constexpr uint32_t kClipFaceNext = 0x65E1C8;

// View.
constexpr uint32_t kDepthScale = 0x4D1F9C;
constexpr uint32_t kDepthBias = 0x4D1F94;
constexpr uint32_t kNearZ = 0x625774;
constexpr uint32_t kScaleX = 0x6D20C4, kScaleY = 0x6D104C;
constexpr uint32_t kCentreX = 0x60D3C4, kCentreY = 0x624F88;
constexpr uint32_t kLeft = 0x624374, kRight = 0x62E448, kTop = 0x6D1040, kBottom = 0x625784;
constexpr uint32_t kRatioNumerator = 0x4D1F4C;
constexpr uint32_t kClipOn = 0x4DC06C, kClipOff = 0x4DC070;

// Materials.
constexpr uint32_t kMaterialFlags = 0x6D1F88;
constexpr uint32_t kSubstitution = 0x624B58;
constexpr uint32_t kMaterialOverride = 0x4DC0C4;
constexpr uint32_t kMaterialMode = 0x4DC098;
constexpr uint32_t kSubstitutionOff = 0x4F1A18;
constexpr uint32_t kMaterialRecords = 0x4F9300;
constexpr uint32_t kMaterialRecordBytes = 824;
constexpr uint32_t kOpaqueA = 0x4DC1BC, kOpaqueB = 0x4DC1C0;

// The screen clip's two lists: eight clip vertices and a count each.
constexpr uint32_t kListA = 0x60D1E8, kListB = 0x60D2D0;
constexpr uint32_t kListCount = 224, kListBytes = 232;
constexpr uint32_t kListOutput = 0x60D3B8, kListInput = 0x60D3BC, kListWrite = 0x60D1E0;

// The game's data section, which a check of the clip path saves whole.
constexpr uint32_t kDataSection = 0x4DB000, kDataSectionBytes = 0x231568;

constexpr uint32_t bucket_head(uint32_t g) { return kBucketHeads + 4 * g; }
constexpr uint32_t polygon_record(uint32_t i) { return kPolygons + polygon::kSize * i; }
constexpr uint32_t pool_vertex(uint32_t i) { return kVertexPool + vertex::kSize * i; }
constexpr uint32_t clip_face(uint32_t i) { return kClipFaces + face::kSize * i; }
constexpr uint32_t material_record(uint32_t k) { return kMaterialRecords + kMaterialRecordBytes * k; }
// Value number i of material record k.
constexpr uint32_t material_value(uint32_t k, uint32_t i) { return material_record(k) + 4 + 4 * i; }
// Vertex i of a projected-vertex block.
constexpr uint32_t block_vertex(uint32_t block, uint32_t i) { return block + vertex::kSize * i; }

}  // namespace native::geom
