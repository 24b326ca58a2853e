#include "record/record_file_sink.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "record/record_codec.h"

namespace tarvo {

namespace {

// A file-size limit (RLIMIT_FSIZE) stops a process that writes past it with
// SIGXFSZ unless the signal is ignored; a record that cannot be written is an
// error for the writer to report, not the end of the match. A handler the
// program installed itself is left alone.
void failWritesPastTheSizeLimit() {
    struct sigaction now {};
    if (sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

RecordFileSink::RecordFileSink() = default;

RecordFileSink::~RecordFileSink() { abandon(); }

std::string RecordFileSink::partPath(const std::string& path) { return path + ".part"; }

bool RecordFileSink::create(const std::string& path, const RecordHeader& header, std::string& error) {
    abandon();
    failWritesPastTheSizeLimit();
    // O_EXCL: never through a link, never onto what another run is writing.
    const std::string part = partPath(path);
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        error = "cannot write the record " + path + ": " +
                (err == EEXIST ? part + " exists (another run is writing it, or one stopped before its end)"
                               : std::string(std::strerror(err)));
        return false;
    }
    fd_ = fd;
    path_ = path;
    header_ = header;
    header_.formatVersion = kRecordFormatVersion;
    encoder_ = EntryEncoder(kRecordFormatVersion);
    chunk_.clear();
    writeError_ = 0;
    write(recordFileStart(encodeHeaderFields(header_)));
    if (writeError_ != 0) {
        error = "cannot write the record " + path + ": " + std::strerror(writeError_);
        abandon();
        return false;
    }
    return true;
}

void RecordFileSink::add(const RecordEntry& entry) {
    if (fd_ < 0) return;
    encoder_.add(entry, chunk_);
    if (entry.kind == EntryKind::Hash) closeChunk();
}

void RecordFileSink::boundary() {
    if (chunk_.size() >= kCloseChunkBytes) closeChunk();
}

void RecordFileSink::closeChunk() {
    if (chunk_.empty() || fd_ < 0) return;
    packed_.clear();
    packer_.pack(chunk_, packed_);
    chunk_.clear();
    write(packed_);
}

void RecordFileSink::write(const std::string& bytes) {
    if (writeError_ != 0) return;  // the file is lost already; close() says so
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeError_ = n < 0 ? errno : ENOSPC;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

bool RecordFileSink::close(std::string& error) {
    if (fd_ < 0) {
        error = "cannot write the record " + path_ + ": it was not created";
        return false;
    }
    closeChunk();
    const int fd = fd_;
    fd_ = -1;
    int err = writeError_;
    if (::close(fd) != 0 && err == 0) err = errno;
    const std::string part = partPath(path_);
    if (err == 0 && std::rename(part.c_str(), path_.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(part.c_str());
        error = "cannot write the record " + path_ + ": " + std::strerror(err);
        return false;
    }
    return true;
}

void RecordFileSink::abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    unlink(partPath(path_).c_str());
}

}  // namespace tarvo
