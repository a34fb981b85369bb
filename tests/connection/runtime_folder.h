#pragma once
// The PLC runtime reads "ZEVIzuduzu.ini" from the current folder: a folder
// holding the loopback settings, made current for the fixture's lifetime.
// The shared-memory block driver gets a name of this process's own: its
// segments live in /dev/shm, which no network namespace separates, and
// another process's runtime would otherwise share (and may hold) their locks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class runtime_folder {
public:
    explicit runtime_folder(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "ZEVIzuduzu.ini", std::ios::binary)
            << "[CmpBlkDrvUdp]\nMaxInterfaces=1\nitf.0.ipaddress=127.0.0.1\n"
            << "[CmpBlkDrvShm]\nBaseName=" << shm_name() << "\n";
        char cwd[4096];
        previous_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
        EXPECT_EQ(chdir(folder.c_str()), 0);
    }
    ~runtime_folder()
    {
        EXPECT_EQ(chdir(previous_.c_str()), 0);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
            if (entry.path().filename().string().find(shm_name()) != std::string::npos)
                std::filesystem::remove(entry.path(), error);
    }
    runtime_folder(const runtime_folder&) = delete;
    runtime_folder& operator=(const runtime_folder&) = delete;

private:
    static std::string shm_name() { return "BrimletTest" + std::to_string(::getpid()) + "x"; }
    std::string previous_;
};
