#pragma once
// One memory budget for loading a world: the reader, the PROTO expander, the
// decompressor, the geometry builders and the image decoder charge what they are
// about to allocate against it, so that a small hostile file cannot make a huge
// allocation before a limit speaks. Shared by every thread of one load.
#include <atomic>
#include <cstddef>
#include <string>

namespace vistaro::vrml {

class LoadBudget {
public:
    // Fits the machines our users have; the one place where the default lives.
    static constexpr std::size_t kDefaultBytes = std::size_t(2) << 30;

    explicit LoadBudget(std::size_t limitBytes = kDefaultBytes) : limit_(limitBytes) {}
    LoadBudget(const LoadBudget &) = delete;
    LoadBudget &operator=(const LoadBudget &) = delete;

    // Charges `bytes`; false (and nothing charged) when that would pass the limit.
    bool charge(std::size_t bytes)
    {
        std::size_t used = used_.load(std::memory_order_relaxed);
        do {
            if (bytes > limit_ || used > limit_ - bytes)
                return false;
        } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
        return true;
    }
    void release(std::size_t bytes)
    {
        std::size_t used = used_.load(std::memory_order_relaxed);
        std::size_t next;
        do {
            next = bytes > used ? 0 : used - bytes;
        } while (!used_.compare_exchange_weak(used, next, std::memory_order_relaxed));
    }
    // Whether `bytes` more would still fit, without charging them.
    bool fits(std::size_t bytes) const
    {
        std::size_t used = used_.load(std::memory_order_relaxed);
        return bytes <= limit_ && used <= limit_ - bytes;
    }
    std::size_t used() const { return used_.load(std::memory_order_relaxed); }
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// Bytes already charged to a budget, given back when this goes (a buffer's lifetime).
class BudgetCharge {
public:
    BudgetCharge() = default;
    BudgetCharge(LoadBudget &budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
    BudgetCharge(const BudgetCharge &) = delete;
    BudgetCharge &operator=(const BudgetCharge &) = delete;
    ~BudgetCharge()
    {
        if (budget_) budget_->release(bytes_);
    }

private:
    LoadBudget *budget_ = nullptr;
    std::size_t bytes_ = 0;
};

// "12 MB", for messages about budgets and limits.
inline std::string megabytes(std::size_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

} // namespace vistaro::vrml
