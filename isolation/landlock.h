// The module host's file access, through Landlock: reading the module file
// itself and the folders the dynamic loader takes libraries from, nothing
// else; writing, creating or removing no file anywhere; where the kernel
// knows how, no network and no signals or abstract sockets outside the host.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::host {

// Landlock ABI versions at which the kernel learnt what the host uses.
constexpr long kLandlockAbiRefer = 2;     // moving files between folders (REFER)
constexpr long kLandlockAbiTruncate = 3;  // truncating files
constexpr long kLandlockAbiNetwork = 4;   // TCP bind and connect
constexpr long kLandlockAbiIoctlDev = 5;  // ioctl on devices
constexpr long kLandlockAbiScopes = 6;    // abstract sockets and signals beyond the domain

// Restricts the calling thread (and what it starts) from here on. Needs
// no-new-privileges. Returns the SandboxPart bit kFileAccess when the kernel
// refuses, with a few words added to `details`; 0 otherwise.
// modulePath is the one file outside the library folders it may read; null
// for none (a module handed over on a descriptor).
uint32_t restrictFileAccess(const char* modulePath, std::string& details);

// Makes the rules for no module file ahead (a template host, for the hosts
// it forks); restrictFileAccess(nullptr, ...) then uses them. Quietly
// nothing when the kernel refuses: each host then meets the refusal itself.
void prepareFileRulesAhead();
// Closes the rules made ahead (after the last thread is restricted).
void forgetFileRulesAhead();
int fileRulesAheadFd();

}  // namespace tarvo::host
