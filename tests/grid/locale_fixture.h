#pragma once
// Pins the number settings that cells format by, and restores them afterwards.
#include <gtest/gtest.h>

#include "platform/number_locale.h"

class pinned_locale_test : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = user_number_locale();
    set_user_number_locale(number_locale{}); // "," thousands, "." decimals, groups of 3
  }
  void TearDown() override { set_user_number_locale(saved_); }
  static void use(const number_locale& l) { set_user_number_locale(l); }

private:
  number_locale saved_;
};
