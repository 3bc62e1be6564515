/*
 * Checks how errors gather context and how the two TRY macros carry a value or an error through
 * calling functions. Each context call wraps the error it is called on, so the latest text is
 * outermost and the first message ends the chain. The digit helpers are stacked, parse_digit under
 * sum_digits under check_digits, so that one error has to cross both a function returning a value
 * and one returning a bare status.
 */
#include "support/error.hpp"

#include <gtest/gtest.h>

namespace vorpell {
namespace {

TEST(Error, OuterIsTheContextAndChainJoinsEveryCause) {
  const Error root("No such file or directory (os error 2)");
  const Error wrapped =
      root.context("failed to read archive").context("sound archive download failed");
  EXPECT_EQ(wrapped.outer(), "sound archive download failed");
  EXPECT_EQ(wrapped.chain(),
            "sound archive download failed: failed to read archive: "
            "No such file or directory (os error 2)");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->outer(), "failed to read archive");
  EXPECT_EQ(root.chain(), root.outer());
  EXPECT_EQ(root.cause(), nullptr);
}

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Error("not a digit");
  return c - '0';
}

Result<int> sum_digits(const char* text) {
  int sum = 0;
  for (; *text != '\0'; ++text) {
    VORPELL_TRY_ASSIGN(const int digit, parse_digit(*text));
    sum += digit;
  }
  return sum;
}

Status check_digits(const char* text) {
  VORPELL_TRY(sum_digits(text));
  return {};
}

TEST(Result, TryMacrosPassValuesOnAndReturnTheFirstError) {
  const auto good = sum_digits("123");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 6);

  // The 1 and the 2 are added, then "x" leaves sum_digits from inside its loop, so the 4 is not
  // reached.
  const auto bad = sum_digits("12x4");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().outer(), "not a digit");

  EXPECT_TRUE(check_digits("42").ok());
  const Status failed = check_digits("4z");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().outer(), "not a digit");
}

}  // namespace
}  // namespace vorpell
