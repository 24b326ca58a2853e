#include "display/startup/program.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "display/startup/command_line.h"
#include "display/play/replay_session.h"
#include "record/record_file_sink.h"
#include "record/record_writer.h"
#include "simulation/contract_team.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "display/startup/x11_session.h"
#include "isolation/isolated_team.h"
#include "loader/clocked_team.h"
#include "loader/match_clock.h"
#include "loader/module_loader.h"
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

// The name the legend gives a module: the shipped one's, or the file's name
// without "lib" and ".so" ("/x/libMYBOT.so" is MYBOT).
std::string moduleName(const std::string& path, const char* shipped) {
    if (path.empty()) return shipped;
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (name.size() > 3 && name.ends_with(".so")) name.resize(name.size() - 3);
    if (name.size() > 3 && name.starts_with("lib")) name.erase(0, 3);
    return name;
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
    // A record is read and played through before anything else: one that
    // cannot be read gets the runner's message, before any window.
    std::unique_ptr<ReplaySession> replay;
    if (!options.replayPath.empty()) {
        std::string error;
        replay = ReplaySession::open(options.replayPath, world, error);
        if (!replay) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }

    if (!hasEnvironment("DISPLAY") && !hasEnvironment("WAYLAND_DISPLAY") && !hasEnvironment("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "tarvo: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); %s\n",
                     kDisplayHint);
        return 1;
    }
    // A DISPLAY with no server behind it would make the toolkit abort with
    // its own text; ask the server first.
    if (usesX11(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY")) && !canOpenX11Display(nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "tarvo: cannot open display %s; %s\n", display && *display ? display : "(unset)",
                     kDisplayHint);
        return 1;
    }

    // The module files played, the shipped ones where none was given.
    const std::string paths[2] = {
        options.team1Path.empty() ? defaultModulePath("ZORVIK1") : options.team1Path,
        options.team2Path.empty() ? defaultModulePath("ZORVIK2") : options.team2Path};
    // Both modules are bound, or their hosts started, before any window
    // exists. In-process they are bound into the program; otherwise each
    // plays in a sandboxed module host of its own and the program never
    // loads a module. A replay needs neither: the record answers.
    BoundModules modules;
    std::string error;
    std::unique_ptr<RestartableTeam> hosted[2];
    if (replay) {
        // no module
    } else if (options.inProcess) {
        if (!bindTeams(options.team1Path, options.team2Path, modules, error)) {
            std::fprintf(stderr, "tarvo: %s\n", error.c_str());
            return 1;
        }
    } else {
        IsolationSettings settings;
        settings.budgetMs = options.budgetMs;
        settings.hardLimitMs = options.hardLimitMs;
        settings.startOnly = true;
        for (int i = 0; i < 2; ++i) hosted[i] = std::make_unique<RestartableTeam>(i + 1, paths[i], settings);
        for (const auto& team : hosted) {
            IsolatedTeam& host = team->current();
            host.awaitReady();
            if (host.loadRefused()) {
                std::fprintf(stderr, "tarvo: %s\n", host.loadError().c_str());
                return 1;
            }
            if (host.sandboxGaps().empty()) continue;
            const std::string line = "the kernel refuses part of the module sandbox: " + host.sandboxGaps();
            if (options.requireSandbox) {
                std::fprintf(stderr, "tarvo: %s; --require-sandbox makes that an error\n", line.c_str());
                return 1;
            }
            if (sayOnce(line)) std::fprintf(stderr, "tarvo: %s; playing on without it\n", line.c_str());
        }
    }
    // The match clock: the seed given, or one drawn now and said, so the
    // match can be played again with --seed.
    std::optional<uint64_t> seed;
    if (options.matchClock && !replay) {
        seed = options.seed ? *options.seed : seedFromWallClock();
        if (!options.seed) std::printf("seed: %llu\n", static_cast<unsigned long long>(*seed));
        std::fflush(stdout);
    }
    const std::string team1Name =
        replay ? replay->record().header.team1.name : moduleName(options.team1Path, "ZORVIK1");
    const std::string team2Name =
        replay ? replay->record().header.team2.name : moduleName(options.team2Path, "ZORVIK2");
    // The record is written as the match goes, chunk by chunk: a program
    // that is killed leaves FILE.part, which re-plays up to where it got.
    RecordFileSink recordFile;
    std::unique_ptr<RecordWriter> recorder;
    if (!options.recordPath.empty()) {
        RecordHeader header;
        header.tarvoVersion = tarvoVersion();
        header.program = "tarvo";
        header.kickOff = true;  // the presses say what happened
        header.clock = seed ? ClockMode::Match : ClockMode::Wall;
        header.seed = seed.value_or(0);
        if (!describeModule(team1Name, paths[0], header.team1, error) ||
            !describeModule(team2Name, paths[1], header.team2, error) ||
            !recordFile.create(options.recordPath, header, error)) {
            std::fprintf(stderr, "tarvo: %s\n", error.c_str());
            return 1;
        }
        recorder = std::make_unique<RecordWriter>(recordFile);
    }

    // Qt's own event dispatcher runs an empty pass of the event loop about a
    // quarter faster than the GLib one, and one tick is one such pass.
    if (!hasEnvironment("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");

    int qtArgc = 1;  // the options are ours; none is meant for the toolkit
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    app.setApplicationName("tarvo");

    ContractTeams inProcessTeams(modules.team1, modules.team2);
    const Teams playing = replay             ? Teams{}
                          : options.inProcess ? Teams(inProcessTeams)
                                              : Teams{hosted[0].get(), hosted[1].get()};
    // On the match clock both teams read the time of day from the match
    // (match number 1 of the seed, as tarvo-match's first match).
    ClockedTeams clocked(playing, seed ? matchStartTimeOfDay(*seed, 1) : 0);
    const Teams teams = seed ? clocked.teams : playing;
    TForm1 form1(world, teams);
    // A team whose host failed plays the next match in a fresh one; each
    // match has an output cap of its own.
    if (!options.inProcess && !replay) {
        form1.setBeforeKickOff([&hosted] {
            for (const auto& team : hosted) team->newMatch();
        });
    }
    Form1 = &form1;
    TForm2 form2(form1);
    Form2 = &form2;
    form1.attachPanel(&form2);
    form1.setTeamNames(team1Name, team2Name);
    form1.setSpeed(options.speed);
    if (recorder) form1.recordInto(*recorder);
    if (replay) form1.viewReplay(*replay);
    setWindowFrame(form1, WindowFrame::FixedWithButtons);
    setWindowFrame(form2, WindowFrame::DialogWithoutButtons);
    form1.show();
    form2.show();

    if (options.quitAfterSeconds) {
        const auto limitMs = static_cast<int32_t>(std::llround(*options.quitAfterSeconds * 1000.0));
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
    if (options.autostart) QTimer::singleShot(0, &form2, [&form2] { form2.Button2Click(); });

    endOnCaughtSignals(&app);
    int code = app.exec();
    if (recorder && !recorder->finish(world, error)) {
        std::fprintf(stderr, "tarvo: %s\n", error.c_str());
        code = 1;
    }
    Form2 = nullptr;
    Form1 = nullptr;
    return code;
}

}  // namespace tarvo
