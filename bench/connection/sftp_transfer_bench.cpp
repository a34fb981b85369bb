// A 100 MB file fetched from and put to a real sshd on loopback, by our session
// and by the OpenSSH sftp client in the same run. Target: our speed at least
// 0.8 of the client's in both directions ("ratio" below). Needs root, as the
// server and its throw-away user are made here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "connection/sftp_session.h"
#include "connection/sshd_fixture.h"
#include "support/recording_shell.h"

namespace fs = std::filesystem;

namespace {

// 100u << 20 is 104,857,600 bytes. That count sizes the generated file and the SetBytesProcessed
// figure, and because it is a multiple of 8 the fill loop below covers every byte.
constexpr std::size_t file_size = 100u << 20;

// One setup shared by both benchmarks. ready turns true only on the constructor's last line, so
// any early return (no sshd, no key) leaves it false and compare skips with an error.
struct bench_device {
    test_sshd server;
    temp_folder local;
    temp_folder config;
    sftp_login login;
    bool ready = false;

    bench_device()
    {
        if (!server.start())
            return;
        // The config folder and the server port are set here, before any sftp_session_c exists, so
        // every session that compare creates later runs with them.
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ssh_settings().port = server.port();
        // The same string is given to add_user and used as the session's password; login.user
        // takes whatever add_user returns.
        login = {test_sshd::address, server.add_user("Bench-Pass-31"), "Bench-Pass-31"};
        // The client logs in by key; our session by password.
        const std::string ssh_folder = server.home(login.user) + "/.ssh";
        fs::create_directories(ssh_folder);
        // With an empty passphrase (-N ''), ssh-keygen writes client_key and client_key.pub
        // without prompting.
        if (!test_sshd::run("ssh-keygen -q -t ed25519 -N '' -f " + local.file("client_key")))
            return;
        fs::copy_file(local.file("client_key.pub"), ssh_folder + "/authorized_keys");
        std::string bytes(file_size, '\0');
        // A fixed seed of 31 gives the same 100 MB on every run. Each draw fills 8 bytes, so
        // 13,107,200 draws cover the file.
        std::mt19937_64 random(31);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto value = random();
            std::memcpy(&bytes[i], &value, 8);
        }
        // The same bytes go both into the user's home, as the file to fetch, and into the local
        // folder, as the file to put.
        std::ofstream(server.home(login.user) + "/big.bin", std::ios::binary) << bytes;
        std::ofstream(local.file("big.bin"), std::ios::binary) << bytes;
        fs::create_directories(server.home(login.user) + "/up");
        fs::create_directories(local.file("down"));
        server.give(login.user);
        ready = true;
    }

    // Seconds the OpenSSH client takes for one batch command.
    double client_seconds(const std::string& command)
    {
        // The batch file is overwritten on every call, so it always holds exactly one command.
        std::ofstream(local.file("batch")) << command << "\n";
        // No host key is stored or checked, and BatchMode rules out prompts. A run that fails
        // therefore ends with a nonzero status instead of waiting for input.
        const std::string run = "sftp -q -b " + local.file("batch") + " -i " + local.file("client_key") + " -P " +
                                std::to_string(server.port()) +
                                " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes " +
                                login.user + "@" + test_sshd::address + " >/dev/null 2>&1";
        const auto start = std::chrono::steady_clock::now();
        const bool ok = test_sshd::run(run);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // -1 marks a failed client run, which compare tests with client < 0.
        return ok ? seconds : -1;
    }
};

// This function-local static is built on the first call only. The 100 MB write and the server
// start-up happen once per process, even though each BM function calls device() while building its
// client command.
bench_device& device()
{
    static bench_device instance;
    return instance;
}

template <typename Ours>
void compare(benchmark::State& state, Ours ours, const std::string& client_command)
{
    bench_device& d = device();
    if (!d.ready) {
        state.SkipWithError("needs root and /usr/sbin/sshd");
        return;
    }
    recording_shell quiet;
    double our_total = 0, client_total = 0;
    // Each iteration times session construction, connect, transfer and disconnect. The client's
    // run is timed afterwards and kept out of the reported iteration time.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sftp_session_c session(d.login);
        // Because && short-circuits, ours is not called when connect fails. Disconnect still runs
        // either way.
        const bool ok = session.connect() && ours(session, d);
        session.disconnect();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double client = d.client_seconds(client_command);
        if (!ok || client < 0) {
            state.SkipWithError("a transfer failed");
            return;
        }
        // UseManualTime makes the reported time ours alone. The client's seconds appear only in
        // the counters.
        state.SetIterationTime(seconds);
        our_total += seconds;
        client_total += client;
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = our_total / n;
    state.counters["sftp_client_s"] = client_total / n;
    // Our speed as a share of the client's: the target is 0.8 or more.
    state.counters["ratio"] = client_total / our_total;
    // With Iterations(3), the figure is 3 × 104,857,600 bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file_size));
}

void BM_SftpFetch100MB(benchmark::State& state)
{
    compare(
        state,
        [](sftp_session_c& session, bench_device& d) {
            // Our fetch lands in the down folder. The client writes client_down.bin, so the two
            // downloads never share a path.
            return session.fetch_file_sftp("./big.bin", d.local.file("down"));
        },
        "get big.bin " + device().local.file("client_down.bin"));
}
BENCHMARK(BM_SftpFetch100MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_SftpPut100MB(benchmark::State& state)
{
    compare(
        state,
        [](sftp_session_c& session, bench_device& d) {
            // Our copy goes into up/ under its own name, and the client's into up/client_big.bin.
            return session.put_file_sftp(d.local.file("big.bin"), "./up/");
        },
        "put " + device().local.file("big.bin") + " up/client_big.bin");
}
BENCHMARK(BM_SftpPut100MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
