// A disk that runs out of room, for tests of what the library does then.
// While a `FullDisk` lives, every database the process opens goes through a
// file layer over SQLite's own that counts the bytes files grow by against
// the room left, gives back what truncated and deleted files held, and
// answers a write that needs more room than is left with SQLITE_FULL, as the
// engine's own layer does when the disk is full. Without a limit nothing is
// refused.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

namespace test_support {

class FullDisk {
public:
    FullDisk() {
        base_ = sqlite3_vfs_find(nullptr);
        if (!base_) throw std::runtime_error("no default database file layer");
        vfs_ = *base_;
        vfs_.zName = "quorvel-test-full-disk";
        vfs_.szOsFile = int(sizeof(File)) + base_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &FullDisk::open;
        vfs_.xDelete = &FullDisk::remove;
        if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("failed to register full disk");
    }
    ~FullDisk() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    FullDisk(FullDisk const&) = delete;
    FullDisk& operator=(FullDisk const&) = delete;

    // From now on files may grow by `bytes` in all.
    void leave_room(int64_t bytes) { room_ = bytes; }
    void make_room() { room_ = UNLIMITED; }

private:
    static constexpr int64_t UNLIMITED = std::numeric_limits<int64_t>::max();

    // The engine's file follows this header in the same allocation.
    struct File {
        sqlite3_file base;
        FullDisk* disk;
        bool deleted_on_close;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
    static FullDisk* of(sqlite3_vfs* vfs) { return static_cast<FullDisk*>(vfs->pAppData); }

    // Takes `bytes` from the room left, or refuses when there is not that much.
    bool take(int64_t bytes) {
        int64_t left = room_.load();
        do {
            if (left == UNLIMITED) return true;
            if (left < bytes) return false;
        } while (!room_.compare_exchange_weak(left, left - bytes));
        return true;
    }
    void give_back(int64_t bytes) {
        int64_t left = room_.load();
        while (left != UNLIMITED && !room_.compare_exchange_weak(left, left + bytes)) {}
    }

    static int open(sqlite3_vfs* vfs, char const* name, sqlite3_file* file, int flags, int* out_flags) {
        auto* wrapped = of(file);
        wrapped->base.pMethods = nullptr;
        wrapped->disk = of(vfs);
        wrapped->deleted_on_close = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
        int rc = of(vfs)->base_->xOpen(of(vfs)->base_, name, wrapped->real(), flags, out_flags);
        if (wrapped->real()->pMethods) wrapped->base.pMethods = &METHODS;
        return rc;
    }

    static int remove(sqlite3_vfs* vfs, char const* name, int sync_dir) {
        std::error_code ec;
        auto const size = std::filesystem::file_size(name, ec);
        int rc = of(vfs)->base_->xDelete(of(vfs)->base_, name, sync_dir);
        if (rc == SQLITE_OK && !ec) of(vfs)->give_back(int64_t(size));
        return rc;
    }

    static int write(sqlite3_file* file, void const* data, int amount, sqlite3_int64 offset) {
        auto* real = of(file)->real();
        sqlite3_int64 size = 0;
        if (int rc = real->pMethods->xFileSize(real, &size); rc != SQLITE_OK) return rc;
        int64_t const growth = offset + amount - size;
        if (growth > 0 && !of(file)->disk->take(growth)) return SQLITE_FULL;
        return real->pMethods->xWrite(real, data, amount, offset);
    }

    static int truncate(sqlite3_file* file, sqlite3_int64 to) {
        auto* real = of(file)->real();
        sqlite3_int64 size = 0;
        if (int rc = real->pMethods->xFileSize(real, &size); rc != SQLITE_OK) return rc;
        if (to > size && !of(file)->disk->take(to - size)) return SQLITE_FULL;
        int rc = real->pMethods->xTruncate(real, to);
        if (rc == SQLITE_OK && to < size) of(file)->disk->give_back(size - to);
        return rc;
    }

    // Every other call goes to the engine's file as it is.
    template <auto Method, class... Args>
    static int pass(sqlite3_file* file, Args... args) {
        auto* real = of(file)->real();
        return (real->pMethods->*Method)(real, args...);
    }
    // A temporary file's room comes back when it goes.
    static int close(sqlite3_file* file) {
        auto* real = of(file)->real();
        sqlite3_int64 size = 0;
        if (of(file)->deleted_on_close && real->pMethods->xFileSize(real, &size) == SQLITE_OK)
            of(file)->disk->give_back(size);
        return real->pMethods->xClose(real);
    }
    static void shm_barrier(sqlite3_file* file) {
        auto* real = of(file)->real();
        real->pMethods->xShmBarrier(real);
    }

    static constexpr sqlite3_io_methods METHODS {
        3,
        &FullDisk::close,
        &FullDisk::pass<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>,
        &FullDisk::write,
        &FullDisk::truncate,
        &FullDisk::pass<&sqlite3_io_methods::xSync, int>,
        &FullDisk::pass<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
        &FullDisk::pass<&sqlite3_io_methods::xLock, int>,
        &FullDisk::pass<&sqlite3_io_methods::xUnlock, int>,
        &FullDisk::pass<&sqlite3_io_methods::xCheckReservedLock, int*>,
        &FullDisk::pass<&sqlite3_io_methods::xFileControl, int, void*>,
        &FullDisk::pass<&sqlite3_io_methods::xSectorSize>,
        &FullDisk::pass<&sqlite3_io_methods::xDeviceCharacteristics>,
        &FullDisk::pass<&sqlite3_io_methods::xShmMap, int, int, int, void volatile**>,
        &FullDisk::pass<&sqlite3_io_methods::xShmLock, int, int, int>,
        &FullDisk::shm_barrier,
        &FullDisk::pass<&sqlite3_io_methods::xShmUnmap, int>,
        &FullDisk::pass<&sqlite3_io_methods::xFetch, sqlite3_int64, int, void**>,
        &FullDisk::pass<&sqlite3_io_methods::xUnfetch, sqlite3_int64, void*>,
    };

    sqlite3_vfs* base_ { nullptr };
    sqlite3_vfs vfs_ {};
    std::atomic<int64_t> room_ { UNLIMITED };
};

}  // namespace test_support
