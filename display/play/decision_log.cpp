#include "display/play/decision_log.h"

namespace tarvo {

class DecisionLog::LoggedTeam : public Team {
public:
    LoggedTeam(Team& inner, TeamDecision& slot) : inner_(inner), slot_(slot) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        inner_.place(world, kind, robots);
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        inner_.decide(world, previous, answers);
        slot_ = {world.ticks, world.worldView, previous, answers};
    }
    void decisionDue(const World& world, const Decision& previous) override {
        inner_.decisionDue(world, previous);
    }
    bool failed() const override { return inner_.failed(); }
    std::string failure() const override { return inner_.failure(); }
    int64_t failedAtNs() const override { return inner_.failedAtNs(); }
    int64_t overruns() const override { return inner_.overruns(); }

private:
    Team& inner_;
    TeamDecision& slot_;
};

DecisionLog::DecisionLog() = default;
DecisionLog::~DecisionLog() = default;

Teams DecisionLog::wrap(const Teams& inner) {
    team1_ = inner.team1 ? std::make_unique<LoggedTeam>(*inner.team1, last_[0]) : nullptr;
    team2_ = inner.team2 ? std::make_unique<LoggedTeam>(*inner.team2, last_[1]) : nullptr;
    return {team1_.get(), team2_.get()};
}

}  // namespace tarvo
