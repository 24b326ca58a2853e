// libFuzzer target over the record reader (clang only: see record/CMakeLists.txt,
// and ./tarvo.sh fuzz). The first byte picks what the rest is: a whole file,
// which exercises the preamble, lengths, chunks and checksums; or unpacked
// entries sealed with good checksums into a version 2 or a version 1 file,
// which reaches the entry reader and the re-play.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/record.h"
#include "record/record_codec.h"
#include "record/replay.h"
#include "simulation/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace tarvo;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string bytes;
    if (data[0] & 1) {
        RecordHeader header;
        header.ticks = data[0] & 2 ? 20000 : 0;
        header.formatVersion = data[0] & 4 ? 1 : kRecordFormatVersion;
        bytes = sealRecord(encodeHeaderFields(header), rest, header.formatVersion);
    } else {
        bytes.assign(rest);
    }
    Record record;
    std::string error;
    if (!decodeRecord(bytes, "fuzz", record, error)) {
        if (error.rfind("fuzz: ", 0) != 0) __builtin_trap();
        return 0;
    }
    // What was read writes and reads back the same.
    Record again;
    if (!decodeRecord(encodeRecord(record), "fuzz", again, error) || !(again == record)) __builtin_trap();
    World world = makeInitialWorld();
    Readouts quiet;
    RecordPlayer player(record, world, quiet);
    for (int steps = 0; steps < 30000 && player.step() == RecordPlayer::Step::Ticked; ++steps) {}
    return 0;
}
