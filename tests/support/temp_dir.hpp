#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

// A fresh directory under the system temporary directory, removed with its contents on destruction.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "ostrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
