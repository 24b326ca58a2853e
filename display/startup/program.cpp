#include "display/startup/program.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "display/play/replay_session.h"
#include "display/play/rerun_study.h"
#include "record/record_drawings.h"
#include "display/startup/command_line.h"
#include "display/startup/module_watch.h"
#include "display/startup/x11_session.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "loader/match_clock.h"
#include "record/record_writer.h"
#include "runner/match_recipe.h"
#include "runner/team_setup.h"
#include "simulation/contract_team.h"
#include "simulation/readouts.h"
#include "simulation/world.h"

namespace tarvo {

namespace {

bool hasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Ctrl-C or a termination request ends the program as "Terminar" does, so
// that a record being written is finished: the handler only writes the
// signal's number to a pipe that the event loop watches.
int signalPipe[2] = {-1, -1};

void onEndSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &number, 1);
}

// Installed early: a signal that comes before the event loop runs waits in
// the pipe and ends the program as soon as the loop starts.
void catchEndSignals() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void endOnCaughtSignals(QObject* context) {
    if (signalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        unsigned char number = 0;
        if (read(signalPipe[0], &number, 1) == 1) QCoreApplication::exit(128 + number);
    });
}

constexpr const char* kDisplayHint = "run it under xvfb-run, or play a match headless with tarvo-match";

// Whether the toolkit will find a display; false after saying why not.
bool displayAvailable() {
    if (!hasEnvironment("DISPLAY") && !hasEnvironment("WAYLAND_DISPLAY") &&
        !hasEnvironment("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "tarvo: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); %s\n",
                     kDisplayHint);
        return false;
    }
    // A DISPLAY with no server behind it would make the toolkit abort with
    // its own text; ask the server first.
    if (usesX11(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY")) && !canOpenX11Display(nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "tarvo: cannot open display %s; %s\n", display && *display ? display : "(unset)",
                     kDisplayHint);
        return false;
    }
    return true;
}

// What the program plays, made ready before any window exists: a record to
// view, or both teams (bound in-process, or each started in a sandboxed
// module host of its own) with the match clock's seed and the record to
// write. Each step says what went wrong on stderr and returns false.
class Startup {
public:
    explicit Startup(const ProgramOptions& options) : options_(options), setup_(options.teamSetup()) {}

    // A record is read and played through before anything else: one that
    // cannot be read gets the runner's message, before any window.
    bool openReplay(World& world) {
        if (options_.replayPath.empty()) return true;
        std::string error;
        replay_ = ReplaySession::open(options_.replayPath, world, error);
        if (!replay_) std::fprintf(stderr, "%s\n", error.c_str());
        // A record whose writer died opens up to its last whole chunk, said as the runner says it.
        if (replay_ && !replay_->record().complete) {
            std::printf("incomplete record: ends at tick %lld\n",
                        static_cast<long long>(replay_->lastTick()));
            std::fflush(stdout);
        }
        if (replay_ && drawingsUnproven(replay_->record())) {
            std::printf("%s\n", unprovenDrawingsLine(replay_->record().header).c_str());
            std::fflush(stdout);
        }
        return replay_ != nullptr;
    }

    // --rerun: the module asked beside the record before any window, so that
    // one that cannot play is said as tarvo-match says it.
    bool openRerun() {
        if (!replay_ || !options_.rerun) return true;
        const RerunModuleOption& r = *options_.rerun;
        std::string error, notice;
        rerun_ = RerunStudy::run(replay_->record(), r.team, r.path, r.own, setup_, error, notice);
        if (!notice.empty()) std::fprintf(stderr, "tarvo: %s\n", notice.c_str());
        if (!rerun_) std::fprintf(stderr, "tarvo: %s\n", error.c_str());
        return rerun_ != nullptr;
    }

    // In-process the modules are bound into the program; otherwise each
    // plays in a sandboxed module host of its own and the program never loads
    // a module. A replay needs neither: the record answers.
    bool prepareTeams() {
        if (replay_) return true;
        std::string error;
        if (options_.inProcess) {
            if (setup_.bindInProcess(modules_, error)) return true;
            std::fprintf(stderr, "tarvo: %s\n", error.c_str());
            return false;
        }
        hosted_ = std::make_unique<HostedTeams<RestartableTeam>>(setup_, kNoSetLength);
        for (int team = 1; team <= 2; ++team) {
            const HostVerdict verdict = judgeHost(hosted_->team(team).current(), setup_.requireSandbox);
            if (!verdict.ok) {
                std::fprintf(stderr, "tarvo: %s\n", verdict.error.c_str());
                return false;
            }
            if (!verdict.notice.empty()) std::fprintf(stderr, "tarvo: %s\n", verdict.notice.c_str());
            // What the host loaded, to tell a rebuild from it later.
            std::string error;
            describeModule(setup_.moduleLabel(team), setup_.modulePath(team), loaded_[team - 1], error);
        }
        return true;
    }

    // The match clock: the seed given, or one drawn now and said, so the
    // match can be played again with --seed.
    void chooseSeed() {
        if (options_.clock != ClockMode::Match || replay_) return;
        seed_ = options_.seed ? *options_.seed : seedFromWallClock();
        if (!options_.seed) std::printf("seed: %llu\n", static_cast<unsigned long long>(*seed_));
        std::fflush(stdout);
    }

    // The match the live source plays, by the runner's recipe: the teams'
    // sides, the match clock, the scenario and the record written as it
    // goes (opened here, so that a record that cannot be made ends the run
    // before any window).
    bool makeMatch() {
        if (replay_) return true;
        if (options_.inProcess) inProcessTeams_.emplace(modules_.team1, modules_.team2);
        const Teams modules = inProcessTeams_ ? Teams(*inProcessTeams_) : hosted_->teams();
        MatchRecipe recipe;
        recipe.ticks = kNoSetLength;  // the match ends when the program does
        recipe.kickOff = true;
        if (seed_) recipe.clock = MatchClockSetting{ClockMode::Match, *seed_};
        recipe.own1 = options_.team1Own;
        recipe.own2 = options_.team2Own;
        recipe.scenario = options_.scenario;
        std::string error;
        if (!options_.recordPath.empty() && !recordHeader(recipe.recordHeader, error)) {
            std::fprintf(stderr, "tarvo: %s\n", error.c_str());
            return false;
        }
        recipe.recordFile = options_.recordPath;
        // On the match clock both teams read the time of day from the match
        // (match number 1 of the seed, as tarvo-match's first match).
        match_ = std::make_unique<RecipeMatch>(std::move(recipe), modules, 1);
        if (match_->openRecord(error)) return true;
        std::fprintf(stderr, "tarvo: %s\n", error.c_str());
        return false;
    }

    // The run's record header: this build, the clock, the sides and both
    // modules by their digests (the recipe adds the scenario).
    bool recordHeader(RecordHeader& header, std::string& error) const {
        header.tarvoVersion = tarvoVersion();
        header.program = "tarvo";
        header.kickOff = true;  // the presses say what happened
        header.clock = seed_ ? ClockMode::Match : ClockMode::Wall;
        header.seed = seed_.value_or(0);
        header.team1Own = options_.team1Own;
        header.team2Own = options_.team2Own;
        return describeModule(setup_.moduleLabel(1), setup_.modulePath(1), header.team1, error) &&
               describeModule(setup_.moduleLabel(2), setup_.modulePath(2), header.team2, error);
    }

    // The windows and the event loop; the exit code.
    int run(World& world, char* program);

private:
    // The legend's name for a team: the module's label, or the record's.
    std::string teamName(int team) const {
        if (replay_) {
            const RecordHeader& h = replay_->record().header;
            return shortModuleName(team == 1 ? h.team1.name : h.team2.name);
        }
        return shortModuleName(setup_.moduleLabel(team));
    }
    void quitAfterMatchTime(TForm1& form1, const World& world) const;

    const ProgramOptions& options_;
    const TeamSetup setup_;
    std::unique_ptr<ReplaySession> replay_;
    std::unique_ptr<RerunStudy> rerun_;
    BoundModules modules_;
    std::unique_ptr<HostedTeams<RestartableTeam>> hosted_;
    RecordedModule loaded_[2];  // the module files the hosts loaded, by their digests
    std::optional<uint64_t> seed_;
    std::optional<ContractTeams> inProcessTeams_;
    // The record is written as the match goes, chunk by chunk: a program
    // that is killed leaves FILE.part, which re-plays up to where it got.
    std::unique_ptr<RecipeMatch> match_;
};

// --quit-after-seconds: the final score and the tick rate, then the end.
void Startup::quitAfterMatchTime(TForm1& form1, const World& world) const {
    if (!options_.quitAfterSeconds) return;
    const auto limitMs = static_cast<int32_t>(std::llround(*options_.quitAfterSeconds * 1000.0));
    form1.setMatchTimeLimit(limitMs, [&form1, &world] {
        const double seconds = form1.secondsSinceFirstTick();
        const double rate = seconds > 0 ? static_cast<double>(form1.ticksRun()) / seconds : 0;
        std::printf("final score: %s\n", scoreText(world.scoreLeftGoal, world.scoreRightGoal).c_str());
        std::printf("ticks: %lld in %.3f s: %.0f ticks per second\n",
                    static_cast<long long>(form1.ticksRun()), seconds, rate);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
}

int Startup::run(World& world, char* program) {
    // Qt's own event dispatcher runs an empty pass of the event loop about a
    // quarter faster than the GLib one, and one tick is one such pass.
    if (!hasEnvironment("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");

    int qtArgc = 1;  // the options are ours; none is meant for the toolkit
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    app.setApplicationName("tarvo");

    TForm1 form1(world, Teams{});
    if (match_) form1.playOn(*match_);
    // A team whose host failed plays the next match in a fresh one; each
    // match has an output cap of its own.
    // A module in a host is watched: rebuilt, it plays from the next
    // kick-off, or at once (Ctrl+R, --reload-at-once).
    std::unique_ptr<ModuleWatch> watch;
    if (hosted_) {
        watch = std::make_unique<ModuleWatch>(
            world, std::array<std::string, 2>{setup_.moduleLabel(1), setup_.moduleLabel(2)},
            std::array<std::string, 2>{setup_.modulePath(1), setup_.modulePath(2)},
            [this](int team) { hosted_->team(team).restart(); },
            [&form1](const std::string& line) { form1.setModuleNotice(line); });
        for (int team = 1; team <= 2; ++team) watch->setPlaying(team, loaded_[team - 1]);
        watch->recordInto(match_->recordWriter());
        watch->setAtOnce(options_.reloadAtOnce);
        // Behind an instant replay the live match waits: a rebuild reloads on the way back.
        watch->setHeld([&form1] { return form1.inInstantReplay(); });
        form1.setBackToLiveHook([this, &watch] {
            if (options_.reloadAtOnce && watch->pending()) watch->reloadRebuilt();
        });
        form1.setReloadHandler([&watch] { watch->reloadRebuilt(); });
        form1.setBeforeKickOff([this, &watch] {
            watch->reloadRebuilt();
            for (int team = 1; team <= 2; ++team) hosted_->team(team).newMatch();
        });
    }
    Form1 = &form1;
    TForm2 form2(form1);
    Form2 = &form2;
    form1.attachPanel(&form2);
    form1.setTeamNames(teamName(1), teamName(2));
    form1.setSpeed(options_.speed);
    if (replay_) form1.viewReplay(*replay_);
    if (replay_) form1.setRerunSetup(setup_);
    if (rerun_) form1.showRerun(std::move(rerun_));
    if (replay_ && options_.atSeconds) form1.goToSeconds(*options_.atSeconds);
    // A scenario is shown as it stands; "Iniciar Simulação" starts it.
    if (options_.scenario && !replay_) world = scenarioWorld(*options_.scenario);
    if (replay_) {
        const RecordHeader& h = replay_->record().header;
        if (h.clock == ClockMode::Match) form1.setScenarioSeed(h.seed);
    } else {
        form1.setScenarioSeed(seed_);
    }
    setWindowFrame(form1, WindowFrame::FixedWithButtons);
    setWindowFrame(form2, WindowFrame::DialogWithoutButtons);
    form1.show();
    form2.show();
    quitAfterMatchTime(form1, world);
    if (options_.autostart) QTimer::singleShot(0, &form2, [&form2] { form2.Button2Click(); });

    endOnCaughtSignals(&app);
    int code = app.exec();
    std::string error;
    // The match's end finishes its record, on the live match's world (a
    // signal may end the program in an instant replay).
    form1.backToLive();
    MatchResult result;
    if (match_ && !match_->finish(result, error)) {
        std::fprintf(stderr, "tarvo: %s\n", error.c_str());
        code = 1;
    }
    Form2 = nullptr;
    Form1 = nullptr;
    return code;
}

}  // namespace

int runProgram(int argc, char** argv) {
    const CommandLine line = CommandLine::parse(argc, argv);
    if (!line.ok) {
        std::fprintf(stderr, "tarvo: %s (see tarvo --help)\n", line.error.c_str());
        return 2;
    }
    const ProgramOptions& options = line.options;
    if (options.help) {
        std::fputs(CommandLine::usage().c_str(), stdout);
        return 0;
    }
    catchEndSignals();
    World world;
    Startup startup(options);
    if (!startup.openReplay(world) || !startup.openRerun() || !displayAvailable() || !startup.prepareTeams())
        return 1;
    startup.chooseSeed();
    if (!startup.makeMatch()) return 1;
    return startup.run(world, argv[0]);
}

}  // namespace tarvo
