/*
 * Alternates a timed wait with one pass that carries the decoders' loss mask to the split
 * controller and then to the attached caller. The caller's word doubles as the memory of the
 * previous loss, which is how returning channels are found.
 */
#include "drivers/display/KPresenceWatch.h"

#include "drivers/display/KDecoderBank.h"
#include "drivers/display/KSplitController.h"

KPresenceWatch::KPresenceWatch() { kmodel::KeInitializeEvent(&m_wake, kmodel::EventType::Synchronization, true); }

void KPresenceWatch::RequestStop()
{
    m_stop = true;
    // Set after the flag, so the woken thread finds m_stop already true.
    kmodel::KeSetEvent(&m_wake);
}

void KPresenceWatch::SetObjects(KDecoderBank* decoders, KSplitController* split)
{
    m_decoders = decoders;
    m_split = split;
}

void KPresenceWatch::Routine(void* context)
{
    auto* watch = static_cast<KPresenceWatch*>(context);
    while (!watch->m_stop) {
        // A negative time is relative: 2,000,000 ticks make 200 ms. The event starts signalled, so
        // the first pass does not wait.
        kmodel::KeWaitForSingleObject(&watch->m_wake, -kPeriod);
        if (watch->m_stop)
            break;
        watch->Pass();
    }
    watch->m_thread.Terminate(kmodel::STATUS_SUCCESS);
}

bool KPresenceWatch::Pass()
{
    KDecoderBank* decoders = m_decoders;
    KSplitController* split = m_split;
    if (!m_enable || !decoders || !split)
        return false;
    const std::uint16_t loss = decoders->VideoLossMask();
    split->UpdateNoVideoCells(loss);
    const std::uint16_t previous = m_reinitialised;
    for (int channel = 0; channel < KDecoderBank::kChannels; ++channel)
        if (previous & (1u << channel))
            decoders->SetGainHold(channel, true);
    std::uint16_t* published = m_videoLoss;
    if (!published)
        return true;
    // Lost before and present now: 0x0005 published with a loss of 0x0004 gives 0x0001, channel 0.
    const auto returned = std::uint16_t(*published & ~loss);
    m_reinitialised = returned;
    for (int channel = 0; channel < KDecoderBank::kChannels; ++channel) {
        if (returned & (1u << channel)) {
            decoders->Reinitialise(channel);
            decoders->SetGainHold(channel, false);
        }
    }
    *published = loss;
    return true;
}
