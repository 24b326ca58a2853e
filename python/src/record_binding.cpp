// The extension's records: a .tarvo file played again, or read as plain values.
#include "binding_common.h"
#include "record/record.h"
#include "runner/match_records.h"
#include "runner/match_report.h"

namespace tarvo::python {

namespace {

py::dict moduleDict(const RecordedModule& t) {
    py::dict d;
    d["name"] = t.name;
    d["file"] = t.file;
    d["sha256"] = hexDigest(t.sha256);
    return d;
}

py::dict headerDict(const RecordHeader& h) {
    py::dict header;
    header["format_version"] = h.formatVersion;
    header["tarvo_version"] = h.tarvoVersion;
    header["program"] = h.program;
    header["team1"] = moduleDict(h.team1);
    header["team2"] = moduleDict(h.team2);
    header["ticks"] = h.ticks;
    header["kickoff"] = h.kickOff;
    header["clock"] = clockModeName(h.clock);
    header["seed"] = h.seed;
    header["match"] = h.match;
    // The side each team's module was written for (its slot's unless it played turned).
    header["team1_own"] = h.team1Own;
    header["team2_own"] = h.team2Own;
    // The moment the match started from, if any, as its file has it.
    if (h.scenario) header["scenario"] = py::module_::import("json").attr("loads")(scenarioJson(*h.scenario));
    return header;
}

py::dict entryDict(const RecordEntry& e) {
    static const char* const kinds[] = {"",     "press", "place",   "decide",  "goal",  "foul",
                                        "hash", "end",   "forfeit", "drawing", "module"};
    py::dict d;
    const auto k = static_cast<std::size_t>(e.kind);
    d["kind"] = k < std::size(kinds) ? kinds[k] : "?";
    d["tick"] = e.tick;
    switch (e.kind) {
        case EntryKind::Press:
            d["control"] = static_cast<int>(e.control);
            break;
        case EntryKind::Place: {
            d["team"] = e.team;
            d["place_kind"] = e.placeKind;
            py::list p;
            for (const Placement& q : e.placements) p.append(py::make_tuple(q.x, q.y, q.heading));
            d["placements"] = p;
            break;
        }
        case EntryKind::Decide: {
            d["team"] = e.team;
            py::list a;
            for (const Decision& q : e.answers) a.append(py::make_tuple(q.action, q.speed, q.turn));
            d["answers"] = a;
            break;
        }
        case EntryKind::Goal:
            d["goal"] = e.goal == Goal::Left ? "left" : "right";
            break;
        case EntryKind::Foul:
            d["team"] = e.team;
            break;
        case EntryKind::Hash:
            d["hash"] = e.hash;
            break;
        case EntryKind::End:
            d["hash"] = e.hash;
            d["overruns"] = py::make_tuple(e.overruns[0], e.overruns[1]);
            break;
        case EntryKind::Forfeit:
            d["team"] = e.team;
            d["reason"] = e.reason;
            break;
        case EntryKind::Module:  // a rebuilt module the desktop reloaded
            d["team"] = e.team;
            d["name"] = moduleOf(e).name;
            d["file"] = moduleOf(e).file;
            d["sha256"] = hexDigest(moduleOf(e).sha256);
            break;
        case EntryKind::Drawing:  // the frame's bytes, as docs/record-format.md gives them
            d["team"] = e.team;
            d["drawing"] = py::bytes(e.drawing);
            break;
    }
    return d;
}

}  // namespace

void registerRecords(py::module_& m) {
    // tarvo-match --replay FILE --json: the match a record holds, played
    // again through the core with no module.
    m.def(
        "replay_json",
        [](const std::string& path) {
            Record record;
            std::string error;
            if (!readRecord(path, record, error)) throw py::value_error(error);
            ReplayOutcome outcome;
            {
                py::gil_scoped_release release;
                outcome = replayMatch(record);
            }
            if (outcome.diverged)
                throw py::value_error(path + ": the match diverges from its record at tick " +
                                      std::to_string(outcome.divergedAt) + " (" + outcome.divergence + ")");
            std::string json = matchJson(record.header.match, outcome.result);
            if (!outcome.complete)
                json.insert(json.size() - 1,
                            ",\"complete\":false,\"ends_at\":" + std::to_string(outcome.endsAt));
            if (!outcome.drawingsProven) json.insert(json.size() - 1, ",\"drawings_proven\":false");
            return json;
        },
        py::arg("path"));

    // A record's header and entries as plain Python values. Each entry
    // becomes a dict of some 0.5 KB: a record read here holds at most a
    // quarter of what the program reads whole, so that no file costs more
    // than some 200 MB.
    m.def(
        "read_record",
        [](const std::string& path) {
            Record record;
            std::string error;
            if (!readRecord(path, record, error, kMaxRecordEntries / 4)) throw py::value_error(error);
            py::list entries;
            for (const RecordEntry& e : record.entries) entries.append(entryDict(e));
            py::dict out;
            out["header"] = headerDict(record.header);
            out["entries"] = entries;
            out["complete"] = record.complete;
            return out;
        },
        py::arg("path"));
}

}  // namespace tarvo::python
