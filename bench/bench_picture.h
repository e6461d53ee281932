#pragma once

// The photo-like picture the capture benchmarks copy: smooth colour fields (a sky-like
// vertical gradient, a few soft blobs, gentle waves) with sensor-like grain on top, so that
// PNG compresses it about as well as a real photo: a 4000x3000 picture comes out at about
// 8.9 MB. The same size always gives the same picture (fixed seed, no global state).

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tallybird::bench {

// Tuned so that a 4000x3000 picture encodes to about 8.9 MB of PNG.
inline constexpr float kPhotoGrain = 1.38f;

// `grain`: the strength of the noise, which sets how well the picture compresses.
inline QImage photoLikeImage(int w, int h, float grain = kPhotoGrain)
{
    QImage image(w, h, QImage::Format_RGB32);
    // Separable low-frequency terms, computed once per column and row.
    std::vector<float> colWave(static_cast<std::size_t>(w));
    std::vector<float> rowWave(static_cast<std::size_t>(h)), rowSky(static_cast<std::size_t>(h));
    for (int x = 0; x < w; ++x)
        colWave[std::size_t(x)] = float(std::sin(x * 6.2832 / (w * 0.61)) * 18.0
                                        + std::sin(x * 6.2832 / (w * 0.17) + 1.3) * 6.0);
    for (int y = 0; y < h; ++y) {
        rowWave[std::size_t(y)] = float(std::sin(y * 6.2832 / (h * 0.83) + 0.4) * 14.0);
        rowSky[std::size_t(y)] = float(y) / float(h);
    }
    struct Blob { float cx, cy, r, dr, dg, db; };
    const Blob blobs[] = {
        {0.28f, 0.62f, 0.22f, 60, 25, -30}, {0.71f, 0.35f, 0.18f, -40, 30, 45},
        {0.55f, 0.80f, 0.30f, 20, 45, -10}, {0.12f, 0.20f, 0.15f, -25, -15, 50},
    };

    // Grain: a small xorshift generator with a fixed seed, one luminance value per pixel
    // (summed uniforms, roughly bell-shaped) and a little colour noise.
    std::uint32_t state = 0x9e3779b9u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        const float fy = rowSky[std::size_t(y)];
        for (int x = 0; x < w; ++x) {
            const float fx = float(x) / float(w);
            float r = 70 + 120 * fy + colWave[std::size_t(x)] * 0.6f + rowWave[std::size_t(y)];
            float g = 110 + 60 * fy + colWave[std::size_t(x)] + rowWave[std::size_t(y)] * 0.5f;
            float b = 200 - 110 * fy + colWave[std::size_t(x)] * 0.4f;
            for (const Blob &blob : blobs) {
                const float dx = (fx - blob.cx) / blob.r, dy = (fy - blob.cy) / blob.r;
                const float d2 = dx * dx + dy * dy;
                if (d2 < 4.0f) {
                    const float k = std::exp(-d2);
                    r += blob.dr * k;
                    g += blob.dg * k;
                    b += blob.db * k;
                }
            }
            const std::uint32_t n = next();
            const float luma = (float(n & 0xff) + float((n >> 8) & 0xff) - 255.0f) / 255.0f * grain;
            const float chroma = (float((n >> 16) & 0xff) - 127.5f) / 127.5f * grain * 0.2f;
            auto clamp = [](float v) { return std::clamp(int(std::lround(v)), 0, 255); };
            line[x] = qRgb(clamp(r + luma + chroma), clamp(g + luma), clamp(b + luma - chroma));
        }
    }
    return image;
}

inline QByteArray encodeImage(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray photoLikePng(int w, int h)
{
    return encodeImage(photoLikeImage(w, h), "PNG");
}

} // namespace tallybird::bench
