#pragma once
// The road a user's configuration takes: a configuration whose names and tags
// hold markup, blanks, quotes and non-ASCII text, with an empty module file, a
// large one and many modules, opened and saved by the real document, which the
// node opens and saves through the shell below.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/document_services.h"
#include "app/document_state.h"
#include "model/module.h"
#include "model/tag.h"
#include "model/xml/temp_folder.h"
#include "support/recording_shell.h"

namespace journey {

using file_map = std::map<std::string, std::string>;

inline std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}

// A tag name that no text pasted into markup survives.
inline std::string tag_name(const std::string& module, int i)
{
    return module + " <b>&amp; \"q\" 'a' \xC3\xBC\xC3\xB1 \xE6\x97\xA5\xE6\x9C\xAC #" + std::to_string(i);
}

inline std::string master_file(const std::string& module, int first_address, int tags)
{
    std::string text = "<iec_104_m>\r\n    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                       "rotation_size=\"1000000\" />\r\n    <hosts>\r\n        <host1 ip_address=\"192.168.1.100\">\r\n"
                       "            <data>\r\n";
    for (int i = 0; i < tags; ++i)
        text += "                <tag name=\"" + escaped(tag_name(module, i)) + "\" addr=\"" +
                std::to_string(first_address + i) + "\" input_addr=\"" + std::to_string(i + 1) +
                "\" input_comn_addr=\"1\" COMMAND=\"\" optional_ack=\"0\" />\r\n";
    return text + "            </data>\r\n        </host1>\r\n    </hosts>\r\n</iec_104_m>\r\n";
}

inline std::string slave_file(const std::string& module, int first_address, int tags)
{
    std::string text = "<iec_104_s>\r\n    <log level=\"info\" auto_flush=\"1\" max_files=\"10\" flush_interval=\"30\" "
                       "rotation_size=\"1000000\" />\r\n    <options port=\"2404\" />\r\n    <data>\r\n";
    for (int i = 0; i < tags; ++i)
        text += "        <tag name=\"" + escaped(tag_name(module, i)) + "\" addr=\"" +
                std::to_string(first_address + i) + "\" out_addr=\"" + std::to_string(i + 1) +
                "\" type=\"M_ME_TF_1\" lo_range=\"0\" hi_range=\"0\" scale=\"0\" />\r\n";
    return text + "    </data>\r\n</iec_104_s>\r\n";
}

// The folder as the user has it before the first save: gateway.conf and the
// module files it names, and beside them files no module names.
struct configuration {
    file_map files;
    std::vector<std::string> producers, consumers; // module names in load order
};

inline configuration hostile_configuration(int large_tags)
{
    configuration c;
    std::string producer_lines, consumer_lines;
    const auto add = [&](bool producer, const std::string& key, const std::string& file, const std::string& bytes) {
        (producer ? producer_lines : consumer_lines) += key + "=" + (producer ? "iec_104_m.so;" : "iec_104_s.so;") +
                                                        "configs/" + file + "\n";
        c.files[file] = bytes;
    };
    // Keys in byte order, which is the order the document loads them in.
    add(true, "a_large", "gro\xC3\x9F <&> 'x' \"y\".xml", master_file("large", 1000, large_tags));
    add(true, "b_empty", "empty module.xml", "");
    for (int i = 0; i < 10; ++i) {
        const std::string key = "m" + std::to_string(10 + i) + "_\xD0\xBF\xD1\x96\xD0\xB4";
        add(true, key, "\xD0\xBF\xD1\x96\xD0\xB4 " + std::to_string(i) + " & <co>.xml",
            master_file(key, 100000 + 100 * i, 20));
    }
    for (int i = 0; i < 3; ++i) {
        const std::string key = "s" + std::to_string(i) + "_\xE6\x97\xA5";
        add(false, key, "scada " + std::to_string(i) + " \xE6\x97\xA5\xE6\x9C\xAC.xml", slave_file(key, 100000, 20));
    }
    c.files["gateway.conf"] = "[corlex]\nlog_level = debug\n[corlex.producer_level]\n" + producer_lines +
                              "[corlex.consumer_level]\n" + consumer_lines;
    c.files["settings.ini"] = "[x]\r\nname = <&> \xC3\xBC\r\n";
    c.files["notes.txt"] = "not configuration";
    c.files["gateway.conf.bak"] = "an older copy";
    c.files["CAPS.XML"] = "<x/>";
    c.files["README"] = "no extension";
    return c;
}

// What a download brings back: the names whose last extension is exactly
// conf, xml or ini.
inline file_map configuration_files(const file_map& files)
{
    file_map out;
    for (const auto& [name, bytes] : files) {
        const std::size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        if (extension == "conf" || extension == "xml" || extension == "ini")
            out[name] = bytes;
    }
    return out;
}

// Lines with every occurrence of one folder's path put as another's.
inline std::vector<std::string> moved(std::vector<std::string> lines, const std::string& from, const std::string& to)
{
    for (std::string& line : lines)
        for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
    return lines;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The plain files of a folder with their bytes; sub-folders by name + "/".
inline file_map folder_files(const std::filesystem::path& folder)
{
    file_map files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        files[entry.path().filename().string() + (entry.is_directory() ? "/" : "")] =
            entry.is_directory() ? "" : read_file_bytes(entry.path().string());
    return files;
}

inline std::vector<std::string> names(const file_map& files)
{
    std::vector<std::string> out;
    for (const auto& entry : files)
        out.push_back(entry.first);
    return out;
}

// Names first, so that a mismatch prints names and not megabytes.
inline void expect_same_files(const file_map& actual, const file_map& expected)
{
    EXPECT_EQ(names(actual), names(expected));
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        EXPECT_TRUE(found != actual.end() && found->second == bytes)
            << name << " differs (" << (found == actual.end() ? 0 : found->second.size()) << " of " << bytes.size()
            << " bytes)";
    }
}

// What the open document holds, as text: gateway.conf as it would be written,
// the modules, the lines kept without a module, and every tag of the map.
inline std::string document_text(doc_c& doc)
{
    std::string text = doc.gateway_conf_text();
    for (const auto& module : doc.producers())
        text += "producer " + module->key() + "\n";
    for (const auto& module : doc.consumers())
        text += "consumer " + module->key() + "\n";
    for (const auto& line : doc.kept_producer_lines())
        text += "kept producer " + line.first + "=" + line.second + "\n";
    for (const auto& line : doc.kept_consumer_lines())
        text += "kept consumer " + line.first + "=" + line.second + "\n";
    for (const auto& [address, tag] : tag_map())
        text += std::to_string(address) + ": " + tag->describe() + "\n";
    return text;
}

// A small file system of its own mounted on a folder, for a device whose disk fills.
class small_disk {
public:
    small_disk(const std::filesystem::path& folder, const char* size) : folder_(folder)
    {
        made_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
        if (!made_)
            why_ = std::strerror(errno);
    }
    ~small_disk()
    {
        if (made_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    small_disk(const small_disk&) = delete;
    small_disk& operator=(const small_disk&) = delete;
    bool made() const { return made_; }
    const std::string& why() const { return why_; }
    // Fills what is left with a user's file of name.
    void fill(const std::string& name) const
    {
        const int fd = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string block(4096, 'F');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        const std::string bit(1, 'F');
        while (fd >= 0 && ::write(fd, bit.data(), 1) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    }

private:
    std::filesystem::path folder_;
    bool made_ = false;
    std::string why_;
};

// Writes past this size fail for the whole process, as on a full disk.
class full_disk {
public:
    explicit full_disk(rlim_t bytes)
    {
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~full_disk()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    full_disk(const full_disk&) = delete;
    full_disk& operator=(const full_disk&) = delete;

private:
    rlimit previous_{};
    void (*previous_signal_)(int) = SIG_DFL;
};

// A recording shell whose open and save are the real document's.
class document_shell : public document_services<recording_shell> {
public:
    document_shell() : nodes_(make_document_state(*this)), doc(std::make_unique<doc_c>()) {}
    ~document_shell() override { clear_document_state(doc, nodes_); }
    bool open_configuration(const std::string& path) override
    {
        opened_paths.push_back(path);
        return doc->open_document(path);
    }
    bool save_current_document() override
    {
        ++saves;
        return doc->save_document();
    }

private:
    std::unique_ptr<fixed_nodes> nodes_;

public:
    std::unique_ptr<doc_c> doc;
};

// The configuration written into work, opened and saved by the document: what
// the upload must send (every plain file but markers), the document as text
// and the reports its opening gave.
struct saved_configuration {
    std::filesystem::path work;
    file_map sent;
    std::string document;
    std::vector<std::string> open_errors;
};

inline saved_configuration save_hostile_configuration(document_shell& user, const std::filesystem::path& work)
{
    saved_configuration saved{work, {}, {}, {}};
    std::filesystem::create_directories(work / "old");
    for (const auto& [name, bytes] : hostile_configuration(22000).files)
        write_bytes(work / name, bytes);
    EXPECT_TRUE(user.doc->open_document((work / "gateway.conf").string()));
    EXPECT_TRUE(user.doc->is_open());
    // The empty module file is reported and kept; nothing else is.
    saved.open_errors = user.errors;
    EXPECT_EQ(saved.open_errors.size(), 2u);
    EXPECT_TRUE(user.doc->save_document());
    saved.sent = folder_files(work);
    saved.sent.erase("old/"); // folders are not configuration
    saved.document = document_text(*user.doc);
    EXPECT_GT(saved.sent["gro\xC3\x9F <&> 'x' \"y\".xml"].size(), 3u << 20);
    EXPECT_EQ(saved.sent.at("empty module.xml"), "");
    user.errors.clear();
    return saved;
}

// A download into local: the configuration files as saved, opened into the
// same document with the same reports, and saved again to the same bytes.
inline void expect_downloaded(document_shell& user, const saved_configuration& saved,
                              const std::filesystem::path& local)
{
    EXPECT_EQ(user.errors, moved(saved.open_errors, saved.work.string(), local.string()));
    expect_same_files(folder_files(local), configuration_files(saved.sent));
    EXPECT_EQ(user.opened_paths, std::vector<std::string>{(local / "gateway.conf").string()});
    EXPECT_EQ(document_text(*user.doc), saved.document);
    EXPECT_TRUE(user.doc->save_document());
    expect_same_files(folder_files(local), configuration_files(saved.sent));
}

} // namespace journey
