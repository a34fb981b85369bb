/*
 * Splits and joins path strings, resolves them through std::filesystem, and builds escaped XML
 * attribute text as free functions on std::string. The last "/" takes precedence over any "\" as
 * the separator.
 */
#include "model/path_helpers.h"

#include <filesystem>

#include "model/xml/xml_node.h"

namespace {

// The position of the last "/", or of the last "\" when there is no "/".
std::size_t last_separator(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    // For "a\b/c" the "/" wins, so the file name is "c"; for "a/b\c" the file name is "b\c".
    return slash != std::string::npos ? slash : path.rfind('\\');
}

// The piece is escaped and never cut: a cut or unescaped value would make
// the fragment unreadable, and the tag would be lost.
std::string attribute_piece(const std::string& name, const std::string& value)
{
    return " " + xml_escape(name) + "=\"" + xml_escape(value) + "\" ";
}

} // namespace

std::string file_name_of(const std::string& path)
{
    std::size_t at = last_separator(path);
    // A path without a separator is its own file name.
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string get_directory_of_path(const std::string& path)
{
    std::size_t at = last_separator(path);
    // Without a separator the whole path is answered as its directory, unlike
    // left_of_last_backslash, which answers empty.
    return at == std::string::npos ? path : path.substr(0, at);
}

std::string join_path(const std::string& folder, const std::string& file)
{
    // An empty folder gives the file alone, with no leading "/". Only one trailing separator is
    // dropped, so "a//" joined with "b" gives "a//b".
    if (folder.empty())
        return file;
    std::string result = folder;
    if (result.back() == '\\' || result.back() == '/')
        result.pop_back();
    return result + "/" + file;
}

std::string left_of_last_backslash(const std::string& path)
{
    std::size_t at = path.rfind('\\');
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

bool file_exists(const std::string& path)
{
    std::error_code error;
    // The error_code overload keeps exists from throwing; a path that cannot be checked counts as
    // absent.
    return !path.empty() && std::filesystem::exists(path, error);
}

std::string resolved_path(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    // When resolving fails, the path is only normalised lexically, and it stays relative if it was
    // relative.
    return error ? std::filesystem::path(path).lexically_normal().string() : resolved.string();
}

std::string int_to_string(int value)
{
    return std::to_string(value);
}

std::string bstr_to_string(const char16_t* text)
{
    std::string out;
    if (text)
        for (; *text; ++text)
            out += static_cast<char>(*text & 0xFF);
    return out;
}

std::string append_int_attribute_text(const std::string& text, const std::string& name, int value)
{
    return text + attribute_piece(name, std::to_string(value));
}

std::string append_text_attribute_text(const std::string& text, const std::string& name, const std::string& value)
{
    return text + attribute_piece(name, value);
}
