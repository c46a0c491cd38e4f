#include "tests/support/wx_test_main.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "tests/support/x11_kit.h"

namespace {

class WxEnvironment : public testing::Environment {
 public:
  WxEnvironment(int argc, char** argv) : argc_(argc), argv_(argv) {}
  void SetUp() override {
    // Under a window-manager variant the windows open on a display of their
    // own, which runs that manager.
    const String why = UseTestWindowManagerDisplay();
    ASSERT_TRUE(why.empty()) << why;
    wxApp::SetInstance(new wxApp());
    started_ = wxEntryStart(argc_, argv_);
    ASSERT_TRUE(started_) << "the toolkit did not start (is DISPLAY set?)";
  }
  void TearDown() override {
    if (started_) wxEntryCleanup();
  }

 private:
  int argc_;
  char** argv_;
  bool started_ = false;
};

}  // namespace

int RunWxTests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new WxEnvironment(argc, argv));
  return RUN_ALL_TESTS();
}
