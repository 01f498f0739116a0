// Every kept fuzz input and seed through the fuzz body, on every run.
#include <gtest/gtest.h>

#include "fuzz/fuzz_body.h"
#include "fuzz_replay.h"

namespace peldra::login {
namespace {

TEST(LoginReadersRegression, KeptInputsKeepTheirPromises) {
  EXPECT_GT(peldra::test::replayKeptInputs(LOGIN_SEED_DIR, fuzz::runOne), 0u);
  (void)peldra::test::replayKeptInputs(LOGIN_REGRESSION_DIR, fuzz::runOne);
}

}  // namespace
}  // namespace peldra::login
