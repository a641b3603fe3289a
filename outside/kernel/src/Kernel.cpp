/*
 * Runs the one kernel instance a process may have and provides the memory and registers its
 * drivers work on. The constructor claims a global slot and starts the work-item thread; State()
 * goes through that slot, so kernel calls need a live instance, and the destructor empties it only
 * after joining its threads. BusMemory hands out zeroed pages from one shared file and translates
 * between pointers and bus addresses. IoSpace reserves addresses that hold no data and turns reads
 * and writes on them into calls to a register device, which must be attached before it can be
 * mapped.
 */
#include "outside/kernel/Kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KernelState.h"

namespace kmodel {

namespace {
std::atomic<Kernel*> g_current{nullptr};
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    // Only ASCII letters change, whatever the locale, so bytes of other characters pass through as
    // they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string GuidText(const Guid& g)
{
    // The text is always 38 characters: 32 digits, four dashes and two braces. With the terminator
    // it needs 39 of the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

KernelState& State()
{
    return Kernel::Current().State();
}

// ---- Bus memory ----

BusMemory::BusMemory(std::size_t bytes) : m_size(bytes)
{
    // Backing the memory with a file lets the same pages be mapped a second time elsewhere, at the
    // position FileOffset gives.
    m_fd = ::memfd_create("kmodel-bus-memory", MFD_CLOEXEC);
    if (m_fd < 0 || ::ftruncate(m_fd, off_t(bytes)) != 0) {
        std::perror("kernel model: bus memory");
        std::abort();
    }
    void* view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (view == MAP_FAILED) {
        std::perror("kernel model: bus memory view");
        std::abort();
    }
    m_view = static_cast<std::uint8_t*>(view);
    // The free list maps offsets to lengths and starts as a single range covering everything.
    m_free.emplace(0, bytes);
}

BusMemory::~BusMemory()
{
    ::munmap(m_view, m_size);
    ::close(m_fd);
}

void* BusMemory::Allocate(std::size_t bytes)
{
    // Sizes round up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
    bytes = (bytes + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
    std::lock_guard lock(m_lock);
    // The lowest free range that is large enough wins, and its unused tail goes back on the list.
    // Null means no single range fits, even if the free total would.
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->second < bytes)
            continue;
        std::size_t offset = it->first;
        std::size_t left = it->second - bytes;
        m_free.erase(it);
        if (left)
            m_free.emplace(offset + bytes, left);
        m_used.emplace(offset, bytes);
        // A reused range still holds the last owner's data, so it is cleared on every allocation.
        std::memset(m_view + offset, 0, bytes);
        return m_view + offset;
    }
    return nullptr;
}

void BusMemory::Free(void* block)
{
    std::lock_guard lock(m_lock);
    auto it = m_used.find(std::size_t(static_cast<std::uint8_t*>(block) - m_view));
    // Only the exact start of a live block matches. A pointer into its middle, or a block already
    // freed, is ignored.
    if (it == m_used.end())
        return;
    auto [offset, bytes] = *it;
    m_used.erase(it);
    auto next = m_free.lower_bound(offset);
    // Joins the freed block with free neighbours so that large requests can succeed again. With
    // 0-4096 and 8192-12288 free, freeing 4096-8192 first absorbs the range after it, then extends
    // the one before it to 0-12288.
    if (next != m_free.end() && next->first == offset + bytes) {
        bytes += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            prev->second += bytes;
            return;
        }
    }
    m_free.emplace(offset, bytes);
}

bool BusMemory::Contains(const void* address, std::size_t length) const
{
    auto p = static_cast<const std::uint8_t*>(address);
    // Tests against the whole area, allocated or not. Kernel() is stricter and wants a live block.
    return p >= m_view && p + length <= m_view + m_size && length <= m_size;
}

std::uint64_t BusMemory::FileOffset(const void* address) const
{
    return std::uint64_t(static_cast<const std::uint8_t*>(address) - m_view);
}

std::uint32_t BusMemory::BusAddress(const void* address) const
{
    // The address must lie inside the view; no check is made here.
    return kBusBase + std::uint32_t(FileOffset(address));
}

void* BusMemory::Kernel(std::uint32_t busAddress, std::size_t length) const
{
    if (busAddress < kBusBase)
        return nullptr;
    std::size_t offset = busAddress - kBusBase;
    // Comparing length with the space left, instead of adding it to offset, avoids overflow.
    if (offset > m_size || length > m_size - offset)
        return nullptr;
    std::lock_guard lock(m_lock);
    // Finds the first block starting after the offset; the one before it is the only block that
    // can contain it.
    auto it = m_used.upper_bound(offset);
    if (it == m_used.begin())
        return nullptr;
    --it;
    // The range must end inside the same block. For a block at 0x1000 of 0x2000 bytes, offset
    // 0x2800 with length 0x800 ends exactly at 0x3000 and passes; 0x900 gives null.
    if (offset + length > it->first + it->second)
        return nullptr;
    return m_view + offset;
}

// ---- Register windows ----

IoSpace::IoSpace()
{
    // The pages allow no access, so a driver that dereferences a register pointer directly faults
    // instead of bypassing Read and Write.
    void* base = ::mmap(nullptr, kSlotBytes * kSlots, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        std::perror("kernel model: register space");
        std::abort();
    }
    m_base = static_cast<std::uint8_t*>(base);
}

IoSpace::~IoSpace()
{
    ::munmap(m_base, kSlotBytes * kSlots);
}

void IoSpace::Attach(std::uint64_t physical, std::size_t length, RegisterDevice* device)
{
    std::lock_guard lock(m_lock);
    m_windows.push_back({physical, length, device});
}

void IoSpace::Detach(std::uint64_t physical)
{
    std::lock_guard lock(m_lock);
    // Only the window goes, so new maps fail. Slots already mapped keep their device pointer until
    // Unmap, and the device must live that long.
    std::erase_if(m_windows, [&](const Window& w) { return w.physical == physical; });
}

void* IoSpace::Map(std::uint64_t physical, std::size_t length)
{
    std::lock_guard lock(m_lock);
    for (const Window& w : m_windows) {
        // The request must lie wholly within one window and fit in one slot.
        if (physical < w.physical || physical + length > w.physical + w.length || length > kSlotBytes)
            continue;
        for (int i = 0; i < kSlots; ++i) {
            if (m_slots[i].device.load() == nullptr) {
                // The offset is written before the device because Read and Write take no lock:
                // once they see the device, the offset is in place. Mapping 0x100 bytes into a
                // window stores 0x100, so an access at +4 reaches register 0x104.
                m_slots[i].offset = physical - w.physical;
                m_slots[i].device.store(w.device);
                return m_base + std::size_t(i) * kSlotBytes;
            }
        }
        return nullptr;
    }
    return nullptr;
}

void IoSpace::Unmap(void* base)
{
    auto p = static_cast<std::uint8_t*>(base);
    if (p < m_base || p >= m_base + kSlotBytes * kSlots)
        return;
    // Any address within the slot releases it, not just its start. Clearing the device also marks
    // the slot free for Map.
    m_slots[std::size_t(p - m_base) / kSlotBytes].device.store(nullptr);
}

std::uint32_t IoSpace::Read(const volatile void* address, int width)
{
    // The subtraction is unsigned, so an address below m_base wraps to a huge value and the single
    // comparison covers both ends.
    auto p = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(m_base);
    if (p >= kSlotBytes * kSlots)
        return 0xFFFFFFFFu;
    Mapping& m = m_slots[p / kSlotBytes];
    RegisterDevice* device = m.device.load(std::memory_order_acquire);
    if (!device)
        return 0xFFFFFFFFu; // nothing answers: the bus floats high
    return device->ReadRegister(std::uint32_t(m.offset + p % kSlotBytes), width);
}

void IoSpace::Write(const volatile void* address, int width, std::uint32_t value)
{
    auto p = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(m_base);
    if (p >= kSlotBytes * kSlots)
        return;
    Mapping& m = m_slots[p / kSlotBytes];
    // A write to a slot without a device is dropped, as a read from one returns all ones.
    if (RegisterDevice* device = m.device.load(std::memory_order_acquire))
        device->WriteRegister(std::uint32_t(m.offset + p % kSlotBytes), width, value);
}

// ---- The instance ----

KernelState::KernelState(const Kernel::Options& options) : busMemory(options.busMemoryBytes)
{
}

Kernel::Kernel() : Kernel(Options{}) {}

Kernel::Kernel(Options options) : m_state(std::make_unique<KernelState>(options))
{
    Kernel* expected = nullptr;
    // The slot is claimed before the worker starts, because work routines may call State() at
    // once.
    if (!g_current.compare_exchange_strong(expected, this)) {
        std::fputs("kernel model: a second instance\n", stderr);
        std::abort();
    }
    KernelState& s = *m_state;
    s.worker = std::thread([&s] {
        std::unique_lock lock(s.workLock);
        for (;;) {
            s.workReady.wait(lock, [&] { return s.workStop || !s.workQueue.empty(); });
            // An empty queue after the wait means a stop was requested. Items still queued at that
            // point run first, so shutdown loses none.
            if (s.workQueue.empty())
                return;
            WORK_QUEUE_ITEM* item = s.workQueue.front();
            s.workQueue.pop_front();
            // Released during the routine so that it can queue further items itself.
            lock.unlock();
            item->routine(item->parameter);
            lock.lock();
        }
    });
}

Kernel::~Kernel()
{
    KernelState& s = *m_state;
    s.clock.SetMode(VirtualClock::Mode::Stepped);
    {
        // Set under the lock so the worker cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard lock(s.workLock);
        s.workStop = true;
    }
    s.workReady.notify_all();
    // The worker ends before the handle table is emptied, since its last items may still create
    // threads or handles.
    s.worker.join();
    // Threads are collected under the lock but joined after it is released, because a running one
    // may need handleLock to finish.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.handleLock);
        threads.swap(s.finishedThreads);
        for (auto& [handle, object] : s.handles)
            if (object.thread && object.thread->thread.joinable())
                threads.push_back(std::move(object.thread->thread));
        // A thread may appear in both tables. Once moved out above it is no longer joinable, so it
        // is collected only once.
        for (auto& [raw, reference] : s.threadReferences)
            if (reference.first->thread.joinable())
                threads.push_back(std::move(reference.first->thread));
        s.handles.clear();
        s.threadReferences.clear();
    }
    for (std::thread& t : threads)
        t.join();
    // Cleared last, since threads finishing during the joins may still call State().
    g_current.store(nullptr);
}

Kernel& Kernel::Current()
{
    Kernel* k = g_current.load();
    if (!k) {
        std::fputs("kernel model: no instance\n", stderr);
        std::abort();
    }
    return *k;
}

VirtualClock& Kernel::Clock()
{
    return m_state->clock;
}

NTSTATUS Kernel::LoadDriver(const std::string& name, DriverEntry entry, DriverObject** driver)
{
    auto* object = new DriverObject;
    object->name = "\\Driver\\" + name;
    object->registryPath = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + name;
    // The defaults go in before the entry routine runs, so a driver only has to replace the
    // handlers it implements.
    InstallDefaultDispatch(object);
    {
        std::lock_guard lock(m_state->objectLock);
        m_state->drivers.push_back(object);
    }
    NTSTATUS status = entry(object, object->registryPath);
    if (!NT_SUCCESS(status)) {
        // A failed entry may have created devices already. Each deletion must unlink the first one
        // from the driver, or this loop would not end.
        while (object->deviceObject)
            IoDeleteDevice(object->deviceObject);
        std::lock_guard lock(m_state->objectLock);
        std::erase(m_state->drivers, object);
        delete object;
        *driver = nullptr;
        return status;
    }
    *driver = object;
    return status;
}

void Kernel::UnloadDriver(DriverObject* driver)
{
    // The driver's own routine, if it set one, runs while its devices still exist; whatever it
    // leaves is deleted next. The driver pointer is invalid afterwards.
    if (driver->unload)
        driver->unload(driver);
    while (driver->deviceObject)
        IoDeleteDevice(driver->deviceObject);
    std::lock_guard lock(m_state->objectLock);
    std::erase(m_state->drivers, driver);
    delete driver;
}

std::int64_t Kernel::PoolAllocationsAbovePassive() const
{
    std::lock_guard lock(m_state->poolLock);
    return m_state->raisedAllocations;
}

std::int64_t Kernel::PoolBlocks(std::uint32_t tag) const
{
    std::lock_guard lock(m_state->poolLock);
    auto it = m_state->pool.find(tag);
    // An unknown tag counts as zero and gets no entry, so asking does not change the table.
    return it == m_state->pool.end() ? 0 : it->second.blocks;
}

std::int64_t Kernel::PoolBlocksOfAllTags() const
{
    std::lock_guard lock(m_state->poolLock);
    std::int64_t blocks = 0;
    for (const auto& [tag, account] : m_state->pool)
        blocks += account.blocks;
    return blocks;
}

std::int64_t Kernel::PoolBytes(std::uint32_t tag) const
{
    std::lock_guard lock(m_state->poolLock);
    auto it = m_state->pool.find(tag);
    return it == m_state->pool.end() ? 0 : it->second.bytes;
}

void Kernel::FailPoolAllocation(std::uint32_t tag, int nth)
{
    std::lock_guard lock(m_state->poolLock);
    // Creates the account if the tag has not been used yet, so a failure can be arranged before
    // the first allocation. A later call replaces the countdown.
    m_state->pool[tag].failCountdown = nth;
}

void Kernel::SetWdmVersion(std::uint8_t major, std::uint8_t minor)
{
    std::lock_guard lock(m_state->objectLock);
    m_state->wdmMajor = major;
    m_state->wdmMinor = minor;
}

std::vector<std::string> Kernel::DebugOutput() const
{
    std::lock_guard lock(m_state->debugLock);
    // Returns a copy, so the caller can read it while drivers go on printing.
    return m_state->debugOutput;
}

int Kernel::BreakPoints() const
{
    std::lock_guard lock(m_state->debugLock);
    return m_state->breakPoints;
}

void Kernel::AttachRegisters(std::uint64_t physical, std::size_t length, RegisterDevice* device)
{
    m_state->ioSpace.Attach(physical, length, device);
}

void Kernel::DetachRegisters(std::uint64_t physical)
{
    m_state->ioSpace.Detach(physical);
}

void* Kernel::BusToKernel(std::uint32_t busAddress, std::size_t length)
{
    return m_state->busMemory.Kernel(busAddress, length);
}

void Kernel::FailUserMappings(int count)
{
    // Replaces any count left from an earlier call instead of adding to it.
    m_state->failUserMappings.store(count);
}

// These four counters are atomic and read without a lock, so they may change right after. Compare
// them once the drivers are idle.
int Kernel::LiveIrps() const { return m_state->liveIrps.load(); }
int Kernel::LiveMdls() const { return m_state->liveMdls.load(); }
int Kernel::LiveDevices() const { return m_state->liveDevices.load(); }
int Kernel::UserMappings() const { return m_state->userMappings.load(); }

} // namespace kmodel
