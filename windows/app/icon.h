// The program's icons, drawn at run time: a rounded square in one colour with a
// white mouse pointer, anti-aliased by 4 x 4 sub-sampling. The drawing is pure;
// makeIcon turns it into an HICON on Windows.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#ifdef _WIN32
#include "app/handle.h"
#endif

namespace app {

struct rgb {
    std::uint8_t R = 0, G = 0, B = 0;
    friend auto operator<=>(const rgb&, const rgb&) = default;
};

inline constexpr rgb colorGrey{107, 114, 128};   // searching, connecting, retrying
inline constexpr rgb colorAmber{217, 119, 6};    // a PIN is needed
inline constexpr rgb colorBlue{30, 111, 217};    // window icons; connected
inline constexpr rgb colorGreen{22, 163, 74};    // the Mac controls this PC

struct IconPoint {
    double x, y;
};

// The pointer, in unit coordinates (y grows downward); the first point is its tip.
inline constexpr std::array<IconPoint, 7> arrowShape{{
    {0.30, 0.16}, {0.30, 0.80}, {0.45, 0.66}, {0.56, 0.88}, {0.65, 0.84}, {0.54, 0.62}, {0.74, 0.62},
}};

// Inside the square from m to 1 - m on both axes with corners of radius r.
bool inRoundRect(double x, double y, double m, double r);
// Even-odd ray casting.
bool inPolygon(std::span<const IconPoint> points, double x, double y);

struct IconImage {
    int size = 0;
    // size x size pixels, rows top-down, bytes blue, green, red, alpha
    // (straight alpha).
    std::vector<std::uint8_t> bgra;
    // All zero; each row a whole number of 16-bit words.
    std::vector<std::uint8_t> andMask;
};

// The icon's pixels; a size below 1 draws 16 x 16.
IconImage drawIcon(int size, rgb color);

#ifdef _WIN32
// CreateIcon from drawIcon(size, color); the result is not checked (empty on
// failure).
OwnedIcon makeIcon(int size, rgb color);
#endif

}  // namespace app
