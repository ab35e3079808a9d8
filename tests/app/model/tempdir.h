// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

// Owns one folder from constructor to destructor; copying is deleted because two owners would
// remove the same folder.
class TempDir {
public:
    TempDir()
    {
        // The process id separates programs running at once, counter_ the objects within one:
        // process 41 gets qelso_model_41_0, then qelso_model_41_1.
        path_ = std::filesystem::temp_directory_path() /
                ("qelso_model_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string folder() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
    static inline int counter_ = 0;
};
