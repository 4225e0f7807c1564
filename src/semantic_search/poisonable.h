// A value behind a mutex that becomes unusable ("poisoned") when a holder
// leaves its guarded scope by an exception, so that half-made changes are
// never seen; later lock attempts answer nothing and the caller reports it.
#pragma once

#include <exception>
#include <mutex>
#include <optional>

template <class T>
class Poisonable {
public:
    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}

    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > entry_exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Poisonable;
        explicit Guard(Poisonable& owner)
            : owner_(&owner), lock_(owner.mutex_), entry_exceptions_(std::uncaught_exceptions()) {}
        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        int entry_exceptions_;
    };

    // The guard, or nothing when the value is poisoned.
    std::optional<Guard> lock() {
        Guard guard(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }

private:
    std::mutex mutex_;
    bool poisoned_ { false };
    T value_ {};
};
