#pragma once
// A simulation channel under test: opened on a project with optional integer device parameters
// and a symbol folder, with its symbol names at hand.
#include <gtest/gtest.h>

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
