/*
 * Keeps pixel buffers in memory and lets one thread at a time read, fill or stretch them. Calls
 * that touch pixels follow one path: check the rectangles, take the surface through acquire(),
 * test for loss, work, then release(). SurfaceLock carries that hold out to a caller, while Hold
 * keeps it for the length of one blit or fill. Loss is not a flag: a surface stores the global
 * epochs it was made under and compares them with the current ones.
 */
#include "ui/Surface.h"

#include <cstring>
#include <functional>
#include <utility>

#include "ui/BlitKernels.h"
#include "ui/VideoFaultState.h"

namespace ui {

const char* statusText(SurfaceStatus status)
{
    switch (status) {
    case SurfaceStatus::Ok: return "Ok";
    case SurfaceStatus::Lost: return "Surface lost";
    case SurfaceStatus::WrongMode: return "Wrong display mode";
    case SurfaceStatus::Busy: return "Surface busy";
    case SurfaceStatus::InvalidRect: return "Invalid rectangle";
    case SurfaceStatus::Unsupported: return "Unsupported conversion";
    }
    return "Unknown";
}

// --- SurfaceLock -------------------------------------------------------------

SurfaceLock::SurfaceLock(SurfaceLock&& other) noexcept
    : surface_(other.surface_), bits_(other.bits_), pitch_(other.pitch_)
{
    // The source must forget the surface, or both destructors would release the same hold.
    other.surface_ = nullptr;
    other.bits_ = nullptr;
}

SurfaceLock& SurfaceLock::operator=(SurfaceLock&& other) noexcept
{
    if (this != &other) {
        // The hold this object already has is given back first, since overwriting surface_ would
        // leave that surface locked for good.
        unlock();
        surface_ = other.surface_;
        bits_ = other.bits_;
        pitch_ = other.pitch_;
        other.surface_ = nullptr;
        other.bits_ = nullptr;
    }
    return *this;
}

SurfaceLock::~SurfaceLock() { unlock(); }

// May be called repeatedly: surface_ is cleared with the release, so the destructor finds nothing
// left to do. It must run on the thread that took the lock, because a std::mutex has to be
// unlocked by its owner.
void SurfaceLock::unlock()
{
    if (surface_) {
        surface_->release();
        surface_ = nullptr;
        bits_ = nullptr;
        pitch_ = 0;
    }
}

// --- Surface -----------------------------------------------------------------

namespace {

// Rows start on 32-byte boundaries, so that a pitch is seldom just width x 2
// and code that ignores the pitch shows its fault at once.
int pitchFor(int width) { return (width * 2 + 31) & ~31; }

blit::View viewOf(Surface& s)
{
    return {s.data(), s.pitch(), s.width(), s.height(), s.format()};
}

// Holds one or two surfaces for the length of a call, without deadlocking
// against another thread that takes the same two in the other order, and
// without blocking on a surface this thread already holds.
class Hold {
public:
    Hold(Surface& a, Surface* b)
    {
        Surface* first = &a;
        // When source and destination are the same surface it is taken once; a second acquire()
        // would report Busy.
        Surface* second = (b && b != &a) ? b : nullptr;
        // Always take two surfaces in address order.
        if (second && std::less<Surface*>()(second, first))
            std::swap(first, second);
        status_ = first->acquire();
        if (status_ != SurfaceStatus::Ok)
            return;
        // The members are set only after a successful acquire(), so the destructor releases
        // exactly what was taken here. A surface that answered Busy belongs to an outer hold on
        // this thread and must stay locked.
        first_ = first;
        if (second) {
            status_ = second->acquire();
            if (status_ != SurfaceStatus::Ok)
                return;
            second_ = second;
        }
    }
    ~Hold()
    {
        if (second_)
            second_->release();
        if (first_)
            first_->release();
    }
    SurfaceStatus status() const { return status_; }

private:
    SurfaceStatus status_ = SurfaceStatus::Ok;
    Surface* first_ = nullptr;
    Surface* second_ = nullptr;
};

} // namespace

Surface::Surface(PixelFormat format, int width, int height)
    : format_(format), width_(width), height_(height), pitch_(pitchFor(width)),
      bits_(new std::uint8_t[static_cast<std::size_t>(pitchFor(width)) * height]()),
      lossEpoch_(faults::lossEpoch()), modeEpoch_(faults::modeEpoch())
{
}

Surface::~Surface() = default;

std::optional<std::uint16_t> Surface::colorKey() const
{
    // The key is kept as an int so that -1 can mean no key while all 16-bit values, 0 included,
    // remain usable.
    const int k = keyValue_.load(std::memory_order_relaxed);
    if (k < 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(k);
}

void Surface::setColorKey(std::optional<std::uint16_t> key)
{
    keyValue_.store(key ? static_cast<int>(*key) : -1, std::memory_order_relaxed);
}

SurfaceStatus Surface::acquire()
{
    const auto self = std::this_thread::get_id();
    // Reading owner_ without the mutex is enough here: only this thread ever stores its own id, so
    // a match means it holds the surface, and locking again would be undefined for a std::mutex.
    if (owner_.load(std::memory_order_acquire) == self)
        return SurfaceStatus::Busy;
    mutex_.lock();
    owner_.store(self, std::memory_order_release);
    return SurfaceStatus::Ok;
}

void Surface::release()
{
    // The owner is cleared before the unlock; afterwards it could wipe out the id of the next
    // thread to get in.
    owner_.store(std::thread::id{}, std::memory_order_release);
    mutex_.unlock();
}

bool Surface::isLost() const
{
    return modeEpoch_ != faults::modeEpoch() || lossEpoch_.load() != faults::lossEpoch();
}

SurfaceStatus Surface::restore()
{
    // The mode is tested first because modeEpoch_ is const: once the mode has changed, no new loss
    // epoch could make isLost() false.
    if (modeEpoch_ != faults::modeEpoch())
        return SurfaceStatus::WrongMode;
    lossEpoch_.store(faults::lossEpoch());
    return SurfaceStatus::Ok;
}

SurfaceStatus Surface::lock(SurfaceLock& out)
{
    // Emptied first, so a caller may pass a lock that still holds this very surface without
    // getting Busy. After a failure `out` is therefore empty.
    out.unlock();
    const SurfaceStatus s = acquire();
    if (s != SurfaceStatus::Ok)
        return s;
    if (isLost()) {
        release();
        return SurfaceStatus::Lost;
    }
    out.surface_ = this;
    out.bits_ = bits_.get();
    out.pitch_ = pitch_;
    return SurfaceStatus::Ok;
}

SurfaceStatus Surface::blt(const Rect* dstRect, Surface& src, const Rect* srcRect, unsigned flags)
{
    const Rect d = dstRect ? *dstRect : Rect{0, 0, width_, height_};
    const Rect s = srcRect ? *srcRect : Rect{0, 0, src.width(), src.height()};
    // Only the source is held to its bounds. With a source 720 wide, right = 720 passes and 721 is
    // refused. Sizes are const, so this needs no lock.
    if (d.isEmpty() || s.isEmpty() || s.left < 0 || s.top < 0 || s.right > src.width() || s.bottom > src.height())
        return SurfaceStatus::InvalidRect;
    Hold hold(*this, &src);
    if (hold.status() != SurfaceStatus::Ok)
        return hold.status();
    // Tested after both surfaces are held, since the wait for them may be long enough for a loss
    // to happen.
    if (isLost() || src.isLost())
        return SurfaceStatus::Lost;
    std::optional<std::uint16_t> key;
    // The key applies only to RGB565 sources; for YUY2 the flag is ignored.
    if ((flags & kBltKeySrc) && src.format() == PixelFormat::Rgb565)
        key = src.colorKey();
    return blit::stretch(viewOf(*this), d, viewOf(src), s, key);
}

SurfaceStatus Surface::fill(const Rect* dstRect, std::uint32_t pixel)
{
    const Rect d = dstRect ? *dstRect : Rect{0, 0, width_, height_};
    if (d.isEmpty())
        return SurfaceStatus::InvalidRect;
    Hold hold(*this, nullptr);
    if (hold.status() != SurfaceStatus::Ok)
        return hold.status();
    if (isLost())
        return SurfaceStatus::Lost;
    blit::fill(viewOf(*this), d, pixel);
    return SurfaceStatus::Ok;
}

} // namespace ui
