#pragma once
// A real OpenSSH server for one test run: its own host key and configuration,
// a loopback address on a port of its own, throw-away users made with useradd
// and chpasswd and removed afterwards, stopped by its pid. Needs root (as CI
// runs); without it the tests that need the server skip.
#include <arpa/inet.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "connection/ssh_link.h"
#include "model/xml/temp_folder.h"

class test_sshd {
public:
    static constexpr const char* address = "127.0.0.31";

    // limit_file_bytes > 0: files the server writes stop growing there (a full disk).
    bool start(long limit_file_bytes = 0)
    {
        if (geteuid() != 0 || !std::filesystem::exists("/usr/sbin/sshd"))
            return false;
        std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
        std::filesystem::create_directories("/run/sshd");
        if (!run("ssh-keygen -q -t ed25519 -N '' -f " + file("host_key")) ||
            !run("ssh-keygen -q -t ed25519 -N '' -f " + file("other_key")))
            return false;
        port_ = free_port();
        std::ofstream(file("sshd_config"))
            << "ListenAddress " << address << ":" << port_ << "\n"
            << "HostKey " << file("host_key") << "\n"
            << "PidFile " << file("sshd.pid") << "\n"
            << "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM no\n"
            << "PermitRootLogin no\nUseDNS no\nLogLevel VERBOSE\nMaxStartups 100\nMaxAuthTries 20\n"
            << "Subsystem sftp internal-sftp\n";
        const std::string config = file("sshd_config"), log = file("sshd.log");
        pid_ = fork();
        if (pid_ == 0) {
            if (limit_file_bytes > 0) {
                rlimit limit{rlim_t(limit_file_bytes), rlim_t(limit_file_bytes)};
                setrlimit(RLIMIT_FSIZE, &limit);
                signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of killing the server
            }
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-f", config.c_str(), "-D", "-E", log.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            if (accepts())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return false;
    }

    void stop()
    {
        for (const std::string& user : users_)
            retried("userdel -r -f " + user + " 2>/dev/null");
        users_.clear();
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    ~test_sshd() { stop(); }

    // A new user with a home folder; its name is returned.
    std::string add_user(const std::string& password, const std::string& login_shell = "/bin/bash")
    {
        const std::string name = "brs" + std::to_string(getpid() % 100000) + "x" + std::to_string(users_.size());
        if (!retried("useradd -m -s " + login_shell + " " + name))
            return {};
        users_.push_back(name);
        set_password(name, password);
        return name;
    }
    bool set_password(const std::string& user, const std::string& password)
    {
        std::FILE* pipe = popen("chpasswd", "w");
        if (!pipe)
            return false;
        std::fprintf(pipe, "%s:%s\n", user.c_str(), password.c_str());
        return pclose(pipe) == 0;
    }
    std::string home(const std::string& user) const { return "/home/" + user; }
    // Hands what root made in a home folder to its user.
    void give(const std::string& user) const { run("chown -R " + user + ": " + home(user)); }

    int port() const { return port_; }
    std::string file(const std::string& name) const { return folder_.file(name); }
    std::string log_text() const { return read_file_bytes(file("sshd.log")); }

    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
    // The user database is locked while another test run changes it.
    static bool retried(const std::string& command)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (run(command))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    static int free_port()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        inet_pton(AF_INET, address, &any.sin_addr);
        socklen_t length = sizeof any;
        bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
        close(fd);
        return ntohs(any.sin_port);
    }
    bool accepts() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(uint16_t(port_));
        inet_pton(AF_INET, address, &peer.sin_addr);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
        close(fd);
        return ok;
    }

    temp_folder folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::vector<std::string> users_;
};

// Sends sig to every process of the user: the server's side of its sessions.
// False when there is no such user.
inline bool signal_sessions(const std::string& user, int sig)
{
    const passwd* account = getpwnam(user.c_str());
    if (!account)
        return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Uid:", 0) == 0) {
                if (std::stoul(line.substr(4)) == account->pw_uid)
                    kill(pid_t(std::stol(pid)), sig);
                break;
            }
    }
    return true;
}

// Whether a process waits for the flock on the file (as /proc/locks shows it).
inline bool someone_waits_for(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}
