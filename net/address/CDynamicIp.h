#pragma once
#include <string>

#include "net/address/DirectorySettings.h"
#include "net/address/IAdapterSource.h"
#include "net/address/_AI.h"

// Results of CDynamicIp::PutLocalIp.
inline constexpr long DYNAMIC_IP_REGISTERED = 1;
inline constexpr long DYNAMIC_IP_REGISTERED_UNCOUNTED = 2; // registered; the table gave no count to raise
inline constexpr long DYNAMIC_IP_DATABASE_FAILED = 0;
inline constexpr long DYNAMIC_IP_NO_RECORDER = -1;         // no recorder under the user id
inline constexpr long DYNAMIC_IP_WRONG_KEY = -2;           // the stored key is no hardware address of this machine
inline constexpr long DYNAMIC_IP_NO_ADAPTERS = -4;         // this machine's adapters cannot be read

// Results of CDynamicIp::GetDynamicIp.
inline constexpr int DYNAMIC_IP_FOUND = 1;
inline constexpr int DYNAMIC_IP_NOT_FOUND = 2;

// Results of CDynamicIp::GetShareDeviceIp.
inline constexpr long SHARE_IP_OK = 1;
inline constexpr long SHARE_IP_UNRESOLVED = -1;
inline constexpr long SHARE_IP_NO_SOCKET = -2;
inline constexpr long SHARE_IP_NO_CONNECTION = -3;
inline constexpr long SHARE_IP_NOTHING_RECEIVED = -4;

// The address registration: lets remote viewers find a recorder whose public
// address changes. It lists this machine's network adapters, asks the echo
// service on the directory host for the address the internet sees, and
// writes the recorder's address into the directory database under the
// hardware address that the database keeps for the recorder's user id.
//
// A short-lived object: every call connects, works and closes. Every value
// from the caller or the database travels as a bound parameter of a prepared
// statement, never inside a statement's text. Each database call gives up
// after the configured time-outs. Errors never escape as exceptions.
class CDynamicIp {
public:
    // The settings from the settings file and the system's adapters.
    CDynamicIp();
    // Given settings; `adapters` (kept, not owned) replaces the system's.
    explicit CDynamicIp(DirectorySettings settings, IAdapterSource* adapters = nullptr);
    virtual ~CDynamicIp();

    // Registers `address` for the recorder of `userId`: one of the
    // DYNAMIC_IP_* results above. The key the database holds for the user
    // id must be the hardware address of one of this machine's adapters.
    long PutLocalIp(const std::string& userId, const std::string& address);
    // Looks a recorder up: DYNAMIC_IP_FOUND with its address (and its key
    // written over `userIdKey`), DYNAMIC_IP_NOT_FOUND, or 0 on a database failure.
    int GetDynamicIp(std::string& address, std::string& userIdKey);
    // Fills the adapter table (the first eight adapters); false, and the
    // table left as it was, when there is no adapter list.
    bool GetApaterInformation(_AI* table);
    // The address the echo service sees: SHARE_IP_OK, or a negative SHARE_IP_* result.
    long GetShareDeviceIp(std::string& address);

protected:
    // The first adapter's hardware address as 12 lowercase hexadecimal digits
    // and a NUL (13 bytes); nothing is written when there is no adapter.
    void GetMacAddress(char* out);

private:
    DirectorySettings m_settings;
    IAdapterSource* m_adapters;
};
