#pragma once
// Maps the validator's positions in the text it validated back to the module
// file. The two texts have the same tags in the same order; they may differ
// in the length of names and in the white space inside tags. A position is
// carried over as the tag it falls in and the number of significant characters
// after that tag's '<' (a run of blanks counts once), so it lands on the same
// piece of the tag in the file. Positions usually arrive in text order; the
// map walks on from the last one instead of from the start.
#include <cstddef>
#include <string>
#include <vector>

// File bytes [file_begin, file_end) that the validated text leaves out just
// before its offset at: they count as if the validator had read them.
struct left_out_run {
    std::size_t at;
    std::size_t file_begin;
    std::size_t file_end;
};

class position_map {
public:
    // Both texts must outlive the map; left_out in the order of the text.
    position_map(const std::string& validated, const std::string& file_text,
                 std::vector<left_out_run> left_out = {});

    // line and column as the validator reports them (from 1); out: the file's
    // line (from 1) and column (tabs to multiples of 4). False before the
    // first tag or when the file runs out of characters.
    bool map(int line, int column, int& line_out, int& column_out);

private:
    void index();
    std::size_t validated_offset(int line, int column);
    int file_column(std::size_t offset, std::size_t line_start);

    const std::string& validated_;
    const std::string& file_;
    std::vector<left_out_run> left_out_;
    bool indexed_ = false;
    std::vector<std::size_t> validated_tags_;
    std::vector<std::size_t> file_tags_;
    std::vector<std::size_t> validated_lines_;
    std::vector<std::size_t> file_lines_;
    // Where the last walks ended, so the next position walks on from there.
    struct cursor {
        std::size_t start = 0;   // the walk's origin (a line start)
        std::size_t offset = 0;  // where it stopped
        int column = 0;          // the column there
    };
    cursor validated_cursor_;
    cursor file_cursor_;
};

// Maps one position (line_in, column_in of the validated text) into the file
// text; false when it cannot be mapped.
bool map_position(const std::string& validated, const std::string& file_text, int line_in, int column_in,
                  int& line_out, int& column_out);
