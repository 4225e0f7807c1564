// Makes a file or folder read-only for as long as the guard lives. Write
// permission bits alone do not stop the superuser, so under root the
// file system's immutable flag is set as well.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace test_support {

class ReadOnly {
public:
    explicit ReadOnly(std::filesystem::path path) : path_(std::move(path)) {
        std::error_code ec;
        permissions_ = std::filesystem::status(path_, ec).permissions();
        std::filesystem::permissions(path_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove, ec);
        if (geteuid() == 0) immutable_ = set_immutable(true);
    }
    ~ReadOnly() {
        if (immutable_) set_immutable(false);
        std::error_code ec;
        std::filesystem::permissions(path_, permissions_, ec);
    }
    ReadOnly(ReadOnly const&) = delete;
    ReadOnly& operator=(ReadOnly const&) = delete;

    // Whether writing is really refused (a file system without the flag
    // leaves root able to write).
    bool holds() const { return geteuid() != 0 || immutable_; }

private:
    bool set_immutable(bool on) {
        int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::filesystem::path path_;
    std::filesystem::perms permissions_ {};
    bool immutable_ { false };
};

}  // namespace test_support
