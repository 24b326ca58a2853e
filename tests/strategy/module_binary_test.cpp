// The built modules as the simulator meets them: loaded with dlopen, bound by
// name through the contract's function types, and showing nothing else in
// their dynamic symbol tables.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "elf_dynamic_table.h"
#include "placement_expectations.h"
#include "world_view_builder.h"

namespace tarvo::testing {
namespace {

// One module opened the way the simulator opens it, closed at the end of the test.
class LoadedModule {
public:
    // RTLD_NOW resolves every symbol here, so an unresolved function fails the load and not a
    // later call. RTLD_LOCAL keeps each module's names out of the global scope, which matters
    // because all modules export the same two.
    explicit LoadedModule(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            // dlerror() may return null, and its text may be overwritten by later dl calls, so it
            // is copied into error_ at once.
            const char* why = dlerror();
            error_ = why ? why : "dlopen failed";
            return;
        }
        // dlsym() gives null for a name it can't find, which bound() then reports.
        posiciona_ = reinterpret_cast<TarvoPosicionaFn>(dlsym(handle_, "POSICIONA"));
        acaorobo_ = reinterpret_cast<TarvoAcaoroboFn>(dlsym(handle_, "ACAOROBO"));
    }
    // Closing can unmap the code, so the pointers from posiciona() and acaorobo() must not be
    // called after this object is gone.
    ~LoadedModule() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // A copy would hold the same handle and close it a second time.
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Tests have to check this before calling either function: after a failed load both pointers
    // are null.
    bool bound() const { return posiciona_ != nullptr && acaorobo_ != nullptr; }
    const std::string& error() const { return error_; }
    TarvoPosicionaFn posiciona() const { return posiciona_; }
    TarvoAcaoroboFn acaorobo() const { return acaorobo_; }

private:
    void* handle_;
    std::string error_;
    TarvoPosicionaFn posiciona_ = nullptr;
    TarvoAcaoroboFn acaorobo_ = nullptr;
};

const char* const kModulePaths[] = {ZORVIK1_PATH, ZORVIK2_PATH, EXAMPLE_BOT_PATH, EXAMPLE_BOT_CC_PATH};

// Comparing whole sets fails on a missing entry point as well as on an extra one, such as a helper
// function left visible. The search through the needed libraries makes sure that a module can be
// loaded without any library of this project beside it.
TEST(ModuleBinary, ExportsExactlyTheTwoEntryPointsAndNeedsNothingOfOurs) {
    for (const char* path : kModulePaths) {
        SCOPED_TRACE(path);
        const DynamicTable table = readDynamicTable(path);
        ASSERT_TRUE(table.ok) << table.error;
        EXPECT_EQ(table.exported, (std::set<std::string>{"ACAOROBO", "POSICIONA"}));
        for (const std::string& lib : table.needed) {
            EXPECT_EQ(lib.find("tarvo"), std::string::npos) << lib;
            EXPECT_EQ(lib.find("ZORVIK"), std::string::npos) << lib;
        }
    }
}

// Both modules stay open at the same time, as in a match, so a name clash between them would show
// in the placements.
TEST(ModuleBinary, ShippedModulesLoadTogetherAndPlaceByTheirTables) {
    const LoadedModule zorvik1(ZORVIK1_PATH);
    const LoadedModule zorvik2(ZORVIK2_PATH);
    ASSERT_TRUE(zorvik1.bound()) << zorvik1.error();
    ASSERT_TRUE(zorvik2.bound()) << zorvik2.error();
    // Equal addresses would mean that both handles lead to the same code, and one team would play
    // the other's strategy.
    EXPECT_NE(zorvik1.posiciona(), zorvik2.posiciona());
    expectPlacementTable(Team::One, zorvik1.posiciona());
    expectPlacementTable(Team::Two, zorvik2.posiciona());
    expectOutOfRangePlacements(Team::One, zorvik1.posiciona());
    expectOutOfRangePlacements(Team::Two, zorvik2.posiciona());
}

// Each robot's answer depends on its own entry and on the ball's, so a shifted layout changes the
// result. For robot 2 the direction to the ball is atan(-1 / 1000), about -0.06 or 359.94 degrees;
// it rounds to 360 and isn't folded back to 0, so the turn from heading 0 is 360.
TEST(ModuleBinary, Zorvik1DecidesFromTheSnapshotLayout) {
    const LoadedModule zorvik1(ZORVIK1_PATH);
    ASSERT_TRUE(zorvik1.bound()) << zorvik1.error();
    WorldViewBuilder w;
    // Ball at rest 1000 along x and 1 toward smaller y from robot 2 (bearing
    // 360); the keeper below the middle of the goal; robot 3 facing the ball.
    w.ball(90, 1100, 449, 0, 0)
        .body(TARVO_TEAM1_BODY(1), 90, 1260, 500)
        .body(TARVO_TEAM1_BODY(2), 0, 100, 449 + 1)
        .body(TARVO_TEAM1_BODY(3), 180, 1200, 449);

    const Decision keeper = decide(zorvik1.acaorobo(), 1, w);
    EXPECT_EQ(keeper.action, ACTION_DRIVE);
    EXPECT_EQ(keeper.speed, -1000);
    EXPECT_EQ(keeper.turn, kUnwritten);

    const Decision chaser = decide(zorvik1.acaorobo(), 2, w);
    EXPECT_EQ(chaser.action, ACTION_TURN);
    EXPECT_EQ(chaser.turn, 360);
    EXPECT_EQ(chaser.speed, kUnwritten);

    const Decision forward = decide(zorvik1.acaorobo(), 3, w);
    EXPECT_EQ(forward.action, ACTION_DRIVE);
    EXPECT_EQ(forward.speed, 2000);
    EXPECT_EQ(forward.turn, kUnwritten);

    const Decision none = decide(zorvik1.acaorobo(), 4, w);
    EXPECT_EQ(none.action, kUnwritten);
}

// The module exports only its two entry points, so its seed can't be set from here. Each of the 50
// calls may therefore take either branch, and the test doesn't require that both occur.
TEST(ModuleBinary, Zorvik1MovingBallChaserDashesOrAims) {
    const LoadedModule zorvik1(ZORVIK1_PATH);
    ASSERT_TRUE(zorvik1.bound()) << zorvik1.error();
    WorldViewBuilder w;
    // Robot 2 faces away from a moving ball: a dash drives, aiming turns by 180.
    w.ball(180, 650, 450, -300, 0).body(TARVO_TEAM1_BODY(2), 0, 800, 450);
    for (int i = 0; i < 50; ++i) {
        const Decision d = decide(zorvik1.acaorobo(), 2, w);
        if (d.action == ACTION_DRIVE) {
            EXPECT_EQ(d.speed, 2000);
            EXPECT_EQ(d.turn, kUnwritten);
        } else {
            ASSERT_EQ(d.action, ACTION_TURN);
            EXPECT_EQ(d.turn, 180);
            EXPECT_EQ(d.speed, kUnwritten);
        }
    }
}

// The keeper's speed of 0 is a written value, distinct from kUnwritten. The walkers' limits follow
// from their draws: 0..1999 less 1000 gives -1000..999, and 0..719 less 360 gives -360..359.
TEST(ModuleBinary, Zorvik2KeeperAndWalkersThroughTheLoadedModule) {
    const LoadedModule zorvik2(ZORVIK2_PATH);
    ASSERT_TRUE(zorvik2.bound()) << zorvik2.error();
    WorldViewBuilder w;
    // Ball straight toward the left goal at the keeper's height: it stays put.
    w.ball(180, 650, 450, -400, 0).body(TARVO_TEAM2_BODY(1), 90, 40, 450);
    const Decision keeper = decide(zorvik2.acaorobo(), 1, w);
    EXPECT_EQ(keeper.action, ACTION_DRIVE);
    EXPECT_EQ(keeper.speed, 0);
    EXPECT_EQ(keeper.turn, kUnwritten);

    for (int i = 0; i < 50; ++i) {
        for (int16_t robot : {int16_t{2}, int16_t{3}}) {
            const Decision d = decide(zorvik2.acaorobo(), robot, w);
            if (d.action == ACTION_DRIVE) {
                EXPECT_GE(d.speed, -1000);
                EXPECT_LE(d.speed, 999);
                EXPECT_EQ(d.turn, kUnwritten);
            } else {
                ASSERT_EQ(d.action, ACTION_TURN);
                EXPECT_GE(d.turn, -360);
                EXPECT_LE(d.turn, 359);
                EXPECT_EQ(d.speed, kUnwritten);
            }
        }
    }
}

// Holds both builds of the example to the same answers, so the plain compiler call has to yield a
// module as usable as the CMake one.
TEST(ModuleBinary, ExampleModulesBuiltByCMakeAndByAPlainCompilerPlay) {
    for (const char* path : {EXAMPLE_BOT_PATH, EXAMPLE_BOT_CC_PATH}) {
        SCOPED_TRACE(path);
        const LoadedModule bot(path);
        ASSERT_TRUE(bot.bound()) << bot.error();
        int16_t x = kUnwritten, y = kUnwritten, heading = kUnwritten;
        bot.posiciona()(3, PLACE_KICKOFF, &x, &y, &heading);
        EXPECT_EQ(x, 1000);
        EXPECT_EQ(y, 600);
        EXPECT_EQ(heading, 180);
        // The temporary world lives until the end of this statement, so the snapshot pointer stays
        // valid throughout the call.
        const Decision d = decide(bot.acaorobo(), 1, WorldViewBuilder{});
        EXPECT_EQ(d.action, ACTION_DRIVE);
        EXPECT_EQ(d.speed, 1000);
    }
}

}  // namespace
}  // namespace tarvo::testing
