#pragma once
#include <atomic>
#include <cstdint>

#include "outside/kernel/Ke.h"

class KCaptureControl;
class KGpioBus;

// The display board's split-screen controller: a file of 8-bit registers
// reached over the capture chip's GPIO pins (12 bus select, 13 address
// strobe, 14 write strobe, 15 read strobe, 16-23 data). It places the
// sixteen decoders' pictures into the cells of the composed picture by split
// mode (0 = 16 cells ... 7 = 1 cell) and page. Each complete bus sequence
// holds the controller's spin lock; the motion controller's accesses go over
// the same bus through register 255.
class KSplitController {
public:
    static constexpr int kModes = 8;
    static constexpr int kLayoutBytes = 112; // registers 16 to 127

    // Keeps the GPIO bus and runs the start-up sequence.
    explicit KSplitController(KCaptureControl& capture);
    KSplitController(const KSplitController&) = delete;
    KSplitController& operator=(const KSplitController&) = delete;

    void WriteRegister(int reg, std::uint8_t value);
    void ResetBus();
    // 1 when a register set was written, 0 for a format of neither standard.
    int SetStandardRegisters();
    // A mode outside 0 to 7 is refused; the current one stays.
    void SetSplitMode(int mode);
    // A negative page is refused; others wrap by the mode's page count.
    void SetPage(int page);
    void UpdateNoVideoCells(std::uint16_t loss);
    void SetWindowMap(const std::uint32_t map[16]);
    void SetBorder(std::uint8_t value);
    void SetBorderColor(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
    void SetBackColor(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
    void SetEdge(std::uint32_t first, std::uint32_t second);

    int Mode() const { return m_mode; }
    int Page() const { return m_page; }
    bool Standard60() const { return m_standard60; }
    std::uint16_t NoVideoCells() const { return m_noVideo; }

    // The 112-byte layout of a mode for a standard (registers 16 to 127).
    static const std::uint8_t* Layout(int mode, bool standard60);

    // The bus sequences, for the motion controller: the caller holds the
    // lock (Lock, or LockAtDpcLevel from the deferred call).
    kmodel::KIRQL Lock();
    void Unlock(kmodel::KIRQL old);
    void LockAtDpcLevel();
    void UnlockFromDpcLevel();
    // Address phase with 255, then `count` data bytes, and pin 12 released;
    // the caller adds the 1-microsecond wait (after releasing the lock,
    // except at DPC level).
    void MotionWriteLocked(const std::uint8_t* bytes, int count);
    std::uint16_t MotionReadLocked(std::uint8_t reg);
    static void BusyWait1us();

private:
    void Pin(int pin, std::uint32_t level);
    void AddressPhase(std::uint8_t value);
    void DataPhase(std::uint8_t value);
    std::uint8_t ReadPhase();
    void WriteLocked(int reg, std::uint8_t value);

    KCaptureControl& m_capture;
    KGpioBus& m_gpio;
    kmodel::KSPIN_LOCK m_lock;
    // Read by the presence watch's thread as well.
    std::atomic<int> m_mode{0};
    std::atomic<int> m_page{0};
    bool m_standard60 = true;
    std::uint8_t m_edge = 0x06;
    std::atomic<std::uint16_t> m_noVideo{0};
};
