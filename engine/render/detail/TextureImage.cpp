/*
 * Turns pictures into TextureImage objects holding RGBA8888 pixels with the bottom row first, plus
 * a component count and a translucency flag. Encoded bytes go through decodeTexture, which settles
 * the memory budget before decoding and hands the result to textureFromImage for conversion and
 * flipping. Raw SFImage integers take a separate path that unpacks them straight into the final
 * layout. Failures return null, with a reason written to `error` where the function takes one and
 * the caller passed it.
 */
#include "render/detail/TextureImage.h"

#include <QBuffer>
#include <QImageReader>

namespace vistaro::render {

std::shared_ptr<TextureImage> textureFromImage(const QImage &source, const QString &name)
{
    if (source.isNull()) return nullptr;
    auto t = std::make_shared<TextureImage>();
    // For 32-bit images Qt compares the pixels themselves, so a picture stored as RGB still counts
    // as grey when its channels are equal everywhere.
    const bool grey = source.isGrayscale();
    QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    // Component count is the image's own (an alpha channel counts even when opaque); only
    // blending cares whether any pixel is see-through.
    const bool alpha = source.hasAlphaChannel();
    bool translucent = false;
    if (alpha) {
        for (int y = 0; y < rgba.height() && !translucent; ++y) {
            const uchar *row = rgba.constScanLine(y);
            for (int x = 0; x < rgba.width(); ++x) {
                if (row[4 * x + 3] != 255) {
                    translucent = true;
                    break;
                }
            }
        }
    }
    // Opaque grey gives 1, grey with alpha 2, colour 3 and colour with alpha 4, the same numbering
    // SFImage uses.
    t->components = (grey ? 1 : 3) + (alpha ? 1 : 0);
    t->translucent = translucent;
    t->image = rgba.mirrored(false, true); // bottom row first
    t->source = name;
    return t;
}

std::shared_ptr<TextureImage> decodeTexture(const QByteArray &data, const QString &source, QString *error,
                                            vrml::LoadBudget *budget)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (budget) {
        // What is kept (RGBA, 4 bytes a pixel); decoding, converting and flipping hold
        // up to three such copies at once.
        const QSize size = reader.size();
        // Widened before multiplying, so large dimensions cannot overflow int. A 1024x1024 image
        // keeps 4194304 bytes, and 12582912 must fit before those 4194304 are charged.
        const std::size_t kept = size.isValid() ? std::size_t(size.width()) * std::size_t(size.height()) * 4 : 0;
        if (!budget->fits(3 * kept) || !budget->charge(kept)) {
            if (error)
                *error = QStringLiteral("image %1 (%2x%3 pixels) needs more memory than the load's budget of %4; not loaded")
                             .arg(source)
                             .arg(size.width())
                             .arg(size.height())
                             .arg(QString::fromStdString(vrml::megabytes(budget->limit())));
            return nullptr;
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        if (error) *error = QStringLiteral("cannot decode image %1: %2").arg(source, reader.errorString());
        return nullptr;
    }
    return textureFromImage(image, source);
}

std::shared_ptr<TextureImage> textureFromSFImage(int width, int height, int components,
                                                 std::span<const std::uint32_t> pixels, QString *error)
{
    auto fail = [&](const QString &why) -> std::shared_ptr<TextureImage> {
        if (error) *error = QStringLiteral("PixelTexture: ") + why;
        return nullptr;
    };
    if (width <= 0 || height <= 0) return fail(QStringLiteral("empty image"));
    if (components < 1 || components > 4) return fail(QStringLiteral("%1 components").arg(components));
    // Surplus pixels are accepted and ignored; only too few is an error.
    if (pixels.size() < std::size_t(width) * std::size_t(height))
        return fail(QStringLiteral("%1 pixels given, %2x%3 needed").arg(pixels.size()).arg(width).arg(height));
    auto t = std::make_shared<TextureImage>();
    t->image = QImage(width, height, QImage::Format_RGBA8888);
    t->components = components;
    t->source = QStringLiteral("PixelTexture");
    // SFImage data already starts at the bottom row, so row 0 is filled first and no flip follows,
    // unlike in textureFromImage.
    for (int y = 0; y < height; ++y) {
        uchar *row = t->image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            // Alpha stays 255 for 1 and 3 components, which carry none.
            uchar r, g, b, a = 255;
            switch (components) {
            case 1: r = g = b = uchar(p & 0xFF); break;
            case 2: r = g = b = uchar((p >> 8) & 0xFF), a = uchar(p & 0xFF); break;
            case 3: r = uchar((p >> 16) & 0xFF), g = uchar((p >> 8) & 0xFF), b = uchar(p & 0xFF); break;
            default:
                // The first component sits in the highest byte used: 0xFF000080 unpacks to red
                // 255, green 0, blue 0, alpha 128, and so marks the texture translucent.
                r = uchar((p >> 24) & 0xFF), g = uchar((p >> 16) & 0xFF), b = uchar((p >> 8) & 0xFF), a = uchar(p & 0xFF);
                break;
            }
            row[4 * x] = r;
            row[4 * x + 1] = g;
            row[4 * x + 2] = b;
            row[4 * x + 3] = a;
            if (a != 255) t->translucent = true;
        }
    }
    return t;
}

} // namespace vistaro::render
