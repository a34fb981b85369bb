// The node's PLC route: the handler's record, connect results, listing and
// the file primitives' messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "connection/blocking_route.h"
#include "connection_fixture.h"
#include "support/wait_until.h"

using plc_route_test = connection_fixture;

// The record the node builds for its handler: login and identity pre-check on, a timeout of 10000,
// one try and a wait time of 1000. Each of the three device parameters, Address, User and
// Password, is a string whose value stays null until a connect fills it.
TEST_F(plc_route_test, RecordAsTheRouteNeedsIt)
{
    const PlcConfig& c = node->plc_params.config;
    EXPECT_EQ(c.ulId, 1u);
    EXPECT_EQ(c.it, IT_ARTI3);
    EXPECT_EQ(c.bActive, 1);
    EXPECT_EQ(c.bLogin, 1);
    EXPECT_EQ(c.bPreCheckIdentity, 1);
    EXPECT_EQ(c.ulTimeout, 10000u);
    EXPECT_EQ(c.ulNumTries, 1u);
    EXPECT_EQ(c.ulWaitTime, 1000u);
    EXPECT_EQ(c.ulReconnectTime, 0xFFFFFFFFu);
    EXPECT_STREQ(c.pszHwType, "Standard");
    EXPECT_EQ(c.pszName, nullptr);
    EXPECT_EQ(c.ulLogFilter, 0u);
    const PlcDeviceDesc& d = node->plc_params.device;
    ASSERT_EQ(d.ulNumParams, 3u);
    const char* names[] = {"Address", "User", "Password"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(d.pParams[i].pszName, names[i]);
        EXPECT_EQ(d.pParams[i].pValue->ulType, PLC_PARAM_STRING);
        EXPECT_EQ(d.pParams[i].pValue->v.pszValue, nullptr);
    }
}

// connect_device hands the resolved ID as the address, plus the user and password, and puts
// "connected" on the status bar. After on_disconnect and disconnect_device, every parameter value
// is null again, so no credential copy outlives the connection.
TEST_F(plc_route_test, ConnectHandsTheCredentialsAndFreesThemAfterwards)
{
    credentials();
    ASSERT_TRUE(node->check_credentials());
    ASSERT_TRUE(node->connect_device("./configs"));
    EXPECT_EQ(device->last_address, "0001");
    EXPECT_EQ(device->last_user, "admin");
    EXPECT_EQ(device->last_password, "secret");
    EXPECT_EQ(shell.status, std::vector<std::string>{"connected"});
    node->on_disconnect();
    node->disconnect_device();
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(node->plc_params.device.pParams[i].pValue->v.pszValue, nullptr);
}

// The last connect error, -515, appears only in the line for result -1. Results 1 and 2 have texts
// of their own, and any other result prints its number. Each failed attempt makes one new route
// while exactly one stays alive, so the handler is replaced rather than piled up.
TEST_F(plc_route_test, EveryFailedConnectHasAnErrorsLineAndAFreshHandler)
{
    struct connect_case {
        std::int32_t result;
        const char* line;
    };
    const connect_case cases[] = {
        {-1, "PLCHander: failed to connect err = -515"},
        {1, "PLCHander: PLC is not connected"},
        {2, "PLCHander: login failed"},
        {21, "PLCHander: failed to connect, result = 21"},
        {4, "PLCHander: failed to connect, result = 4"},
    };
    credentials();
    node->resolve_controller_id();
    device->last_connect_error = -515;
    for (const connect_case& c : cases) {
        SCOPED_TRACE(c.result);
        shell.errors.clear();
        device->connect_result = c.result;
        const int made = device->routes_made;
        EXPECT_FALSE(node->connect_plc());
        EXPECT_EQ(shell.errors, std::vector<std::string>{c.line});
        EXPECT_EQ(device->routes_made, made + 1);
        EXPECT_NE(node->plc_handler.get(), nullptr);
        EXPECT_EQ(device->routes_alive, 1);
    }
}

// A nonzero SetConfig result ends connect_plc before Connect is ever called, and the existing
// handler is kept.
TEST_F(plc_route_test, RefusedConfigurationKeepsTheHandler)
{
    credentials();
    node->resolve_controller_id();
    device->set_config_result = 8;
    const plc_route_i* before = node->plc_handler.get();
    EXPECT_FALSE(node->connect_plc());
    EXPECT_EQ(shell.errors, std::vector<std::string>{"ZEVIzuduzu: failed to setup config"});
    EXPECT_EQ(node->plc_handler.get(), before);
    EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "Connect"), 0);
}

// Before any connect, on_disconnect calls nothing on the handler. Once connected it calls
// Disconnect, and a nonzero result gives the "Error while disconnect" line.
TEST_F(plc_route_test, DisconnectOnlyWhileConnected)
{
    node->on_disconnect();
    EXPECT_TRUE(device->calls.empty());
    credentials();
    node->resolve_controller_id();
    ASSERT_TRUE(node->connect_plc());
    device->disconnect_result = 7;
    node->on_disconnect();
    EXPECT_EQ(device->calls.back(), "Disconnect");
    EXPECT_EQ(shell.errors, std::vector<std::string>{"Error while disconnect"});
}

// The listing reads "./fenlow/configs". A listing holding only a folder returns true with no
// names. An empty listing returns false with a "0 entries" line, and a nonzero result returns
// false with a failure line. From mixed entries only plain, safe names are kept, in device order,
// and each of the three refused ones gets its own Errors line. Without a handler, the "not
// initialized" line comes instead of "not connected".
TEST_F(plc_route_test, ListingKeepsPlainFilesWithSafeNames)
{
    EXPECT_FALSE(node->list_device_folder_plc());
    EXPECT_EQ(shell.errors, std::vector<std::string>{"ZEVIzuduzu: is not connected"});
    credentials();
    node->resolve_controller_id();
    ASSERT_TRUE(node->connect_plc());

    shell.errors.clear();
    device->folders = {"sub"};
    EXPECT_TRUE(node->list_device_folder_plc()); // only a folder: no names, still true
    EXPECT_TRUE(node->remote_names.empty());
    EXPECT_EQ(device->calls.back(), "ReadDirectory ./fenlow/configs");

    device->folders.clear();
    EXPECT_FALSE(node->list_device_folder_plc());
    EXPECT_EQ(shell.errors, std::vector<std::string>{"ReadDirectory 0 entries"});

    shell.errors.clear();
    device->read_directory_result = 24;
    EXPECT_FALSE(node->list_device_folder_plc());
    EXPECT_EQ(shell.errors, std::vector<std::string>{"ReadDirectory failed"});

    shell.errors.clear();
    device->read_directory_result = 0;
    device->listing_order = {"b.xml", "..", "a/../../x.xml", "bad\x01name", "a.conf"};
    EXPECT_TRUE(node->list_device_folder_plc());
    EXPECT_EQ(node->remote_names, (std::vector<std::string>{"b.xml", "a.conf"}));
    EXPECT_EQ(shell.errors.size(), 3u);

    node->plc_handler.reset();
    shell.errors.clear();
    EXPECT_FALSE(node->list_device_folder_plc());
    EXPECT_EQ(shell.errors, std::vector<std::string>{"ZEVIzuduzu: is not initialized"});
}

// Each result code gives the same reason text for fetch and put; only the prefix differs, "Load
// file a.xml: " against "upload file a.xml, ". An unknown code such as 5 prints its number. The
// fetch shows the remote path on the status bar before it fails.
TEST_F(plc_route_test, FileResultsHaveTheirLines)
{
    struct file_case {
        std::int32_t result;
        const char* fetch_line;
        const char* put_line;
    };
    const file_case cases[] = {
        {1, "Load file a.xml: ZEVIzuduzu is not in state STATE_RUNNING.",
         "upload file a.xml, ZEVIzuduzu is not in state STATE_RUNNING."},
        {9, "Load file a.xml: Invalid function parameter", "upload file a.xml, Invalid function parameter"},
        {24, "Load file a.xml: PLC was not able to execute this service and returns an error",
         "upload file a.xml, PLC was not able to execute this service and returns an error"},
        {-1, "Load file a.xml: Common error in the underlying interfaces.",
         "upload file a.xml, Common error in the underlying interfaces."},
        {5, "Load file a.xml failed, result = 5", "upload file a.xml failed, result = 5"},
    };
    const std::string folder = root.string();
    write_file(root / "a.xml", "<x/>");
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.result);
        device->fetch_results["a.xml"] = c.result;
        device->put_results["a.xml"] = c.result;
        shell.errors.clear();
        EXPECT_FALSE(node->fetch_file_plc("a.xml", folder));
        EXPECT_FALSE(node->put_file_plc("a.xml", folder));
        EXPECT_EQ(shell.errors, (std::vector<std::string>{c.fetch_line, c.put_line}));
    }
    EXPECT_EQ(shell.status.back(), "Load file: ./fenlow/configs/a.xml");
}

// The file system's own limits count: 255 bytes a name (the fetch's scratch
// name is shortened to fit), 4096 a path.
TEST_F(plc_route_test, OverlongPathsAreRefusedBeforeTheHandler)
{
    // A 255-byte name still fetches, and no scratch file stays beside it. Any other entry
    // containing "nnnn" would be one left over.
    device->files[std::string(255, 'n')] = "fits";
    EXPECT_TRUE(node->fetch_file_plc(std::string(255, 'n'), root.string()));
    EXPECT_EQ(read_file(root / std::string(255, 'n')), "fits");
    for (const auto& entry : std::filesystem::directory_iterator(root))
        EXPECT_TRUE(entry.path().filename() == std::string(255, 'n') ||
                    entry.path().filename().string().find("nnnn") == std::string::npos)
            << "a scratch file stayed: " << entry.path().filename().string().substr(0, 30);
    // Clearing calls first lets the final check prove that the 256-byte name and the 4100-byte
    // path were refused, each with its Errors line, before any handler call.
    device->calls.clear();
    EXPECT_FALSE(node->fetch_file_plc(std::string(256, 'n'), root.string()));
    EXPECT_FALSE(node->put_file_plc(std::string(4100, 'n'), root.string()));
    ASSERT_EQ(shell.errors.size(), 2u);
    EXPECT_EQ(shell.errors[0], "Load file " + std::string(256, 'n') + ", the path is too long");
    EXPECT_EQ(shell.errors[1].rfind("upload file nnn", 0), 0u);
    EXPECT_TRUE(device->calls.empty());
}

TEST_F(plc_route_test, MarkerIsStagedInTheDataFolderAndSent)
{
    // write_marker_plc writes the marker, holding its own name, into the data folder, then sends
    // it with DownloadFile into the device's configs folder.
    EXPECT_TRUE(node->write_marker_plc("stop"));
    EXPECT_EQ(read_file(data_dir() / "stop"), "stop");
    EXPECT_EQ(device->files["stop"], "stop");
    EXPECT_EQ(device->calls.back(), "DownloadFile ./fenlow/configs/stop");
}

// ---- the route that runs the handler on a thread of its own

namespace {

// A handler whose Connect waits until released and whose other calls throw
// when asked to; every call notes the thread it ran on.
struct gated_route : plc_route_i {
    // The gate is shared by the test and the handler. connecting turns true once Connect waits,
    // released lets Connect return, stops records each StopConnect argument, and deleted is set by
    // the destructor.
    struct gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool connecting = false;
        bool released = false;
        bool throw_on_state = false;
        bool throw_on_connect = false;
        std::vector<bool> stops; // StopConnect's arguments, under mutex
        std::atomic<bool> deleted{false};
    };
    explicit gated_route(std::shared_ptr<gate> g) : g_(std::move(g)) {}
    ~gated_route() override { g_->deleted = true; }
    std::int32_t SetConfig(PlcConfig*, PlcDeviceDesc*) override { return 0; }
    std::uint32_t GetTimeout() override { return 10; }
    std::int32_t SetTimeout(std::uint32_t) override { return 0; }
    // When throw_on_connect is set, Connect throws before it takes the mutex. Otherwise it marks
    // connecting, wakes the watchers and blocks until released.
    std::int32_t Connect(std::uint32_t) override
    {
        if (g_->throw_on_connect)
            throw std::runtime_error("connect lost");
        std::unique_lock<std::mutex> lock(g_->mutex);
        g_->connecting = true;
        g_->changed.notify_all();
        g_->changed.wait(lock, [&] { return g_->released; });
        return 0;
    }
    // A stop releases the waiting Connect, as the handler gives up its wait.
    void StopConnect(bool stop) override
    {
        {
            std::lock_guard<std::mutex> lock(g_->mutex);
            g_->stops.push_back(stop);
            // Release is sticky: a StopConnect(false) never re-arms a wait that a true stop
            // already released.
            g_->released = g_->released || stop;
        }
        g_->changed.notify_all();
    }
    std::int32_t GetLastConnectError() override { return 0; }
    std::int32_t GetState() override
    {
        if (g_->throw_on_state)
            throw std::runtime_error("handler state lost");
        return plc_state_connected;
    }
    // Disconnect always throws std::bad_alloc, an exception other than runtime_error, and its
    // what() text ends up in the Errors line.
    std::int32_t Disconnect() override { throw std::bad_alloc(); }
    std::int32_t ReadDirectory(PlcDirList**, const char*) override { return 0; }
    std::int32_t UploadFile(const char*, const char*) override { return 0; }
    std::int32_t DownloadFile(const char*, const char*) override { return 0; }
    std::int32_t RenameFile(const char*, const char*) override { return 0; }
    std::int32_t DeleteFile(const char*) override { return 0; }
    std::int32_t ScanNetwork(scan_sink_i*) override { return 0; }
    std::shared_ptr<gate> g_;
};

} // namespace

// What the handler throws, on its thread or on a blocking call's worker, is
// that call's failure: the handler's failure result and an Errors line on the
// calling thread, and the route goes on answering.
TEST_F(plc_route_test, AHandlerExceptionIsTheCallsFailure)
{
    // The shell now runs each blocking call on a worker thread. blocking_calls_through_shell
    // returns a factory, and calling it builds the wrapped route. released is preset so Connect
    // returns at once when it does not throw.
    shell.run_blocking_calls_on_threads();
    auto g = std::make_shared<gated_route::gate>();
    g->released = true;
    std::unique_ptr<plc_route_i> route =
        blocking_calls_through_shell([g] { return std::make_unique<gated_route>(g); })();
    ASSERT_NE(route, nullptr);
    g->throw_on_state = true;
    // A throwing GetState or Disconnect makes the call return -1 and writes "PLC handler: " plus
    // the exception text. lines_off_thread staying 0 shows these lines were posted from the
    // calling thread, not the worker.
    EXPECT_EQ(route->GetState(), -1);
    EXPECT_EQ(route->Disconnect(), -1); // through a worker of the shell
    EXPECT_EQ(shell.errors,
              (std::vector<std::string>{"PLC handler: handler state lost", "PLC handler: std::bad_alloc"}));
    EXPECT_EQ(shell.lines_off_thread, 0);
    g->throw_on_connect = true; // on the connect's own waiting thread
    shell.errors.clear();
    EXPECT_EQ(route->Connect(1), -1);
    EXPECT_EQ(shell.errors, std::vector<std::string>{"PLC handler: connect lost"});
    g->throw_on_state = false;
    g->throw_on_connect = false;
    // With the flags cleared, the same route answers normally again, so an exception does not end
    // it.
    EXPECT_EQ(route->GetState(), plc_state_connected);
    EXPECT_EQ(route->Connect(1), 0);
}

// Cancel while a connect waits asks the handler to stop waiting, and the
// request is taken back once the connect returned, so the next one waits as usual.
TEST_F(plc_route_test, CancelAsksAWaitingConnectToStop)
{
    // The shell polls cancel_now while the connect waits, and it turns true once the handler is
    // waiting. The stops {false, true, false} show the order the route needs: a stop request taken
    // back before connecting, a stop on cancel that releases the gated Connect, and the request
    // taken back after Connect returns.
    auto g = std::make_shared<gated_route::gate>();
    std::unique_ptr<plc_route_i> route =
        blocking_calls_through_shell([g] { return std::make_unique<gated_route>(g); })();
    ASSERT_NE(route, nullptr);
    shell.cancel_now = [&] {
        std::lock_guard<std::mutex> lock(g->mutex);
        return g->connecting; // pressed once the handler waits
    };
    EXPECT_EQ(route->Connect(10), 0); // the gated handler answers 0 when let go
    shell.cancel_now = nullptr;
    std::lock_guard<std::mutex> lock(g->mutex);
    EXPECT_EQ(g->stops, (std::vector<bool>{false, true, false}));
}

// The handler's thread closed while one call runs and another waits its
// turn: both are answered, the last task (the handler's deletion) runs after
// them, later calls are refused, and the thread ends.
TEST_F(plc_route_test, AHandlerThreadClosedWithACallQueuedFinishesItFirst)
{
    // The first task holds the route thread until released. That makes the second run queue
    // (queued() equals 1) and the close wait behind both.
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false, released = false;
    std::vector<std::string> order; // under mutex
    auto thread = std::make_unique<route_thread>();
    std::thread first([&] {
        thread->run([&] {
            std::unique_lock<std::mutex> lock(mutex);
            running = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            order.push_back("first");
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running; }));
    }
    bool second_answered = false;
    std::thread second([&] {
        second_answered = thread->run([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back("second");
        });
    });
    ASSERT_TRUE(wait_until([&] { return thread->queued() == 1; }));
    std::thread closing([&] {
        thread->close([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back("last");
        });
    });
    ASSERT_TRUE(wait_until([&] { return thread->closing(); }));
    // Once closing() is true, any new run is refused and returns false, while the two calls
    // already accepted still complete.
    EXPECT_FALSE(thread->run([] {})); // refused from now on
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    closing.join();
    // Destroying the route thread only after every caller has joined ensures the order vector is
    // complete when it is checked: first, second, then the close's last task.
    thread.reset();
    EXPECT_TRUE(second_answered);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "last"}));
}
