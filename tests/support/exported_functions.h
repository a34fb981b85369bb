#pragma once
// The functions an executable exports by name: what dlopen(NULL)/dlsym of a client finds.
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>

// Nothing when the executable is not built or its symbol table cannot be read.
inline std::optional<std::set<std::string>> exported_functions(const std::string& executable)
{
    struct stat info{};
    if (stat(executable.c_str(), &info) != 0)
        return std::nullopt;
    FILE* p = popen(("nm -D --defined-only '" + executable + "'").c_str(), "r");
    if (p == nullptr)
        return std::nullopt;
    std::set<std::string> functions;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        char address[64], type[8], name[900];
        if (sscanf(line, "%63s %7s %899s", address, type, name) == 3 && (type[0] == 'T' || type[0] == 'W'))
            functions.insert(name);
    }
    if (pclose(p) != 0)
        return std::nullopt;
    return functions;
}
