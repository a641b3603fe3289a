#pragma once
#include <cstdint>
#include <string>

// Result codes of the backup engine and its burn layer. They keep the names
// (and values) of the disc-mastering and structured-storage results the
// backup program has always reported by, so every failure keeps its message;
// the burn layer maps libburn's, libisofs' and the system's failures onto
// them (BurnResultOfErrno and the burn layer's own mappings).
namespace backup {

using HRESULT = std::int32_t;

constexpr HRESULT MakeResult(std::uint32_t value) { return static_cast<HRESULT>(value); }
constexpr bool Succeeded(HRESULT result) { return result >= 0; }
constexpr bool Failed(HRESULT result) { return result < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeResult(0x80004002);
inline constexpr HRESULT E_FAIL = MakeResult(0x80004005);
inline constexpr HRESULT E_PENDING = MakeResult(0x8000000A);

inline constexpr HRESULT STG_E_INVALIDFUNCTION = MakeResult(0x80030001);
inline constexpr HRESULT STG_E_TOOMANYOPENFILES = MakeResult(0x80030004);
inline constexpr HRESULT STG_E_ACCESSDENIED = MakeResult(0x80030005);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = MakeResult(0x80030008);
inline constexpr HRESULT STG_E_INVALIDPOINTER = MakeResult(0x80030009);
inline constexpr HRESULT STG_E_WRITEFAULT = MakeResult(0x8003001D);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeResult(0x80030050);
inline constexpr HRESULT STG_E_INVALIDPARAMETER = MakeResult(0x80030057);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeResult(0x80030070);
inline constexpr HRESULT STG_E_INVALIDNAME = MakeResult(0x800300FC);
inline constexpr HRESULT STG_E_INVALIDFLAG = MakeResult(0x800300FF);
inline constexpr HRESULT STG_E_REVERTED = MakeResult(0x80030102);

inline constexpr HRESULT IMAPI_E_NOTOPENED = MakeResult(0x8004020B);
inline constexpr HRESULT IMAPI_E_NOTINITIALIZED = MakeResult(0x8004020C);
inline constexpr HRESULT IMAPI_E_USERABORT = MakeResult(0x8004020D);
inline constexpr HRESULT IMAPI_E_GENERIC = MakeResult(0x8004020E);
inline constexpr HRESULT IMAPI_E_MEDIUM_NOTPRESENT = MakeResult(0x8004020F);
inline constexpr HRESULT IMAPI_E_MEDIUM_INVALIDTYPE = MakeResult(0x80040210);
inline constexpr HRESULT IMAPI_E_DEVICE_NOPROPERTIES = MakeResult(0x80040211);
inline constexpr HRESULT IMAPI_E_DEVICE_NOTACCESSIBLE = MakeResult(0x80040212);
inline constexpr HRESULT IMAPI_E_DEVICE_NOTPRESENT = MakeResult(0x80040213);
inline constexpr HRESULT IMAPI_E_DEVICE_INVALIDTYPE = MakeResult(0x80040214);
inline constexpr HRESULT IMAPI_E_INITIALIZE_WRITE = MakeResult(0x80040215);
inline constexpr HRESULT IMAPI_E_INITIALIZE_ENDWRITE = MakeResult(0x80040216);
inline constexpr HRESULT IMAPI_E_FILESYSTEM = MakeResult(0x80040217);
inline constexpr HRESULT IMAPI_E_FILEACCESS = MakeResult(0x80040218);
inline constexpr HRESULT IMAPI_E_DISCINFO = MakeResult(0x80040219);
inline constexpr HRESULT IMAPI_E_TRACKNOTOPEN = MakeResult(0x8004021A);
inline constexpr HRESULT IMAPI_E_TRACKOPEN = MakeResult(0x8004021B);
inline constexpr HRESULT IMAPI_E_DISCFULL = MakeResult(0x8004021C);
inline constexpr HRESULT IMAPI_E_BADJOLIETNAME = MakeResult(0x8004021D);
inline constexpr HRESULT IMAPI_E_INVALIDIMAGE = MakeResult(0x8004021E);
inline constexpr HRESULT IMAPI_E_NOACTIVEFORMAT = MakeResult(0x8004021F);
inline constexpr HRESULT IMAPI_E_NOACTIVERECORDER = MakeResult(0x80040220);
inline constexpr HRESULT IMAPI_E_WRONGFORMAT = MakeResult(0x80040221);
inline constexpr HRESULT IMAPI_E_ALREADYOPEN = MakeResult(0x80040222);
inline constexpr HRESULT IMAPI_E_WRONGDISC = MakeResult(0x80040223);
inline constexpr HRESULT IMAPI_E_FILEEXISTS = MakeResult(0x80040224);
inline constexpr HRESULT IMAPI_E_STASHINUSE = MakeResult(0x80040225);
inline constexpr HRESULT IMAPI_E_DEVICE_STILL_IN_USE = MakeResult(0x80040226);
inline constexpr HRESULT IMAPI_E_LOSS_OF_STREAMING = MakeResult(0x80040227);
inline constexpr HRESULT IMAPI_E_COMPRESSEDSTASH = MakeResult(0x80040228);
inline constexpr HRESULT IMAPI_E_ENCRYPTEDSTASH = MakeResult(0x80040229);
inline constexpr HRESULT IMAPI_E_NOTENOUGHDISKFORSTASH = MakeResult(0x8004022A);
inline constexpr HRESULT IMAPI_E_REMOVABLESTASH = MakeResult(0x8004022B);

// A failed file-system call (errno) as a storage result.
HRESULT StorageResultOfErrno(int error);

// The operator's texts of each failure, by result; an empty text is the
// empty message box the program shows for a result it has no text for.
std::string RecordDiscMessage(HRESULT result);
std::string CreateStorageMessage(HRESULT result);
std::string CreateStreamMessage(HRESULT result);
// The label after "Add Data Failed :: " (empty: the prefix alone).
std::string AddDataLabel(HRESULT result);
// The text of a failed recorder choice; empty for results it says nothing on.
std::string SetRecorderMessage(HRESULT result);

} // namespace backup
