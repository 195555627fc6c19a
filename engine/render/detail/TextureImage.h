#pragma once
#ifndef VISTARO_RENDER_PRIVATE
#error "render/detail/ is private to vistaro_render: use its public headers"
#endif
// Decoding texture images into TextureImage (CPU only, any thread).
#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>

#include "render/PreparedScene.h"
#include "vrml/LoadBudget.h"

namespace vistaro::render {

// Component count follows the image: grey or colour, with or without an alpha channel.
std::shared_ptr<TextureImage> textureFromImage(const QImage &image, const QString &source);

// PNG, JPEG, GIF (first frame) and whatever else QImageReader knows. Null + error on failure.
// With a budget, the decoded size is charged to it first (a small file can claim a huge
// image): an image that does not fit is refused before it is decoded.
std::shared_ptr<TextureImage> decodeTexture(const QByteArray &data, const QString &source, QString *error = nullptr,
                                            vrml::LoadBudget *budget = nullptr);

// SFImage pixels (ISO/IEC 14772-1 §5.5): width, height, components, then one integer per
// pixel, left to right from the bottom row up.
std::shared_ptr<TextureImage> textureFromSFImage(int width, int height, int components,
                                                 std::span<const std::uint32_t> pixels, QString *error = nullptr);

} // namespace vistaro::render
