/*
 * Gives each test a folder of its own. write puts exact bytes into a file there and returns its
 * full path, file only builds such a path, and read_file_bytes reads a whole file back.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with the object.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class temp_folder {
public:
    temp_folder()
    {
        std::random_device random;
        // A random number in the name keeps the folders of separate objects apart.
        path_ = std::filesystem::temp_directory_path() / ("brimlet-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~temp_folder()
    {
        std::error_code error;
        // The error_code form reports a failure through error instead of throwing from the
        // destructor.
        std::filesystem::remove_all(path_, error);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    std::string write(const std::string& name, const std::string& bytes) const
    {
        // Binary mode writes the bytes unchanged, so CR LF line ends stay as given.
        std::ofstream(file(name), std::ios::binary) << bytes;
        return file(name);
    }

private:
    std::filesystem::path path_;
};

inline std::string read_file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
