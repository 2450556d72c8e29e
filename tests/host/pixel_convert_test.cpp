/*
 * Checks the three pixel converters against expected words that hold red, green, blue and alpha
 * from the low byte up. Hand-picked pixels pin down channel order and widening, then whole frames
 * are compared with the arithmetic in pixel_reference. The frames carry padding after each row,
 * and a marker word behind the output reveals a write past the last pixel.
 */
#include "host/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/host/pixel_reference.h"

namespace {

struct PixelCase {
    const char* what;
    bool rgb555;
    uint16_t pixel;
    uint32_t expected;
};

TEST(PixelConvert, SinglePixels) {
    // Middle grey 0x8410 holds 16, 32 and 16: 16 * 33 / 4 is 132 (0x84) and 32 * 65 / 16 is 130
    // (0x82), hence 0xFF848284. In 555 the top bit belongs to no channel, so 0x8000 is plain
    // black.
    const PixelCase cases[] = {
        {"565 white", false, 0xFFFF, 0xFFFFFFFFu},
        {"565 black", false, 0x0000, 0xFF000000u},
        {"565 red", false, 0xF800, 0xFF0000FFu},
        {"565 green", false, 0x07E0, 0xFF00FF00u},
        {"565 blue", false, 0x001F, 0xFFFF0000u},
        {"565 middle grey", false, 0x8410, 0xFF848284u},
        {"555 red", true, 0x7C00, 0xFF0000FFu},
        {"555 white", true, 0x7FFF, 0xFFFFFFFFu},
        {"555 top bit alone", true, 0x8000, 0xFF000000u},
        {"555 top bit with green", true, 0x83E0, 0xFF00FF00u},
    };
    for (const PixelCase& c : cases) {
        // The converters take bytes with the low half of the pixel first, so the pair is built by
        // shifting and does not depend on the host's byte order.
        uint8_t bytes[2] = {static_cast<uint8_t>(c.pixel), static_cast<uint8_t>(c.pixel >> 8)};
        uint32_t out = 0;
        if (c.rgb555)
            host::convert_rgb555(bytes, 1, 1, 2, &out);
        else
            host::convert_rgb565(bytes, 1, 1, 2, &out);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// Every 16-bit value once, in a frame whose rows start at odd addresses, are padded
// beyond the picture and are not a whole number of conversion blocks wide.
TEST(PixelConvert, SixteenBitFramesConvertEveryValueAndHonourPitch) {
    constexpr int kW = 257, kH = 256, kPitch = kW * 2 + 11;
    std::vector<uint8_t> storage(1 + static_cast<size_t>(kPitch) * kH, 0xA5);
    uint8_t* frame = storage.data() + 1;
    std::vector<uint16_t> values(static_cast<size_t>(kW) * kH);
    // 40503 is odd, so the product modulo 65536 takes each 16-bit value once before it repeats;
    // 257 * 256 = 65792 pixels cover them all and the first 256 again.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i * 40503u);
    for (int y = 0; y < kH; ++y)
        std::memcpy(frame + y * kPitch, &values[static_cast<size_t>(y) * kW], kW * 2);

    for (bool rgb555 : {false, true}) {
        std::vector<uint32_t> out(values.size() + 1, 0x12345678u);
        if (rgb555)
            host::convert_rgb555(frame, kW, kH, kPitch, out.data());
        else
            host::convert_rgb565(frame, kW, kH, kPitch, out.data());
        size_t wrong = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            uint32_t want = rgb555 ? pixel_reference::from_555(values[i])
                                   : pixel_reference::from_565(values[i]);
            // The counter rises on each mismatch, but just the first five are printed.
            if (out[i] != want && wrong++ < 5)
                ADD_FAILURE() << (rgb555 ? "555" : "565") << " pixel " << i << " value "
                              << values[i] << ": " << std::hex << out[i] << " != " << want;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(out.back(), 0x12345678u) << "wrote past w * h words";
    }
}

TEST(PixelConvert, PalettedFrameSwapsPaletteBytesAndSetsAlpha) {
    constexpr int kW = 19, kH = 5, kPitch = 32;
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = (i * 0x9E3779B9u) ^ 0xAB000000u;
    // A zero top byte must still give alpha 255: 0x11, 0x22, 0x33 come out as 0xFF332211 in the
    // single pixel below.
    palette[7] = 0x00112233u;
    std::vector<uint8_t> frame(static_cast<size_t>(kPitch) * kH, 7);  // padding is index 7
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) frame[y * kPitch + x] = static_cast<uint8_t>(y * 53 + x * 11);

    std::vector<uint32_t> out(kW * kH + 1, 0);
    host::convert_pal8(frame.data(), kW, kH, kPitch, palette, out.data());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(out[y * kW + x],
                      pixel_reference::from_palette_word(palette[frame[y * kPitch + x]]))
                << "pixel " << x << "," << y;
    EXPECT_EQ(out.back(), 0u);

    uint8_t index = 7;
    uint32_t word = 0;
    host::convert_pal8(&index, 1, 1, 1, palette, &word);
    EXPECT_EQ(word, 0xFF332211u);
}

}  // namespace
