// Scenario files: read and written whole (through a temporary beside the
// file); their text is record/scenario_json.cpp's.
#include <cstdio>
#include <fstream>

#include "record/scenario.h"

namespace tarvo {

bool readScenarioFile(const std::string& path, Scenario& scenario, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    // One byte above the limit, so that parseScenario can tell a file that is too large: of a 2 MB
    // file 1048577 bytes are read, and its size test refuses them.
    std::string text(kMaxScenarioFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return parseScenario(text, path, scenario, error);
}

bool writeScenarioFile(const std::string& path, const Scenario& scenario, std::string& error) {
    const std::string part = path + ".part";
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        file << scenarioJson(scenario);
        // Closed before the test, so that a failure to flush the last bytes also shows in the
        // stream's state.
        file.close();
        if (!file) {
            std::remove(part.c_str());
            error = path + ": cannot be written";
            return false;
        }
    }
    // The target is replaced only once the whole text is in the temporary, so a failed write
    // leaves the old file alone.
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace tarvo
