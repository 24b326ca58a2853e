#include "display/startup/module_watch.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdio>

#include "record/record_writer.h"

namespace tarvo {

namespace {
constexpr int kSettleMs = 300;  // quiet time after the last change before the file is read
}

ModuleWatch::ModuleWatch(const World& world, std::array<std::string, 2> labels,
                         std::array<std::string, 2> paths, std::function<void(int)> restart,
                         std::function<void(const std::string&)> say)
    : world_(world),
      labels_(std::move(labels)),
      paths_(std::move(paths)),
      restart_(std::move(restart)),
      say_(std::move(say)) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { look(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& p) { changed(p); });
    // The folders too: a build that writes a new file and renames it over
    // the old one leaves a watch on the old file with nothing to watch.
    for (const std::string& p : paths_) {
        const QString path = QString::fromStdString(p);
        watcher_.addPath(path);
        watcher_.addPath(QFileInfo(path).absolutePath());
    }
    // Other files of the folders (a record being written beside) are not the modules' business.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) {
        if (stamps() != stamps_) settle_.start();
    });
    stamps_ = stamps();
    // A rebuild between the hosts' loading and this watch is seen too.
    settle_.start();
}

void ModuleWatch::changed(const QString& path) {
    // Renamed over or deleted and made again: watch the file anew.
    if (!watcher_.files().contains(path) && QFileInfo::exists(path)) watcher_.addPath(path);
    settle_.start();
}

std::array<QString, 2> ModuleWatch::stamps() const {
    std::array<QString, 2> s;
    for (int i = 0; i < 2; ++i) {
        const QFileInfo f(QString::fromStdString(paths_[i]));
        s[i] = f.exists()
                   ? f.lastModified().toString(Qt::ISODateWithMs) + " " + QString::number(f.size()) + " " +
                         QString::number(f.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch())
                   : QString();
    }
    return s;
}

void ModuleWatch::look() {
    stamps_ = stamps();
    for (int i = 0; i < 2; ++i) {
        const QString path = QString::fromStdString(paths_[i]);
        if (QFileInfo::exists(path) && !watcher_.files().contains(path)) watcher_.addPath(path);
        RecordedModule now;
        std::string error;
        if (!describeModule(labels_[i], paths_[i], now, error)) continue;  // being written: looked at again
        const bool rebuilt = now.sha256 != playing_[i].sha256;
        if (rebuilt && !pending_[i]) {
            const std::string line =
                labels_[i] + " was rebuilt: " +
                (atOnce_ ? std::string("reloading it") : "it plays from the next kick-off (Ctrl+R: now)");
            std::printf("tarvo: %s\n", line.c_str());
            std::fflush(stdout);
            if (say_) say_(line);
        }
        pending_[i] = rebuilt;
    }
    if (atOnce_ && pending() && !(held_ && held_())) reloadRebuilt();
}

int ModuleWatch::reloadRebuilt() {
    int reloaded = 0;
    for (int i = 0; i < 2; ++i) {
        if (!pending_[i]) continue;
        RecordedModule now;
        std::string error;
        if (!describeModule(labels_[i], paths_[i], now, error)) continue;
        restart_(i + 1);
        if (recorder_) recorder_->moduleChanged(i + 1, now, world_);
        std::printf("tarvo: team %d plays %s sha256 %s from tick %lld\n", i + 1, now.file.c_str(),
                    hexDigest(now.sha256).c_str(), static_cast<long long>(world_.ticks));
        std::fflush(stdout);
        playing_[i] = now;
        pending_[i] = false;
        ++reloaded;
    }
    if (reloaded > 0 && say_) say_(std::string());
    return reloaded;
}

}  // namespace tarvo
