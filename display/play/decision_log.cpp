/*
 * Puts a decorator around each team that lets it decide first, then overwrites that team's slot in
 * the log with the finished cycle.
 */
#include "display/play/decision_log.h"

namespace tarvo {

class DecisionLog::LoggedTeam : public ForwardingTeam {
public:
    LoggedTeam(Team& inner, TeamDecision& slot) : ForwardingTeam(&inner), slot_(slot) {}

    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        inner_->decide(world, previous, answers);
        // The right side is built before the slot is overwritten, so slot_.tick still tells
        // whether an earlier cycle was noted.
        slot_ = {world.ticks, world.worldView, previous, slot_.tick >= 0, answers};
    }

private:
    TeamDecision& slot_;
};

DecisionLog::DecisionLog() = default;
DecisionLog::~DecisionLog() = default;

Teams DecisionLog::wrap(const Teams& inner) {
    // Wrapping again destroys the earlier decorators, so pointers from the previous call end here.
    team1_ = inner.team1 ? std::make_unique<LoggedTeam>(*inner.team1, last_[0]) : nullptr;
    team2_ = inner.team2 ? std::make_unique<LoggedTeam>(*inner.team2, last_[1]) : nullptr;
    return {team1_.get(), team2_.get()};
}

}  // namespace tarvo
