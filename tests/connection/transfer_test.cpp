// Download, upload, start/stop and the gateway state over the PLC route.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/conf/gateway_conf.h"
#include "connection/connection_files.h"
#include "connection_fixture.h"

namespace fs = std::filesystem;

TEST(connection_files, MarkerNamesAndConfigurationExtensions)
{
    struct name_case {
        const char* name;
        bool marker;
        bool config;
    };
    // Each row gives a name, whether is_marker_name accepts it and whether has_config_extension
    // accepts it. Markers match only the exact lower-case words: "Start" and "starts" are refused.
    // Extensions are judged by the last dot and its case: "a.b.xml" counts, but "gateway.conf.bak"
    // and "a.XML" do not. ".xml", a name that is all extension, counts, and "conf" with no dot
    // does not.
    const name_case cases[] = {
        {"start", true, false},      {"started", true, false},     {"stop", true, false},
        {"stopped", true, false},    {"Start", false, false},      {"starts", false, false},
        {"gateway.conf", false, true}, {"gateway.conf.bak", false, false}, {"a.XML", false, false},
        {"noext", false, false},     {"a.b.xml", false, true},     {"z.ini", false, true},
        {"readme.txt", false, false}, {".xml", false, true},       {"conf", false, false},
    };
    for (const name_case& c : cases) {
        // The trace names the failing row, since one loop runs every case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_marker_name(c.name), c.marker);
        EXPECT_EQ(has_config_extension(c.name), c.config);
    }
}

// The files a download must bring besides conf, xml and ini names: those the
// module lines of gateway.conf name, read as the document reads the file.
TEST(connection_files, FilesNamedByGatewayConfModuleLines)
{
    struct conf_case {
        const char* what;
        const char* text;
        std::vector<std::string> names;
    };
    // Only the producer_level and consumer_level sections give names. The log line under [corlex]
    // and the module line under [other] give none. The name is what follows the last folder
    // separator after the semicolon, forward slash or backslash, so "configs\\f.txt" yields
    // "f.txt". An empty file part yields nothing. A key repeated with two files yields both, in
    // file order.
    const conf_case cases[] = {
        {"both sides, any extension",
         "[corlex]\nlog = fenlow_%3N.log\n[corlex.producer_level]\nformulas=calc_m.so;configs/formulas.txt\n"
         "[corlex.consumer_level]\nscada=iec_104_s.so;configs/scada.xml\n",
         {"formulas.txt", "scada.xml"}},
        {"blanks, comments and a backslash folder",
         "# a comment\n[corlex.producer_level]\n  f = calc_m.so;configs\\f.txt  # note\n", {"f.txt"}},
        {"no semicolon, an empty file part, another section",
         "[corlex.producer_level]\nplain=iec_104_m.so\nempty=iec_104_m.so;configs/\n[other]\nx=a.so;b.xml\n", {}},
        // A line the document's reader refuses hides none of the module lines around it.
        {"a line that does not read among module lines",
         "[corlex]\n[corlex.producer_level]\nplc=iec_104_m.so;configs/plc.xml\ngarbage line without equals\n"
         "sub = iec_104_m.so;configs/substation.xml\n[corlex.consumer_level]\nhmi=iec_104_s.so;configs/hmi.xml\n",
         {"plc.xml", "substation.xml", "hmi.xml"}},
        {"only a line that does not read", "[corlex.producer_level]\nno equals sign\n", {}},
        {"a byte-order mark, CR LF ends and a repeated key",
         "\xEF\xBB\xBF[corlex.consumer_level]\r\na=iec_104_s.so;configs/a.xml\r\na=iec_104_s.so;configs/b.xml\r\n",
         {"a.xml", "b.xml"}},
    };
    for (const conf_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The names are compared as an ordered vector, so their order must follow the lines of the
        // text.
        EXPECT_EQ(files_named_by_gateway_conf(c.text), c.names);
    }
}

TEST(connection_files, DefaultGatewayConfForEmptyOrMissingFile)
{
    // The process id in the folder name gives each concurrently running test process its own
    // folder.
    const fs::path folder = fs::temp_directory_path() / ("brimlet-conf-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string expected = "[corlex]\nlog_level = info\nlog_max_files = 10\nlog = fenlow_%3N.log\n"
                                 "[corlex.producer_level]\n[corlex.consumer_level]\n";
    write_file(folder / "empty.conf", "");
    write_file(folder / "kept.conf", "[corlex]\n");
    // An empty file and a missing one both get the default text, and both calls answer true.
    EXPECT_TRUE(fill_empty_gateway_conf((folder / "empty.conf").string()));
    EXPECT_TRUE(fill_empty_gateway_conf((folder / "missing.conf").string()));
    // A file with any content is left byte for byte and still answers true.
    EXPECT_TRUE(fill_empty_gateway_conf((folder / "kept.conf").string()));
    EXPECT_EQ(read_file(folder / "empty.conf"), expected);
    EXPECT_EQ(read_file(folder / "missing.conf"), expected);
    EXPECT_EQ(read_file(folder / "kept.conf"), "[corlex]\n");
    // The call answers false only when the file cannot be written, here because its folder does
    // not exist.
    EXPECT_FALSE(fill_empty_gateway_conf((folder / "no" / "such" / "gateway.conf").string()));
    fs::remove_all(folder);
}

using transfer_test = connection_fixture;

TEST_F(transfer_test, MarkersDecideTheStateInListingOrder)
{
    struct marker_case {
        std::vector<std::string> names;
        gateway_run_state state;
        const char* text;
    };
    // The rows show that a request marker (start, stop) outranks a done marker (started, stopped)
    // in either order. Among markers of the same kind, the one listed later wins. For example,
    // {"stopped", "started"} gives started, while {"stop", "started"} gives stopping.
    const marker_case cases[] = {
        {{"started", "start"}, state_starting, "starting"},
        {{"start", "started"}, state_starting, "starting"},
        {{"stopped", "started"}, state_started, "started"},
        {{"started", "stopped"}, state_stopped, "stopped"},
        {{"start", "stop"}, state_stopping, "stopping"},
        {{"stop", "start"}, state_starting, "starting"},
        {{"stop", "started"}, state_stopping, "stopping"},
        {{"gateway.conf"}, state_unknown, "stopping"}, // no marker: the text stays
    };
    // fill_properties runs once before the loop, and every row reuses the same node. The last row
    // therefore expects the "stopping" text left by the row before it.
    node->fill_properties();
    for (const marker_case& c : cases) {
        SCOPED_TRACE(c.names.front());
        node->remote_names = c.names;
        node->show_gateway_state();
        EXPECT_EQ(node->gateway_state, c.state);
        EXPECT_EQ(node->gateway_state_text, c.text);
        EXPECT_EQ(node->state_row->value, c.text);
    }
}

class download_test : public connection_fixture {
protected:
    download_test()
    {
        // The fake device holds three configuration files, a marker, a .txt, a .bak and a folder.
        // The download must bring only the configuration files.
        credentials();
        device->files = {{"gateway.conf", "[corlex]\nlog_level = debug\n"},
                         {"iec_104_m.xml", std::string("<iec_104_m>\r\n\0</iec_104_m>\r\n", 29)},
                         {"modbus_tcp_s.xml", "<modbus_tcp_s/>"},
                         {"started", "started"},
                         {"notes.txt", "not configuration"},
                         {"gateway.conf.bak", "old"}};
        device->folders = {"sub"};
    }
    // The names are sorted so that comparisons do not depend on the order in which
    // directory_iterator lists the folder.
    std::vector<std::string> local_files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(local_dir()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(download_test, FetchesConfigurationByteForByteReadsTheMarkersAndOpensIt)
{
    node->fill_properties();
    // notes.txt and gateway.conf.bak have no configuration extension, and the folder "sub" is not
    // a file. None of them may land locally.
    node->on_download_configs();
    // The marker was fetched, but only the configuration lands in the local folder.
    EXPECT_NE(std::find(device->calls.begin(), device->calls.end(), "UploadFile ./fenlow/configs/started"),
              device->calls.end());
    EXPECT_EQ(local_files(), (std::vector<std::string>{"gateway.conf", "iec_104_m.xml", "modbus_tcp_s.xml"}));
    for (const char* name : {"gateway.conf", "iec_104_m.xml", "modbus_tcp_s.xml"})
        EXPECT_EQ(read_file(local_dir() / name), device->files[name]) << name;
    // The state comes from the fetched "started" marker, read by the same rules as
    // MarkersDecideTheStateInListingOrder.
    EXPECT_EQ(node->gateway_state_text, "started");
    EXPECT_EQ(node->state_row->value, "started");
    EXPECT_EQ(shell.opened_paths, std::vector<std::string>{node->local_dir + "/gateway.conf"});
    EXPECT_NE(std::find(shell.status.begin(), shell.status.end(), "Download finished"), shell.status.end());
    // The streamed first line is only evaluated on failure, because gtest builds the message only
    // then. An empty errors list is therefore never indexed.
    EXPECT_TRUE(shell.errors.empty()) << shell.errors[0];
    EXPECT_EQ(device->calls.back(), "Disconnect");
    // No sibling folder named after the local folder with ".download" may remain once the download
    // has ended.
    EXPECT_FALSE(fs::exists(node->local_dir + ".download"));
}

TEST_F(download_test, MissingOrEmptyGatewayConfGetsTheDefault)
{
    // The first pass removes gateway.conf from the device, and the second leaves it present but
    // empty. Both must give the default text.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        if (present)
            device->files["gateway.conf"] = "";
        else
            device->files.erase("gateway.conf");
        node->on_download_configs();
        // The same text the document writes for a new configuration.
        EXPECT_EQ(read_file(local_dir() / "gateway.conf"), default_gateway_conf_text);
    }
}

// A file of the configuration that the device refuses fails the download; one
// that gateway.conf does not name is left out with a line, and the download
// brings the rest but is not "finished".
TEST_F(download_test, FailedFileLeavesTheLocalFolderAsItWas)
{
    // In both passes the device refuses modbus_tcp_s.xml. When gateway.conf names it, the whole
    // download fails and the local files stay "mine". When it does not, only that file is left
    // out.
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named by gateway.conf" : "not named");
        fs::remove_all(local_dir());
        fs::create_directories(local_dir());
        write_file(local_dir() / "gateway.conf", "mine");
        write_file(local_dir() / "extra.xml", "mine too");
        device->files["gateway.conf"] =
            named ? "[corlex]\n[corlex.producer_level]\nm=modbus_tcp_s.so;configs/modbus_tcp_s.xml\n" : "[corlex]\n";
        // A result set for that one name makes the fake device refuse that fetch. The expected
        // first error line shows how the download words the refusal.
        device->fetch_results["modbus_tcp_s.xml"] = 24;
        shell.errors.clear();
        shell.status.clear();
        shell.opened_paths.clear();
        node->on_download_configs();
        EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), "Download finished"), shell.status.end());
        // Named gives two lines, the refusal and then the failure. Not named gives three: the
        // refusal, the line that the file is not fetched and the incomplete summary.
        ASSERT_EQ(shell.errors.size(), named ? 2u : 3u);
        EXPECT_EQ(shell.errors[0],
                  "Load file modbus_tcp_s.xml: PLC was not able to execute this service and returns an error");
        EXPECT_FALSE(fs::exists(node->local_dir + ".download"));
        EXPECT_EQ(device->calls.back(), "Disconnect");
        if (named) {
            EXPECT_EQ(local_files(), (std::vector<std::string>{"extra.xml", "gateway.conf"}));
            EXPECT_EQ(read_file(local_dir() / "gateway.conf"), "mine");
            EXPECT_NE(shell.errors[1].find("Download failed"), std::string::npos);
            EXPECT_TRUE(shell.opened_paths.empty());
        } else {
            // extra.xml, which the device lacks, stays locally. The fetched gateway.conf and
            // iec_104_m.xml replace or join it.
            EXPECT_EQ(local_files(), (std::vector<std::string>{"extra.xml", "gateway.conf", "iec_104_m.xml"}));
            EXPECT_EQ(read_file(local_dir() / "gateway.conf"), "[corlex]\n");
            EXPECT_EQ(shell.errors[1], "modbus_tcp_s.xml is not part of the configuration and the device would not "
                                       "give it; not fetched");
            EXPECT_EQ(shell.errors[2], "Download incomplete, not fetched: modbus_tcp_s.xml; the local folder " +
                                           local_dir().string() + " got every other file");
            EXPECT_EQ(shell.status.back(), "Download incomplete");
            EXPECT_EQ(shell.opened_paths.size(), 1u);
        }
    }
}

TEST_F(download_test, UnsavedEditsOfThatFolderAreAskedAboutFirst)
{
    fs::create_directories(local_dir());
    shell.config_dir = local_dir().string();
    shell.document_modified = true;

    // With Cancel, the question is asked and the device is never contacted.
    shell.save_changes_answer = std::nullopt; // Cancel
    node->on_download_configs();
    EXPECT_EQ(shell.questions, std::vector<std::string>{"Save changes?"});
    EXPECT_TRUE(device->calls.empty());

    // With Yes but a failing save, the download also stops before any device call.
    shell.save_succeeds = false; // Yes, but the save fails
    shell.save_changes_answer = true;
    node->on_download_configs();
    EXPECT_TRUE(device->calls.empty());

    shell.save_succeeds = true;
    node->on_download_configs();
    // Two saves are counted, the failed one and this successful one, since both answers were Yes.
    EXPECT_EQ(shell.saves, 2);
    EXPECT_FALSE(device->calls.empty());
    EXPECT_EQ(shell.opened_paths.size(), 1u);
}

// The download opens the device's configuration in place of the open one,
// whatever folder that lies in.
TEST_F(download_test, EditsOfAnotherFolderAreAskedAboutToo)
{
    // The open configuration lies in root, not in the folder the download writes, and the question
    // is asked all the same.
    shell.config_dir = root.string();
    shell.document_modified = true;
    shell.save_changes_answer = std::nullopt; // Cancel
    node->on_download_configs();
    EXPECT_EQ(shell.questions, std::vector<std::string>{"Save changes?"});
    EXPECT_TRUE(device->calls.empty());
    EXPECT_TRUE(shell.opened_paths.empty());

    // With No, nothing is saved and the download goes on to open the fetched configuration.
    shell.save_changes_answer = false; // No
    node->on_download_configs();
    EXPECT_EQ(shell.opened_paths.size(), 1u);
}

// Besides conf, xml and ini names, every file a module line of the fetched
// gateway.conf names comes down, whatever its extension; the local files the
// download does not bring stay; a device file that cannot be a local file is
// skipped unless the configuration needs it.
TEST_F(download_test, BringsWhatGatewayConfNamesAndKeepsTheLocalFilesItDoesNotBring)
{
    // 252 letters plus ".xml" make 256 characters.
    const std::string long_name = std::string(252, 'L') + ".xml"; // one over the name limit
    struct download_case {
        const char* what;
        // The empty string in this field adds no module line. The erase at the loop's end then
        // removes nothing.
        std::string extra_module_file; // named by a module line; "" for none
        bool on_device;                // the device has it
        // True means the fetched files moved in with "Download incomplete". They can never reach
        // "finished" here, because of the 300-letter file.
        bool finished;
        std::string error;             // the first Errors line; "" for none
    };
    // A named file the device lacks costs only a line. A named file that cannot exist locally
    // abandons the download, so the local folder keeps its old formulas.txt.
    const download_case cases[] = {
        {"every file is there", "", false, true, ""},
        {"a named file the device lacks", "gone.xml", false, true,
         "gateway.conf names gone.xml, which the device does not have"},
        {"a named file that cannot be a local file", long_name, true, false,
         "Load file " + long_name + ", the path is too long"},
    };
    for (const download_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string conf = "[corlex]\n[corlex.producer_level]\nformulas = calc_m.so;configs/formulas.txt\n"
                           "substation=iec_104_m.so;configs/iec_104_m.xml\n";
        if (!c.extra_module_file.empty())
            conf += "extra=iec_104_m.so;configs/" + c.extra_module_file + "\n";
        conf += "[corlex.consumer_level]\nscada=iec_104_s.so;configs/modbus_tcp_s.xml\n";
        device->files["gateway.conf"] = conf;
        device->files["formulas.txt"] = "$115=$105 * 0.001;\n";
        // This name has an xml extension but cannot be a local file, and no module line names it.
        // It must be skipped with a line in every case.
        device->files[std::string(300, 'N') + ".xml"] = "<not configuration/>";
        if (c.on_device)
            device->files[c.extra_module_file] = "<x/>";
        fs::remove_all(local_dir());
        fs::create_directories(local_dir());
        // These local files are ones the device does not send, or sends anew. The first two must
        // survive every case.
        const std::map<std::string, std::string> mine = {
            {"my_notes.txt", "mine"}, {"extra.xml", "<mine/>"}, {"formulas.txt", "old formulas"}};
        for (const auto& [name, bytes] : mine)
            write_file(local_dir() / name, bytes);
        shell.errors.clear();
        shell.status.clear();
        shell.opened_paths.clear();

        node->on_download_configs();
        // The skipped file keeps the download from "finished": it moves in as incomplete.
        EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), "Download finished"), shell.status.end());
        const bool finished =
            std::find(shell.status.begin(), shell.status.end(), "Download incomplete") != shell.status.end();
        EXPECT_EQ(finished, c.finished);
        if (!c.error.empty()) {
            ASSERT_FALSE(shell.errors.empty());
            EXPECT_EQ(shell.errors[0], c.error);
        }
        // The device file no configuration needs is skipped by name, never fatal.
        EXPECT_TRUE(std::any_of(shell.errors.begin(), shell.errors.end(), [](const std::string& line) {
            return line.rfind(std::string(300, 'N') + ".xml is not part of the configuration", 0) == 0;
        }));
        EXPECT_EQ(read_file(local_dir() / "my_notes.txt"), "mine");
        EXPECT_EQ(read_file(local_dir() / "extra.xml"), "<mine/>");
        if (finished) {
            EXPECT_EQ(local_files(), (std::vector<std::string>{"extra.xml", "formulas.txt", "gateway.conf",
                                                               "iec_104_m.xml", "modbus_tcp_s.xml", "my_notes.txt"}));
            EXPECT_EQ(read_file(local_dir() / "formulas.txt"), device->files["formulas.txt"]);
            EXPECT_EQ(read_file(local_dir() / "gateway.conf"), conf);
        } else {
            EXPECT_EQ(local_files(), (std::vector<std::string>{"extra.xml", "formulas.txt", "my_notes.txt"}));
            EXPECT_EQ(read_file(local_dir() / "formulas.txt"), "old formulas");
        }
        // Only the local folder itself may be left in the data folder, so no staging folder or
        // temporary remains.
        for (const auto& entry : fs::directory_iterator(data_dir()))
            EXPECT_EQ(entry.path(), local_dir()) << "left behind: " << entry.path();
        // The added module file is removed so that the next case starts from the shared device
        // files.
        device->files.erase(c.extra_module_file);
    }
}

// Cancel pressed at each step of a download in turn (the step between the
// listing and the first file included, on a device with a marker and on one
// without): the status and a line say it was cancelled, no line says it
// failed, and the local folder stays as it was. Only a Cancel never looked at
// lets the download finish.
TEST_F(download_test, ACancelAtAnyStepIsSaidAsOne)
{
    // This matches a line that contains the text anywhere, not only at the start.
    const auto any_holds = [](const std::vector<std::string>& lines, const char* text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    node->fill_properties();
    for (const bool marker : {true, false}) {
        SCOPED_TRACE(marker ? "a device with a marker" : "a device without markers");
        // The second pass removes the marker so that the step between the listing and the first
        // file is tried without one.
        if (!marker)
            device->files.erase("started");
        bool finished = false;
        // press_at grows by one each round until a download runs through without Cancel being
        // answered. The 100 bound keeps a download that never ends its steps from looping forever.
        for (int press_at = 1; !finished && press_at < 100; ++press_at) {
            SCOPED_TRACE("Cancel at step " + std::to_string(press_at));
            fs::remove_all(local_dir());
            fs::create_directories(local_dir());
            write_file(local_dir() / "gateway.conf", "mine");
            shell.errors.clear();
            shell.status.clear();
            shell.opened_paths.clear();
            int steps = 0;
            // Every query of cancel_now counts as a step, and the answer is true from the
            // press_at-th query on. With press_at 1, the very first query, at the connect,
            // cancels.
            shell.cancel_now = [&] { return ++steps >= press_at; };
            node->on_download_configs();
            shell.cancel_now = nullptr;
            // The download finished only when it asked fewer times than press_at, so the Cancel
            // was never reached.
            finished = steps < press_at;
            ASSERT_FALSE(shell.status.empty());
            if (finished) {
                EXPECT_EQ(shell.status.back(), "Download finished");
                // The first round that finishes has press_at one above the number of queries. More
                // than 3 therefore means at least three queries happened.
                EXPECT_GT(press_at, 3); // connect, marker or not, and each file had a step
                continue;
            }
            EXPECT_EQ(shell.status.back(), "Download cancelled");
            EXPECT_TRUE(any_holds(shell.errors, "cancelled")) << ::testing::PrintToString(shell.errors);
            EXPECT_FALSE(any_holds(shell.errors, "failed")) << ::testing::PrintToString(shell.errors);
            EXPECT_EQ(local_files(), std::vector<std::string>{"gateway.conf"});
            EXPECT_EQ(read_file(local_dir() / "gateway.conf"), "mine");
            EXPECT_TRUE(shell.opened_paths.empty());
            // The calls are empty when Cancel came before anything reached the device. Otherwise
            // the link must have been closed last.
            EXPECT_TRUE(device->calls.empty() || device->calls.back() == "Disconnect"); // not left connected
        }
        EXPECT_TRUE(finished);
    }
}

TEST_F(download_test, FailedConnectOrListingEndsTheDownload)
{
    // The listing result stays set for the second half as well. There the failed connect comes
    // first, so the listing is never reached.
    device->read_directory_result = 24;
    node->on_download_configs();
    // The first look at the device folder is whether another upload holds it.
    EXPECT_EQ(shell.errors, std::vector<std::string>{"Download failed: the device folder ./fenlow/configs could not "
                                                     "be read whole; the local folder was left as it was"});
    EXPECT_EQ(device->calls.back(), "Disconnect"); // not left connected
    device->connect_result = 2;
    shell.errors.clear();
    node->on_download_configs();
    // The login line is expected exactly as the code writes it, spelling included.
    EXPECT_EQ(shell.errors, std::vector<std::string>{"PLCHander: login failed"});
    EXPECT_TRUE(shell.opened_paths.empty());
}

class upload_test : public connection_fixture {
protected:
    upload_test()
    {
        credentials();
        config = root / "config";
        fs::create_directories(config / "sub");
        shell.config_dir = config.string();
        // The files the upload sends exist only once it has saved, so the test also proves that
        // the save runs before the files are listed.
        shell.on_save = [this] {
            write_file(config / "gateway.conf", "[corlex]\n");
            write_file(config / "iec_104_m.xml", "<iec_104_m/>");
        };
        // Two markers, a non-configuration .txt and the folder "sub" sit beside the configuration.
        write_file(config / "started", "started");
        write_file(config / "start", "start");
        write_file(config / "notes.txt", "n");
    }
    fs::path config;
};

TEST_F(upload_test, SendsTheSavedFilesButNoMarkersOrFolders)
{
    node->on_upload_configs();
    EXPECT_EQ(shell.saves, 1);
    std::vector<std::string> sent;
    for (const auto& [name, content] : device->files)
        sent.push_back(name);
    // notes.txt is sent although it has no configuration extension. The upload leaves out only
    // markers and folders, unlike the download, which filters by name.
    EXPECT_EQ(sent, (std::vector<std::string>{"gateway.conf", "iec_104_m.xml", "notes.txt"}));
    EXPECT_EQ(device->files["iec_104_m.xml"], "<iec_104_m/>");
    EXPECT_EQ(shell.status.back(), "Upload completed");
    EXPECT_TRUE(shell.errors.empty());
    EXPECT_EQ(device->calls.back(), "Disconnect");
}

TEST_F(upload_test, NoConfigurationConnectsToNothing)
{
    shell.config_dir.clear();
    node->on_upload_configs();
    // Without an open configuration, the upload stops before any device call.
    EXPECT_EQ(shell.errors, std::vector<std::string>{"Can't upload, no config is open"});
    EXPECT_TRUE(device->calls.empty());
}

TEST_F(upload_test, RefusedSaveStopsTheUpload)
{
    shell.save_succeeds = false;
    node->on_upload_configs();
    EXPECT_TRUE(device->files.empty());
    EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), "Upload completed"), shell.status.end());
    EXPECT_EQ(shell.errors.size(), 1u);
    // Disconnect is still the last device call, even though nothing was sent.
    EXPECT_EQ(device->calls.back(), "Disconnect");
}

// Every file goes under a hidden name first and takes its place only when all
// arrived: a file that fails on the way or cannot take its place leaves the
// device as it was, the files already placed going back at once.
TEST_F(upload_test, AStoppedUploadLeavesTheDeviceAsItWas)
{
    struct stop_case {
        const char* what;
        const char* refused_put;    // a file the device refuses to receive
        const char* refused_rename; // a file that cannot take its place
        const char* line;
    };
    // The three rows cover a put the device refuses, a rename over an existing file, and a rename
    // of notes.txt, a file the device did not have before.
    const stop_case cases[] = {
        {"a file refused on the way", "iec_104_m.xml", nullptr,
         "Upload failed: iec_104_m.xml was not sent; the device keeps its previous configuration"},
        {"a file that cannot take its place", nullptr, "iec_104_m.xml",
         "Upload failed: iec_104_m.xml could not take its place; the device keeps its previous configuration"},
        {"a new file that cannot take its place", nullptr, "notes.txt",
         "Upload failed: notes.txt could not take its place; the device keeps its previous configuration"},
    };
    const std::map<std::string, std::string> before = {{"gateway.conf", "old"}, {"iec_104_m.xml", "<old/>"}};
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from the same two old files, and the refusals of the row before are
        // cleared.
        device->files = before;
        device->put_results.clear();
        device->rename_refused.clear();
        if (c.refused_put)
            device->put_results[c.refused_put] = 24;
        if (c.refused_rename)
            device->rename_refused.insert(c.refused_rename);
        shell.errors.clear();
        shell.status.clear();
        node->on_upload_configs();
        EXPECT_EQ(std::find(shell.status.begin(), shell.status.end(), "Upload completed"), shell.status.end());
        ASSERT_FALSE(shell.errors.empty());
        EXPECT_EQ(shell.errors.back(), c.line);
        // No hidden file is left behind, and every file is the device's own.
        EXPECT_EQ(device->files, before);
        EXPECT_EQ(device->calls.back(), "Disconnect");
    }
}

TEST_F(transfer_test, StartAndStopWriteTheirMarkersAndRefreshShowsTheState)
{
    credentials();
    // The device starts with only the "stopped" marker, so refresh reads the stopped state.
    device->files = {{"stopped", "stopped"}};
    node->refresh_gateway_state();
    EXPECT_EQ(node->gateway_state, state_stopped);
    // After start, the device holds both "stopped" and "start". The request marker outranks the
    // done marker, which gives "starting".
    node->start_gateway();
    EXPECT_EQ(device->files["start"], "start");
    // Start reads the state back once its marker is written.
    EXPECT_EQ(node->gateway_state_text, "starting");
    EXPECT_EQ(shell.status.back(), "Marker \"start\" written");
    node->stop_gateway();
    EXPECT_EQ(device->files["stop"], "stop");
    EXPECT_TRUE(shell.errors.empty());
    // Equal counts show that every action which connected also disconnected.
    EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "Connect"),
              std::count(device->calls.begin(), device->calls.end(), "Disconnect"));
}

TEST_F(transfer_test, ActionsWithoutCredentialsConnectToNothing)
{
    node->start_gateway();
    node->refresh_gateway_state();
    node->on_download_configs();
    // Start, refresh and download each give the same line, and none of them reaches the device.
    EXPECT_EQ(shell.errors, std::vector<std::string>(3, "Can't get controller's id"));
    EXPECT_TRUE(device->calls.empty());
}
