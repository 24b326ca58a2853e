// The debug channel in this process: what a collector keeps of a module's
// drawings and what it leaves out (caps, bad texts), and the example module
// drawing its intentions through the host's functions while the match it
// plays stays the same match.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "loader/debug_codec.h"
#include "loader/debug_team.h"
#include "loader/module_loader.h"
#include "simulation/contract_team.h"
#include "tests/support/fixed_teams.h"
#include "runner/debug_observer.h"
#include "runner/match_play.h"
#include "runner/match_report.h"
#include "runner/result_wire.h"

namespace tarvo {
namespace {

// Runs one frame through a fresh collector as team 2 at tick 300, with the restart flag off, and
// hands back what it kept. The result of end() is not looked at here, so a test gets the frame
// even when nothing was drawn.
DebugFrame drawn(const std::function<void(DebugCollector&)>& draw, bool mirrored = false) {
    DebugCollector c;
    c.begin(2, 300, false, mirrored);
    draw(c);
    c.end();
    return c.take();
}

// Each case makes more calls than the collector takes and checks both sides of the ledger: what
// stayed in the frame and how many calls were counted as dropped.
TEST(DebugChannel, CapsLeaveDrawingsOutAndCountThem) {
    struct Case {
        const char* what;
        std::function<void(DebugCollector&)> draw;
        std::size_t shapes, marks, layers;
        int64_t dropped;
    };
    const Case cases[] = {
        {"64 shapes a cycle",
         [](DebugCollector& c) {
             // 70 dots against a cap of 64 leave 64 shapes and 6 dropped. All share the layer "a",
             // so only one layer is recorded.
             for (int i = 0; i < 70; ++i) c.dot("a", 0, 1, 1);
         },
         64, 0, 1, 6},
        {"16 layers a cycle",
         [](DebugCollector& c) {
             // Every dot names a new layer. The 17th and 18th names find no room, and their dots
             // go with them, so 16 shapes stay and 2 are dropped.
             for (int i = 0; i < 18; ++i) c.dot(std::to_string(i).c_str(), 0, 1, 1);
         },
         16, 0, 16, 2},
        {"4 marks a cycle",
         [](DebugCollector& c) {
             for (int i = 0; i < 5; ++i) c.mark("m");
         },
         0, 4, 0, 1},
        {"no layer, an empty layer, no label text",
         [](DebugCollector& c) {
             c.line(nullptr, 0, 0, 0, 1, 1);
             c.circle("", 0, 0, 0, 5);
             c.label("a", 0, 0, 0, nullptr);
             c.mark("");
             // Texts belong to robots 1 to 3, so robot 4 has no slot and the call counts as
             // dropped, just like a null or empty string.
             c.text(4, "robot 4");
             c.text(1, nullptr);
         },
         0, 0, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DebugFrame f = drawn(c.draw);
        EXPECT_EQ(f.shapes.size(), c.shapes);
        EXPECT_EQ(f.marks.size(), c.marks);
        EXPECT_EQ(f.layers.size(), c.layers);
        EXPECT_EQ(f.dropped, c.dropped);
        // Holds even for the last case, which keeps no shape and no mark: a frame with nothing but
        // a dropped count still has something to tell.
        EXPECT_FALSE(f.empty());
    }
}

// Limits are counted in bytes, but a cut never splits a UTF-8 character. Shortening raises the cut
// count; replacing a bad byte or overwriting an earlier text raises neither cut nor dropped.
TEST(DebugChannel, TextsAreCutAtACharacterBoundaryAndCleaned) {
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";  // 300 bytes of "é"
    const DebugFrame f = drawn([&](DebugCollector& c) {
        c.text(1, accents.c_str());
        c.text(2, "first");
        c.text(2, "tab\there, bad \xFF byte");  // the later text of a robot counts
        c.label("layer", 0x123456, 5, 6, "a label longer than thirty-two bytes");
        c.mark(std::string(100, 'm').c_str());
    });
    EXPECT_EQ(f.texts[0].size(), 256u);  // 128 whole characters
    EXPECT_EQ(f.texts[0], accents.substr(0, 256));
    // The tab becomes a space and the stray byte a question mark, so the text stays on one line
    // and is valid UTF-8.
    EXPECT_EQ(f.texts[1], "tab here, bad ? byte");
    EXPECT_EQ(f.texts[2], "");
    ASSERT_EQ(f.shapes.size(), 1u);
    EXPECT_EQ(f.labels.at(f.shapes[0].label), "a label longer than thirty-two b");
    EXPECT_EQ(f.marks[0], std::string(64, 'm'));
    // The three cuts are robot 1's text (300 to 256 bytes), the label (to 32) and the mark (100 to
    // 64).
    EXPECT_EQ(f.cut, 3);
    EXPECT_EQ(f.dropped, 0);

    // Long texts and long labels together: the frame stops at its byte budget.
    const DebugFrame big = drawn([](DebugCollector& c) {
        const std::string long_(300, 'x');
        for (int r = 1; r <= 3; ++r) c.text(r, long_.c_str());
        for (int i = 0; i < 70; ++i) c.label("a", 0, 0, 0, long_.c_str());
    });
    // The byte budget bites before the cap of 64 shapes. After the fixed part, three texts and one
    // layer name, 2604 bytes are left, and each labelled shape costs 42, so exactly 62 fit and 8
    // of the 70 are dropped.
    EXPECT_EQ(big.shapes.size(), 62u);  // (3392 - 18 - 3 x 256 - 2) / (9 + 1 + 32)
    EXPECT_EQ(big.dropped, 8);
    EXPECT_LE(encodeDebugFrame(big).size(), kDebugFrameBudgetBytes);

    bool cut = false;
    // The euro sign takes three bytes and passes whole. The two bytes after it start a character
    // that never ends, and each becomes its own question mark.
    EXPECT_EQ(cleanDebugText("\xE2\x82\xAC\xE2\x82", 10, cut), "\xE2\x82\xAC??") << "a cut-off character";
    // A limit of 2 cannot hold the three-byte character, so nothing is kept and the flag checked
    // on the next line is set.
    EXPECT_EQ(cleanDebugText("\xE2\x82\xAC", 2, cut), "");
    EXPECT_TRUE(cut);
    // These bytes have the shape of a three-byte character but encode a surrogate, which UTF-8
    // forbids, so each byte is replaced.
    EXPECT_EQ(cleanDebugText("\xED\xA0\x80", 9, cut), "???") << "a surrogate";
}

// The same four calls are drawn twice, plain and mirrored. Layers are numbered in order of first
// use, so "a" is 0 and "b" is 1, and shapes refer to them by that index.
TEST(DebugChannel, ShapesKeepTheirValuesAndAMirroredSideIsTurnedBack) {
    const auto draw = [](DebugCollector& c) {
        c.dot("a", 0xAB123456, 100, 200);
        c.line("b", 0xFF0000, 10, 20, 30, 40);
        c.circle("a", 0x00FF00, 650, 450, 0);
        c.label("b", 0x0000FF, 1300, 0, "x");
    };
    const DebugFrame f = drawn(draw);
    ASSERT_EQ(f.shapes.size(), 4u);
    EXPECT_EQ(f.layers, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(f.shapes[0].rgb, 0x123456u) << "the top byte is ignored";
    EXPECT_EQ(f.shapes[1].kind, DebugShapeKind::Line);
    EXPECT_EQ(f.shapes[1].layer, 1);
    EXPECT_EQ(f.shapes[1].x2, 30);
    EXPECT_EQ(f.shapes[1].y2, 40);
    // A radius of 0 is raised to 1 instead of being dropped. The decoder refuses a circle of
    // radius 0, so the collector must never let one through.
    EXPECT_EQ(f.shapes[2].radius, 1);
    EXPECT_EQ(f.team, 2);
    EXPECT_EQ(f.tick, 300);
    const DebugFrame m = drawn(draw, true);
    // Mirroring is a half turn of the 1300 by 900 field: x becomes 1300 - x and y becomes 900 - y.
    // The dot at (100, 200) lands on (1200, 700), and both ends of a line are turned.
    EXPECT_EQ(m.shapes[0].x, 1200);
    EXPECT_EQ(m.shapes[1].x, 1290);
    EXPECT_EQ(m.shapes[1].x2, 1270);
    EXPECT_EQ(m.shapes[3].x, 0);
    EXPECT_EQ(m.shapes[0].y, 700);
    EXPECT_EQ(m.shapes[1].y2, 860);
}

TEST(DebugChannel, CallsOutsideAFrameAreIgnored) {
    DebugCollector c;
    c.dot("a", 0, 1, 1);
    c.begin(1, 0, true);
    // The dot came before begin(), so it left no trace in the new frame. With nothing drawn, end()
    // answers false, even for a frame begun as a restart.
    EXPECT_FALSE(c.end());
    setHostDebugCollector(nullptr);
    tarvo_host_debug_dot("a", 0, 1, 1);  // no collector: nothing happens
}

// A frame with something of every kind, each cap reached.
DebugFrame fullFrame() {
    // Goes past every cap at once. With 17 layer names in turn, each shape in "layer 16" is
    // dropped, so the 64th shape is kept only at i = 66, after the misses at 16, 33 and 50.
    return drawn([](DebugCollector& c) {
        std::string long_(300, 'x');
        for (int r = 1; r <= 3; ++r) c.text(r, long_.c_str());
        for (int i = 0; i < 100; ++i) {
            const std::string layer = "layer " + std::to_string(i % 17);
            switch (i % 4) {
                case 0:
                    c.dot(layer.c_str(), 0x010203u * static_cast<unsigned>(i), -5, 905);
                    break;
                case 1:
                    // The far end uses the extremes of a signed 16-bit number, so a narrower or
                    // unsigned coordinate on the wire would break the round trip.
                    c.line(layer.c_str(), 0xFFFFFF, 1, 2, -32768, 32767);
                    break;
                case 2:
                    c.circle(layer.c_str(), 0, 650, 450, 40);
                    break;
                default:
                    c.label(layer.c_str(), 0xABCDEF, 3, 4, long_.c_str());
                    break;
            }
        }
        for (int i = 0; i < 6; ++i) c.mark(long_.c_str());
    });
}

TEST(DebugChannel, AFrameCrossesAsBytesWithinTheCapsAndAnythingElseIsRefused) {
    const DebugFrame full = fullFrame();
    ASSERT_EQ(full.shapes.size(), kDebugShapesPerCycle);
    ASSERT_EQ(full.layers.size(), kDebugLayersPerCycle);
    ASSERT_EQ(full.marks.size(), kDebugMarksPerCycle);
    const std::string bytes = encodeDebugFrame(full);
    EXPECT_LE(bytes.size(), kMaxDebugFrameBytes);
    DebugFrame back;
    // Team and tick are passed along with the bytes. They have to be the 2 and 300 used by
    // drawn(), or the decoded frame would not equal the original.
    ASSERT_TRUE(decodeDebugFrame(bytes, 2, 300, back));
    EXPECT_EQ(back, full);
    DebugFrame none;
    none.team = 1;
    ASSERT_TRUE(decodeDebugFrame(encodeDebugFrame(none), 1, 0, back));
    EXPECT_EQ(back, none);

    // Frames no collector makes: each is refused whole.
    const auto refused = [](const char* what, const std::function<void(DebugFrame&)>& spoil) {
        SCOPED_TRACE(what);
        DebugFrame f = fullFrame();
        spoil(f);
        DebugFrame out;
        EXPECT_FALSE(decodeDebugFrame(encodeDebugFrame(f), 2, 300, out));
    };
    refused("a 65th shape", [](DebugFrame& f) { f.shapes.push_back(f.shapes[0]); });
    refused("a 17th layer", [](DebugFrame& f) { f.layers.push_back("more"); });
    refused("a layer twice", [](DebugFrame& f) { f.layers[1] = f.layers[0]; });
    // With 16 layers the valid indices are 0 to 15, so 16 is the first one that points past the
    // list.
    refused("a shape in no layer", [](DebugFrame& f) { f.shapes[0].layer = 16; });
    refused("a 5th mark", [](DebugFrame& f) { f.marks.push_back("m"); });
    refused("a text too long", [](DebugFrame& f) { f.texts[2] += "y"; });
    refused("a text not clean", [](DebugFrame& f) { f.texts[2] = "tab\there"; });
    refused("a label not UTF-8", [](DebugFrame& f) { f.labels[0] = "\xFF"; });
    // Shape 2 comes from i = 2 in fullFrame(), which is a circle. If the drawing order there
    // changes, this index must follow.
    refused("a circle of radius 0", [](DebugFrame& f) { f.shapes[2].radius = 0; });

    // Bytes a hostile module scribbled: never a crash, and whatever is read
    // holds no more than the caps.
    uint32_t seed = 12345;
    // A small generator with a fixed seed, so a failing round comes back on every run. Unsigned
    // arithmetic wraps by definition, and the shift keeps the upper 16 bits.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 3000; ++round) {
        // The cut length runs from 0 to the full size, so both empty and complete inputs occur
        // before bytes are overwritten.
        std::string b = bytes.substr(0, next() % (bytes.size() + 1));
        for (int k = 0; k < 3; ++k)
            if (!b.empty()) b[next() % b.size()] = static_cast<char>(next());
        DebugFrame f;
        if (!decodeDebugFrame(b, 1, 0, f)) continue;
        EXPECT_LE(f.shapes.size(), kDebugShapesPerCycle);
        EXPECT_LE(f.layers.size(), kDebugLayersPerCycle);
        EXPECT_LE(f.marks.size(), kDebugMarksPerCycle);
        for (const std::string& t : f.texts) EXPECT_LE(t.size(), kDebugTextBytes);
    }
    EXPECT_FALSE(decodeDebugFrame(bytes + "x", 2, 300, back)) << "a byte after the frame";
    EXPECT_FALSE(decodeDebugFrame(std::string(kMaxDebugFrameBytes + 1, '\0'), 2, 300, back));
}

TEST(DebugChannel, NamedValuesAreKeptByNameCappedAndCrossAsBytes) {
    const DebugFrame f = drawn([](DebugCollector& c) {
        c.value("a", 1.5);
        c.value("b", -2);
        c.value("a", 3);  // the same name again: replaced
        c.value("a name longer than twenty-four bytes", 7);
        c.value(nullptr, 1);
        c.value("", 1);
        c.value("nan", std::nan(""));
        c.value("inf", HUGE_VAL);
    });
    // Replacing a value keeps its place: "a" stays first although it was set again after "b". The
    // null name, the empty name, NaN and infinity make up the 4 dropped, and the shortened name is
    // the one cut.
    EXPECT_EQ(f.values, (std::vector<DebugValue>{{"a", 3}, {"b", -2}, {"a name longer than twent", 7}}));
    EXPECT_EQ(f.dropped, 4);
    EXPECT_EQ(f.cut, 1);
    const DebugFrame many = drawn([](DebugCollector& c) {
        for (int i = 0; i < 10; ++i) c.value(std::to_string(i).c_str(), i);
    });
    EXPECT_EQ(many.values.size(), kDebugValuesPerCycle);
    EXPECT_EQ(many.dropped, 2);

    DebugFrame back;
    ASSERT_TRUE(decodeDebugFrame(encodeDebugFrame(f), 2, 300, back));
    EXPECT_EQ(back, f);
    // Only a frame with values says so: one without keeps the bytes frames
    // had before values existed (records written then re-play unchanged).
    DebugFrame plain;
    plain.restart = true;
    plain.texts[0] = "a";
    // The length is given because the string contains zero bytes. The leading 1 marks a restart,
    // and the text "a" follows its two-byte length, low byte first.
    EXPECT_EQ(encodeDebugFrame(plain), std::string("\x01\0\0\0\0\0\0\0\0\x01\0a\0\0\0\0\0\0\0", 19));
    DebugFrame valued = plain;
    valued.values = {{"v", 0.5}};
    const std::string bytes = encodeDebugFrame(valued);
    // The first byte becomes 3, the restart bit plus a bit for values. The tail is a count of 1, a
    // name length of 1, the name, and 0.5 as a little-endian double, 11 bytes together.
    EXPECT_EQ(bytes, encodeDebugFrame(plain).replace(0, 1, "\x03") +
                         std::string("\x01\x01v\0\0\0\0\0\0\xE0\x3F", 11));

    const auto refused = [](const char* what, std::string b) {
        SCOPED_TRACE(what);
        DebugFrame out;
        EXPECT_FALSE(decodeDebugFrame(b, 2, 300, out));
    };
    refused("values said, none given", encodeDebugFrame(plain).replace(0, 1, "\x03") + std::string(1, '\0'));
    refused("values said, nothing after", encodeDebugFrame(plain).replace(0, 1, "\x03"));
    refused("a flag past the known ones", encodeDebugFrame(plain).replace(0, 1, "\x05"));
    // Overwriting the top two bytes of the double turns 0.5 into a NaN while the length stays
    // right, so only the finiteness check can refuse it.
    refused("not finite", bytes.substr(0, bytes.size() - 2) + "\xF8\x7F");
    DebugFrame twice = valued;
    twice.values.push_back({"v", 1});
    refused("a name twice", encodeDebugFrame(twice));
    DebugFrame nine = many;
    // The new name differs from the eight already there, so the frame fails for the number of
    // values and not for a repeated name.
    nine.values.push_back({"nine", 9});
    refused("a 9th value", encodeDebugFrame(nine));
}

class Frames final : public DebugListener {
public:
    void drawn(DebugFrame frame) override { frames.push_back(std::move(frame)); }
    std::vector<DebugFrame> frames;
};

TEST(DebugChannel, TheExampleModuleDrawsItsIntentionsAndTheMatchStaysTheSame) {
    const ModuleBinding b = bindStrategyModule("drawing bot", DRAWING_BOT_PATH);
    ASSERT_TRUE(b.ok) << b.error;
    // This test program serves the channel: the module finds it.
    ASSERT_NE(dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_LINE), nullptr);
    constexpr int64_t kTicks = 10 * 2000;
    ContractTeam module(b.module);
    fixed::Walkers walkers;
    Frames frames;
    // The wrapper holds the module's team and reports to frames, so both are declared before it
    // and outlive it.
    DebugTeam drawing(&module, 1, frames);
    const MatchResult watched = playMatch({&drawing, &walkers}, kTicks, true, {}, 1, {});

    ASSERT_FALSE(frames.frames.empty());
    int64_t decisions = 0, marks = 0;
    for (const DebugFrame& f : frames.frames) {
        EXPECT_EQ(f.team, 1);
        EXPECT_EQ(f.dropped, 0);
        EXPECT_FALSE(f.texts[0].empty());
        // Restart frames come from placing the robots, not from a decision, so they are left out
        // of the count and of the checks on shapes and values.
        if (f.restart) continue;
        ++decisions;
        EXPECT_EQ(f.tick % 100, 0);
        EXPECT_EQ(f.layers, (std::vector<std::string>{"intent", "ball"}));
        EXPECT_EQ(f.shapes.size(), 5u);  // three lines, the keeper's dot, the ball's circle
        EXPECT_EQ(f.texts[0].rfind("keeper: ", 0), 0u) << f.texts[0];
        EXPECT_EQ(f.texts[1].rfind("chaser: ", 0), 0u) << f.texts[1];
        ASSERT_EQ(f.values.size(), 3u);  // each robot's heading error to where it aims
        EXPECT_EQ(f.values[2].name, "turn 3");
        EXPECT_LE(std::abs(f.values[2].value), 180);
        marks += static_cast<int64_t>(f.marks.size());
    }
    // One decision every 100 ticks gives 200 frames over 20000 ticks, so no cycle went by without
    // a drawing.
    EXPECT_EQ(decisions, kTicks / 100);
    EXPECT_GE(marks, 1);
    EXPECT_EQ(frames.frames[0].tick, 0);  // the kick-off's placement
    EXPECT_TRUE(frames.frames[0].restart);

    // Played again without anyone listening: the same match.
    const ModuleBinding again = bindStrategyModule("drawing bot", DRAWING_BOT_PATH);
    ContractTeam plain(again.module);
    fixed::Walkers walkers2;
    EXPECT_EQ(playMatch({&plain, &walkers2}, kTicks, true, {}, 1, {}), watched);
}

// Team 2's walkers, drawing `shapes` dots a cycle through the host's functions.
class Scribbler final : public Team {
public:
    explicit Scribbler(int shapes) : shapes_(shapes) {}
    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        inner_.place(world, kind, robots);
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        // The walkers decide first and the drawing leaves their answers alone, so this team plays
        // as plain walkers would.
        inner_.decide(world, previous, answers);
        for (int i = 0; i < shapes_; ++i) tarvo_host_debug_dot("dots", 0xFF00FF, 10, 10);
        // Sent after the dots on purpose: the text must still arrive when the shapes have already
        // run over their cap.
        tarvo_host_debug_text(1, "scribbling");
    }

private:
    fixed::Walkers inner_;
    int shapes_;
};

TEST(DebugChannel, AMatchCountsWhatEachTeamDrewAndSaysNothingWhenNobodyDid) {
    constexpr int64_t kTicks = 2000;  // 20 decision cycles
    fixed::Chasers chasers;
    Scribbler scribbler(70);
    // This observer keeps the frames, which the lookups in drawings() below depend on; a default
    // one only counts.
    DebugObserver observer(nullptr, true);
    MatchResult r = playMatch({&chasers, &scribbler}, kTicks, true, {}, 1, {}, &observer);
    // The counts reach the result only through this call, which therefore has to come after the
    // match.
    observer.report(r);
    ASSERT_TRUE(r.debug.has_value());
    EXPECT_EQ((*r.debug)[0], DebugCounts{});
    const DebugCounts& two = (*r.debug)[1];
    EXPECT_EQ(two.frames, 20);
    EXPECT_EQ(two.shapes, 20 * 64);
    EXPECT_EQ(two.dropped, 20 * 6);
    EXPECT_EQ(two.texts, 20);
    ASSERT_NE(observer.drawings().at(2, 150), nullptr);
    // A lookup gives the latest frame at or before the tick asked for, so 150 finds the one from
    // 100. Tick 99 finds none, since the placement at kick-off drew nothing.
    EXPECT_EQ(observer.drawings().at(2, 150)->tick, 100);
    EXPECT_EQ(observer.drawings().at(2, 99), nullptr);
    EXPECT_EQ(observer.drawings().at(1, 150), nullptr);
    // Counted only, as when nothing keeps the frames: the same counts, no frame kept.
    fixed::Chasers countedChasers;
    Scribbler countedScribbler(70);
    DebugObserver counting;
    EXPECT_FALSE(counting.wantsFrames());
    playMatch({&countedChasers, &countedScribbler}, kTicks, true, {}, 1, {}, &counting);
    EXPECT_EQ(counting.counts(), observer.counts());
    EXPECT_TRUE(counting.drawings().frames(2).empty());

    const std::string json = matchJson(1, r);
    EXPECT_NE(json.find(",\"debug\":[{\"team\":1,\"frames\":0,"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"team\":2,\"frames\":20,\"texts\":20,\"shapes\":1280,\"marks\":0,"
                        "\"dropped\":120,\"cut\":0}]"),
              std::string::npos)
        << json;
    ResultDecoder decoder;
    const std::string wire = encodeResult(r);
    ASSERT_TRUE(decoder.feed(wire.data(), wire.size()));
    ASSERT_TRUE(decoder.complete());
    // The debug counts are part of the result's equality, so this also shows that they survive the
    // wire format.
    EXPECT_EQ(decoder.result(), r);

    // A module that floods the channel keeps its 64 shapes a cycle; the rest is counted.
    fixed::Chasers chasers4;
    Scribbler flood(20000);
    DebugObserver flooded;
    MatchResult f = playMatch({&chasers4, &flood}, kTicks, true, {}, 1, {}, &flooded);
    flooded.report(f);
    EXPECT_EQ((*f.debug)[1].shapes, 20 * 64);
    EXPECT_EQ((*f.debug)[1].dropped, 20 * (20000 - 64));

    // Nobody draws: the same result as without the observer, and no "debug".
    fixed::Chasers chasers2, chasers3;
    fixed::Walkers walkers2, walkers3;
    DebugObserver quiet;
    MatchResult q = playMatch({&chasers2, &walkers2}, kTicks, true, {}, 1, {}, &quiet);
    quiet.report(q);
    // With nothing drawn, report() must leave the debug field unset; a pair of zero counts would
    // already make the two results differ.
    EXPECT_EQ(q, playMatch({&chasers3, &walkers3}, kTicks, true, {}, 1, {}));
    EXPECT_EQ(matchJson(1, q).find("debug"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
