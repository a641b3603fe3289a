/*
 * Gathers facts about the system and the device: the WDM version, registry numbers, bus device
 * properties and PCI configuration space. Property texts are fetched once, in the constructor, and
 * belong to the object until it is destroyed. PCI transfers are PnP requests sent down a device
 * stack and waited for, so they need a caller that may block. The two PCI routes differ in who
 * owns the request: Access allocates and frees its own, while Config uses one that the I/O manager
 * releases.
 */
#include "drivers/framework/KConfig.h"

#include <cstring>

#include "outside/kernel/Zw.h"

using namespace kmodel;

// The newest version is asked for first because a system also offers the older ones: on 1.20 the
// tests for 1.10 and 1.05 would pass too, and only the order makes the result 0. The results are
// labels and do not rise with the version, so compare them for equality only.
int OsKind()
{
    if (IoIsWdmVersionAvailable(1, 0x30))
        return 4;
    if (IoIsWdmVersionAvailable(1, 0x20))
        return 0;
    if (IoIsWdmVersionAvailable(1, 0x10))
        return 1;
    if (IoIsWdmVersionAvailable(1, 0x05))
        return 2;
    return 3;
}

bool ReadDword(const std::string& keyPath, const std::string& valueName, std::uint32_t& value)
{
    HANDLE key;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, keyPath, OBJ_CASE_INSENSITIVE)))
        return false;
    // The header takes 12 bytes, which leaves 8 for data where a DWORD needs 4. A value too long
    // for the buffer makes the query fail.
    constexpr std::uint32_t kBufferBytes = 20;
    auto* buffer = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(PoolType::NonPagedPool, kBufferBytes,
                                                                    PoolTag("DmSI")));
    bool read = false;
    if (buffer) {
        std::uint32_t resultLength = 0;
        NTSTATUS status = ZwQueryValueKey(key, valueName, KeyValueInformationClass::KeyValuePartialInformation,
                                          buffer, kBufferBytes, &resultLength);
        std::uint32_t header[3];
        std::memcpy(header, buffer, sizeof header);
        // The status comes first because the header words mean something only after a successful
        // query. Word 1 is the value type and word 2 the data length in bytes.
        if (NT_SUCCESS(status) && header[1] == REG_DWORD && header[2] == 4) {
            std::memcpy(&value, buffer + kPartialInformationHeader, 4);
            read = true;
        }
        ExFreePool(buffer);
    }
    ZwClose(key);
    return read;
}

KDeviceProperties::KDeviceProperties(KDriverContext& context, DeviceObject* physicalDeviceObject)
    : m_context(context), m_pdo(physicalDeviceObject)
{
    // A property that cannot be read leaves a null pointer here, so users of Description and
    // Location must expect null.
    m_description = Read(DeviceProperty::DeviceDescription);
    m_location = Read(DeviceProperty::LocationInformation);
    std::uint32_t length = 0;
    IoGetDeviceProperty(m_pdo, DeviceProperty::LegacyBusType, sizeof m_legacyBusType, &m_legacyBusType, &length);
}

KDeviceProperties::~KDeviceProperties()
{
    ExFreePool(m_description);
    ExFreePool(m_location);
}

// Asks twice: a call with no buffer learns the length, the second fetches the data. The first is
// expected to fail with STATUS_BUFFER_TOO_SMALL, and any other answer, success included, gives
// null. The caller owns the returned block.
char* KDeviceProperties::Read(DeviceProperty property)
{
    std::uint32_t length = 0;
    if (IoGetDeviceProperty(m_pdo, property, 0, nullptr, &length) != STATUS_BUFFER_TOO_SMALL)
        return nullptr;
    // For a reported length of 24 the capture driver allocates 25 bytes and the display driver 24.
    // The block is zeroed before the second call.
    std::uint32_t size = length + m_context.flavour.propertyExtraByte;
    auto* buffer = static_cast<char*>(ExAllocatePoolWithTag(PoolType::NonPagedPool, size, m_context.flavour.poolTag));
    if (!buffer)
        return nullptr;
    std::memset(buffer, 0, size);
    if (!NT_SUCCESS(IoGetDeviceProperty(m_pdo, property, size, buffer, &length))) {
        ExFreePool(buffer);
        return nullptr;
    }
    return buffer;
}

namespace {
NTSTATUS PciCompletion(DeviceObject*, Irp*, void* context)
{
    KeSetEvent(static_cast<KEVENT*>(context));
    // Stops the I/O manager from finishing the request, so that Access still owns it and can free
    // it itself.
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

bool _KPci::Access(bool read, void* buffer, std::uint32_t offset, std::uint32_t length)
{
    KASSERT(KeGetCurrentIrql() < DISPATCH_LEVEL, "_KPci");
    if (read)
        std::memset(buffer, 0, length);
    Irp* irp = IoAllocateIrp(m_target->stackSize);
    if (!irp)
        return false;
    // A PnP request starts out as not supported, so one that no driver in the stack handles does
    // not look like a success.
    irp->ioStatus.status = STATUS_NOT_SUPPORTED;
    // The event lives in this stack frame and the completion routine signals it, so the function
    // must not return while the request is still under way.
    KEVENT event;
    KeInitializeEvent(&event, EventType::Notification, false);
    StackLocation* nextStack = IoGetNextIrpStackLocation(irp);
    KASSERT(nextStack != NULL, "_KPci");
    if (!nextStack) {
        IoFreeIrp(irp);
        return false;
    }
    IoSetCompletionRoutine(irp, PciCompletion, &event, true, true, true);
    nextStack->majorFunction = IRP_MJ_PNP;
    nextStack->minorFunction = read ? IRP_MN_READ_CONFIG : IRP_MN_WRITE_CONFIG;
    nextStack->readWriteConfig = {PCI_WHICHSPACE_CONFIG, buffer, offset, length};
    NTSTATUS status = IofCallDriver(m_target, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event);
        status = STATUS_SUCCESS;
    }
    IoFreeIrp(irp);
    return NT_SUCCESS(status);
}

bool _KPci::ReadDword(std::uint32_t offset, std::uint32_t& value)
{
    return Access(true, &value, offset, 4);
}

bool _KPci::WriteDword(std::uint32_t offset, std::uint32_t value)
{
    return Access(false, &value, offset, 4);
}

NTSTATUS _KPci::Config(bool write, void* buffer, std::uint32_t offset, std::uint32_t length)
{
    // Starting at the top lets drivers attached above the target see the request. The call takes a
    // reference that keeps that device alive, and both the early exit and the normal one give it
    // back.
    DeviceObject* top = IoGetAttachedDeviceReference(m_target);
    KEVENT event;
    KeInitializeEvent(&event, EventType::Notification, false);
    IoStatusBlock ioStatus;
    Irp* irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, &event, &ioStatus);
    if (!irp) {
        ObDereferenceObject(top);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    StackLocation* next = IoGetNextIrpStackLocation(irp);
    next->minorFunction = write ? IRP_MN_WRITE_CONFIG : IRP_MN_READ_CONFIG;
    next->readWriteConfig = {PCI_WHICHSPACE_CONFIG, buffer, offset, length};
    irp->ioStatus.status = STATUS_NOT_SUPPORTED;
    NTSTATUS status = IofCallDriver(top, irp);
    // The request is freed on completion; its status block holds the answer.
    if (status == STATUS_PENDING)
        KeWaitForSingleObject(&event);
    status = ioStatus.status;
    ObDereferenceObject(top);
    return status;
}
