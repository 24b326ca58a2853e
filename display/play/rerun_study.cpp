/*
 * Plays a module through the runner's re-run of a record and keeps what it answered and drew.
 * Keeper receives these during the run and writes them straight into the new study. The study is
 * handed out only if the run was neither cancelled nor diverged; cycleAt then looks up answers by
 * tick through cycles_.
 */
#include "display/play/rerun_study.h"

#include <algorithm>

namespace tarvo {

namespace {

class Keeper final : public RerunListener {
public:
    Keeper(std::vector<RerunAnswer>& answers, DebugDrawings& drawings, std::function<bool(int64_t)> goOn)
        : answers_(answers), drawings_(drawings), goOn_(std::move(goOn)) {}
    void answered(const RerunAnswer& answer) override { answers_.push_back(answer); }
    // Reads the newest answer, so at least one must have been stored before this is called.
    // Without a callback the run always goes on.
    bool goOn() override { return !goOn_ || goOn_(answers_.back().tick); }
    void drawn(DebugFrame frame) override { drawings_.add(std::move(frame)); }
    bool wantsDrawings() const override { return true; }

private:
    std::vector<RerunAnswer>& answers_;
    DebugDrawings& drawings_;
    std::function<bool(int64_t)> goOn_;
};

}  // namespace

std::unique_ptr<RerunStudy> RerunStudy::run(const Record& record, int team, const std::string& path, int own,
                                            const TeamSetup& setup, std::string& error, std::string& notice,
                                            std::function<bool(int64_t)> goOn) {
    // A private copy in-process: a file re-run again, or rebuilt since, starts afresh.
    const std::unique_ptr<Team> module =
        rerunModule(team, path, setup, record.header.ticks, true, error, notice);
    if (!module) return nullptr;
    std::unique_ptr<RerunStudy> study(new RerunStudy(team, path));
    // Keeper holds references into the study, which must therefore exist before it and outlive the
    // run.
    Keeper keeper(study->answers_, study->drawings_, std::move(goOn));
    // Every cycle is asked, past the first difference: the viewer shows each one.
    study->outcome_ = rerunMatch(record, team, *module, true, own, &keeper);
    const RerunOutcome& o = study->outcome_;
    if (o.cancelled) {
        error = "the re-run was cancelled at tick " + std::to_string(study->answers_.back().tick);
        return nullptr;
    }
    if (o.diverged) {
        error = "the match diverges from its record at tick " + std::to_string(o.divergedAt) + " (" +
                o.divergence + ")";
        return nullptr;
    }
    // Placement answers stay in answers_ but get no index here, so cycleAt never returns one.
    for (std::size_t i = 0; i < study->answers_.size(); ++i)
        if (!study->answers_[i].placement) study->cycles_.push_back(i);
    return study;
}

// Searches the indexes by the ticks of the answers they point to. With cycles at 0, 100 and 200,
// tick 150 gives the answer of 100.
const RerunAnswer* RerunStudy::cycleAt(int64_t tick) const {
    const auto after = std::upper_bound(cycles_.begin(), cycles_.end(), tick,
                                        [this](int64_t t, std::size_t i) { return t < answers_[i].tick; });
    if (after == cycles_.begin()) return nullptr;
    const RerunAnswer& a = answers_[*(after - 1)];
    // Past a module that stopped, the record plays on without it.
    if (outcome_.failure && tick >= outcome_.failure->tick) return nullptr;
    return &a;
}

}  // namespace tarvo
