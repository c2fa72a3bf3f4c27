// The code under test moves the working directory as it works, and temporary
// trees vanish after each test; every test starts where the binary started.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>

namespace {

class restore_cwd : public ::testing::EmptyTestEventListener {
 public:
  restore_cwd() {
    char buf[PATH_MAX];
    start_ = getcwd(buf, sizeof buf) ? buf : "/";
  }
  void OnTestStart(const ::testing::TestInfo &) override { (void)!chdir(start_.c_str()); }
  void OnTestEnd(const ::testing::TestInfo &) override { (void)!chdir(start_.c_str()); }

 private:
  std::string start_;
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new restore_cwd);
  return true;
}();

}  // namespace
