// Reload on rebuild: the desktop watches the files of the modules it plays
// in module hosts. When one is rebuilt (its bytes, by their SHA-256, are
// not the ones playing) it says so, and the team plays the new file from
// the next kick-off, at once on Ctrl+R, or at once when told to always. A
// reload starts the team's host afresh on the file, and the record notes
// it (the team, the tick and the new file's SHA-256), so that its re-play
// tells which version played when.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <string>

#include "record/record.h"
#include "simulation/world.h"

namespace tarvo {

class RecordWriter;

class ModuleWatch : public QObject {
public:
    // `restart(team)` starts team 1's or 2's host afresh on its file;
    // `say(text)` shows a line to the user (empty: nothing to say).
    ModuleWatch(const World& world, std::array<std::string, 2> labels, std::array<std::string, 2> paths,
                std::function<void(int)> restart, std::function<void(const std::string&)> say);

    // The modules' digests as the match started with them (the record's header).
    void setPlaying(int team, const RecordedModule& module) { playing_[team == 2 ? 1 : 0] = module; }
    void recordInto(RecordWriter* writer) { recorder_ = writer; }
    // Reload as soon as a rebuild is seen, not at the next kick-off.
    void setAtOnce(bool atOnce) { atOnce_ = atOnce; }
    // While `held()` is true (the live match waits behind an instant
    // replay) a rebuild waits too, to be reloaded by reloadRebuilt().
    void setHeld(std::function<bool()> held) { held_ = std::move(held); }

    // Before a kick-off, and on Ctrl+R: every team whose file was rebuilt
    // plays the new one from now on. Returns how many were reloaded.
    int reloadRebuilt();
    // Whether a rebuilt file waits to be played.
    bool pending() const { return pending_[0] || pending_[1]; }

private:
    void changed(const QString& path);
    void look();
    // Each module file's time and size, to tell its changes from its folder's.
    std::array<QString, 2> stamps() const;

    const World& world_;
    std::array<std::string, 2> labels_;
    std::array<std::string, 2> paths_;
    std::function<void(int)> restart_;
    std::function<void(const std::string&)> say_;
    std::array<RecordedModule, 2> playing_;
    std::array<bool, 2> pending_{false, false};
    RecordWriter* recorder_ = nullptr;
    bool atOnce_ = false;
    std::function<bool()> held_;
    QFileSystemWatcher watcher_;
    std::array<QString, 2> stamps_;
    QTimer settle_;  // a build writes a file in steps: looked at once it is quiet
};

}  // namespace tarvo
