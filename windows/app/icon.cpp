#include "app/icon.h"

namespace app {

bool inRoundRect(double x, double y, double m, double r) {
    if (x < m || x > 1 - m || y < m || y > 1 - m) return false;
    const double lo = m + r, hi = 1 - m - r;
    const double cx = x < lo ? lo : x > hi ? hi : x;
    const double cy = y < lo ? lo : y > hi ? hi : y;
    return r * r >= (x - cx) * (x - cx) + (y - cy) * (y - cy);
}

bool inPolygon(std::span<const IconPoint> points, double x, double y) {
    if (points.empty()) return false;
    bool inside = false;
    std::size_t j = points.size() - 1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const IconPoint& a = points[i];
        const IconPoint& b = points[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
        j = i;
    }
    return inside;
}

IconImage drawIcon(int size, rgb color) {
    if (size < 1) size = 16;
    IconImage icon;
    icon.size = size;
    icon.bgra.assign(std::size_t(size) * size * 4, 0);
    icon.andMask.assign(std::size_t((size + 15) / 16) * 2 * size, 0);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            int k = 0, n = 0;
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const double x = (px + (i + 0.5) * 0.25) / size;
                    const double y = (py + (j + 0.5) * 0.25) / size;
                    if (inRoundRect(x, y, 0.04, 0.22)) {
                        ++k;
                        if (inPolygon(arrowShape, x, y)) ++n;
                    }
                }
            }
            if (k == 0) continue;
            const double f = double(n) / k;
            std::uint8_t* p = icon.bgra.data() + (std::size_t(py) * size + px) * 4;
            p[0] = std::uint8_t(color.B + (255 - color.B) * f + 0.5);
            p[1] = std::uint8_t(color.G + (255 - color.G) * f + 0.5);
            p[2] = std::uint8_t(color.R + (255 - color.R) * f + 0.5);
            p[3] = std::uint8_t(k * 255 * 0.0625 + 0.5);
        }
    }
    return icon;
}

}  // namespace app
