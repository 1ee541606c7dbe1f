#pragma once
// Cached board and product values. A value is "none" until it is known (the board answered),
// and every assignment that changes it tells its watchers at once, on the caller's thread.
// Panels and the persistent-request machinery address values by name, so every value also has
// a type-erased face; C++ callers use the typed one.
#include "HC_Core/async_tools.h"

#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

class ObservableBase {
public:
    using Callback = std::function<void()>;

    ObservableBase() = default;
    virtual ~ObservableBase() = default;
    ObservableBase(const ObservableBase &) = delete;
    ObservableBase &operator=(const ObservableBase &) = delete;

    virtual bool has_value() const = 0;
    // The value for QML and generic callers; an invalid QVariant when there is none.
    virtual QVariant variant() const = 0;
    // Back to none (watchers are told when there was a value).
    virtual void reset() = 0;

    // The callback runs after every change of the value.
    hc::CallbackToken bind(Callback callback) { return changed_.add(std::move(callback)); }
    void unbind(hc::CallbackToken token) { changed_.remove(token); }
    size_t bound_count() const { return changed_.size(); }

protected:
    void notify() const { changed_.dispatch(); }

private:
    hc::CallbackRegistry<> changed_;
};

template <typename T>
class Observable final : public ObservableBase {
public:
    Observable() = default;
    explicit Observable(std::optional<T> initial) : value_(std::move(initial)) {}

    const std::optional<T> &get() const { return value_; }
    const std::optional<T> &operator()() const { return value_; }
    bool has_value() const override { return value_.has_value(); }

    // Assigning the value it already has tells nobody.
    void set(std::optional<T> value)
    {
        if (value == value_)
            return;
        value_ = std::move(value);
        notify();
    }
    Observable &operator=(std::optional<T> value)
    {
        set(std::move(value));
        return *this;
    }

    void reset() override { set(std::nullopt); }

    QVariant variant() const override
    {
        if (!value_)
            return {};
        return QVariant::fromValue(*value_);
    }

private:
    std::optional<T> value_;
};
