// An open file descriptor, closed when it goes; negative means none.
#pragma once

#include <unistd.h>

namespace support {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace support
