#pragma once
// A class of which the station makes one object: a second construction is refused with the
// class's own text (T::SINGLETON_ERROR, such as "Can only create one instance of
// ZVErrorSummaryGrid."). Derive as `class X : public QObject, public StrictSingleton<X>`.
#include <stdexcept>

template <typename T>
class StrictSingleton {
public:
    static T *instance() { return instance_; }

protected:
    StrictSingleton()
    {
        if (instance_)
            throw std::logic_error(T::SINGLETON_ERROR);
        instance_ = static_cast<T *>(this);
    }
    ~StrictSingleton()
    {
        if (instance_ == static_cast<T *>(this))
            instance_ = nullptr;
    }
    StrictSingleton(const StrictSingleton &) = delete;
    StrictSingleton &operator=(const StrictSingleton &) = delete;

private:
    static inline T *instance_ = nullptr;
};
