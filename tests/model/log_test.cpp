/*
 * Checks the log functions while a recording_shell is in scope and while none is. Without a shell
 * every call does nothing and yes/no questions answer no. With a shell each call becomes exactly
 * one recorded line, cut to the line buffer, and questions take the scripted answers in order.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/log.h"
#include "support/recording_shell.h"

TEST(LogFunctions, WithoutShellNothingHappens)
{
    ASSERT_EQ(shell_services(), nullptr);
    log_output("x %d", 1);
    log_error("y %s", "z");
    log_error_text("w");
    EXPECT_FALSE(ask_yes_no("q?"));
}

TEST(LogFunctions, LinesAreExactlyTheFormattedText)
{
    recording_shell shell;
    log_output("Upload file: %s\n", "a.xml");
    log_error("tag %d already exists", 7);
    // log_error_text takes its text as it is: the '%' is not read as a format.
    log_error_text("100% literal");
    ASSERT_EQ(shell.output.size(), 1u);
    EXPECT_EQ(shell.output[0], "Upload file: a.xml\n");
    ASSERT_EQ(shell.errors.size(), 2u);
    EXPECT_EQ(shell.errors[0], "tag 7 already exists");
    EXPECT_EQ(shell.errors[1], "100% literal");
}

TEST(LogFunctions, OverlongLinesAreCutToTheBuffer)
{
    recording_shell shell;
    const std::string longText(5000, 'a');
    log_output("%s", longText.c_str());
    log_error("%s-%s", longText.c_str(), longText.c_str());
    ASSERT_EQ(shell.output.size(), 1u);
    // The limit is one below log_line_buffer_size, so the formatted line is cut to the buffer.
    EXPECT_EQ(shell.output[0], std::string(log_line_buffer_size - 1, 'a'));
    ASSERT_EQ(shell.errors.size(), 1u);
    EXPECT_EQ(shell.errors[0].size(), log_line_buffer_size - 1);
}

TEST(LogFunctions, YesNoFollowsTheScriptedAnswers)
{
    recording_shell shell;
    shell.yes_no_answers = {true, false};
    EXPECT_TRUE(ask_yes_no("Save changes?"));
    EXPECT_FALSE(ask_yes_no("Again?"));
    // Once the scripted answers run out, the answer is no, but the question is still recorded.
    EXPECT_FALSE(ask_yes_no("Unscripted?"));
    EXPECT_EQ(shell.questions.size(), 3u);
}
