#pragma once
// A simulation channel under test: opened on a project with optional integer device parameters
// and a symbol folder, with its symbol names at hand.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "handler_fixture.h"

template <class Channel>
class SimChannelTest : public ::testing::Test {
 protected:
  HandlerRuntime runtime;
  std::unique_ptr<Channel> channel;
  PlcConfig config;

  Channel& open(const std::string& project, std::vector<std::pair<const char*, RTS_UI32>> params = {},
                const char* symbolPath = nullptr) {
    PlcStrFree(config.pszProjectName);
    config.pszProjectName = project.empty() ? nullptr : PlcStrDup(project.c_str());
    config.bLogToFile = 1;
    config.ulLogFilter = 0xFFFFFFFF;
    PlcDeviceDesc desc{};
    for (auto& [name, value] : params) {
      PlcParamValue v{PLC_PARAM_INT, {}};
      v.v.ulValue = value;
      AddDeviceParam(&desc, name, &v);
    }
    if (symbolPath) {
      PlcParamValue v{PLC_PARAM_STRING, {}};
      v.v.pszValue = const_cast<char*>(symbolPath);
      AddDeviceParam(&desc, "SymbolFilePath", &v);
    }
    channel = std::make_unique<Channel>(&config, &desc, runtime.logger);
    ClearDeviceDesc(&desc);
    return *channel;
  }
  // The project name into buffers with room to spare, exactly room, and one byte short, for a
  // short name and a path at the platform's limit: whole, or refused with an empty buffer
  // and a line — never cut (a cut name would name another symbol file).
  void project_name_whole_or_refused(const char* lineStart) {
    const std::string long_path = "/" + std::string(PATH_MAX - 2, 'p');
    for (const std::string& project : {std::string("proj.pro"), long_path}) {
      open(project);
      struct Row {
        const char* what;
        std::size_t size;
        RTS_I32 result;
      } rows[] = {{"room to spare", project.size() + 2, PLCCOM_OK},
                  {"exactly room", project.size() + 1, PLCCOM_OK},
                  {"one byte short", project.size(), PLCCOM_BUFFER_SIZE}};
      for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + ", a name of " + std::to_string(project.size()));
        std::string buffer(r.size + 4, 'x');
        EXPECT_EQ(channel->GetProjectName(buffer.data(), static_cast<RTS_I32>(r.size)), r.result);
        EXPECT_EQ(std::string(buffer.c_str()), r.result == PLCCOM_OK ? project : "");
        EXPECT_EQ(buffer.substr(r.size), "xxxx");  // nothing past the buffer
      }
      EXPECT_TRUE(runtime.contains(std::string(lineStart) + "::GetProjectName: project name of " +
                                   std::to_string(project.size()) + " characters does not fit in " +
                                   std::to_string(project.size() - 1)));
    }
  }
  std::string names() {
    PlcSymbolDesc* list = nullptr;
    RTS_UI32 n = 0;
    if (channel->GetSymbols(&list, &n) != 0) return "(none)";
    std::string out;
    for (RTS_UI32 i = 0; i < n; ++i) out += std::string(i ? " " : "") + list[i].pszName;
    return out;
  }
  const PlcSymbolDesc* symbol(const char* name) {
    PlcSymbolDesc* list = nullptr;
    RTS_UI32 n = 0;
    channel->GetSymbols(&list, &n);
    for (RTS_UI32 i = 0; i < n; ++i)
      if (std::strcmp(list[i].pszName, name) == 0) return &list[i];
    return nullptr;
  }
};
