#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "VeneerBackend.h"
#include "drivers/display/OverlayInterface.h"
#include "outside/hardware/DisplayBoardModel.h"
#include "outside/kernel/IoManager.h"
#include "outside/kernel/ModelMachine.h"

namespace platform {
class Event;
}

// The overlay board's library on the display driver: the display board is
// added to the process's model machine (shared with the capture board's
// library), the driver Prism loaded through the PnP manager, and every call
// is one command to the control device "\\.\$_Veneer" (see
// OverlayInterface.h for the records):
//
//   Open 0 (attach with our event), Close 1, GetVersion 2,
//   SetCaptureParameter 3, SetColor 4, SetColorControl 6, GetColorControl 7,
//   BtSetColor 8, SetSharpness 9, Start 10, Stop 11, SetSplitMode 13,
//   SetScreen 14, EnableBorder 16, SetBorderColor 17, SetBackColor 18,
//   SetEdge 19, EnableMotionDetection 20, EnableMotionFilter 21,
//   ShowMotionColor 22, SetSelectedColor 23, SetMotionColor 24,
//   SetMotionVelocity 26, SetMotionWindow 27, SetMotionSensitivity 28,
//   Reset 30, Lock 32 (the first frame buffer).
//
// While open a thread waits on the driver's event per field, clears the
// status block's frame flag, turns FrameIndex() from 0 to 1 or back (the
// recorder draws the composed pictures into two board surfaces in turn, by
// this index) and signals the caller's capture event.
//
// The board model's cameras are all in step, except those whose bits are set
// in the LocalMachine value "CamerasOff" of CVeneerStub::kSettingsKey: they
// give no video (for runs of the whole program, which tests cannot reach
// into).
class CPrismBackend : public IVeneerBackend {
public:
    CPrismBackend();
    ~CPrismBackend() override;
    CPrismBackend(const CPrismBackend&) = delete;
    CPrismBackend& operator=(const CPrismBackend&) = delete;

    static std::unique_ptr<IVeneerBackend> Make();

    int Open(platform::Event** captureEvent) override;
    int Close() override;
    int SetCaptureParameter(int videoFormat, int colorSpace, int resolution, int pitch) override;
    int Start() override;
    int Stop() override;
    int Lock(std::uint8_t** frame) override;
    const std::atomic<std::uint32_t>* FrameIndex() const override { return &m_frameIndex; }
    int UpdateMotionStatus(std::uint16_t* mask) override;
    int SetColor(int channel, int brightness, int contrast, int hue, int saturation) override;
    int BtSetColor(int brightness, int contrast, int hue, int chroma) override;
    int GetColorControl(int channel, int* mode, int* second, int* gain) override;
    int SetColorControl(int channel, int mode, int second, int gain, int autoGain) override;
    int SetEdge(int edge, int detail) override;
    int SetBackColor(int red, int green, int blue) override;
    int SetBorderColor(int red, int green, int blue) override;
    int EnableBorder(int on) override;
    int SetSharpness(int sharpness) override;
    int Reset() override;
    int SetSplitMode(int splitMode) override;
    int SetScreen(int page) override;
    int EnableMotionDetection(int channel, int on) override;
    int ShowMotionColor(int channel, int on) override;
    int EnableMotionFilter(int on) override;
    int SetSelectedColor(int first, int second) override;
    int SetMotionColor(int first, int second) override;
    int SetMotionVelocity(int a, int b, int c, int d) override;
    int SetMotionWindow(int channel, const std::uint16_t* window12) override;
    int SetMotionSensitivity(int channel, int a, int b, int level, int c) override;
    int GetVersion(char* buffer) override;

    hwmodel::DisplayBoardModel& Board() { return *m_board; }
    kmodel::Kernel& Kernel() { return m_machine->Kernel(); }

private:
    // Sends the command with its record (from offset 4); the request's
    // status, the record written back in place.
    kmodel::NTSTATUS Send(std::uint32_t command, std::vector<std::uint8_t>& buffer);
    // A command whose record starts with a status: 0 when the request and
    // the command succeeded, else 1.
    int Command(std::uint32_t command, std::vector<std::uint8_t> buffer);
    void Fields();
    void StopFields();

    std::shared_ptr<kmodel::ModelMachine> m_machine;
    std::unique_ptr<hwmodel::DisplayBoardModel> m_board;
    kmodel::DriverObject* m_driver = nullptr;
    kmodel::CallerProcess m_process;
    std::mutex m_mutex;
    kmodel::HANDLE m_handle = 0;
    std::shared_ptr<platform::Event> m_driverEvent;
    kmodel::HANDLE m_eventHandle = 0; // the driver's event in our process
    std::unique_ptr<platform::Event> m_captureEvent;
    OVERLAY_STATUS* m_block = nullptr; // shared with the driver's interrupt path
    std::thread m_fields;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint32_t> m_frameIndex{0};
};
