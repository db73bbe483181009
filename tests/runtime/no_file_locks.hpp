#pragma once
// A file system without file locks, as an NFS home without a lock manager is: while one of these
// lives, every flock() in this process fails with ENOLCK. The test binary's own flock() stands in
// front of the C library's, which it calls otherwise.
namespace testsupport {

class NoFileLocks {
 public:
  NoFileLocks();
  ~NoFileLocks();
  NoFileLocks(const NoFileLocks&) = delete;
  NoFileLocks& operator=(const NoFileLocks&) = delete;
};

}  // namespace testsupport
