#include "RendererHints.h"

namespace vistaro {

void ToggleRendererHint(RendererHintsAccess &access, std::int32_t bit)
{
    const bool wasSet = (access.readRendererHints() & bit) != 0;
    // Plus/minus rather than xor: the second read may differ from the first. Unsigned
    // arithmetic wraps instead of overflowing; the conversion back is modular (C++20).
    const auto current = static_cast<std::uint32_t>(access.readRendererHints());
    const auto delta = static_cast<std::uint32_t>(bit);
    access.writeRendererHints(static_cast<std::int32_t>(wasSet ? current - delta : current + delta));
}

void ToggleAntialiasing(RendererHintsAccess &access)
{
    ToggleRendererHint(access, HintAntialiasing);
    ToggleRendererHint(access, HintAntialiasingExtra);
}

void ToggleWireframe(RendererHintsAccess &access)
{
    ToggleRendererHint(access, HintWireframe);
}

QString RendererHintsText(std::int32_t hints)
{
    return QString::number(hints);
}

} // namespace vistaro
