// The preamble and the header: its encoder beside its decoder.
#include <cstring>

#include "record/record_bytes.h"
#include "record/record_codec.h"
#include "record/record_reading.h"

namespace tarvo {

namespace {

// Reads the fields in the order encodeHeaderFields() writes them and judges them only afterwards,
// so a header cut short is reported as that and not by whatever value a missing field was left
// with. Success is error.empty(): the caller has to pass in an empty error.
bool decodeHeader(std::string_view bytes, uint32_t version, RecordHeader& h, std::string& error) {
    ByteReader in(bytes);
    h.formatVersion = version;
    h.tarvoVersion = in.str(version, kMaxRecordStringBytes);
    h.program = in.str(version, kMaxRecordStringBytes);
    for (RecordedModule* m : {&h.team1, &h.team2}) {
        m->name = in.str(version, kMaxRecordStringBytes);
        m->file = in.str(version, kMaxRecordStringBytes);
        in.raw(m->sha256.data(), m->sha256.size());
    }
    h.ticks = in.fixed<int64_t>();
    const uint8_t kick = in.u8();
    const uint8_t clock = in.u8();
    h.seed = in.fixed<uint64_t>();
    h.match = in.fixed<int64_t>();
    // The modules' own sides, only where one differs from its slot: a header
    // without them (every earlier one) has the slots'.
    uint8_t own1 = 1, own2 = 2;
    // The two optional parts are told by the bytes left, with no flag of their own: a version 2
    // header that ends after the match number keeps 1 and 2 here.
    if (version >= 2 && in.ok() && in.left() > 0) {
        own1 = in.u8();
        own2 = in.u8();
    }
    // A match played from a scenario: its start, after the sides (then always written).
    h.scenario.reset();
    // Kept apart from error so that the checks below decide which fault is named: a bad length or
    // match number is reported ahead of a bad scenario.
    std::string scenarioError;
    if (version >= 3 && in.ok() && in.left() > 0) {
        const std::string start = in.str(version, kMaxRecordStringBytes);
        Scenario scenario;
        if (in.ok() && !decodeScenarioStart(start, scenario, scenarioError))
            scenarioError = "malformed header: " + scenarioError;
        else
            h.scenario = scenario;
    }
    // Bytes past the fields known here are left for later writers of this version.
    if (!in.ok())
        error = "malformed header: it ends at byte " + std::to_string(kPreambleBytes + bytes.size()) +
                ", before its last field";
    else if (h.ticks < 0)
        error = "malformed header: a match of " + std::to_string(h.ticks) + " ticks";
    else if (kick > 1 || clock > 1)
        error = "malformed header: unknown kick-off or clock setting";
    else if (h.match < 1)
        error = "malformed header: match number " + std::to_string(h.match);
    else if (!scenarioError.empty())
        error = scenarioError;
    else if (own1 < 1 || own1 > 2 || own2 < 1 || own2 > 2)
        error = "malformed header: the modules' own sides are " + std::to_string(own1) + " and " +
                std::to_string(own2) + ", not 1 or 2";
    // These are filled in for a refused header too, so h counts only when true is returned. The
    // clock's cast then holds 0 or 1.
    h.team1Own = own1;
    h.team2Own = own2;
    h.kickOff = kick == 1;
    h.clock = static_cast<ClockMode>(clock);
    return error.empty();
}

}  // namespace

std::string at(std::size_t offset) { return " at byte " + std::to_string(offset); }

const char* tarvoVersion() { return TARVO_VERSION_STRING; }

// The version is not among these bytes; it goes into the preamble. It still shapes them, as it is
// passed with each string and decides which optional parts are written.
std::string encodeHeaderFields(const RecordHeader& h) {
    std::string bytes;
    ByteWriter out(bytes);
    const uint32_t version = h.formatVersion;
    out.str(version, h.tarvoVersion, kMaxRecordStringBytes);
    out.str(version, h.program, kMaxRecordStringBytes);
    for (const RecordedModule* m : {&h.team1, &h.team2}) {
        out.str(version, m->name, kMaxRecordStringBytes);
        out.str(version, m->file, kMaxRecordStringBytes);
        out.raw(m->sha256.data(), m->sha256.size());
    }
    out.fixed(h.ticks);
    out.u8(h.kickOff ? 1 : 0);
    out.u8(static_cast<uint8_t>(h.clock));
    out.fixed(h.seed);
    out.fixed(h.match);
    // Said only for a match with a module on its other side, so that every
    // other record is byte for byte what it was.
    // The scenario, said only for a match that started from one, comes
    // after them, so they are said then too.
    const bool scenario = version >= 3 && h.scenario.has_value();
    // With own sides 1 and 2 and a scenario, the sides are still written: the decoder takes the
    // first two bytes after the match number as sides, and would otherwise eat the start of the
    // scenario.
    if (version >= 2 && (h.team1Own != 1 || h.team2Own != 2 || scenario)) {
        out.u8(static_cast<uint8_t>(h.team1Own));
        out.u8(static_cast<uint8_t>(h.team2Own));
    }
    if (scenario) out.str(version, encodeScenarioStart(*h.scenario), kMaxRecordStringBytes);
    return bytes;
}

// Checks run from the outside in: magic, lengths, checksum, version, then the fields. r.header is
// untouched until all but the last have passed.
bool decodeStart(std::string_view bytes, Record& r, std::size_t& start, std::string& error) {
    const std::string size = std::to_string(bytes.size());
    const auto fail = [&](const std::string& what) {
        error = what;
        return false;
    };
    // The size is tested first, so that memcmp never reads past the end of a short file.
    if (bytes.size() < sizeof kRecordMagic ||
        std::memcmp(bytes.data(), kRecordMagic, sizeof kRecordMagic) != 0)
        return fail(bytes.empty() ? "not a TARVO match record (the file is empty)"
                                  : "not a TARVO match record (it does not start with \"TARVOREC\")");
    ByteReader in(bytes);
    in.take(sizeof kRecordMagic);
    const uint32_t version = in.fixed<uint32_t>();
    const uint32_t headerBytes = in.fixed<uint32_t>();
    if (!in.ok()) return fail("truncated: the file ends at byte " + size + ", inside the preamble");
    // Tested before the file's size, so an absurd length is called damage and not truncation.
    if (headerBytes > kMaxHeaderBytes)
        return fail("damaged: a header of " + std::to_string(headerBytes) + " bytes announced at byte 12");
    const std::size_t headerEnd = kPreambleBytes + headerBytes;
    // The 4 bytes are the checksum: a header of 100 bytes ends at 116, and the file must have at
    // least 120.
    if (bytes.size() < headerEnd + 4)
        return fail("truncated: the file ends at byte " + size + ", inside the header (bytes 0.." +
                    std::to_string(headerEnd + 4) + ")");
    ByteReader crc(bytes.substr(headerEnd, 4));
    // The sum covers the preamble as well, and is compared before the version is judged: a flipped
    // bit in the version reads as damage, not as a newer format.
    if (crc.fixed<uint32_t>() != crc32Of(bytes.substr(0, headerEnd)))
        return fail("damaged: the header's checksum does not match (bytes 0.." + std::to_string(headerEnd) +
                    ")");
    if (version == 0) return fail("format version 0 does not exist");
    if (version > kRecordFormatVersion)
        return fail("format version " + std::to_string(version) + " is newer than this TARVO reads (up to " +
                    std::to_string(kRecordFormatVersion) + ")");
    start = headerEnd + 4;
    // Only the header's own bytes are handed on, so its fields cannot run into the checksum, and
    // what is left over tells whether optional parts follow.
    return decodeHeader(bytes.substr(kPreambleBytes, headerBytes), version, r.header, error);
}

// headerFields must have been encoded for this same version, since the decoder reads them by the
// number written here. The checksum goes last, as it is taken over everything already in file.
std::string fileStart(std::string_view headerFields, uint32_t version) {
    std::string file;
    ByteWriter out(file);
    out.raw(kRecordMagic, sizeof kRecordMagic);
    out.fixed(version);
    out.fixed(static_cast<uint32_t>(headerFields.size()));
    out.raw(headerFields);
    out.fixed(crc32Of(file));
    return file;
}

// For a writer of the newest format only: the header's formatVersion has to be set to it before
// its fields are encoded, as RecordFileSink::create() does.
std::string recordFileStart(std::string_view headerFields) {
    return fileStart(headerFields, kRecordFormatVersion);
}

}  // namespace tarvo
