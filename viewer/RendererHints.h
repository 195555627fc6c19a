#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace vistaro {

// Bits of the viewer widget's RendererHints property that the toolbar toggles.
inline constexpr std::int32_t HintWireframe = 0x100;
inline constexpr std::int32_t HintAntialiasing = 0x200;
inline constexpr std::int32_t HintAntialiasingExtra = 0x8000;

// Reads and writes the RendererHints property of whatever holds it.
class RendererHintsAccess {
public:
    virtual ~RendererHintsAccess() = default;
    virtual std::int32_t readRendererHints() = 0;
    virtual void writeRendererHints(std::int32_t hints) = 0;
};

// Adapts a getter/setter pair, e.g. lambdas over the viewer widget.
class FunctionHintsAccess final : public RendererHintsAccess {
public:
    FunctionHintsAccess(std::function<std::int32_t()> read, std::function<void(std::int32_t)> write)
        : read_(std::move(read)), write_(std::move(write))
    {
    }
    std::int32_t readRendererHints() override { return read_(); }
    void writeRendererHints(std::int32_t hints) override { write_(hints); }

private:
    std::function<std::int32_t()> read_;
    std::function<void(std::int32_t)> write_;
};

// Reads once to test the bit, reads again, and writes the second value minus the bit
// when it was set, plus it otherwise: two reads and one write, in that order.
void ToggleRendererHint(RendererHintsAccess &access, std::int32_t bit);

// Both antialiasing bits (0x200, then 0x8000).
void ToggleAntialiasing(RendererHintsAccess &access);
void ToggleWireframe(RendererHintsAccess &access);

// The hints box text: signed decimal.
QString RendererHintsText(std::int32_t hints);

} // namespace vistaro
