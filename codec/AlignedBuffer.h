#pragma once
// A zero-filled heap buffer on a 16-byte boundary, for the planes and blocks
// that the engine's vector kernels read and write.
#include <cstddef>
#include <memory>
#include <new>

namespace pressa {

template <typename T>
class AlignedBuffer {
public:
    static constexpr std::size_t kAlignment = 16;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t count)
        : data_(static_cast<T*>(::operator new[](count * sizeof(T), std::align_val_t{kAlignment}))), count_(count)
    {
        std::uninitialized_value_construct_n(data_.get(), count);
    }

    T* get() const { return data_.get(); }
    std::size_t size() const { return count_; }
    explicit operator bool() const { return data_ != nullptr; }
    void reset()
    {
        data_.reset();
        count_ = 0;
    }

private:
    struct Free {
        void operator()(T* p) const { ::operator delete[](p, std::align_val_t{kAlignment}); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t count_ = 0;
};

} // namespace pressa
