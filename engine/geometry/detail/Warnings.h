#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
// Per-element warnings, keeping the list short on badly broken input.
#include "vrml/Diagnostic.h"

#include <cstddef>
#include <string>

namespace vistaro::geometry::detail {

class ElementWarnings {
public:
    ElementWarnings(vrml::DiagnosticSink &out, std::string node, const char *element)
        : out_(out), node_(std::move(node)), element_(element) {}
    ElementWarnings(const ElementWarnings &) = delete;
    ElementWarnings &operator=(const ElementWarnings &) = delete;
    ~ElementWarnings()
    {
        if (suppressed_)
            out_.warning(node_ + ": " + std::to_string(suppressed_) + " more " + element_ + "s skipped");
    }

    // "<node> <element> <n>: <message>"
    void at(std::size_t n, const std::string &message)
    {
        if (emitted_ >= kLimit) { ++suppressed_; return; }
        ++emitted_;
        out_.warning(node_ + " " + element_ + " " + std::to_string(n) + ": " + message);
    }
    void general(const std::string &message) { out_.warning(node_ + ": " + message); }

private:
    static constexpr std::size_t kLimit = 20;
    vrml::DiagnosticSink &out_;
    std::string node_;
    const char *element_;
    std::size_t emitted_ = 0, suppressed_ = 0;
};

} // namespace vistaro::geometry::detail
