#pragma once
// Collects per-element warnings, keeping the list short on badly broken input.
#include <cstddef>
#include <string>
#include <vector>

namespace vistaro::geometry::detail {

class WarningSink {
public:
    WarningSink(std::vector<std::string> &out, std::string node, const char *element)
        : out_(out), node_(std::move(node)), element_(element) {}
    WarningSink(const WarningSink &) = delete;
    WarningSink &operator=(const WarningSink &) = delete;
    ~WarningSink()
    {
        if (suppressed_)
            out_.push_back(node_ + ": " + std::to_string(suppressed_) + " more " + element_ +
                           "s skipped");
    }

    // "<node> <element> <n>: <message>"
    void at(std::size_t n, const std::string &message)
    {
        if (emitted_ >= kLimit) { ++suppressed_; return; }
        ++emitted_;
        out_.push_back(node_ + " " + element_ + " " + std::to_string(n) + ": " + message);
    }
    void general(const std::string &message) { out_.push_back(node_ + ": " + message); }

private:
    static constexpr std::size_t kLimit = 20;
    std::vector<std::string> &out_;
    std::string node_;
    const char *element_;
    std::size_t emitted_ = 0, suppressed_ = 0;
};

} // namespace vistaro::geometry::detail
