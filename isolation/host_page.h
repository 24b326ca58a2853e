// The page that the simulator and a module host share: one request and one
// answer at a time, with two futex words to wake the side that waits.
//
// The host writes only its answer, its start-up report and the call it is in;
// the module it plays can write anything on this page, so the simulator reads
// nothing from it but those fields, copies them out and bounds every length.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "loader/debug_frame.h"
#include "tarvo_strategy.h"

namespace tarvo::host {

// Sequence numbers: the host's start-up report is answer 1; the simulator's
// requests are 2, 3, ...
constexpr uint32_t kReadySequence = 1;

enum Op : int32_t {
    kOpPlace = 1,   // POSICIONA for robots 1..3
    kOpDecide = 2,  // ACAOROBO for robots 1..3
    kOpQuit = 3,    // leave at once
};

enum State : int32_t {
    kStarting = 0,
    kReady = 1,       // module bound, sandbox as complete as the kernel allows
    kLoadFailed = 2,  // message says why; the host then exits
};

// What the host is doing, for the reason of a failure.
enum Phase : int32_t {
    kPhaseStarting = 0,
    kPhaseLoading = 1,    // in the loader (and the module's constructors)
    kPhaseWaiting = 2,    // between calls
    kPhasePosiciona = 3,  // in POSICIONA; robot says which
    kPhaseAcaorobo = 4,   // in ACAOROBO
};

// Parts of the sandbox the kernel refused (bits of sandboxGaps).
enum SandboxPart : uint32_t {
    kNoNewPrivileges = 1u << 0,
    kSeccompFilter = 1u << 1,
    kResourceLimits = 1u << 2,
    kDeathSignal = 1u << 3,
    kClosingDescriptors = 1u << 4,
    kFileAccess = 1u << 5,  // Landlock: reading the module and the library folders only
};

constexpr std::size_t kMessageBytes = 512;
// Room for one call's drawings: every frame the debug channel keeps fits.
constexpr std::size_t kDebugAreaBytes = kDebugFrameBudgetBytes;

// What the module drew during a call, counted, for a simulator that only
// counts drawings: far less to carry than the frame.
struct DebugTally {
    uint32_t texts;    // robots' texts, 0..3
    uint32_t shapes;   // 0..kDebugShapesPerCycle
    uint32_t marks;    // 0..kDebugMarksPerCycle
    uint32_t dropped;  // drawings left out
    uint32_t cut;      // texts cut to their cap
};

struct Page {
    // Futex words. The simulator stores request, the host stores answer; each
    // side says when it is about to sleep so that the other only makes the
    // wake-up call when it is needed.
    std::atomic<uint32_t> request;
    std::atomic<uint32_t> answer;
    std::atomic<uint32_t> hostSleeping;
    std::atomic<uint32_t> simulatorSleeping;

    // The request.
    int32_t op;
    int16_t kind;             // PlacementKind for kOpPlace
    int16_t triple[3];        // the module's action, speed, turn before the call
    int32_t clockKnown;       // 1: the match clock below is the time of day
    int32_t clockHundredths;  // hundredths of a second after midnight
    int32_t sidesKnown;       // 1: the two sides below are served
    int32_t playingSide;      // the side the module plays, 1 or 2
    int32_t ownSide;          // the side it was written for
    BodyView view[TARVO_WORLD_VIEW_ENTRIES];

    // The answer.
    int16_t placements[3][3];  // x, y, heading of robots 1..3
    int16_t answers[3][3];     // the triple after robots 1..3

    // The host's own report.
    std::atomic<int32_t> state;
    std::atomic<int32_t> phase;
    std::atomic<int32_t> robot;         // robot of the call in progress
    std::atomic<uint32_t> sandboxGaps;  // SandboxPart bits the kernel refused
    std::atomic<int32_t> refusedCall;   // system call number the filter refused, or -1
    char message[kMessageBytes];        // kLoadFailed: why; otherwise sandbox details

    // What the module drew during the call (the debug channel), written
    // with the answer: debugBytes bytes, 0 when it drew nothing. Asked
    // whole, a frame as loader/debug_codec.h writes it; asked counted, a
    // DebugTally.
    int32_t debugWhole;  // the request's: 1, whole; 0, counted
    uint32_t debugBytes;
    char debug[kDebugAreaBytes];

    // Whether the host may spin for the next request before it sleeps, as
    // the simulator judges the machine now; stored only when that changes,
    // so that the line stays in both processors' caches.
    std::atomic<int32_t> hostMaySpin;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words must be plain words");
static_assert(sizeof(Page) <= 4096, "the page is one page");
static_assert(sizeof(DebugTally) <= kDebugAreaBytes, "a tally fits where a frame goes");

constexpr std::size_t kPageBytes = 4096;

// The page is on descriptor 3; a module handed over as a sealed copy is on
// descriptor 4, and its number is the host's fifth argument.
constexpr int kHostModuleFd = 4;

// A template host (tarvo-module-host MODULE PARENT_PID --template) holds a
// module's sealed copy on kHostModuleFd and takes requests on descriptor 3,
// a datagram socket: each a HostRequest with three descriptors, in this
// order: the template's end of a connection of the requester's, the host's page
// and the write end of its output pipe. It forks a fresh host for each, and
// answers on the connection: a HostReply, with the host's pidfd when pid > 0;
// later a HostEnd once the host has ended. The host lives only as long as the
// connection: the template kills and reaps it once the requester closes it.
constexpr int kTemplateRequestFd = 3;
constexpr uint32_t kHostRequestMagic = 0x54484f53;  // the request's first word
constexpr std::size_t kHostRequestFds = 3;

struct HostRequest {
    uint32_t magic;
    uint32_t unused;
    uint64_t cpuSeconds;
    uint64_t addressSpaceMb;
};

struct HostReply {
    int32_t pid;    // the host's id, or 0
    int32_t error;  // errno when pid is 0
};

struct HostEnd {
    int32_t status;  // as waitpid gives it
};

// The host's exit status when it ends by itself.
constexpr int kExitLoadFailed = 3;
constexpr int kExitRefusedCall = 125;  // the filter refused a system call
constexpr int kExitBadStart = 126;     // started wrongly (no page, wrong parent)

}  // namespace tarvo::host
